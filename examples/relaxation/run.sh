#!/usr/bin/env bash
# Designs this example's pulse for one contact (--objective exact) and for
# the repeated experiment's steady state (--objective steady) under the
# same relaxation, checks both with pulsecheck --loops, then checks the
# steady design at other delays and designs it anew for each, and prints
# the two tables of README.md. Work folders in run/relaxation at the top of
# the repository. The programs come from $PULSE_BIN (default: the build
# folder of this repository).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
bin=${PULSE_BIN:-$top/build}
grape=$bin/optimize/pulsegrape
[ -x "$grape" ] || grape=$bin/pulsegrape
pulsecheck=$bin/eval/pulsecheck
[ -x "$pulsecheck" ] || pulsecheck=$bin/pulsecheck
work=$top/run/relaxation
times="--t2e 0.5 --t1e 50 --t1n 2000"

# design NAME "ARGS": pulsegrape --seed 1 in work/NAME.
design() {
  rm -rf "${work:?}/$1"
  mkdir -p "$work/$1"
  cp "$here"/*.dat "$work/$1/"
  # shellcheck disable=SC2086  # the arguments are words on purpose
  (cd "$work/$1" && "$grape" --seed 1 $2 >design.log)
}

# check NAME DIR "ARGS": pulsecheck of DIR's optpulse.dat in work/NAME,
# printing its console's line after PREFIX $4.
check() {
  rm -rf "${work:?}/$1"
  mkdir -p "$work/$1"
  cp "$here"/*.dat "$work/$1/"
  grep -v '^#' "$work/$2/optpulse.dat" >"$work/$1/pulse.dat"
  # shellcheck disable=SC2086
  (cd "$work/$1" && "$pulsecheck" $3 >check.log 2>&1)
}
mean() { sed -n "s/^$2: //p" "$work/$1/check.log"; }

echo "| design | its optpulse.dat trailer | mean P_final | mean P_steady | mean t_buildup (us) |"
echo "|---|---|---|---|---|"
for objective in exact steady; do
  design "$objective" "--objective $objective $times --delay 20"
  check "$objective/check" "$objective" "$times --delay 20 --loops 100"
  printf '| %s | %s | %.4f | %.4f | %s |\n' "$objective" \
    "$(grep '^#average' "$work/$objective/optpulse.dat")" \
    "$(mean "$objective/check" 'Mean exact P_final')" \
    "$(mean "$objective/check" 'Mean P_steady')" \
    "$(mean "$objective/check" 'Mean t_buildup (us)')"
done
echo
echo "| delay (us) | loop (us) | P_steady of the delay-20 design | P_steady designed for the delay |"
echo "|---|---|---|---|"
for delay in 0 5 20 50 200; do
  check "at-delay-$delay" steady "$times --delay $delay"
  design "for-delay-$delay" "--objective steady $times --delay $delay"
  printf '| %s | %s | %.4f | %.4f |\n' "$delay" \
    "$(mean "at-delay-$delay" 'Loop length (us)')" \
    "$(mean "at-delay-$delay" 'Mean P_steady')" \
    "$(sed -n 's/^#average P_steady: //p' "$work/for-delay-$delay/optpulse.dat")"
done
