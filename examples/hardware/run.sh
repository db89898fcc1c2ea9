#!/usr/bin/env bash
# Designs this example's pulse for four kinds of hardware with pulsegrape
# (--seed 1 each), checks each with pulsecheck under the hardware it was
# designed for, and the box design also behind the resonator, and prints
# the table of README.md. Work folders in run/hardware at the top of the
# repository.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
work=$top/run/hardware
run() { bash "$top/examples/design_and_check.sh" "$@"; }
echo "| design | its optpulse.dat trailer | mean FOM | mean exact P_final |"
echo "|---|---|---|---|"
run box "$here" "$work" "--seed 1" ""
run box-behind-resonator "$here" "$work" "" "--bandwidth 60" \
  "$work/box/optpulse.dat"
run circle "$here" "$work" "--seed 1 --max-amplitude 25" "--max-amplitude 25"
run phase-only "$here" "$work" "--seed 1 --phase-only 25" "--phase-only 25"
run resonator "$here" "$work" "--seed 1 --bandwidth 60" "--bandwidth 60"
