#!/usr/bin/env bash
# Puts pulsegrape designs beside spin locking, XiX, TOP and TPPM on one
# ensemble: 11 offsets, 3 MW field scalings and the 6 orientations of a
# proton's powder (powder.dat). Each classic sequence is scanned over its
# parameters with classic-pulse and pulsecheck, as many periods as fit in
# the design's 2.4 us (scan.txt: name, period, passes, means). One design
# starts from random pulses on this folder's block, one from the best
# classic sequence; each runs for at most 120 s (--max-time). Prints the
# table of README.md and plots the profiles into
# run/classics/profiles.png. Work folders in run/classics at the top of the
# repository; programs from $PULSE_BIN (default: the build folder).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
work=$top/run/classics
bin=${PULSE_BIN:-$top/build}
grape=$bin/optimize/pulsegrape
[ -x "$grape" ] || grape=$bin/pulsegrape
pulsecheck=$bin/eval/pulsecheck
[ -x "$pulsecheck" ] || pulsecheck=$bin/pulsecheck
total_ns=2400
nu1=25

rm -rf "$work"
mkdir -p "$work/scan"

# check DIR [OPTIONS]: pulsecheck on the ensemble in DIR; prints the means
# of FOM and exact P_final, or "nan nan" where pulsecheck ends without them
# (a block without effective field at some offset).
check() {
  local dir=$1
  shift
  cp "$here/b1_inhom.dat" "$here/powder.dat" "$dir/"
  if (cd "$dir" && "$pulsecheck" --couplings powder.dat "$@" >check.log 2>&1)
  then
    awk '/^Mean FOM: / { f = $3 } /^Mean exact P_final: / { p = $4 }
         END { print f, p }' "$dir/check.log"
  else
    echo "nan nan"
  fi
}

# point NAME SEQUENCE OPTIONS: one sequence's period repeated as often as it
# fits in total_ns; prints NAME, the period, the passes, the means.
point() {
  local name=$1 dir=$work/scan/$1 period passes
  shift
  "$top/tools/classic-pulse" "$@" --par "$here/par.dat" -o "$dir" >/dev/null
  period=$(awk -v n="$(wc -l <"$dir/pulse.dat")" \
    '!/^#/ && NF { if (++k == 15) printf "%.10g", n * $0 * 1000 }' \
    "$dir/par.dat")
  passes=$(awk -v t=$total_ns -v p="$period" \
    'BEGIN { printf "%d", t / p + 1e-9 }')
  awk -v v="$passes" '!/^#/ && NF { if (++k == 14) $0 = v } 1' \
    "$dir/par.dat" >"$dir/par.new" && mv "$dir/par.new" "$dir/par.dat"
  echo "$name $period $passes $(check "$dir")"
}

scan() {
  for nu in $(seq 10 0.5 20); do
    point "spinlock_nu1=$nu" spinlock --nu1 "$nu" --length 30
  done
  for tp in $(seq 1 1 80); do
    point "xix_tp=$tp" xix --nu1 $nu1 --tp "$tp"
  done
  for tp in 4 8 12 16; do
    for tm in $(seq $((tp + 4)) 4 160); do
      point "top_tp=${tp}_tm=$tm" top --nu1 $nu1 --tp "$tp" --tm "$tm"
    done
  done
  for phi in 20 30 40 50 60 80; do
    for tp in $(seq 2 2 60); do
      point "tppm_tp=${tp}_phi=$phi" tppm --nu1 $nu1 --tp "$tp" --phi "$phi"
    done
  done
}
scan >"$work/scan.txt"

# design DIR: pulsegrape on the files in DIR for the whole ensemble, within
# the classic sequences' amplitude of 25 MHz in any direction; its pulse is
# checked in DIR/check. Prints the trailer, the period, the passes, the means.
design() {
  local dir=$1 elements step passes
  (cd "$dir" && "$grape" --seed 1 --couplings powder.dat \
    --max-amplitude $nu1 --max-time 120 >design.log)
  mkdir -p "$dir/check"
  cp "$dir/par.dat" "$dir/check/"
  grep -v '^#' "$dir/optpulse.dat" >"$dir/check/pulse.dat"
  elements=$(wc -l <"$dir/check/pulse.dat")
  step=$(awk '!/^#/ && NF { if (++k == 15) print $0 * 1000 }' "$dir/par.dat")
  passes=$(awk '!/^#/ && NF { if (++k == 14) print $0 }' "$dir/par.dat")
  echo "$(grep '^#average' "$dir/optpulse.dat")|$(awk -v n="$elements" \
    -v s="$step" 'BEGIN { printf "%.10g", n * s }')|$passes|$(check \
    "$dir/check" --max-amplitude $nu1)"
}

# The best of a sequence (or of all): the largest |mean exact P_final|.
best() {
  grep "^$1" "$work/scan.txt" | awk '$5 != "nan" {
    a = $5 < 0 ? -$5 : $5; if (a > m) { m = a; line = $0 } }
    END { print line }'
}

# The design from random starts, on this folder's 30 ns block.
mkdir -p "$work/design"
cp "$here"/*.dat "$work/design/"
from_random=$(design "$work/design")
# The design from the best classic sequence: its period, each element cut
# in 15, as the start pulse, with as many passes.
read -r name _ <<<"$(best "")"
start=$work/design-from-$name
mkdir -p "$start"
cp "$here/b1_inhom.dat" "$here/powder.dat" "$start/"
awk '{ for (i = 0; i < 15; ++i) print }' "$work/scan/$name/pulse.dat" \
  >"$start/pulse.dat"
awk '!/^#/ && NF { if (++k == 15) $0 = sprintf("%.12g", $0 / 15) } 1' \
  "$work/scan/$name/par.dat" >"$start/par.dat"
from_classic=$(design "$start")

echo "| pulse | parameters | period (ns) | passes | mean FOM | mean exact P_final |"
echo "|---|---|---|---|---|---|"
row() {
  IFS='|' read -r what period passes means <<<"$2"
  read -r fom p <<<"$means"
  printf '| %s | %s | %s | %s | %.4f | %.4f |\n' "$1" "$what" "$period" \
    "$passes" "$fom" "$p"
}
row design "$from_random"
row "design from ${name//_/ }" "$from_classic"
profiles=(-c design "$work/design/check/check_outfile.dat"
  -c "design from ${name//_/ }" "$start/check/check_outfile.dat")
for seq in spinlock xix top tppm; do
  read -r name period passes fom p <<<"$(best "${seq}_")"
  parameters=${name#"${seq}"_}
  printf '| %s | %s | %s | %s | %.4f | %.4f |\n' "$seq" \
    "${parameters//_/ }" "$period" "$passes" "$fom" "$p"
  profiles+=(-c "$seq ${parameters//_/ }" "$work/scan/$name/check_outfile.dat")
done
"$here/plot_profiles.py" -o "$work/profiles.png" "${profiles[@]}"
