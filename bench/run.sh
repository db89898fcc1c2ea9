#!/usr/bin/env bash
# Reproduces the figures of the README's Performance section: the benchmarks
# on the standard problem of bench/standard, then whole pulsescan runs on it
# with one and with two threads, whose offset profiles must be identical,
# then pulsegrape's evaluations per second with one and with two threads.
# Run it on an otherwise idle machine: threads that share a core with other
# work spend their time waiting for each other.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
bash scripts/build.sh

"$top/build/bench/pulse_bench" --benchmark_min_time=1

work=$(mktemp -d "${TMPDIR:-/tmp}/pulse-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
for n in 1 2; do
  mkdir "$work/threads$n"
  cp bench/standard/par.dat bench/standard/pulse.dat "$work/threads$n/"
done
hyperfine --warmup 3 --runs 30 --export-markdown "$work/pulsescan.md" \
  -n "pulsescan, 1 thread" \
  "cd $work/threads1 && OMP_NUM_THREADS=1 $top/build/eval/pulsescan" \
  -n "pulsescan, 2 threads" \
  "cd $work/threads2 && OMP_NUM_THREADS=2 $top/build/eval/pulsescan"
if cmp -s "$work/threads1/FOM_outfile.dat" "$work/threads2/FOM_outfile.dat"; then
  echo "FOM_outfile.dat identical with 1 and 2 threads"
else
  echo "FOM_outfile.dat differs between 1 and 2 threads" >&2
  exit 1
fi

# pulsegrape on the standard problem: one search from pulse.dat for 10 s,
# evaluations and gradients per second with one thread and with two.
for n in 1 2; do
  mkdir "$work/grape$n"
  cp bench/standard/*.dat "$work/grape$n/"
  (cd "$work/grape$n" &&
    OMP_NUM_THREADS=$n "$top/build/optimize/pulsegrape" --starts 0 --seed 1 \
      --max-time 10 > grape.log)
  grep '^Search 0:' "$work/grape$n/grape.log" |
    sed -E 's/.* ([0-9]+) evaluations, ([0-9]+) gradients, ([0-9.]+) s$/\1 \2 \3/' |
    awk -v n="$n" '{ printf "pulsegrape, %d thread(s): %.0f evaluations and %.0f gradients per second\n", n, $1 / $3, $2 / $3 }'
done
