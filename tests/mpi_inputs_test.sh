#!/usr/bin/env bash
# pulsegrape-mpi's inputs are read by rank 0 alone: every other rank is
# started in a folder without them (Open MPI's MPMD form, one --wdir per
# part of the job), so that a rank that opened a file itself would fail.
# - mpirun -np 2 and 3 writes pulsegrape's optpulse.dat byte for byte, and
#   the other ranks' folder stays as it was (a folder in optpulse.dat's
#   place, which they neither check nor write, and another run's state);
# - bad input (a missing pulse.dat, a folder in its place, a read error, a
#   bad couplings line, par.dat a link to /dev/zero) ends the job with
#   pulsegrape's line, told once, and its status; /dev/zero ends at
#   par.dat's line limit;
# - a run under mpirun -np 2 stopped by SIGINT to rank 1 and resumed with
#   --resume under mpirun -np 2 (the state read by rank 0 alone, and the
#   inputs' digests) writes the optpulse.dat of pulsegrape never stopped;
# - a rank 0 that hangs while it reads ends the job from the others within
#   their bounded wait.
#
# usage: mpi_inputs_test.sh PULSEGRAPE PULSEGRAPE_MPI MPIEXEC EXAMPLES_DIR
set -euo pipefail
serial=$1 parallel=$2 mpiexec=$3 examples=$4

# shellcheck source=tests/mpi_support.sh
. "$(dirname "$0")/mpi_support.sh"
mpi_test_setup 1
# The other ranks' folder holds a folder where optpulse.dat would be,
# which a rank that checked or wrote its files there would refuse, and a
# state file of another run, which a rank that read or removed its own
# state would take or lose.
mkdir -p "$work/inputs" "$work/elsewhere/optpulse.dat"
here=$work/inputs elsewhere=$work/elsewhere
echo "another run's" > "$elsewhere/pulsegrape.state"
# Whether the other ranks' folder is as it was made.
untouched() {
  [ "$(ls -A "$elsewhere" | tr '\n' ' ')" = "optpulse.dat pulsegrape.state " ] &&
    [ -d "$elsewhere/optpulse.dat" ] &&
    [ "$(cat "$elsewhere/pulsegrape.state")" = "another run's" ]
}
cp "$examples"/powder_1H/{par.dat,pulse.dat,b1_inhom.dat,powder.dat} "$here"
cd "$here"
# Four copies of the powder: 11 offsets x 3 scalings x 40 couplings, three
# blocks of the sum.
cat powder.dat powder.dat powder.dat powder.dat > couplings.dat

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# mpirun of `1` ranks: rank 0 in this folder, the others in $elsewhere.
run_apart() {
  local np=$1; shift
  "$mpiexec" --oversubscribe -np 1 --wdir "$PWD" "$parallel" "$@" \
    : -np $((np - 1)) --wdir "$elsewhere" "$parallel" "$@"
}

args=(--seed 1 --max-hops 2 --couplings couplings.dat)
"$serial" "${args[@]}" > serial.out 2>&1 || fail "pulsegrape ${args[*]}"
mv optpulse.dat serial.dat
for np in 2 3; do
  rm -f optpulse.dat
  status=0
  run_apart "$np" "${args[@]}" > mpi.out 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    fail "-np $np apart: status $status"; cat mpi.out; continue
  fi
  cmp serial.dat optpulse.dat || fail "-np $np apart: optpulse.dat differs"
  untouched ||
    fail "-np $np apart: the other ranks' folder holds $(ls -A "$elsewhere")"
done

# Bad input, each case in a copy of the inputs: pulsegrape's status and
# first line of standard error, told once under mpirun.
bad_case() {
  local name=$1 np=$2 fault=$3 want got line
  rm -rf "$work/bad" && cp -r "$here" "$work/bad"
  (cd "$work/bad" && eval "$fault")
  set +e
  (cd "$work/bad" && "$serial" --couplings couplings.dat > serial.out \
     2> serial.err); want=$?
  (cd "$work/bad" && run_apart "$np" --couplings couplings.dat > mpi.out 2>&1)
  got=$?
  set -e
  line=$(head -n 1 "$work/bad/serial.err")
  [ "$want" = 1 ] || fail "$name: pulsegrape's status $want, not 1"
  [ "$got" = "$want" ] ||
    { fail "$name, -np $np: status $got, not $want"; cat "$work/bad/mpi.out"; }
  [ "$(grep -cxF "$line" "$work/bad/mpi.out")" = 1 ] ||
    { fail "$name, -np $np: '$line' not told once"; cat "$work/bad/mpi.out"; }
}
bad_case "a missing pulse.dat" 3 "rm pulse.dat"
bad_case "a folder for pulse.dat" 2 "rm pulse.dat && mkdir pulse.dat"
bad_case "a bad couplings line" 3 "echo '1 2 x' >> couplings.dat"
bad_case "par.dat a link to /dev/zero" 2 "ln -sf /dev/zero par.dat"
# /proc/self/mem opens, and its first read fails (EIO) on rank 0, which
# tells the others.
bad_case "a read error in pulse.dat" 3 "ln -sf /proc/self/mem pulse.dat"

# A broadband problem of four elements whose hops go on to their budget:
# stopped in its first round, resumed, it ends as the run never stopped.
cd "$work" && rm -rf run && mkdir run && cd run
awk '/^#/ { print; next } { n++; v = $0
  if (n == 5) v = 50; if (n == 6) v = 4; if (n == 15) v = 0.002; print v }' \
  "$here/par.dat" > par.dat
printf '10 0\n0 10\n-10 0\n0 -10\n' > pulse.dat
cp "$here"/{b1_inhom.dat,couplings.dat} .
resume_args=(--seed 3 --starts 2 --max-hops 40 --state-every 0
             --couplings couplings.dat)
"$serial" "${resume_args[@]}" > serial.out 2>&1 || fail "pulsegrape: $?"
mv optpulse.dat serial.dat
run_apart 2 "${resume_args[@]}" > stopped.out 2>&1 &
job=$!
for _ in $(seq 300); do
  grep -q '^Search 1:' stopped.out && break
  sleep 0.1
done
# The ranks are mpirun's children, mpirun the background shell's.
rank1=
for p in $(pgrep -P "$(pgrep -P "$job")"); do
  tr '\0' '\n' < "/proc/$p/environ" | grep -qx OMPI_COMM_WORLD_RANK=1 &&
    rank1=$p
done
[ -n "$rank1" ] && kill -INT "$rank1"
set +e; wait "$job"; status=$?; set -e
job=
[ "$status" = 130 ] || { fail "the stopped run: status $status, not 130"; cat stopped.out; }
[ -f pulsegrape.state ] || fail "the stopped run left no state"
status=0
run_apart 2 --resume > resumed.out 2>&1 || status=$?
[ "$status" = 0 ] || { fail "the resumed run: status $status"; cat resumed.out; }
grep -q '^Hop limit reached after 40 hops' resumed.out ||
  fail "the resumed run did not go on to its budget"
cmp serial.dat optpulse.dat || fail "the resumed run's optpulse.dat differs"
untouched || fail "the resumed run changed the other ranks' folder"

# A rank 0 that hangs while it reads (here in opening par.dat, a FIFO no
# one writes to) holds the others a bounded time: they end the job with
# one line within twice PULSEGRAPE_MPI_WAIT.
rm -rf "$work/hung" && cp -r "$here" "$work/hung" && cd "$work/hung"
rm par.dat && mkfifo par.dat
begun=$(date +%s)
set +e
PULSEGRAPE_MPI_WAIT=2 timeout 60 "$mpiexec" --oversubscribe \
  -x PULSEGRAPE_MPI_WAIT -np 1 --wdir "$PWD" "$parallel" : \
  -np 1 --wdir "$elsewhere" "$parallel" > hung.out 2>&1
status=$?
set -e
took=$(($(date +%s) - begun))
[ "$status" != 0 ] && [ "$status" != 124 ] ||
  { fail "a hung rank 0: status $status"; cat hung.out; }
grep -q '^Rank 1: Error: not every rank answered within 4 s' hung.out ||
  { fail "a hung rank 0: no line from rank 1"; cat hung.out; }
[ "$took" -le 30 ] || fail "a hung rank 0 held the job $took s"

[ "$failures" = 0 ] && echo "all MPI input cases pass"
exit $((failures > 0))
