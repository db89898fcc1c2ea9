#!/usr/bin/env bash
# pulsegrape-mpi's ends other than its own, under mpirun -np 3:
# - SIGINT to one rank other than 0 (as a scheduler that signals some tasks
#   first): every rank stops at the same exchange, rank 0 writes the best
#   pulse once, whole, and the job's status is 130;
# - SIGINT to mpirun, which sends SIGTERM to every rank: the same, told as
#   SIGTERM (mpirun's own status is then 1, not the ranks');
# - SIGKILL to a rank: Open MPI ends the job within seconds, with a status
#   that is not 0, and optpulse.dat is the file of before;
# - a rank that hangs (SIGSTOP): rank 0 ends the job once its exchange has
#   waited the bound (here PULSEGRAPE_MPI_WAIT=3 s), with one line, a status
#   that is not 0, and optpulse.dat the file of before.
#
# usage: mpi_faults_test.sh PULSEGRAPE_MPI MPIEXEC EXAMPLES_DIR
set -euo pipefail
parallel=$1 mpiexec=$2 examples=$3

# shellcheck source=tests/mpi_support.sh
. "$(dirname "$0")/mpi_support.sh"
mpi_test_setup 1
cp "$examples"/powder_1H/{par.dat,pulse.dat,b1_inhom.dat,powder.dat} "$work"
cd "$work"
# Three copies of the powder: 11 offsets x 3 scalings x 30 couplings, two
# blocks, so that every evaluation is an exchange.
cat powder.dat powder.dat powder.dat > couplings.dat

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Starts the job in the background (its pid in $job) and waits until its
# searches run.
start() {
  "$mpiexec" --oversubscribe -np 3 "$parallel" --seed 1 --starts 100000 \
    --couplings couplings.dat > run.out 2>&1 &
  job=$!
  for _ in $(seq 300); do
    grep -q '^Search 1:' run.out 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the searches did not begin"; cat run.out; return 1
}

# The pid of rank `1` of the job.
rank_pid() {
  local p
  for p in $(pgrep -P "$job"); do
    if tr '\0' '\n' < "/proc/$p/environ" | grep -qx "OMPI_COMM_WORLD_RANK=$1"
    then echo "$p"; return; fi
  done
}

# Waits at most `1` seconds for the job; its status in $status, 255 when it
# had to be killed.
finish() {
  local limit=$1
  for _ in $(seq $((limit * 10))); do
    kill -0 "$job" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$job" 2>/dev/null; then
    fail "the job did not end within $limit s"; kill -KILL "$job"
  fi
  set +e; wait "$job"; status=$?; set -e
  job=
}

# The best pulse, whole: the start pulse's 3 rows and the trailer.
whole_pulse() {
  [ "$(grep -c '^-\?[0-9]' optpulse.dat)" = 3 ] &&
    [ "$(tail -n 1 optpulse.dat | grep -c '^#average FOM: ')" = 1 ]
}

rm -f optpulse.dat
start
kill -INT "$(rank_pid 1)"
finish 30
[ "$status" = 130 ] || fail "SIGINT to rank 1: status $status, not 130"
[ "$(grep -c '^Interrupted by SIGINT: the best pulse so far was written to optpulse.dat$' run.out)" = 1 ] ||
  { fail "SIGINT to rank 1: not told once"; cat run.out; }
whole_pulse || fail "SIGINT to rank 1: optpulse.dat is not whole"

rm -f optpulse.dat
start
kill -INT "$job"
finish 30
[ "$status" != 0 ] || fail "SIGINT to mpirun: status 0"
[ "$(grep -c '^Interrupted by SIGTERM: the best pulse so far was written to optpulse.dat$' run.out)" = 1 ] ||
  { fail "SIGINT to mpirun: not told once"; cat run.out; }
whole_pulse || fail "SIGINT to mpirun: optpulse.dat is not whole"

echo "before" > optpulse.dat
start
kill -KILL "$(rank_pid 1)"
finish 30
[ "$status" != 0 ] || fail "SIGKILL to rank 1: status 0"
[ "$(cat optpulse.dat)" = before ] || fail "SIGKILL to rank 1: optpulse.dat replaced"
grep -q 'exited on signal 9' run.out || fail "SIGKILL to rank 1: not told"

# A rank that hangs (stopped): rank 0 waits PULSEGRAPE_MPI_WAIT seconds in
# its exchange, then ends the job with one line; optpulse.dat as before.
echo "before" > optpulse.dat
export PULSEGRAPE_MPI_WAIT=3
start
kill -STOP "$(rank_pid 1)"
finish 30
unset PULSEGRAPE_MPI_WAIT
[ "$status" != 0 ] || fail "a stopped rank: status 0"
[ "$(cat optpulse.dat)" = before ] || fail "a stopped rank: optpulse.dat replaced"
[ "$(grep -c '^Rank 0: Error: not every rank answered within 3 s (a rank hangs, or its node is lost)' run.out)" = 1 ] ||
  { fail "a stopped rank: not told once by rank 0"; cat run.out; }

[ "$failures" = 0 ] && echo "all MPI fault cases pass"
exit $((failures > 0))
