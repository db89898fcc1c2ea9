#!/usr/bin/env bash
# Exports pulse.dat, the best known pulse of examples/broadband, beside its
# par.dat and b1_inhom.dat, at 1.6 and 12 GS/s in the three formats of
# pulse-export, each with --check, and at 12 GS/s also at 8 bits and
# clipped at a full scale below the design's corners; prints the table of
# README.md. Work folder run/export at the top of the
# repository. pulsecheck comes from $PULSE_BIN (default: the build folder).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
work=$top/run/export
bin=${PULSE_BIN:-$top/build}
pulsecheck=$bin/eval/pulsecheck
[ -x "$pulsecheck" ] || pulsecheck=$bin/pulsecheck
design=$work/design/pulse.dat

rm -rf "$work"
mkdir -p "$work/design"
cp "$here"/{par.dat,b1_inhom.dat,pulse.dat} "$work/design/"

# One row: the file NAME exported with the options after it, checked in
# check-NAME.
row() {
  local name=$1 log=$work/$1.log
  shift
  "$top/tools/pulse-export" "$design" -o "$work/$name" \
    --check "$work/check-$name" --pulsecheck "$pulsecheck" "$@" >"$log"
  local samples shift_ns bytes played cost clipped
  samples=$(sed -n '1s/.* passes: \([0-9]*\) samples.*/\1/p' "$log")
  shift_ns=$(sed -n 's/^Largest edge shift: \([^ ]*\) ns.*/\1/p' "$log")
  bytes=$(stat -c %s "$work/$name")
  played=$(awk '$1 == "played" { printf "%.4f | %.4f", $2, $3 }' "$log")
  cost=$(awk '$1 == "difference" { printf "%.1e", $3 }' "$log")
  clipped=$(sed -n 's/^Clipped to full scale: \([0-9]*\) elements.*/\1/p' "$log")
  printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$*" \
    "$samples" "$bytes" "$shift_ns" "$played" "$cost" "${clipped:-0}"
}

echo "| file | options | samples | bytes | largest edge shift (ns) | played mean FOM | played mean P_final | P_final played - designed | clipped |"
echo "|---|---|---|---|---|---|---|---|---|"
for rate in 1.6 12; do
  row "wave-$rate.csv" --sample-rate "$rate" --full-scale 36
  row "wave-$rate.bin" --sample-rate "$rate" --full-scale 36 --format int16
  row "wave-$rate.shape" --sample-rate "$rate" --full-scale 36 --format shape
done
row wave-12-8bit.bin --sample-rate 12 --full-scale 36 --format int16 --bits 8
row wave-12-clipped.bin --sample-rate 12 --full-scale 30 --format int16 --clip
awk '$1 == "designed" { printf "\nDesigned: mean FOM %.4f, mean exact P_final %.4f\n", $2, $3; exit }' \
  "$work/wave-12.csv.log"
