#!/usr/bin/env bash
# Compares pulsegrape's search strategies on problems that are not
# broadband, at the default time limit: every strategy on every problem with
# every seed, each run on two threads, at most JOBS (default 3) at a time,
# and prints one table row per problem and strategy: the final averages'
# minimum, median and maximum, the best known (the trailer of the problem's
# best-known pulse), how many seeds reached 99 % of it, and the median of the
# runs' seconds.
#
#   bash bench/search_study.sh [SEEDS] [PROBLEM ...]
#
# SEEDS defaults to 5. A PROBLEM is "label|folder|best-known file|pulsegrape
# options" (the options one word per blank); the default ones are the
# examples' commensurate (exact), powder_1H (exact over its couplings) and
# hardware's circle, phase-only and resonator designs, and relaxation's
# steady state. STRATEGIES
# (environment) lists "name=interior:to_limit:agree:patience" words,
# NarrowPlan's fields as bench/grape_plan.cpp reads them, "default" for
# pulsegrape's own; the default compares the share of interior starts.
# With KEEP set to a folder, every run's optpulse.dat is kept there as
# <label>-<strategy>-<seed>.dat.
#
# The best-known pulses were found by long runs without the evidence stop,
# e.g. for commensurate:
#   OMP_NUM_THREADS=2 build/bench/grape_plan --narrow 0.5:0.5:0:0 default \
#     --seed 301 --max-time 300 --objective exact
# and kept as the best of those and of every study run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seeds=${1:-5}
shift $(( $# > 1 ? 1 : $# ))
problems=("$@")
ex=$top/examples
if [ ${#problems[@]} -eq 0 ]; then
  problems=(
    "commensurate|$ex/commensurate|best_known.dat|--objective exact"
    "powder_1H|$ex/powder_1H|best_known.dat|--objective exact --couplings powder.dat"
    "hardware circle|$ex/hardware|best_known_circle.dat|--max-amplitude 25"
    "hardware phase-only|$ex/hardware|best_known_phase_only.dat|--phase-only 25"
    "hardware resonator|$ex/hardware|best_known_resonator.dat|--bandwidth 60"
    "relaxation|$ex/relaxation|best_known.dat|--objective steady --t2e 0.5 --t1e 50 --t1n 2000 --delay 20"
  )
fi
strategies=${STRATEGIES:-"default=default vertices=0:0.5:3:1000 interior=1:0.5:3:1000"}
jobs=${JOBS:-3}
runner=${PULSE_BIN:-$top/build}/bench/grape_plan
[ -x "$runner" ] || { echo "no $runner: build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/search-study.XXXXXX")
trap 'rm -rf "$work"' EXIT

trailer() { sed -n 's/^#average [A-Za-z_]*: //p' "$1"; }

# One run: its folder under $work, its value and seconds in result.
one() {
  local dir=$1 folder=$2 narrow=$3 seed=$4 options=$5
  mkdir -p "$dir"
  cp "$folder"/*.dat "$dir/"
  rm -f "$dir"/best_known*.dat
  local args=(default --seed "$seed")
  [ "$narrow" = default ] || args=(--narrow "$narrow" "${args[@]}")
  # shellcheck disable=SC2086  # the options are words
  (cd "$dir" &&
    OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive /usr/bin/time -f %e -o seconds \
      "$runner" "${args[@]}" $options >run.log 2>&1 &&
    echo "$(trailer optpulse.dat) $(cat seconds)" >result)
}
export -f one trailer
export runner

# Every run, JOBS at a time.
for p in "${problems[@]}"; do
  IFS='|' read -r label folder _ options <<<"$p"
  for entry in $strategies; do
    for seed in $(seq "$seeds"); do
      printf '%s\0%s\0%s\0%s\0%s\0' "$work/${label// /_}-${entry%%=*}-$seed" \
        "$folder" "${entry#*=}" "$seed" "$options"
    done
  done
done | xargs -0 -n 5 -P "$jobs" bash -c 'one "$@"' _

echo "| problem | strategy | seeds | min | median | max | best known | at 99 % | median s |"
echo "|---|---|---|---|---|---|---|---|---|"
for p in "${problems[@]}"; do
  IFS='|' read -r label folder known _ <<<"$p"
  best="-"
  [ -f "$folder/$known" ] && best=$(trailer "$folder/$known")
  for entry in $strategies; do
    name=${entry%%=*}
    rows=$(cat "$work/${label// /_}-$name"-*/result)
    if [ -n "${KEEP:-}" ]; then
      mkdir -p "$KEEP"
      for seed in $(seq "$seeds"); do
        cp "$work/${label// /_}-$name-$seed/optpulse.dat" \
          "$KEEP/${label// /_}-$name-$seed.dat"
      done
    fi
    stats=$(echo "$rows" | awk -v best="$best" '
      { v[NR] = $1; t[NR] = $2 }
      function median(a, n,   i, j, x) {
        for (i = 2; i <= n; ++i) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; --j) a[j + 1] = a[j]; a[j + 1] = x }
        return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      }
      END {
        hit = 0
        for (i = 1; i <= NR; ++i) if (best != "-" && v[i] >= 0.99 * best) ++hit
        m = median(v, NR); s = median(t, NR)
        printf "%.4f | %.4f | %.4f | %s | %s | %.1f", v[1], m, v[NR], best == "-" ? "-" : sprintf("%.4f", best), best == "-" ? "-" : sprintf("%d of %d", hit, NR), s
      }')
    echo "| $label | $name | $seeds | $stats |"
  done
done
