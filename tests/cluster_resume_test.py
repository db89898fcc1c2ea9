#!/usr/bin/python3
"""Runs that stopped before their end, gone on with by the cluster tools.

pulsegrape keeps the state of its search in its folder until it ends
normally. A Slurm task that runs again (requeued after a preemption or a
node failure) goes on from that state; pulse-array --resume starts again
the runs that stopped, from their states; pulse-collect lists them as
resumable. The stand-in pulsegrape below keeps a state as the program
does, so that the tools' logic shows without the program's time; the real
pulsegrape (PULSEGRAPE_EXE) is held to the same end once, with --local.
tests/slurm_cluster_test.sh requeues a real task under a real Slurm.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from cluster_tools_test import (  # noqa: E402
    ARRAY, COLLECT, INPUTS, PULSEGRAPE, TOP, Workspace, alive, kill_marked,
    marked, row_cells, runs, table, tree, write_exe)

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


def run_task(ws, index, folder_env=None):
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


if __name__ == "__main__":
    unittest.main()
