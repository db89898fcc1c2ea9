#!/usr/bin/python3
"""Runs pulse-array and pulse-collect as processes, without Slurm.

sbatch and scontrol are stand-ins on PATH that record what they were given,
and the batch script that pulse-array submits is run by sh as a Slurm
array task would run it. pulsetune is a stand-in script where the case needs a
run to end in a given way, and the real program (PULSETUNE_EXE) where the
tools must work with it. tests/slurm_cluster_test.sh runs the same tools
against a real Slurm.
"""

import importlib.machinery
import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
TOOLS = TOP / "tools"
sys.dont_write_bytecode = True
sys.path.insert(0, str(TOOLS))
from input_files import INPUTS  # noqa: E402
ARRAY = TOOLS / "pulse-array"
COLLECT = TOOLS / "pulse-collect"
# Links to the two, kept for one release.
FORMER_NAMES = (TOOLS / "pulsetune-array", TOOLS / "pulsetune-collect")
BUILD_DIR = os.environ.get("PULSE_BUILD_DIR")
QUICKSTART = TOP / "examples" / "quickstart"
PULSETUNE = os.environ.get("PULSETUNE_EXE")
if PULSETUNE:
    PULSETUNE = os.path.abspath(PULSETUNE)

GOODBYE = "Optimized Pulse File written in disk!! Goodbye :)"
INTERRUPT_LINE = ("Interrupted by SIGINT: the best pulse so far was written to "
                  "optpulse.dat")

# Ends as the file "mode" in its folder says: "fail" like an input error,
# "wait" until SIGINT and then like an interrupted pulsetune, otherwise like a
# finished one with the FOM in the file "fom". Leaves where it ran and with
# how many threads in "ran".
FAKE_PULSETUNE = f"""#!/bin/sh
mode=$(cat mode 2>/dev/null)
if [ "$mode" = wait ]; then
  trap 'printf "1 2\\n#average FOM: 0.25\\n" > optpulse.dat
        echo "{INTERRUPT_LINE}"; exit 130' INT
fi
echo "$(pwd) $OMP_NUM_THREADS $OMP_WAIT_POLICY" > ran
echo "Staring average FOM: 0.01"
case "$mode" in
fail)
  echo "Error in par file: Found 3 values, but 15 are needed." >&2
  exit 1 ;;
wait)
  while :; do sleep 0.05; done ;;
*)
  printf "1 2\\n#average FOM: %s\\n" "$(cat fom)" > optpulse.dat
  echo "{GOODBYE}" ;;
esac
"""
# Records its arguments and standard input in its own folder, then answers
# as the file "answer" there says: a job id, or "fail".
FAKE_SBATCH = """#!/bin/sh
here=$(dirname "$0")
printf '%s\\n' "$@" > "$here/sbatch.args"
cat > "$here/sbatch.script"
if [ "$(cat "$here/answer")" = fail ]; then
  echo "sbatch: error: Invalid account or account/partition combination" >&2
  exit 1
fi
cat "$here/answer"
"""
# Prints the records of "scontrol -o show job" kept in the file "jobs".
FAKE_SCONTROL = """#!/bin/sh
cat "$(dirname "$0")/jobs"
"""


def load_tool(name):
    """Imports a tool (a script without .py suffix) as a module."""
    loader = importlib.machinery.SourceFileLoader(
        name.replace("-", "_"), str(TOOLS / name))
    module_spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module


def write_exe(path, text):
    path.write_text(text)
    path.chmod(0o755)


def tree(folder):
    """Every path under folder with its content, to see that nothing changed."""
    return {str(p.relative_to(folder)): p.read_bytes() if p.is_file() else None
            for p in sorted(Path(folder).rglob("*"))}


class Workspace:
    """A temporary folder with stand-in programs on PATH."""

    def __init__(self, test):
        self.dir = Path(tempfile.mkdtemp())
        test.addCleanup(shutil.rmtree, self.dir)
        self.bin = self.dir / "bin"
        self.bin.mkdir()
        self.fake = self.bin / "pulsetune"
        write_exe(self.fake, FAKE_PULSETUNE)
        write_exe(self.bin / "sbatch", FAKE_SBATCH)
        write_exe(self.bin / "scontrol", FAKE_SCONTROL)
        (self.bin / "answer").write_text("4242\n")
        (self.bin / "jobs").write_text("")
        # No Slurm of the machine, only the stand-ins; the tools and sh
        # still need the system's programs.
        self.path = f"{self.bin}:/usr/bin:/bin"

    def run_folder(self, name, mode="finish", fom="0.5", files=INPUTS):
        folder = self.dir / name
        folder.mkdir(parents=True)
        for f in files:
            shutil.copyfile(QUICKSTART / f, folder / f)
        (folder / "mode").write_text(mode)
        (folder / "fom").write_text(fom)
        return folder

    def run(self, tool, *args, path=None, timeout=120):
        env = dict(os.environ, PATH=path or self.path)
        env.pop("SLURM_CONF", None)
        return subprocess.run([str(tool), *map(str, args)], cwd=self.dir,
                              env=env, capture_output=True, text=True,
                              timeout=timeout)

    def sbatch_args(self):
        path = self.bin / "sbatch.args"
        return path.read_text().splitlines() if path.exists() else None


class TimeLimitTest(unittest.TestCase):

    def test_slurm_forms(self):
        array = load_tool("pulse-array")
        cases = [("90", 5400), ("5:30", 330), ("2:00:00", 7200),
                 ("1-12", 129600), ("1-0:30", 88200), ("2-01:02:03", 176523)]
        for text, seconds in cases:
            with self.subTest(text=text):
                self.assertEqual(array.time_limit(text), seconds)
        for text in ("", "0", "0:00", "1h", "-5", "1:2:3:4", "1.5", "1-"):
            with self.subTest(text=text):
                with self.assertRaises(Exception):
                    array.time_limit(text)

    def test_sbatch_gets_the_limit_in_seconds(self):
        array = load_tool("pulse-array")
        args = array.parse_args(["--time", "1-2:03:04", "f"])
        self.assertIn("--time=1-02:03:04", array.sbatch_command(args, 2))
        # The lead shrinks to half a short limit, unless given.
        self.assertEqual(array.parse_args(["--time", "4", "f"]).signal_lead,
                         120)
        self.assertEqual(array.parse_args(["f"]).signal_lead, 300)


class ArrayBadInputTest(unittest.TestCase):

    def test_one_line_status_2_nothing_done(self):
        cases = [
            # arguments (folder names relative to the workspace), message
            (["--cpus-per-task", "two", "a"], "--cpus-per-task: not a whole"),
            (["--repeat", "x", "a"], "--repeat: not a whole number: 'x'"),
            (["--at-once", "0", "a"], "--at-once: must be at least 1"),
            (["--time", "1h", "a"], "--time: not a time limit: '1h'"),
            (["--signal-lead", "soon", "a"], "--signal-lead: not a whole"),
            (["--time", "5", "--signal-lead", "300", "a"],
             "--signal-lead (300 s) must be shorter than --time (300 s)"),
            (["--local", "--partition", "p", "a"], "are for Slurm"),
            (["--repeat", "2", "a", "b"], "--repeat takes exactly one"),
            (["--into", "x", "a"], "--into goes with --repeat"),
            ([], "the following arguments are required: FOLDER"),
            (["a", "nowhere"], "nowhere: no such folder"),
            (["a", "a/par.dat"], "a/par.dat: not a folder"),
            (["a", "no_b1"], "no_b1: no b1_inhom.dat"),
            (["a", "empty"], "empty: no par.dat, pulse.dat, b1_inhom.dat"),
            (["a", "done"], "done: holds optpulse.dat, pulsetune.log of an "
                            "earlier run (--overwrite clears them)"),
            (["--overwrite", "a", "clash"], "clash: optpulse.dat is a folder"),
            (["a", "b", "./a"], "./a: the same folder as a"),
            (["--repeat", "2", "--into", "b", "a"],
             "run_002: exists already"),
            (["--repeat", "2", "--into", "a/par.dat", "a"],
             "a/par.dat: not a folder"),
            (["--repeat", "2", "empty"], "empty: no par.dat"),
            (["--pulsetune", "a/par.dat", "a"], "a/par.dat: not an executable"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                ws = Workspace(self)
                ws.run_folder("a")
                ws.run_folder("b")
                (ws.dir / "b" / "run_002").mkdir()
                ws.run_folder("no_b1", files=INPUTS[:2])
                (ws.dir / "empty").mkdir()
                ws.run_folder("done")
                (ws.dir / "done" / "optpulse.dat").write_text("1 1\n")
                (ws.dir / "done" / "pulsetune.log").write_text("")
                ws.run_folder("clash")
                (ws.dir / "clash" / "optpulse.dat").mkdir()
                before = tree(ws.dir)
                proc = ws.run(ARRAY, "--pulsetune", ws.fake, *args)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(proc.stdout, "")
                lines = proc.stderr.splitlines()
                self.assertEqual(len(lines), 1, proc.stderr)
                self.assertTrue(lines[0].startswith("pulse-array: "))
                self.assertIn(message, lines[0])
                self.assertIsNone(ws.sbatch_args())
                self.assertEqual(tree(ws.dir), before)

    def test_no_slurm_and_no_local(self):
        ws = Workspace(self)
        ws.run_folder("a")
        (ws.bin / "sbatch").unlink()
        before = tree(ws.dir)
        # The machine may have a Slurm: only the stand-ins are on PATH.
        proc = ws.run(ARRAY, "--pulsetune", ws.fake, "--repeat", "2", "a",
                      path=str(ws.bin))
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(proc.stderr, "pulse-array: no sbatch here: Slurm "
                         "is needed, or --local to run on this machine\n")
        self.assertEqual(tree(ws.dir), before)

    def test_no_pulsetune(self):
        ws = Workspace(self)
        ws.run_folder("a")
        ws.fake.unlink()
        proc = ws.run(ARRAY, "--local", "a")
        self.assertEqual(proc.returncode, 2)
        self.assertIn("no pulsetune beside this tool nor on PATH",
                      proc.stderr)

    def test_help(self):
        for tool in (ARRAY, COLLECT, *FORMER_NAMES):
            with self.subTest(tool=tool.name):
                proc = Workspace(self).run(tool, "--help")
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn(f"usage: {tool.name}", proc.stdout)

    @unittest.skipUnless(BUILD_DIR, "PULSE_BUILD_DIR not set")
    def test_installed_under_both_names(self):
        ws = Workspace(self)
        prefix = ws.dir / "prefix"
        install = subprocess.run(
            ["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)],
            capture_output=True, text=True, timeout=300)
        self.assertEqual(install.returncode, 0, install.stderr)
        for tool in (ARRAY, COLLECT, *FORMER_NAMES):
            with self.subTest(tool=tool.name):
                proc = ws.run(prefix / "bin" / tool.name, "nowhere")
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(proc.stderr,
                                 f"{tool.name}: nowhere: no such folder\n")
        self.assertEqual(sorted(p.name for p in (prefix / "bin").iterdir()
                                if p.name.startswith("__")), [])


class ArraySubmitTest(unittest.TestCase):

    def submit(self, ws, *args):
        proc = ws.run(ARRAY, "--pulsetune", ws.fake, *args)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc

    def run_task(self, ws, index, cpus="2"):
        env = {"PATH": ws.path, "SLURM_ARRAY_TASK_ID": str(index)}
        if cpus:
            env["SLURM_CPUS_PER_TASK"] = cpus
        return subprocess.run(["sh", str(ws.bin / "sbatch.script")],
                              cwd=ws.dir, env=env, capture_output=True,
                              text=True, timeout=60)

    def test_options_reach_sbatch(self):
        ws = Workspace(self)
        for name in ("r1", "r2", "r3"):
            ws.run_folder(name)
        self.submit(ws, "--at-once", "2", "--cpus-per-task", "4",
                    "--time", "2:00:00", "--partition", "short",
                    "--account", "dnp", "--job-name", "sweep",
                    "--sbatch-arg=--mem=2G", "--sbatch-arg=--qos=low",
                    "r1", "r2", "r3")
        self.assertEqual(ws.sbatch_args(), [
            "--parsable", "--array=1-3%2", "--job-name=sweep",
            "--cpus-per-task=4", "--signal=B:INT@300",
            "--time=0-02:00:00", "--partition=short", "--account=dnp",
            "--mem=2G", "--qos=low"])
        for i, name in enumerate(("r1", "r2", "r3"), start=1):
            self.assertEqual((ws.dir / name / "pulsetune.job").read_text(),
                             f"4242_{i}\n")

    def test_each_task_runs_its_folder(self):
        ws = Workspace(self)
        # Names a shell would split or expand.
        names = ["plain", "with blank", "it's $HOME"]
        for name in names:
            ws.run_folder(name, fom=str(len(name)))
        proc = self.submit(ws, *names)
        self.assertIn("Submitted array job 4242: 3 tasks", proc.stdout)
        for index, name in enumerate(names, start=1):
            with self.subTest(name=name):
                task = self.run_task(ws, index)
                self.assertEqual(task.returncode, 0, task.stderr)
                folder = ws.dir / name
                self.assertEqual((folder / "ran").read_text(),
                                 f"{folder} 2 passive\n")
                log = (folder / "pulsetune.log").read_text()
                self.assertTrue(log.endswith(GOODBYE + "\n"), log)
        # Without --cpus-per-task Slurm sets no SLURM_CPUS_PER_TASK: the
        # number given to pulse-array holds.
        self.run_task(ws, 1, cpus=None)
        self.assertTrue((ws.dir / "plain" / "ran").read_text()
                        .endswith(" 1 passive\n"))
        task = self.run_task(ws, 4)
        self.assertEqual(task.returncode, 1)
        self.assertIn("no folder for array task 4", task.stderr)

    def test_task_passes_on_the_exit_status(self):
        # The task execs pulsetune: Slurm sees pulsetune's own status.
        ws = Workspace(self)
        ws.run_folder("bad", mode="fail")
        self.submit(ws, "bad")
        task = self.run_task(ws, 1)
        self.assertEqual(task.returncode, 1)
        self.assertIn("Found 3 values",
                      (ws.dir / "bad" / "pulsetune.log").read_text())

    def test_repeat_makes_numbered_copies(self):
        ws = Workspace(self)
        template = ws.run_folder("template")
        self.submit(ws, "--repeat", "3", "--into", "runs", "template")
        for i in (1, 2, 3):
            run = ws.dir / "runs" / f"run_00{i}"
            self.assertEqual(sorted(p.name for p in run.iterdir()),
                             sorted(INPUTS + ("pulsetune.job",)))
            for name in INPUTS:
                self.assertEqual((run / name).read_bytes(),
                                 (template / name).read_bytes())
        script = (ws.bin / "sbatch.script").read_text()
        self.assertIn(f"3) cd {ws.dir}/runs/run_003 || exit 1", script)

    def test_failed_sbatch_leaves_nothing(self):
        ws = Workspace(self)
        ws.run_folder("template")
        (ws.bin / "answer").write_text("fail")
        before = tree(ws.dir / "template")
        proc = ws.run(ARRAY, "--pulsetune", ws.fake, "--repeat", "3",
                      "--into", "new/runs", "template")
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr, "pulse-array: sbatch failed: "
                         "sbatch: error: Invalid account or account/partition"
                         " combination\n")
        self.assertFalse((ws.dir / "new").exists())
        self.assertEqual(tree(ws.dir / "template"), before)

    def test_overwrite_clears_the_earlier_run(self):
        ws = Workspace(self)
        folder = ws.run_folder("again")
        for name in ("optpulse.dat", "pulsetune.log", "pulsetune.status"):
            (folder / name).write_text("old\n")
        self.submit(ws, "--overwrite", "again")
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         sorted(INPUTS + ("fom", "mode", "pulsetune.job")))

    def test_dry_run_changes_nothing(self):
        ws = Workspace(self)
        ws.run_folder("a")
        (ws.bin / "sbatch").unlink()
        before = tree(ws.dir)
        proc = ws.run(ARRAY, "--pulsetune", ws.fake, "--dry-run",
                      "--repeat", "2", "a")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("sbatch --parsable --array=1-2", proc.stdout)
        self.assertIn("exec", proc.stdout)
        self.assertEqual(tree(ws.dir), before)


class LocalTest(unittest.TestCase):

    def test_runs_end_as_they_end_and_collect_ranks_them(self):
        ws = Workspace(self)
        ws.run_folder("low", fom="0.125")
        ws.run_folder("high", fom="0.75")
        ws.run_folder("broken", mode="fail")
        ws.run_folder("slow", mode="wait")
        # One at a time, each with a time limit of 2 s: only the waiting run
        # reaches it, and is interrupted.
        proc = ws.run(ARRAY, "--pulsetune", ws.fake, "--local", "--at-once",
                      "1", "--cpus-per-task", "3", "--time", "0:02",
                      "low", "broken", "slow", "high")
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn("slow: time limit reached, interrupted", proc.stdout)
        self.assertIn("4 runs, 2 did not end with status 0", proc.stdout)
        statuses = {name: (ws.dir / name / "pulsetune.status").read_text()
                    for name in ("low", "high", "broken", "slow")}
        self.assertEqual(statuses, {"low": "0\n", "high": "0\n",
                                    "broken": "1\n", "slow": "130\n"})
        self.assertTrue((ws.dir / "low" / "ran").read_text()
                        .endswith(" 3 passive\n"))

        proc = ws.run(COLLECT, "low", "broken", "slow", "high",
                      "--best", "best.dat")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = [line.split() for line in proc.stdout.splitlines()]
        self.assertEqual(rows[0], ["folder", "state", "FOM", "run"])
        self.assertEqual(rows[1], ["high", "exit", "0", "0.75", "finished"])
        self.assertEqual(rows[2][:4], ["slow", "exit", "130", "0.25"])
        self.assertEqual(rows[2][4:], ["interrupted", "(SIGINT)"])
        self.assertEqual(rows[3], ["low", "exit", "0", "0.125", "finished"])
        self.assertEqual(rows[4][:5], ["broken", "exit", "1", "-", "failed:"])
        self.assertIn("Error in par file: Found 3 values", proc.stdout)
        self.assertIn("4 folders: 3 with a result, 1 without", proc.stdout)
        self.assertEqual((ws.dir / "best.dat").read_text(),
                         (ws.dir / "high" / "optpulse.dat").read_text())

    def test_a_signal_to_the_tool_interrupts_the_runs(self):
        ws = Workspace(self)
        for name in ("first", "second", "third"):
            ws.run_folder(name, mode="wait")
        env = dict(os.environ, PATH=ws.path)
        proc = subprocess.Popen(
            [str(ARRAY), "--pulsetune", str(ws.fake), "--local",
             "--at-once", "2", "first", "second", "third"],
            cwd=ws.dir, env=env, stdout=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 30
        while not all((ws.dir / n / "ran").exists()
                      for n in ("first", "second")):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 1, out)
        self.assertIn("1 run not started", out)
        for name in ("first", "second"):
            self.assertEqual(
                (ws.dir / name / "pulsetune.status").read_text(), "130\n")
            self.assertTrue((ws.dir / name / "optpulse.dat").exists())
        self.assertFalse((ws.dir / "third" / "pulsetune.log").exists())

    @unittest.skipUnless(PULSETUNE, "PULSETUNE_EXE not set")
    def test_real_pulsetune(self):
        ws = Workspace(self)
        proc = ws.run(ARRAY, "--pulsetune", PULSETUNE, "--local",
                      "--repeat", "2", "--at-once", "2", QUICKSTART,
                      timeout=600)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        proc = ws.run(COLLECT, "run_001", "run_002", "--best", ws.dir)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = [line.split() for line in proc.stdout.splitlines()[1:3]]
        for row in rows:
            self.assertEqual(row[1:3], ["exit", "0"])
            self.assertEqual(row[4], "finished")
            self.assertGreater(float(row[3]), 0.6)
        self.assertEqual(float(rows[0][3]), max(float(r[3]) for r in rows))
        best = (ws.dir / rows[0][0] / "optpulse.dat").read_text()
        self.assertEqual((ws.dir / "optpulse.dat").read_text(), best)

    @unittest.skipUnless(PULSETUNE, "PULSETUNE_EXE not set")
    def test_real_pulsetune_at_its_time_limit(self):
        # The quick start with 24 elements: far longer than the limit, which
        # leaves the start-up time to end before the interrupt, also in a
        # sanitized build.
        ws = Workspace(self)
        folder = ws.run_folder("long")
        (folder / "pulse.dat").write_text(
            (QUICKSTART / "pulse.dat").read_text() * 8)
        proc = ws.run(ARRAY, "--pulsetune", PULSETUNE, "--local", "--time",
                      "0:05", "long", timeout=600)
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
        self.assertIn("long: time limit reached, interrupted", proc.stdout)
        self.assertEqual((folder / "pulsetune.status").read_text(), "130\n")
        proc = ws.run(COLLECT, "long")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        row = proc.stdout.splitlines()[1].split()
        self.assertEqual(row[1:3] + row[4:], ["exit", "130", "interrupted",
                                              "(SIGINT)"])
        trailer = (folder / "optpulse.dat").read_text().splitlines()[-1]
        self.assertEqual(trailer, f"#average FOM: {row[3]}")


class CollectTest(unittest.TestCase):

    def folder(self, ws, name, log=None, result=None, status=None, job=None,
               inputs=True):
        folder = ws.dir / name
        folder.mkdir()
        if inputs:
            (folder / "par.dat").write_text("")
        for file, text in (("pulsetune.log", log), ("optpulse.dat", result),
                           ("pulsetune.status", status),
                           ("pulsetune.job", job)):
            if text is not None:
                (folder / file).write_text(text)
        return folder

    def test_outcomes(self):
        ws = Workspace(self)
        many = "".join(f"iteration: {i} average FOM: 0.1\n"
                       for i in range(5000))  # beyond the tail that is read
        cases = [
            # name, files, state, FOM, run
            ("done", dict(log=f"x\n{GOODBYE}\n",
                          result="1 2\n#average FOM: 0.5\n"),
             "-", "0.5", "finished"),
            ("long", dict(log=f"{many}{GOODBYE}\n\n",
                          result="1 2\n#average FOM: 0.625\n", status="0\n"),
             "exit 0", "0.625", "finished"),
            ("stopped", dict(log=f"{many}{INTERRUPT_LINE}\n",
                             result="1 2\n#average FOM: 0.125\n",
                             status="130\n"),
             "exit 130", "0.125", "interrupted (SIGINT)"),
            # An optpulse.dat of an earlier run is not this run's result.
            ("stale", dict(log="Error in pulse file: Empty pulse file\n",
                           result="1 2\n#average FOM: 0.9\n", status="1\n"),
             "exit 1", "-", "failed: Error in pulse file: Empty pulse file"),
            ("cut", dict(log=f"{many}", status="137\n"),
             "exit 137", "-", "failed: iteration: 4999 average FOM: 0.1"),
            ("no_trailer", dict(log=f"{GOODBYE}\n", result="1 2\n"),
             "-", "-", "finished: no FOM trailer in optpulse.dat"),
            ("empty_log", dict(log=""), "-", "-",
             "no result: empty pulsetune.log"),
            ("waiting", dict(), "-", "-", "not started"),
            ("pending", dict(job="77_3\n"), "PENDING", "-", "not started"),
            ("running", dict(log="iteration: 1 average FOM: 0.1\n",
                             job="77_2\n"), "RUNNING", "-", "running"),
            ("slurm_done", dict(log=f"{GOODBYE}\n",
                                result="1 2\n#average FOM: 0.375\n",
                                job="77_1\n"),
             "COMPLETED exit 0", "0.375", "finished"),
            ("killed", dict(log="iteration: 1 average FOM: 0.1\n",
                            job="77_5\n"),
             "CANCELLED signal 9", "-", "no result: iteration: 1 average "
                                        "FOM: 0.1"),
            ("forgotten", dict(job="12_1\n"), "job 12_1", "-", "not started"),
        ]
        (ws.bin / "jobs").write_text(
            "JobId=78 ArrayJobId=77 ArrayTaskId=1 JobState=COMPLETED "
            "Reason=None ExitCode=0:0\n"
            "JobId=79 ArrayJobId=77 ArrayTaskId=2 JobState=RUNNING "
            "Reason=None ExitCode=0:0\n"
            "JobId=77 ArrayJobId=77 ArrayTaskId=3-4%2 JobState=PENDING "
            "Reason=JobArrayTaskLimit ExitCode=0:0\n"
            "JobId=80 ArrayJobId=77 ArrayTaskId=5 JobState=CANCELLED "
            "Reason=None ExitCode=0:9\n")
        for name, files, *_ in cases:
            self.folder(ws, name, **files)
        names = [c[0] for c in cases]
        proc = ws.run(COLLECT, *names)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        lines = proc.stdout.splitlines()
        widths = [lines[0].index(h) for h in ("state", "FOM", "run")]
        rows = {}
        for line in lines[1:-1]:
            cells = [line[:widths[0]], line[widths[0]:widths[1]],
                     line[widths[1]:widths[2]], line[widths[2]:]]
            rows[cells[0].strip()] = [c.strip() for c in cells[1:]]
        for name, _, state, fom, run in cases:
            with self.subTest(name=name):
                self.assertEqual(rows[name], [state, fom, run])
        # Best first; without a result in the order given.
        self.assertEqual(list(rows), ["long", "done", "slurm_done", "stopped"]
                         + [n for n in names if rows[n][1] == "-"])
        self.assertEqual(lines[-1], f"{len(cases)} folders: 4 with a result, "
                         f"{len(cases) - 4} without")

    def test_best_into_a_folder(self):
        ws = Workspace(self)
        self.folder(ws, "a", log=f"{GOODBYE}\n", result="1 2\n#average FOM: "
                    "0.5\n")
        (ws.dir / "out").mkdir()
        proc = ws.run(COLLECT, "a", "--best", "out")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("best: a (average FOM 0.5), copied to out/optpulse.dat",
                      proc.stdout)
        self.assertEqual((ws.dir / "out" / "optpulse.dat").read_text(),
                         "1 2\n#average FOM: 0.5\n")

    def test_errors(self):
        cases = [
            # arguments, status, message
            (["nowhere"], 2, "pulse-collect: nowhere: no such folder"),
            (["a", "a/par.dat"], 2, "pulse-collect: a/par.dat: not a "
                                    "folder"),
            (["a", "bare"], 2, "pulse-collect: bare: not a run folder "
                               "(no par.dat, no pulsetune.log)"),
            ([], 2, "pulse-collect: the following arguments are "
                    "required: FOLDER (--help for usage)"),
            (["a", "--best", "b.dat"], 1, "pulse-collect: no folder "
                                          "holds a result: nothing copied"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                ws = Workspace(self)
                self.folder(ws, "a", log="iteration: 1 average FOM: 0.1\n")
                (ws.dir / "bare").mkdir()
                proc = ws.run(COLLECT, *args)
                self.assertEqual(proc.returncode, status)
                self.assertEqual(proc.stderr, message + "\n")
                self.assertFalse((ws.dir / "b.dat").exists())


if __name__ == "__main__":
    unittest.main()
