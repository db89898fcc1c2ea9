#!/usr/bin/env bash
# Compares plans of pulsegrape's broadband hop phase at equal wall time:
# every plan on every problem with every seed, each run on two threads with
# --max-time SECONDS, and prints one table row per problem and plan: the
# final averages' minimum, median and maximum against the problem's
# best-known average (the trailer of its best_known.dat).
#
#   bash bench/broadband_study.sh [SECONDS] [SEEDS] [PROBLEM ...]
#
# SECONDS defaults to 600 (pulsegrape's default for broadband problems),
# SEEDS to 5, the problems to examples/broadband*. PLANS (environment)
# lists the plans as "name=elites:step:largest_step[:restart_after[:...]]"
# words, their fields as bench/grape_plan.cpp reads them; the default compares
# hopping from the best with a step of 25 % and of 5 %, an elite pool, a
# step that grows when the hops stall, and chains that restart after 40
# hops without gain.
# The runs take SECONDS x SEEDS x plans x problems: run it on an otherwise
# idle machine, or shorten it. With KEEP set to a folder, every run's
# optpulse.dat is kept there as <problem>-<plan>-<seed>.dat, to take the
# best-known pulses from.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
seeds=${2:-5}
shift $(( $# > 2 ? 2 : $# ))
problems=("$@")
[ ${#problems[@]} -gt 0 ] || problems=("$top"/examples/broadband*)
plans=${PLANS:-"step25=1:0.25:0.25 step5=1:0.05:0.05 elites=4:0.25:0.25 growing=1:0.25:0.75 restart40=1:0.05:0.05:40"}
runner=${PULSE_BIN:-$top/build}/bench/grape_plan
[ -x "$runner" ] || { echo "no $runner: build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/broadband-study.XXXXXX")
trap 'rm -rf "$work"' EXIT

trailer() { sed -n 's/^#average [A-Za-z_]*: //p' "$1"; }

echo "| problem | plan | seeds | seconds | min | median | max | best known |"
echo "|---|---|---|---|---|---|---|---|"
for problem in "${problems[@]}"; do
  name=$(basename "$problem")
  best="-"
  [ -f "$problem/best_known.dat" ] && best=$(trailer "$problem/best_known.dat")
  for entry in $plans; do
    plan_name=${entry%%=*} plan=${entry#*=}
    values=()
    for seed in $(seq "$seeds"); do
      dir=$work/$name-$plan_name-$seed
      mkdir -p "$dir"
      cp "$problem"/par.dat "$problem"/pulse.dat "$problem"/b1_inhom.dat "$dir/"
      (cd "$dir" && OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive \
        "$runner" "$plan" --seed "$seed" --max-time "$seconds" >run.log)
      values+=("$(trailer "$dir/optpulse.dat")")
      if [ -n "${KEEP:-}" ]; then
        mkdir -p "$KEEP"
        cp "$dir/optpulse.dat" "$KEEP/$name-$plan_name-$seed.dat"
      fi
    done
    stats=$(printf '%s\n' "${values[@]}" | sort -g | awk '
      { v[NR] = $1 }
      END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%.4f | %.4f | %.4f", v[1], m, v[NR] }')
    echo "| $name | $plan_name | $seeds | $seconds | $stats | $best |"
  done
done
