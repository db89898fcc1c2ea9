#!/usr/bin/env bash
# pulsegrape-mpi against pulsegrape: on a problem whose ensemble is more than
# one block of the sum (11 offsets x 3 field scalings x 40 couplings = 1,320
# members, 3 blocks), mpirun -np 1, 2 and 3 writes the same optpulse.dat
# byte for byte as the build without MPI, for each objective; the console
# states the ranks x threads; bad input is reported once, with the status of
# the program without MPI.
#
# usage: mpi_test.sh PULSEGRAPE PULSEGRAPE_MPI MPIEXEC EXAMPLES_DIR
set -euo pipefail
serial=$1 parallel=$2 mpiexec=$3 examples=$4

# shellcheck source=tests/mpi_support.sh
. "$(dirname "$0")/mpi_support.sh"
mpi_test_setup 2
cp "$examples"/powder_1H/{par.dat,pulse.dat,b1_inhom.dat} "$work"
cd "$work"
# 40 dipolar couplings of a 2 MHz secular part over the polar angle,
# weighted by sin(theta).
awk 'BEGIN { pi = atan2(0, -1); for (i = 0; i < 40; i++) {
  t = pi * (i + 0.5) / 40; c = cos(t); s = sin(t);
  printf "%.6f %.6f %.6f\n", 3 * c * c - 1, 3 * s * c, s } }' > couplings.dat

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

run_mpi() {
  local np=$1; shift
  "$mpiexec" --oversubscribe -np "$np" "$parallel" "$@"
}

for objective in fom exact; do
  args=(--seed 1 --max-hops 2 --objective "$objective" --couplings couplings.dat)
  rm -f optpulse.dat
  "$serial" "${args[@]}" > serial.out 2>&1 || fail "pulsegrape ${args[*]}"
  mv optpulse.dat serial.dat
  for np in 1 2 3; do
    rm -f optpulse.dat
    status=0
    run_mpi "$np" "${args[@]}" > mpi.out 2>&1 || status=$?
    if [ "$status" != 0 ]; then
      fail "-np $np ${args[*]}: status $status"; cat mpi.out; continue
    fi
    cmp serial.dat optpulse.dat || fail "-np $np --objective $objective: optpulse.dat differs"
    grep -qx "Ranks x threads: $np x 2" mpi.out ||
      fail "-np $np: no line 'Ranks x threads: $np x 2'"
    # Every rank writes nothing but rank 0: one plan, one end.
    [ "$(grep -c '^Optimized pulse written to optpulse.dat' mpi.out)" = 1 ] ||
      fail "-np $np: the end is not told once"
  done
done

# A couplings file that is missing: the status and the line of pulsegrape,
# once.
set +e
"$serial" --couplings missing.dat > serial.out 2>&1; want=$?
run_mpi 3 --couplings missing.dat > mpi.out 2>&1; got=$?
set -e
[ "$want" != 0 ] || fail "pulsegrape accepted a missing couplings file"
[ "$got" = "$want" ] || fail "bad input: status $got under mpirun, $want without"
line=$(grep -m1 'missing.dat' serial.out || true)
[ -n "$line" ] || fail "pulsegrape did not name missing.dat"
[ "$(grep -cxF "$line" mpi.out)" = 1 ] || fail "bad input not told once: $line"

[ "$failures" = 0 ] && echo "all MPI cases pass"
exit $((failures > 0))
