#!/usr/bin/python3
"""Runs that stopped before their end, gone on with by the cluster tools.

pulsegrape keeps the state of its search in its folder until it ends
normally. A Slurm task that runs again (requeued after a preemption or a
node failure) goes on from that state; pulse-array --resume starts again
the runs that stopped, from their states; pulse-collect lists them as
resumable. The stand-in pulsegrape below keeps a state as the program
does, so that the tools' logic shows without the program's time; the real
pulsegrape (PULSEGRAPE_EXE) is held to the same end once, with --local,
and once as an MPI job of two ranks (--ntasks 2, PULSEGRAPE_MPI_EXE).
tests/slurm_cluster_test.sh requeues a real task under a real Slurm.
"""

import fcntl
import os
import shutil
import signal
import subprocess
import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from cluster_tools_test import (  # noqa: E402
    ARRAY, COLLECT, INPUTS, MPIRUN, PULSEGRAPE, PULSEGRAPE_MPI, TOP,
    Workspace, kill_marked, row_cells, runs, table, tree, write_exe)

# Stands in for pulsegrape with a search state. It takes "steps" steps (the
# file "steps", default 3), replacing its state file (pulsegrape.state or
# --state FILE) with the number of steps done after each; at its end it
# writes optpulse.dat, whose value tells the steps done (0.<steps>), and
# removes the state. SIGINT, SIGTERM and SIGHUP write the best so far and
# end it with 128 + the signal, the state kept. At the step the file
# "hold_at" names it writes its process id to "pid" and waits for a
# signal. --resume goes on from the state, after the line "Resuming from
# <state>"; without one it is refused with one line, status 2, as is an
# option beginning with --bad. Appends its folder and arguments to "ran".
FAKE_GRAPE = """#!/bin/sh
state=pulsegrape.state
resume=
last=
for a in "$@"; do
  case $a in
  --bad*) echo "pulsegrape: unknown option '$a'" >&2; exit 2 ;;
  --state=*) state=${a#--state=} ;;
  --resume) resume=1 ;;
  esac
  [ "$last" = --state ] && state=$a
  last=$a
done
[ -f par.dat ] || { echo "Error: Could not open par.dat" >&2; exit 1; }
echo "$(pwd)${*:+ $*}" >> ran
step=0
if [ -n "$resume" ]; then
  [ -f "$state" ] || {
    echo "pulsegrape: --resume: no state file $state" >&2; exit 2; }
  step=$(cat "$state")
  echo "Resuming from $state"
fi
echo "Seed: 4242"
best() { printf "1 2\\n#average FOM: 0.%s\\n" "$step" > optpulse.dat; }
stop() {
  best
  echo "Interrupted by $1: the best pulse so far was written to optpulse.dat"
  exit "$2"
}
trap 'stop SIGINT 130' INT
trap 'stop SIGTERM 143' TERM
trap 'stop SIGHUP 129' HUP
steps=$(cat steps 2>/dev/null || echo 3)
while [ "$step" -lt "$steps" ]; do
  step=$((step + 1))
  echo "$step" > "$state.tmp" && mv "$state.tmp" "$state"
  echo "Step $step"
  if [ "$(cat hold_at 2>/dev/null)" = "$step" ]; then
    echo $$ > pid
    while :; do sleep 0.05; done
  fi
done
best
rm -f "$state"
echo "Optimized pulse written to optpulse.dat"
"""


def grape_workspace(test):
    ws = Workspace(test)
    write_exe(ws.grape, FAKE_GRAPE)
    return ws


def runs_of(folder):
    """The arguments of each start of the stand-in in `folder`."""
    path = Path(folder, "ran")
    if not path.exists():
        return []
    return [line[len(str(folder)):].strip()
            for line in path.read_text().splitlines()]


def fom(folder):
    return Path(folder, "optpulse.dat").read_text().splitlines()[-1]


def run_task(ws, index):
    """Runs the submitted batch script as Slurm runs array task `index`."""
    env = {"PATH": ws.path, "SLURM_ARRAY_TASK_ID": str(index)}
    return subprocess.run(["sh", str(ws.bin / "sbatch.script")], cwd=ws.dir,
                          env=env, capture_output=True, text=True,
                          timeout=60)


def start_task(ws, index):
    env = {"PATH": ws.path, "SLURM_ARRAY_TASK_ID": str(index)}
    return subprocess.Popen(["sh", str(ws.bin / "sbatch.script")],
                            cwd=ws.dir, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def record(folder, program="pulsegrape", options=(), path=None):
    Path(folder, "pulse.run").write_text(runs.Record(
        program, path or f"/bin/{program}", options).text("test"))


class BatchScriptTest(unittest.TestCase):
    """The task script of a pulsegrape array, run again in the folder it
    ran in before, as Slurm runs a requeued task."""

    def submit(self, ws, *args):
        proc = ws.run(ARRAY, "--program", "pulsegrape", *args)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc

    def test_a_task_run_again_goes_on_or_keeps_its_result(self):
        ended = "1 2\n#average FOM: 0.7\n"
        cases = [
            # what the folder holds when the task starts (besides the
            # inputs and the record), the program's options, the arguments
            # it is started with (None: not started), the log's first line
            # after, the state files left
            ("first start", {}, ["--seed", "5"], ["--seed", "5"],
             "Seed: 4242", []),
            ("requeued after an interrupt",
             {"pulsegrape.state": "1\n", "pulsegrape.log": "before\n",
              "optpulse.dat": "1 2\n#average FOM: 0.1\n"},
             ["--seed", "5"], ["--resume", "--seed", "5"], "before", []),
            ("requeued, killed before its first state",
             {"pulsegrape.log": "before\n"}, [], [], "Seed: 4242", []),
            ("requeued after its end",
             {"pulsegrape.log": "before\n", "optpulse.dat": ended},
             ["--seed", "5"], None, "before", []),
            ("a state file of its own name",
             {"my state": "2\n", "pulsegrape.state": "1\n"},
             ["--state", "my state"], ["--resume", "--state", "my state"],
             "Resuming from my state", ["pulsegrape.state"]),
            ("a state file of its own name, not there",
             {"pulsegrape.state": "1\n", "pulsegrape.log": "before\n"},
             ["--state=s.dat"], ["--state=s.dat"], "Seed: 4242",
             ["pulsegrape.state"]),
        ]
        for what, files, options, started, first_line, left in cases:
            with self.subTest(what):
                ws = grape_workspace(self)
                folder = ws.run_folder("f")
                self.submit(ws, "f", "--", *options)
                for name, text in files.items():
                    (folder / name).write_text(text)
                task = run_task(ws, 1)
                self.assertEqual(task.returncode, 0, task.stderr)
                self.assertEqual(runs_of(folder), [] if started is None
                                 else [" ".join(started)])
                log = (folder / "pulsegrape.log").read_text()
                self.assertEqual(log.splitlines()[0], first_line)
                self.assertEqual(sorted(
                    p.name for p in folder.iterdir()
                    if p.name in ("pulsegrape.state", "my state", "s.dat")),
                    left)
                if started is None:
                    self.assertEqual(task.stderr, f"pulse-array: {folder}: "
                                     "its run has ended (optpulse.dat, no "
                                     "pulsegrape.state): not run again\n")
                    self.assertEqual((folder / "optpulse.dat").read_text(),
                                     ended)
                else:
                    # Gone on from its state or started afresh, the run
                    # ends as a run of three steps never stopped.
                    self.assertEqual(fom(folder), "#average FOM: 0.3")

    def test_requeued_task_ends_as_one_never_stopped(self):
        # Slurm ends a task it requeues with SIGTERM and runs its script
        # again: the run goes on from its state, its console after the
        # first's, and ends with the pulse of a run never stopped.
        ws = grape_workspace(self)
        folder = ws.run_folder("f")
        (folder / "steps").write_text("6")
        (folder / "hold_at").write_text("2")
        self.addCleanup(kill_marked, folder / "pid")
        proc = self.submit(ws, "--time", "10", "f", "--", "--seed", "5")
        self.assertIn("--requeue", ws.sbatch_args())
        self.assertIn("Submitted array job 4242: 1 tasks", proc.stdout)
        task = start_task(ws, 1)
        ws.wait_for(self, "f/pid")
        os.kill(int((folder / "pid").read_text()), signal.SIGTERM)
        task.communicate(timeout=60)
        self.assertEqual(task.returncode, 143)
        self.assertEqual((folder / "pulsegrape.state").read_text(), "2\n")
        (folder / "hold_at").unlink()
        task = run_task(ws, 1)
        self.assertEqual(task.returncode, 0, task.stderr)
        self.assertEqual(runs_of(folder), ["--seed 5", "--resume --seed 5"])
        self.assertEqual(fom(folder), "#average FOM: 0.6")
        self.assertFalse((folder / "pulsegrape.state").exists())
        log = (folder / "pulsegrape.log").read_text()
        self.assertEqual(
            [line for line in log.splitlines()
             if line.startswith(("Step", "Resuming", "Interrupted"))],
            ["Step 1", "Step 2", "Interrupted by SIGTERM: the best pulse so "
             "far was written to optpulse.dat", "Resuming from "
             "pulsegrape.state", "Step 3", "Step 4", "Step 5", "Step 6"])

    def test_only_pulsegrape_tasks_are_requeued(self):
        ws = grape_workspace(self)
        ws.run_folder("f")
        proc = ws.run(ARRAY, "--pulsetune", ws.fake, "f")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertNotIn("--requeue", ws.sbatch_args())
        script = (ws.bin / "sbatch.script").read_text()
        self.assertNotIn("--resume", script)
        # A file of that name is none of pulsetune's business.
        (ws.dir / "f" / "pulsegrape.state").write_text("1\n")
        self.assertEqual(run_task(ws, 1).returncode, 0)
        self.assertEqual(runs_of(ws.dir / "f"), ["1 passive"])


# Folders as runs leave them: name, the record's program and options (None:
# no record), the files besides the inputs, and what pulse-array --resume
# does with it (None: resumes it) or why it passes it over.
FOLDERS = [
    ("stopped", "pulsegrape", ["--seed", "5", "--max-time", "10"],
     {"pulsegrape.state": "1\n", "pulsegrape.status": "130\n",
      "pulsegrape.log": "first\n",
      "optpulse.dat": "1 2\n#average FOM: 0.1\n"}, None),
    ("killed", "pulsegrape", ["--max-hops=9"],
     {"pulsegrape.state": "2\n", "pulsegrape.status": "137\n",
      "pulsegrape.log": "first\n"}, None),
    ("node_lost", "pulsegrape", [],
     {"pulsegrape.state": "1\n", "pulsegrape.job": "77_1\n"}, None),
    ("own_state", "pulsegrape", ["--state", "s.dat"],
     {"s.dat": "1\n", "pulsegrape.status": "143\n"}, None),
    ("finished", "pulsegrape", [],
     {"pulsegrape.status": "0\n", "pulsegrape.log": "x\n",
      "optpulse.dat": "1 2\n#average FOM: 0.5\n"},
     "no pulsegrape.state to go on from (finished)"),
    ("failed", "pulsegrape", [],
     {"pulsegrape.status": "1\n",
      "pulsegrape.log": "Error: Could not open par.dat\n"},
     "no pulsegrape.state to go on from (failed: Error: Could not open "
     "par.dat)"),
    ("requeued", "pulsegrape", [],
     {"pulsegrape.state": "1\n", "pulsegrape.job": "77_2\n"},
     "pending (PENDING)"),
    ("stray_state", "pulsegrape", ["--state", "s.dat"],
     {"pulsegrape.state": "1\n", "pulsegrape.status": "130\n"},
     "no s.dat to go on from (interrupted (SIGINT): before the "
     "optimization began, no result)"),
    ("tune", "pulsetune", [],
     {"pulsegrape.state": "1\n", "pulsetune.status": "130\n"},
     "a pulsetune run, which keeps no state"),
    ("bare", None, None, {"pulsegrape.state": "1\n"},
     "no pulse.run, no run of pulse-array to go on with"),
    ("running", "pulsegrape", [], {"pulsegrape.state": "1\n"}, "running"),
]
SLURM_JOBS = (
    "JobId=78 ArrayJobId=77 ArrayTaskId=1 JobState=NODE_FAIL "
    "Reason=None ExitCode=0:0\n"
    "JobId=79 ArrayJobId=77 ArrayTaskId=2 JobState=PENDING "
    "Reason=BeginTime ExitCode=0:0\n")


def make_folders(test, ws):
    """FOLDERS in the workspace; the run of "running" held by a lock as the
    tool that runs it here holds it."""
    for name, program, options, files, _ in FOLDERS:
        folder = ws.run_folder(name)
        if program is not None:
            record(folder, program, options, path=str(ws.grape))
        for file, text in files.items():
            (folder / file).write_text(text)
    (ws.bin / "jobs").write_text(SLURM_JOBS)
    held = os.open(ws.dir / "running" / "pulse.run", os.O_RDONLY)
    test.addCleanup(os.close, held)
    fcntl.flock(held, fcntl.LOCK_EX)
    return [name for name, *_ in FOLDERS]


class ResumeTest(unittest.TestCase):

    def test_only_runs_that_stopped_are_resumed(self):
        # Here and as a new array alike: the runs that stopped before their
        # end and left their state go on from it with their own options
        # (those given anew in place of the same); every other folder is
        # passed over as it is, saying why.
        for local in (True, False):
            with self.subTest(local=local):
                ws = grape_workspace(self)
                names = make_folders(self, ws)
                passed = [n for n, *_, why in FOLDERS if why is not None]
                before = {n: tree(ws.dir / n) for n in passed}
                proc = ws.run(ARRAY, "--resume", *(["--local"] * local),
                              *names, "--", "--max-time", "50")
                self.assertEqual(proc.returncode, 0, proc.stdout +
                                 proc.stderr)
                self.assertEqual(proc.stderr, "")
                for name, *_, why in FOLDERS:
                    if why is not None:
                        self.assertIn(f"{name}: not resumed: {why}\n",
                                      proc.stdout)
                        self.assertEqual(tree(ws.dir / name), before[name])
                resumed = {
                    "stopped": ["--seed", "5", "--max-time", "50"],
                    "killed": ["--max-hops=9", "--max-time", "50"],
                    "node_lost": ["--max-time", "50"],
                    "own_state": ["--state", "s.dat", "--max-time", "50"],
                }
                for name, options in resumed.items():
                    folder = ws.dir / name
                    self.assertEqual(runs.read_record(folder).options,
                                     options)
                    if local:
                        self.assertIn(f"{name}: resumed\n", proc.stdout)
                    else:
                        script = (ws.bin / "sbatch.script").read_text()
                        index = list(resumed).index(name) + 1
                        self.assertIn(f"  {index}) cd {folder} || exit 1;",
                                      script)
                        self.assertEqual(
                            (folder / "pulsegrape.job").read_text(),
                            f"4242_{index}\n")
                        task = run_task(ws, index)
                        self.assertEqual(task.returncode, 0, task.stderr)
                    self.assertEqual(runs_of(folder),
                                     [" ".join(["--resume", *options])])
                    self.assertEqual(fom(folder), "#average FOM: 0.3")
                    self.assertFalse(any(
                        (folder / n).exists()
                        for n in ("pulsegrape.state", "s.dat")))
                    log = (folder / "pulsegrape.log").read_text()
                    if name in ("stopped", "killed"):
                        self.assertTrue(log.startswith("first\nResuming"))
                if not local:
                    self.assertIn("--array=1-4", ws.sbatch_args())
                    self.assertIn("--requeue", ws.sbatch_args())
                    self.assertIn("Submitted array job 4242: 4 tasks",
                                  proc.stdout)

    def test_dry_run_shows_and_changes_nothing(self):
        ws = grape_workspace(self)
        names = make_folders(self, ws)
        before = tree(ws.dir)
        proc = ws.run(ARRAY, "--resume", "--local", "--dry-run", *names)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(f"stopped: {ws.grape} --resume --seed 5 --max-time 10 "
                      ">> pulsegrape.log", proc.stdout)
        self.assertNotIn("requeued: ", proc.stdout.replace(
            "requeued: not resumed", ""))
        self.assertEqual(tree(ws.dir), before)

    def test_bad_input_one_line_status_2_nothing_done(self):
        cases = [
            # arguments, the message
            (["--resume", "--repeat", "2", "stopped"],
             "--resume takes the run folders as they are"),
            (["--resume", "--seeds", "1-2", "stopped"],
             "--resume takes the run folders as they are"),
            (["--resume", "--overwrite", "stopped"],
             "--resume goes on from what the runs left: not with "
             "--overwrite"),
            (["--resume", "--program", "pulsetune", "stopped"],
             "--resume is for pulsegrape runs"),
            (["--resume", "--pulsetune", "x", "stopped"],
             "--resume is for pulsegrape runs"),
            *[(["--resume", "stopped", "--", *options],
               "a resumed run keeps its own options; only --max-time, "
               f"--max-hops, --state-every may be given anew: '{bad}'")
              for options, bad in [
                  (["--seed", "3"], "--seed"),
                  (["--max-time", "5", "--objective", "exact"],
                   "--objective"),
                  (["--state-every=0", "--resume"], "--resume"),
                  (["--max-hops", "5", "6"], "6"),
              ]],
            (["--resume", "stopped", "--", "--max-time", "--bad-value"],
             "pulsegrape refuses '--max-time --bad-value': pulsegrape: "
             "unknown option '--bad-value'"),
            (["--resume", "stopped", "nowhere"], "nowhere: no such folder"),
            (["--resume", "stopped", "./stopped"],
             "./stopped: the same folder as stopped"),
            (["--resume", "stopped", "killed/par.dat"],
             "killed/par.dat: not a folder"),
            (["--resume", "finished", "failed"],
             "nothing to resume: none of the 2 folders given holds a run "
             "that stopped before its end"),
            (["--resume", "stopped", "elsewhere"],
             "the runs were started by different programs"),
            (["--resume", "gone"], "/nowhere/pulsegrape: the program the "
                                   "runs were started by is not an "
                                   "executable program any more"),
            # A fresh start: --resume is the tool's, and a state file is an
            # earlier run's; two runs never share one.
            (["--program", "pulsegrape", "bare"],
             "bare: holds pulsegrape.state of an earlier run"),
            (["--program", "pulsegrape", "clean", "--", "--resume"],
             "--resume is an option of pulse-array here"),
            (["--program", "pulsegrape", "clean", "--", "--state=s.dat"],
             "clean: holds s.dat of an earlier run"),
            (["--program", "pulsegrape", "--repeat", "2", "clean", "--",
              "--state", "/tmp/one.state"],
             "--state /tmp/one.state: the one state file of the runs in "
             "./run_001 and ./run_002 (give a path within the run folder)"),
            (["--program", "pulsegrape", "clean", "clean2", "--",
              "--state", "../s"],
             "--state ../s: the one state file of the runs in clean and "
             "clean2"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                ws = grape_workspace(self)
                make_folders(self, ws)
                other = ws.run_folder("elsewhere")
                record(other, options=[], path="/bin/true")
                (other / "pulsegrape.state").write_text("1\n")
                (other / "pulsegrape.status").write_text("130\n")
                gone = ws.run_folder("gone")
                record(gone, path="/nowhere/pulsegrape")
                (gone / "pulsegrape.state").write_text("1\n")
                clean = ws.run_folder("clean")
                (clean / "s.dat").write_text("1\n")
                ws.run_folder("clean2")
                before = tree(ws.dir)
                proc = ws.run(ARRAY, *args)
                self.assertEqual(proc.returncode, 2, proc.stdout)
                lines = proc.stderr.splitlines()
                self.assertEqual(len(lines), 1, proc.stderr)
                self.assertTrue(lines[0].startswith("pulse-array: "))
                self.assertIn(message, lines[0])
                self.assertIsNone(ws.sbatch_args())
                self.assertEqual(tree(ws.dir), before)
                self.assertNotIn("resumed\n", proc.stdout)

    def test_stopped_and_resumed_ends_as_never_stopped(self):
        # A run here stopped by Ctrl-C is listed as resumable with its best
        # so far, goes on with --resume, is stopped and resumed once more,
        # and ends with the result of the run never stopped.
        ws = grape_workspace(self)
        folder = ws.run_folder("f")
        (folder / "steps").write_text("5")
        (folder / "hold_at").write_text("2")
        self.addCleanup(kill_marked, folder / "pid")
        proc = ws.start(ARRAY, "--program", "pulsegrape", "--local", "f",
                        "--", "--seed", "5")
        ws.wait_for(self, "f/pid")
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 1)
        row = table(ws.run(COLLECT, "f").stdout)["f"]
        self.assertEqual(row_cells(row, "state", "value", "run"),
                         ["exit 130", "0.2",
                          "resumable: interrupted by SIGINT"])
        (folder / "pid").unlink()
        (folder / "hold_at").write_text("4")
        proc = ws.start(ARRAY, "--resume", "--local", "f")
        ws.wait_for(self, "f/pid")
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=60)
        collected = ws.run(COLLECT, "f").stdout
        self.assertEqual(table(collected)["f"]["run"],
                         "resumable: interrupted by SIGTERM")
        self.assertIn("1 folder: 1 with a result, 0 without; 1 can be "
                      "resumed (pulse-array --resume)", collected)
        (folder / "hold_at").unlink()
        proc = ws.run(ARRAY, "--resume", "--local", "f")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertIn("f: exit 0, finished, fom 0.5", proc.stdout)
        self.assertEqual(runs_of(folder), ["--seed 5"] +
                         ["--resume --seed 5"] * 2)
        row = table(ws.run(COLLECT, "f").stdout)["f"]
        self.assertEqual(row_cells(row, "state", "seed", "value", "run"),
                         ["exit 0", "5", "0.5", "finished"])
        # Nothing is left to go on from.
        proc = ws.run(ARRAY, "--resume", "--local", "f")
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(proc.stdout, "f: not resumed: no pulsegrape.state "
                         "to go on from (finished)\n")

    @unittest.skipUnless(PULSEGRAPE, "PULSEGRAPE_EXE not set")
    def test_real_pulsegrape_resumed_ends_as_never_stopped(self):
        self.stopped_and_resumed([])

    # The same as an MPI job of two ranks (pulse-array --ntasks 2, mpirun):
    # the state and the inputs are read by rank 0 and sent to the other.
    @unittest.skipUnless(PULSEGRAPE and PULSEGRAPE_MPI and MPIRUN,
                         "PULSEGRAPE_EXE, PULSEGRAPE_MPI_EXE or mpirun "
                         "missing")
    def test_real_ranks_resumed_end_as_never_stopped(self):
        self.stopped_and_resumed(["--ntasks", "2"])

    def stopped_and_resumed(self, tasks):
        # A broadband problem, whose hops a seed and --max-hops fix: the
        # run stopped by Ctrl-C to the tool and resumed ends with the pulse
        # of the run never stopped, to the bit. Its state is written at
        # every step, so that it is there long before the run's end.
        ws = Workspace(self)
        options = ["--seed", "3", "--max-hops", "150", "--state-every", "0"]
        for name in ("through", "stopped"):
            folder = ws.dir / name
            folder.mkdir()
            for f in INPUTS:
                shutil.copyfile(TOP / "examples" / "broadband" / f,
                                folder / f)
        proc = ws.run(ARRAY, "--program", PULSEGRAPE, "--local", "through",
                      "--", *options, timeout=600)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        stopped = ws.dir / "stopped"
        proc = ws.start(ARRAY, "--program", PULSEGRAPE, "--local", *tasks,
                        "stopped", "--", *options)
        ws.wait_for(self, "stopped/pulsegrape.state", seconds=300)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=120)
        self.assertEqual((stopped / "pulsegrape.status").read_text(),
                         "130\n", out + err)
        row = table(ws.run(COLLECT, "stopped").stdout)["stopped"]
        self.assertEqual(row["run"], "resumable: interrupted by SIGINT")
        proc = ws.run(ARRAY, "--resume", "--local", *tasks, "stopped",
                      timeout=600)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        log = (stopped / "pulsegrape.log").read_text()
        self.assertIn("\nInterrupted by SIGINT", log)
        self.assertIn("\nResuming from pulsegrape.state", log)
        if tasks:
            self.assertIn("\nRanks x threads: 2 x ", log)
        self.assertFalse((stopped / "pulsegrape.state").exists())
        self.assertEqual((stopped / "optpulse.dat").read_bytes(),
                         (ws.dir / "through" / "optpulse.dat").read_bytes())
        rows = table(ws.run(COLLECT, "through", "stopped").stdout)
        self.assertEqual([row_cells(r, "run", "seed") for r in rows.values()],
                         [["finished", "3"]] * 2)


class CollectResumableTest(unittest.TestCase):

    def test_resumable_runs_are_told_apart(self):
        fom = "1 2\n#average FOM: {}\n".format
        state = {"pulsegrape.state": "1\n"}
        cases = [
            # name, record options (None: a pulsetune run), files, state,
            # value, run
            ("interrupted", [], dict(state, **{
                "pulsegrape.status": "130\n", "optpulse.dat": fom(0.25)}),
             "exit 130", "0.25", "resumable: interrupted by SIGINT"),
            ("killed", [], dict(state, **{"pulsegrape.status": "137\n",
                                          "pulsegrape.log": "Hop 3\n"}),
             "exit 137", "-", "resumable: killed by SIGKILL"),
            ("refused", ["--seed", "6"], dict(state, **{
                "pulsegrape.status": "2\n", "pulsegrape.log":
                    "pulsegrape: --resume: --seed differs from the state's\n",
                "optpulse.dat": fom(0.125)}),
             "exit 2", "0.125", "resumable: pulsegrape: --resume: --seed "
                                "differs from the state's"),
            ("node_failed", [], dict(state, **{"pulsegrape.job": "77_1\n"}),
             "NODE_FAIL", "-", "resumable: exit status unknown"),
            ("tool_killed", [], dict(state, **{"pulsegrape.log": "x\n"}),
             "-", "-", "resumable: exit status unknown"),
            ("own_state", ["--state", "s.dat"], {
                "s.dat": "1\n", "pulsegrape.status": "143\n",
                "optpulse.dat": fom(0.5)},
             "exit 143", "0.5", "resumable: interrupted by SIGTERM"),
            # Slurm runs a requeued task again by itself.
            *[(f"task_{s.lower()}", [], dict(state, **{
                "pulsegrape.job": f"77_{i}\n"}), s, "-", run)
              for i, s, run in ((2, "PENDING", "pending"),
                                (3, "REQUEUE_HOLD", "pending"),
                                (4, "RUNNING", "running"),
                                (6, "COMPLETING", "running"))],
            # Not resumable: ended normally, no state file of this run's,
            # or a run that keeps none.
            ("finished", [], dict(state, **{"pulsegrape.status": "0\n",
                                            "optpulse.dat": fom(0.75)}),
             "exit 0", "0.75", "finished"),
            ("other_name", ["--state", "s.dat"], dict(state, **{
                "pulsegrape.status": "143\n", "optpulse.dat": fom(0.375)}),
             "exit 143", "0.375", "interrupted (SIGTERM)"),
            ("not_a_file", [], {"pulsegrape.status": "130\n",
                                "optpulse.dat": fom(0.0625)},
             "exit 130", "0.0625", "interrupted (SIGINT)"),
            ("tune", None, {"pulsegrape.state": "1\n",
                            "pulsetune.status": "130\n",
                            "optpulse.dat": fom(0.03125)},
             "exit 130", "0.03125", "interrupted (SIGINT)"),
            # A task cancelled before it started has no exit status.
            ("cancelled", [], {"pulsegrape.job": "77_5\n"},
             "CANCELLED", "-", "not started"),
        ]
        ws = grape_workspace(self)
        (ws.bin / "jobs").write_text("".join(
            f"JobId={80 + i} ArrayJobId=77 ArrayTaskId={i} JobState={s} "
            f"Reason=None ExitCode=0:0\n"
            for i, s in ((1, "NODE_FAIL"), (2, "PENDING"),
                         (3, "REQUEUE_HOLD"), (4, "RUNNING"),
                         (5, "CANCELLED"), (6, "COMPLETING"))))
        for name, options, files, *_ in cases:
            folder = ws.dir / name
            folder.mkdir()
            (folder / "par.dat").write_text("")
            if options is None:
                record(folder, "pulsetune")
            else:
                record(folder, "pulsegrape", options)
            for file, text in files.items():
                (folder / file).write_text(text)
        (ws.dir / "not_a_file" / "pulsegrape.state").mkdir()
        proc = ws.run(COLLECT, *(c[0] for c in cases))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = table(proc.stdout)
        for name, _, _, *expected in cases:
            with self.subTest(name=name):
                self.assertEqual(row_cells(rows[name], "state", "value",
                                           "run"), expected)
        resumable = sum(1 for c in cases if c[-1].startswith("resumable"))
        with_result = sum(1 for c in cases if c[-2] != "-")
        self.assertIn(f"{len(cases)} folders: {with_result} with a result, "
                      f"{len(cases) - with_result} without; {resumable} can "
                      "be resumed (pulse-array --resume)\n", proc.stdout)


if __name__ == "__main__":
    unittest.main()
