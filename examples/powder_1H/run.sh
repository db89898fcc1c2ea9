#!/usr/bin/env bash
# Designs this example's pulse for one pair and for the powder of
# powder.dat (both for the exact polarization), checks both on the powder
# with pulsecheck and prints the table of README.md. Work folders in
# run/powder_1H at the top of the repository.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
work=$top/run/powder_1H
run() { bash "$top/examples/design_and_check.sh" "$@"; }
echo "| design | its optpulse.dat trailer | mean FOM | mean exact P_final |"
echo "|---|---|---|---|"
run pair-on-pair "$here" "$work" "--seed 1 --objective exact" ""
run pair-on-powder "$here" "$work" "" "--couplings powder.dat" \
  "$work/pair-on-pair/optpulse.dat"
run powder-on-powder "$here" "$work" \
  "--seed 1 --objective exact --couplings powder.dat" "--couplings powder.dat"
