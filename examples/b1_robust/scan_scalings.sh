#!/usr/bin/env bash
# Scans a pulse across the offset grid of par.dat once for every MW field
# scaling in b1_inhom.dat, and prints the mean FOM per scaling and their
# weighted average. For the pulse pulsetune wrote, that average is the
# "#average FOM" of optpulse.dat: pulsetune optimizes exactly this number.
#
# Run it in the folder of the optimization:
#   bash scan_scalings.sh [pulse file]      (default: optpulse.dat)
# Each scaling gets a folder scale_<value> with the scaled pulse, a par.dat
# and the FOM_outfile.dat of pulsescan. The amplitude limits of those
# par.dat files are opened wide: a scaled pulse may exceed the limits of the
# optimization, and pulsescan uses the limits for nothing but that check.
#
# pulsescan is taken from $PULSESCAN if set, else from PATH, else from the
# build folder of this repository.
set -euo pipefail

pulse=${1:-optpulse.dat}
for f in par.dat b1_inhom.dat "$pulse"; do
  [ -f "$f" ] || { echo "scan_scalings: no $f here" >&2; exit 1; }
done

if [ -n "${PULSESCAN:-}" ]; then
  scan=$PULSESCAN
elif command -v pulsescan >/dev/null 2>&1; then
  scan=$(command -v pulsescan)
else
  scan="$(cd "$(dirname "$0")/../.." && pwd)/build/eval/pulsescan"
fi
[ -x "$scan" ] || { echo "scan_scalings: pulsescan not found" >&2; exit 1; }

# Sum of the weights, for the normalization pulsetune applies.
total=$(awk 'NF { w += $2 } END { print w }' b1_inhom.dat)

printf "%-10s %-10s %s\n" scaling weight "mean FOM"
sum=0
while read -r scaling weight || [ -n "${scaling:-}" ]; do
  [ -n "$scaling" ] || continue
  dir="scale_$scaling"
  mkdir -p "$dir"
  # Value lines 7 to 10 of par.dat are max_rfx, max_rfy, min_rfx, min_rfy.
  awk '/^#/ || !NF { print; next }
       { n++; if (n == 7 || n == 8) print 1e6;
              else if (n == 9 || n == 10) print -1e6; else print }' \
      par.dat > "$dir/par.dat"
  grep -v '^#' "$pulse" |
    awk -v s="$scaling" 'NF { printf "%.17g %.17g\n", s * $1, s * $2 }' \
      > "$dir/pulse.dat"
  (cd "$dir" && "$scan" > pulsescan.log)
  mean=$(awk '!/^#/ && NF { f += $2; n++ } END { printf "%.10f", f / n }' \
           "$dir/FOM_outfile.dat")
  printf "%-10s %-10s %s\n" "$scaling" "$weight" "$mean"
  sum=$(awk -v s="$sum" -v w="$weight" -v t="$total" -v m="$mean" \
          'BEGIN { printf "%.12f", s + w / t * m }')
done < b1_inhom.dat
echo "weighted average FOM: $sum"
