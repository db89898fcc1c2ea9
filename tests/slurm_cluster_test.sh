#!/usr/bin/env bash
# pulse-array and pulse-collect against a real single-node Slurm.
#
# Brings up munged and both Slurm daemons from Debian's packages in a
# temporary folder (no systemd: the daemons run in the foreground, in the
# background of this script, and are stopped by their saved process ids
# whatever happens), then:
#   1. submits four quick-start runs as one job array and checks each task's
#      Slurm state, its result and the best result that pulse-collect
#      picks and copies; then two pulsegrape runs, one per seed, with
#      options passed through, and what pulse-collect lists of them;
#   2. checks that a long run's task is pulsetune itself, with the task's
#      CPUs as OpenMP threads, then interrupts it with
#      scancel --batch --signal=INT and checks that it wrote the best pulse it
#      had found;
#   3. lets a long run reach its time limit, where the signal lead makes
#      Slurm interrupt it with SIGINT, and checks the same;
#   4. checks that a bad folder among good ones submits nothing;
#   5. requeues a running pulsegrape task (scontrol requeue) and checks that
#      it went on from its state and ended with the pulse of a run of the
#      same seed and --max-hops that was never stopped;
#   6. where pulsegrape-mpi is built, runs one design as an MPI job of 2
#      tasks (pulse-array --ntasks 2, srun in the task) and checks that its
#      pulse is pulsegrape's for the same seed and --max-hops.
# Results come from the run folders and scontrol: sacct would need an
# accounting daemon.
#
# Usage: tests/slurm_cluster_test.sh [BUILD_DIR]   (default: build)
# Needs root (munged runs as the munge user, the daemons as root) and the
# packages slurmctld, slurmd, slurm-client and munge, which
# `scripts/install-deps.sh --cluster` installs. Without them it says so and
# ends with status 77 (skipped). Status 1 when a check fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
pulsetune=$build/optimize/pulsetune
pulsegrape=$build/optimize/pulsegrape
pulsegrape_mpi=$build/optimize/pulsegrape-mpi
array=$top/tools/pulse-array
collect=$top/tools/pulse-collect
name="slurm cluster test"

skip() {
  echo "$name: SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to start munged and the Slurm daemons"
for command in munged mungekey munge slurmctld slurmd sbatch scontrol \
               scancel squeue runuser; do
  command -v "$command" >/dev/null ||
    skip "no $command; install slurmctld slurmd slurm-client munge" \
         "(bash scripts/install-deps.sh --cluster)"
done
id munge >/dev/null 2>&1 || skip "no munge user (package munge)"
for program in "$pulsetune" "$pulsegrape"; do
  [ -x "$program" ] || { echo "$name: no $program: build first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pulse-slurm.XXXXXX")
chmod 755 "$work"  # munged, running as munge, must reach its socket
# Jobs are submitted from here: Slurm's output files go here too.
cd "$work"
daemon_pids=()
job_ids=()

stop_everything() {
  local status=$?
  set +e
  # Jobs first: slurmstepd and its pulsetune outlive a stopped slurmd.
  if [ ${#job_ids[@]} -gt 0 ]; then
    scancel --full --signal=KILL "${job_ids[@]}" 2>/dev/null
    for _ in $(seq 50); do
      [ -z "$(squeue -h -j "$(IFS=,; echo "${job_ids[*]}")" 2>/dev/null)" ] &&
        break
      sleep 0.2
    done
  fi
  for pid in "${daemon_pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${daemon_pids[@]}"; do
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    kill -KILL "$pid" 2>/dev/null
  done
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    for log in slurmctld.log slurmd.log munged.log; do
      echo "--- last lines of $log"
      tail -n 15 "$work/$log" 2>/dev/null
    done
  fi
  [ -n "${KEEP_SLURM_TEST:-}" ] && echo "kept $work" || rm -rf "$work"
  exit "$status"
}
trap stop_everything EXIT
trap 'exit 1' INT TERM

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok    $what"
  else
    failed=$((failed + 1))
    echo "FAIL  $what"
  fi
}

wait_for() {  # wait_for SECONDS DESCRIPTION COMMAND...
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  until "$@"; do
    if [ "$SECONDS" -ge "$end" ]; then
      echo "$name: gave up after ${seconds} s waiting for $what" >&2
      return 1
    fi
    sleep 0.5
  done
}

free_ports() {
  python3 - <<'PY'
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))
PY
}

start_munge() {
  mkdir -m 755 "$work/munge"
  chown munge:munge "$work/munge"
  runuser -u munge -- mungekey --create --keyfile="$work/munge/munge.key"
  runuser -u munge -- munged --foreground \
    --socket="$work/munge/socket" --key-file="$work/munge/munge.key" \
    --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/seed" \
    --log-file="$work/munged.log" >/dev/null 2>&1 &
  daemon_pids+=($!)
  wait_for 20 munged \
    sh -c "munge -n -S '$work/munge/socket' 2>/dev/null |
           unmunge -S '$work/munge/socket' >/dev/null 2>&1"
  # munged's own process id, beside that of runuser that started it.
  daemon_pids+=("$(cat "$work/munge/munged.pid")")
}

write_slurm_conf() {
  local ports mpi_default=none
  # srun gives Open MPI's ranks their places in the job through PMIx.
  [ -e /usr/lib/x86_64-linux-gnu/slurm-wlm/mpi_pmix.so ] && mpi_default=pmix
  read -r -a ports <<<"$(free_ports)"
  mkdir -p "$work/state" "$work/spool"
  # The machine: 2 cores, 24 GiB; the node claims a little less memory
  # than the machine has, or slurmd would drain it.
  cat >"$work/slurm.conf" <<CONF
ClusterName=pulsetest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=$mpi_default
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MinJobAge=3600
KillWait=10
NodeName=localhost NodeAddr=127.0.0.1 CPUs=2 Sockets=1 CoresPerSocket=2 ThreadsPerCore=1 RealMemory=20000 State=UNKNOWN
PartitionName=debug Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$work/slurm.conf
}

# Output is taken whole before it is searched: with pipefail, a grep -q that
# stops reading early would make the pipeline fail through SIGPIPE.
node_idle() {
  local node
  node=$(scontrol show node localhost 2>/dev/null) || return 1
  [[ $node == *State=IDLE* ]]
}

start_slurm() {
  write_slurm_conf
  slurmctld -D -i >/dev/null 2>&1 &
  daemon_pids+=($!)
  slurmd -D -N localhost >/dev/null 2>&1 &
  daemon_pids+=($!)
  wait_for 60 "the node to be idle" node_idle
}

# Prints "STATE EXIT:SIGNAL" of an array task.
task_state() {
  scontrol -o show job "$1" |
    sed -n 's/.*JobState=\([A-Z_]*\) .*ExitCode=\([0-9:]*\).*/\1 \2/p'
}

array_ended() {  # array_ended JOB: no task pending or running any more
  local tasks
  tasks=$(scontrol -o show job "$1") || return 1
  ! grep -qE 'JobState=(PENDING|CONFIGURING|RUNNING|COMPLETING|SUSPENDED)' \
    <<<"$tasks"
}

job_of() {  # job_of FOLDER [PROGRAM]: the array job id recorded there
  cut -d_ -f1 "$1/${2:-pulsetune}.job"
}

fom_of() {
  sed -n 's/^#average FOM: //p' "$1/optpulse.dat"
}

# The cells of a folder's row in pulse-collect's table, by column name.
collect_cell() {  # collect_cell TABLE_FILE FOLDER COLUMN
  awk -v folder="$2" -v column="$3" '
    NR == 1 { for (i = 1; i <= NF; i++) start[$i] = index($0, $i)
              n = split("folder state program options seed objective value run", names, " ")
              for (i = 1; i < n; i++) stop[names[i]] = start[names[i + 1]]
              next }
    substr($0, 1, length(folder) + 1) == folder " " {
      from = start[column]
      to = (column in stop) ? stop[column] : length($0) + 1
      cell = substr($0, from, to - from); sub(/ +$/, "", cell); print cell }' "$1"
}

evaluations() {
  grep -c '^iteration:' "$1/pulsetune.log" 2>/dev/null || true
}

at_least() {  # at_least A B: A is a number and A >= B
  awk -v a="$1" -v b="$2" 'BEGIN { exit !(a ~ /^[-+0-9.eE]+$/ && a + 0 >= b + 0) }'
}

# A result within the amplitude limits of the quick start (+-25 MHz) with a
# trailer of its own.
valid_result() {
  awk '/^#average FOM: / { trailer++; next }
       NF != 2 || $1 < -25 || $1 > 25 || $2 < -25 || $2 > 25 { bad++ }
       { rows++ }
       END { exit !(trailer == 1 && rows >= 1 && !bad) }' "$1/optpulse.dat"
}

# --- the quick start, four times, as one array ------------------------------
quick_start_array() {
  echo "--- four quick-start runs as one job array"
  "$array" --repeat 4 --into "$work/quick" --pulsetune "$pulsetune" \
    "$top/examples/quickstart" >"$work/submit.out"
  cat "$work/submit.out"
  local job
  job=$(job_of "$work/quick/run_001")
  job_ids+=("$job")
  wait_for 300 "array job $job" array_ended "$job"
  local i folder
  for i in 1 2 3 4; do
    folder=$work/quick/run_00$i
    check "task $i ended COMPLETED 0:0" \
      test "$(task_state "${job}_$i")" = "COMPLETED 0:0"
    check "task $i log ends with the goodbye line" \
      test "$(tail -n 1 "$folder/pulsetune.log")" = \
           "Optimized Pulse File written in disk!! Goodbye :)"
    check "task $i found the quick-start optimum (FOM >= 0.6)" \
      at_least "$(fom_of "$folder")" 0.6
  done

  (cd "$work" && "$collect" quick/run_* --best best.dat) >"$work/collect.out"
  cat "$work/collect.out"
  # Runs often tie at the optimum to the last digit: any of them is the best.
  local top first
  top=$(for i in 1 2 3 4; do fom_of "$work/quick/run_00$i"; done |
          sort -g | tail -n 1)
  first=$(sed -n 2p "$work/collect.out" | cut -d' ' -f1)
  check "collect lists a best of the four first" \
    at_least "$(fom_of "$work/$first")" "$top"
  check "collect copies the run it lists first" \
    cmp -s "$work/best.dat" "$work/$first/optpulse.dat"
  check "collect lists the four COMPLETED and finished" \
    test "$(sed -n '2,5p' "$work/collect.out" |
            grep -c "COMPLETED exit 0 .* finished$")" = 4
}

# --- pulsegrape, one run per seed -------------------------------------------
pulsegrape_array() {
  echo "--- two pulsegrape runs, one per seed, as one job array"
  "$array" --program "$pulsegrape" --seeds 1-2 --into "$work/grape" \
    --cpus-per-task 2 "$top/examples/quickstart" -- --starts 2 --max-time 20 \
    >"$work/submit.out"
  cat "$work/submit.out"
  local job
  job=$(job_of "$work/grape/seed_001" pulsegrape)
  job_ids+=("$job")
  wait_for 300 "array job $job" array_ended "$job"
  local i folder
  for i in 1 2; do
    folder=$work/grape/seed_00$i
    check "pulsegrape task $i ended COMPLETED 0:0" \
      test "$(task_state "${job}_$i")" = "COMPLETED 0:0"
    check "pulsegrape task $i ran with seed $i" \
      grep -qx "Seed: $i" "$folder/pulsegrape.log"
    check "pulsegrape task $i wrote a result within the limits" \
      valid_result "$folder"
  done
  (cd "$work" && "$collect" grape/seed_001 grape/seed_002) \
    >"$work/collect.out"
  cat "$work/collect.out"
  for i in 1 2; do
    folder=grape/seed_00$i
    check "collect lists $folder as pulsegrape, seed $i, finished" \
      test "$(collect_cell "$work/collect.out" "$folder" program)|$(
              collect_cell "$work/collect.out" "$folder" options)|$(
              collect_cell "$work/collect.out" "$folder" seed)|$(
              collect_cell "$work/collect.out" "$folder" objective)|$(
              collect_cell "$work/collect.out" "$folder" run)" = \
           "pulsegrape|--starts 2 --max-time 20 --seed $i|$i|fom|finished"
    check "collect's value of $folder is its trailer's" \
      test "$(collect_cell "$work/collect.out" "$folder" value)" = \
           "$(fom_of "$work/$folder")"
  done
}

# --- long runs, ended by an interrupt ---------------------------------------
# The quick start with 24 elements: the random search needs far longer than
# the test waits.
make_long_run() {
  mkdir -p "$1"
  cp "$top/examples/quickstart/par.dat" "$top/examples/quickstart/b1_inhom.dat" \
     "$1/"
  for _ in $(seq 8); do cat "$top/examples/quickstart/pulse.dat"; done \
    >"$1/pulse.dat"
}

check_interrupted() {  # check_interrupted FOLDER JOB WHAT
  local folder=$1 job=$2 what=$3
  check "$what: task ended FAILED 130:0 (SIGINT)" \
    test "$(task_state "${job}_1")" = "FAILED 130:0"
  check "$what: the best pulse so far is in optpulse.dat" valid_result "$folder"
  local start
  start=$(sed -n 's/^Staring average FOM: //p' "$folder/pulsetune.log")
  check "$what: its FOM is at least the starting FOM" \
    at_least "$(fom_of "$folder")" "$start"
  (cd "$work" && "$collect" "${folder#"$work"/}") >"$work/collect.out"
  cat "$work/collect.out"
  check "$what: collect says interrupted (SIGINT)" \
    grep -q "FAILED exit 130 .*interrupted (SIGINT)$" "$work/collect.out"
}

interrupted_runs() {
  echo "--- a long run interrupted with scancel, one at its time limit"
  make_long_run "$work/long/cancelled"
  make_long_run "$work/long/timed"
  "$array" --time 10 --cpus-per-task 2 --pulsetune "$pulsetune" \
    "$work/long/cancelled"
  # Slurm looks at time limits about every 30 s and sends the signal at the
  # first look that finds less than about lead + 30 s left: with a lead of
  # 10 s on one minute, SIGINT comes 20 to 50 s after the start, well after
  # the optimization has begun, and SIGTERM would come at 60 s.
  "$array" --time 1 --signal-lead 10 --pulsetune "$pulsetune" \
    "$work/long/timed"
  local cancelled timed
  cancelled=$(job_of "$work/long/cancelled")
  timed=$(job_of "$work/long/timed")
  job_ids+=("$cancelled" "$timed")

  wait_for 120 "300 evaluations of the long run" \
    at_least_evaluations "$work/long/cancelled" 300
  check_task_process "${cancelled}_1" 2
  scancel --batch --signal=INT "${cancelled}_1"
  wait_for 60 "the interrupted run to end" array_ended "$cancelled"
  check_interrupted "$work/long/cancelled" "$cancelled" "scancel"

  wait_for 120 "the run at its time limit to end" array_ended "$timed"
  check_interrupted "$work/long/timed" "$timed" "time limit"
}

# The batch step of a task is pulsetune itself (the task script execs it),
# with OMP_NUM_THREADS from the task's CPUs.
check_task_process() {  # check_task_process TASK CPUS
  local id pids exes pid threads=
  # listpids takes the task's own job id, not "<array job>_<index>".
  id=$(scontrol -o show job "$1" | sed -n 's/^JobId=\([0-9]*\) .*/\1/p')
  pids=$(scontrol listpids "$id" | awk '$1 ~ /^[0-9]+$/ { print $1 }')
  exes=$(for pid in $pids; do readlink "/proc/$pid/exe"; done | sort -u)
  for pid in $pids; do
    [ "$(readlink "/proc/$pid/exe")" = "$pulsetune" ] &&
      threads=$(tr '\0' '\n' <"/proc/$pid/environ" |
                sed -n 's/^OMP_NUM_THREADS=//p')
  done
  check "the task's only process is pulsetune ($exes)" \
    test -n "$pids" -a "$exes" = "$pulsetune"
  check "with OMP_NUM_THREADS=$2" test "$threads" = "$2"
}

at_least_evaluations() { at_least "$(evaluations "$1")" "$2"; }

# --- a requeued task goes on from its state ----------------------------------
restarts() {  # restarts TASK: how often Slurm has started it again
  scontrol -o show job "$1" | sed -n 's/.* Restarts=\([0-9]*\) .*/\1/p'
}

task_waiting() {  # task_waiting TASK: pending, to start again
  [[ $(task_state "$1") == PENDING* ]]
}

line_before() {  # line_before FILE A B: a line matching A comes before B's
  local a b
  a=$(grep -n -m1 -e "$2" "$1" | cut -d: -f1)
  b=$(grep -n -m1 -e "$3" "$1" | cut -d: -f1)
  [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ]
}

# The broadband example, small enough for two runs side by side to end in
# about a minute, long enough that the requeue finds the run going.
requeued_run() {
  echo "--- a pulsegrape task requeued while it runs"
  local folder options=(--seed 3 --max-hops 600 --state-every 0)
  for folder in through requeued; do
    mkdir -p "$work/resume/$folder"
    cp "$top/examples/broadband/par.dat" "$top/examples/broadband/pulse.dat" \
       "$top/examples/broadband/b1_inhom.dat" "$work/resume/$folder/"
  done
  "$array" --program "$pulsegrape" "$work/resume/through" \
    "$work/resume/requeued" -- "${options[@]}" >"$work/submit.out"
  cat "$work/submit.out"
  local job
  job=$(job_of "$work/resume/requeued" pulsegrape)
  job_ids+=("$job")
  # Requeued in its hops, whose first line of progress comes about 5 s
  # into them; its state is written at every round.
  wait_for 180 "the hops of the second task" \
    grep -qs '^Hops: ' "$work/resume/requeued/pulsegrape.log"
  # The task by its array index: its own job id may be the array's, which
  # would requeue every task.
  scontrol requeue "${job}_2"
  # A requeued job may start again only some two minutes later; the test
  # lets it start as soon as it has left its node.
  wait_for 60 "the requeued task to wait" task_waiting "${job}_2"
  scontrol update JobId="${job}_2" StartTime=now
  wait_for 300 "array job $job" array_ended "$job"
  local log=$work/resume/requeued/pulsegrape.log
  check "the requeued task ran twice and ended COMPLETED 0:0" \
    test "$(task_state "${job}_2")|$(restarts "${job}_2")" = "COMPLETED 0:0|1"
  check "the other task ran once, through" \
    test "$(task_state "${job}_1")|$(restarts "${job}_1")" = "COMPLETED 0:0|0"
  check "its second start went on from the state of the first" \
    grep -q '^Resuming from pulsegrape.state' "$log"
  check "the first start's console is kept before it" \
    line_before "$log" '^Seed: 3$' '^Resuming from'
  check "no state is left" test ! -e "$work/resume/requeued/pulsegrape.state"
  check "its pulse is that of the run never stopped, to the bit" \
    cmp "$work/resume/through/optpulse.dat" \
        "$work/resume/requeued/optpulse.dat"
  (cd "$work" && "$collect" resume/through resume/requeued) \
    >"$work/collect.out"
  cat "$work/collect.out"
  check "collect lists both COMPLETED and finished" \
    test "$(collect_cell "$work/collect.out" resume/requeued run)|$(
            collect_cell "$work/collect.out" resume/through run)|$(
            collect_cell "$work/collect.out" resume/requeued state)" = \
         "finished|finished|COMPLETED exit 0"
}

# --- nothing submitted half-way ---------------------------------------------
bad_folder_submits_nothing() {
  echo "--- a folder without input files among good ones"
  mkdir -p "$work/bad/empty"
  make_long_run "$work/bad/good"
  local before after status=0
  before=$(squeue -h | wc -l)
  "$array" --pulsetune "$pulsetune" "$work/bad/good" "$work/bad/empty" \
    2>"$work/bad.err" || status=$?
  after=$(squeue -h | wc -l)
  cat "$work/bad.err"
  check "status 2 and one line on standard error" \
    test "$status" = 2 -a "$(wc -l <"$work/bad.err")" = 1
  check "no job submitted, no job id recorded, no folder claimed" \
    test "$before" = "$after" -a ! -e "$work/bad/good/pulsetune.job" \
         -a ! -e "$work/bad/good/pulse.run"
}

mpi_design() {
  echo "--- one pulsegrape design as an MPI job of 2 tasks"
  if [ ! -x "$pulsegrape_mpi" ]; then
    echo "no $pulsegrape_mpi (built without MPI): not run"
    return
  fi
  local design=(--seed 1 --max-hops 2)
  mkdir -p "$work/mpi"
  cp -r "$top/examples/quickstart" "$work/mpi/ranks"
  cp -r "$top/examples/quickstart" "$work/mpi/alone"
  (cd "$work/mpi/alone" && "$pulsegrape" "${design[@]}" >pulsegrape.log)
  "$array" --program "$pulsegrape" --ntasks 2 "$work/mpi/ranks" -- \
    "${design[@]}" >"$work/submit.out"
  cat "$work/submit.out"
  local job
  job=$(job_of "$work/mpi/ranks" pulsegrape)
  job_ids+=("$job")
  wait_for 300 "array job $job" array_ended "$job"
  check "the MPI task ended COMPLETED 0:0" \
    test "$(task_state "${job}_1")" = "COMPLETED 0:0"
  check "its console tells 2 ranks" \
    grep -qx "Ranks x threads: 2 x 1" "$work/mpi/ranks/pulsegrape.log"
  check "its optpulse.dat is pulsegrape's, byte for byte" \
    cmp "$work/mpi/ranks/optpulse.dat" "$work/mpi/alone/optpulse.dat"
}

start_munge
start_slurm
echo "$name: Slurm $(scontrol --version | cut -d' ' -f2) up in $work"
quick_start_array
pulsegrape_array
interrupted_runs
bad_folder_submits_nothing
requeued_run
mpi_design
echo "$name: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
