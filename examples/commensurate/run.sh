#!/usr/bin/env bash
# Designs this example's pulse twice, for the figure of merit and for the
# exact polarization, checks both with pulsecheck and prints the table of
# README.md. Work folders in run/commensurate at the top of the repository.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
work=$top/run/commensurate
echo "| design | its optpulse.dat trailer | mean FOM | mean exact P_final |"
echo "|---|---|---|---|"
for objective in fom exact; do
  bash "$top/examples/design_and_check.sh" "$objective" "$here" "$work" \
    "--seed 1 --objective $objective" ""
done
