#!/usr/bin/env bash
# Designs a pulse with pulsegrape and checks it with pulsecheck, each in a
# folder of its own, and prints one table row: the design's name, the
# trailer of its optpulse.dat, and pulsecheck's mean FOM and mean exact
# P_final.
#   bash examples/design_and_check.sh NAME EXAMPLE WORK "DESIGN ARGS" "CHECK ARGS" [PULSE]
# EXAMPLE is the folder with par.dat, pulse.dat, b1_inhom.dat and any other
# file the arguments name; the design runs in WORK/NAME, the check in
# WORK/NAME/check, or on the pulse file PULSE instead of the design's own
# pulse when one is given (to check one design under other conditions).
# The programs come from $PULSE_BIN (default: the build folder of this
# repository).
set -euo pipefail
name=$1 example=$(cd "$2" && pwd) work=$3 design=$4 check=$5 pulse=${6:-}
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${PULSE_BIN:-$top/build}
grape=$bin/optimize/pulsegrape
[ -x "$grape" ] || grape=$bin/pulsegrape
pulsecheck=$bin/eval/pulsecheck
[ -x "$pulsecheck" ] || pulsecheck=$bin/pulsecheck

dir=$work/$name
rm -rf "$dir"
mkdir -p "$dir/check"
cp "$example"/*.dat "$dir/"
if [ -z "$pulse" ]; then
  # shellcheck disable=SC2086  # the arguments are words on purpose
  (cd "$dir" && "$grape" $design >design.log)
  pulse=$dir/optpulse.dat
  trailer=$(grep '^#average' "$pulse")
else
  trailer="(the pulse of $(basename "$(dirname "$pulse")"))"
fi
cp "$example"/*.dat "$dir/check/"
grep -v '^#' "$pulse" >"$dir/check/pulse.dat"
# shellcheck disable=SC2086
(cd "$dir/check" && "$pulsecheck" $check >check.log 2>&1)
fom=$(sed -n 's/^Mean FOM: //p' "$dir/check/check.log")
exact=$(sed -n 's/^Mean exact P_final: //p' "$dir/check/check.log")
printf '| %s | %s | %.4f | %.4f |\n' "$name" "$trailer" "$fom" "$exact"
