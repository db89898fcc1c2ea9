#!/usr/bin/python3
"""Runs pulse-array and pulse-collect as processes, without Slurm.

sbatch and scontrol are stand-ins on PATH that record what they were given,
and the batch script that pulse-array submits is run by sh as a Slurm array
task would run it. pulsetune and pulsegrape are stand-in scripts where the
case needs a run to end in a given way, and the real programs
(PULSETUNE_EXE, PULSEGRAPE_EXE) where the tools must work with them.
tests/slurm_cluster_test.sh runs the same tools against a real Slurm.
"""

import importlib.machinery
import importlib.util
import os
import re
import resource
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
import pulse_runs as runs  # noqa: E402
ARRAY = TOOLS / "pulse-array"
COLLECT = TOOLS / "pulse-collect"
# Links to the two, kept for one release.
FORMER_NAMES = (TOOLS / "pulsetune-array", TOOLS / "pulsetune-collect")
BUILD_DIR = os.environ.get("PULSE_BUILD_DIR")
QUICKSTART = TOP / "examples" / "quickstart"


def exe_from_env(name):
    path = os.environ.get(name)
    return os.path.abspath(path) if path else None


PULSETUNE = exe_from_env("PULSETUNE_EXE")
PULSEGRAPE = exe_from_env("PULSEGRAPE_EXE")
PULSEGRAPE_MPI = exe_from_env("PULSEGRAPE_MPI_EXE")
MPIRUN = shutil.which("mpirun")

GOODBYE = "Optimized Pulse File written in disk!! Goodbye :)"
INTERRUPT_LINE = ("Interrupted by SIGINT: the best pulse so far was written to "
                  "optpulse.dat")

# Stands in for pulsetune and pulsegrape, by the name it is called by. An
# option beginning with --bad is refused as the programs refuse one (status
# 2, one line); without par.dat, or without the file --couplings names, it
# ends like them, with status 1. Otherwise it ends as the file "mode" in its
# folder says: "fail" like an input error, "wait" until SIGINT, SIGTERM or
# SIGHUP and then like an interrupted run, "deaf-int" the same but ignoring
# SIGINT, "deaf" ignoring all three (these two write their process id to
# the file "pid"), otherwise like a finished one with the value in the file
# "fom". The trailer names the objective (--objective exact: P_final).
# Appends where it ran, with how many threads and which options, to the
# file "ran".
FAKE_PROGRAM = f"""#!/bin/sh
prog=$(basename "$0")
seed=4242
couplings=
last=
for a in "$@"; do
  case $a in --bad*) echo "$prog: unknown option '$a'" >&2; exit 2 ;; esac
  case $a in --couplings=*) couplings=${{a#--couplings=}} ;; esac
  [ "$last" = --seed ] && seed=$a
  [ "$last" = --couplings ] && couplings=$a
  last=$a
done
[ -f par.dat ] || {{ echo "Error: Could not open par.dat" >&2; exit 1; }}
if [ -n "$couplings" ] && ! [ -r "$couplings" ]; then
  echo "Error in couplings file: Failed to open couplings file: $couplings" >&2
  exit 1
fi
trailer="#average FOM:"
case " $* " in *" --objective exact "*) trailer="#average P_final:" ;; esac
ended() {{
  printf "1 2\\n%s 0.25\\n" "$trailer" > optpulse.dat
  echo "Interrupted by $1: the best pulse so far was written to optpulse.dat"
  exit "$2"
}}
mode=$(cat mode 2>/dev/null)
case "$mode" in
wait|deaf-int)
  trap 'ended SIGINT 130' INT
  trap 'ended SIGTERM 143' TERM
  trap 'ended SIGHUP 129' HUP ;;
esac
case "$mode" in
deaf-int) trap '' INT; echo $$ > pid ;;
deaf) trap '' INT TERM HUP; echo $$ > pid ;;
esac
echo "$(pwd) $OMP_NUM_THREADS $OMP_WAIT_POLICY${{*:+ $*}}" >> ran
[ "$prog" = pulsegrape ] && echo "Seed: $seed"
echo "Staring average FOM: 0.01"
case "$mode" in
fail)
  echo "Error in par file: Found 3 values, but 15 are needed." >&2
  exit 1 ;;
wait|deaf*)
  while :; do sleep 0.05; done ;;
*)
  printf "1 2\\n%s %s\\n" "$trailer" "$(cat fom)" > optpulse.dat
  if [ "$prog" = pulsetune ]; then echo "{GOODBYE}"
  else echo "Optimized pulse written to optpulse.dat"; fi ;;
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
# Stands in for a pulsegrape whose start misbehaves as its one option says,
# then refuses that option as the programs refuse one. Appends the process
# ids of what it starts to the file $TRIAL_MARK.
TRIAL_PROGRAM = """#!/bin/sh
echo $$ >> "$TRIAL_MARK"
refusal="pulsegrape: unknown option '$1'"
case $1 in
--flood-stdout) head -c 800M /dev/zero ;;
--flood-stderr) {{ echo "$refusal"; head -c 800M /dev/zero; }} >&2; exit 2 ;;
--linger) sleep 60 & echo $! >> "$TRIAL_MARK" ;;
--hang) exec sleep 60 ;;
esac
echo "$refusal" >&2
exit 2
""".replace("{{", "{").replace("}}", "}")
# Stand in for srun and mpirun: record their arguments (and, for mpirun,
# whether it was let run as root) in their own folder, then run the
# program with its arguments as one task would.
FAKE_SRUN = """#!/bin/sh
printf '%s\\n' "$@" > "$(dirname "$0")/srun.args"
shift
exec "$@"
"""
FAKE_MPIRUN = """#!/bin/sh
here=$(dirname "$0")
printf '%s\\n' "$@" > "$here/mpirun.args"
echo "${OMPI_ALLOW_RUN_AS_ROOT:-}${OMPI_ALLOW_RUN_AS_ROOT_CONFIRM:-}" \\
  > "$here/mpirun.root"
shift 2
[ "$1" = --oversubscribe ] && shift
exec "$@"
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


def table(stdout):
    """pulse-collect's rows by folder, in order, each a dict by column."""
    lines = stdout.splitlines()
    columns = [(m.group(), m.start()) for m in re.finditer(r"\S+", lines[0])]
    rows = {}
    for line in lines[1:]:
        if re.match(r"\d+ folders?: ", line):
            break
        ends = [start for _, start in columns[1:]] + [None]
        cells = [line[start:end].strip()
                 for (_, start), end in zip(columns, ends)]
        rows[cells[0]] = dict(zip((name for name, _ in columns), cells))
    return rows


def limit_memory():
    """A tool that reads a file with no end fails within this, not the
    machine. Programs built with AddressSanitizer (PULSE_SANITIZED=1), which
    the tools start in some tests, cannot run under any such limit: there
    the guard is left out."""
    if os.environ.get("PULSE_SANITIZED") == "1":
        return
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


def marked(path):
    """The process ids a stand-in appended to the file `path`."""
    return [int(line) for line in path.read_text().split()] \
        if path.exists() else []


def alive(pid):
    """Whether process `pid` runs (a zombie has ended)."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat.rsplit(")", 1)[1].split()[0] != "Z"


def kill_marked(path):
    """Ends what a stand-in started that still runs, after a test that
    failed."""
    for pid in marked(path):
        if alive(pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


class Workspace:
    """A temporary folder with stand-in programs on PATH."""

    def __init__(self, test):
        self.dir = Path(tempfile.mkdtemp())
        test.addCleanup(shutil.rmtree, self.dir)
        self.bin = self.dir / "bin"
        self.bin.mkdir()
        self.fake = self.bin / "pulsetune"
        self.grape = self.bin / "pulsegrape"
        write_exe(self.fake, FAKE_PROGRAM)
        write_exe(self.grape, FAKE_PROGRAM)
        write_exe(self.bin / "sbatch", FAKE_SBATCH)
        write_exe(self.bin / "scontrol", FAKE_SCONTROL)
        (self.bin / "answer").write_text("4242\n")
        (self.bin / "jobs").write_text("")
        # No Slurm of the machine, only the stand-ins; the tools and sh
        # still need the system's programs.
        self.path = f"{self.bin}:/usr/bin:/bin"
        self.env = dict(os.environ, PATH=self.path)
        self.env.pop("SLURM_CONF", None)

    def run_folder(self, name, mode="finish", fom="0.5", files=INPUTS):
        folder = self.dir / name
        folder.mkdir(parents=True)
        for f in files:
            shutil.copyfile(QUICKSTART / f, folder / f)
        (folder / "mode").write_text(mode)
        (folder / "fom").write_text(fom)
        return folder

    def run(self, tool, *args, path=None, timeout=120):
        env = dict(self.env, PATH=path or self.path)
        return subprocess.run([str(tool), *map(str, args)], cwd=self.dir,
                              env=env, capture_output=True, text=True,
                              timeout=timeout, preexec_fn=limit_memory)

    def start(self, tool, *args):
        return subprocess.Popen([str(tool), *map(str, args)], cwd=self.dir,
                                env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def wait_for(self, test, *paths, seconds=30):
        deadline = time.monotonic() + seconds
        while not all((self.dir / p).exists() for p in paths):
            test.assertLess(time.monotonic(), deadline, paths)
            time.sleep(0.05)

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
            (["--grace", "5", "a"], "--grace is for --local"),
            (["--local", "--grace", "0", "a"], "--grace: must be at least 1"),
            (["--local", "--grace", "86401", "a"],
             "--grace: at most 86400 seconds: '86401'"),
            (["--local", "--grace", "1e3", "a"],
             "--grace: not a whole number: '1e3'"),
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
            # More runs than a cluster or a folder takes: one line at once.
            (["--repeat", "100000000", "a"],
             "--repeat: at most 100000 runs: '100000000'"),
            # The program, its options and its seeds.
            (["--program", "pulsemagic", "a"],
             "'pulsemagic' is neither pulsetune nor pulsegrape"),
            (["--program", "/nowhere/pulsegrape", "a"],
             "/nowhere/pulsegrape: not an executable program"),
            (["--program", "pulsetune", "--pulsetune", "x", "a"],
             "--pulsetune is the former form of --program"),
            (["a", "--", "--max-time", "5"],
             "pulsetune takes no options: '--max-time 5'"),
            (["--program", "pulsegrape", "a", "b", "--", "--bad-option=1"],
             "pulsegrape refuses '--bad-option=1': pulsegrape: unknown "
             "option '--bad-option=1'"),
            (["--seeds", "1-3", "a"], "--seeds is for pulsegrape"),
            (["--program", "pulsegrape", "--seeds", "1-2", "a", "b"],
             "--seeds takes exactly one template FOLDER"),
            (["--program", "pulsegrape", "--seeds", "1-2", "--repeat", "2",
              "a"], "--repeat and --seeds both make copies"),
            (["--program", "pulsegrape", "--seeds", "1-2", "a", "--",
              "--seed", "3"], "leave --seed out of the program's options"),
            *[(["--program", "pulsegrape", "--seeds", seeds, "a"], message)
              for seeds, message in [
                  ("x", "not a list of seeds: 'x'"),
                  ("1-", "not a list of seeds: '1-'"),
                  ("-1", "not a list of seeds: '-1'"),
                  ("3-1", "an empty range of seeds: '3-1'"),
                  ("1,2,1", "a seed given twice: '1,2,1'"),
                  ("0-100000000", "at most 100000 runs: '0-100000000'"),
                  ("18446744073709551616", "a seed is at most "
                                           "18446744073709551615"),
              ]],
            (["--program", "pulsegrape", "--seeds", "1-2", "--into", "b",
              "a"], "seed_002: exists already"),
            # A file the program's options name must be where its runs read
            # it: in every folder given, in the template of the copies, or
            # at an absolute path.
            *[(["--program", "pulsegrape", *where, "--", *options], message)
              for where, options, message in [
                  (["--seeds", "1-2", "a"], ["--couplings", "powder.dat"],
                   "a/powder.dat: no such file, named by --couplings"),
                  (["--repeat", "2", "b"], ["--couplings=sub/powder.dat"],
                   "b/sub/powder.dat: no such file, named by --couplings"),
                  (["--repeat", "2", "b"], ["--couplings", "run_002"],
                   "b/run_002: not a regular file, named by --couplings"),
                  (["b", "a"], ["--couplings", "powder.dat"],
                   "a/powder.dat: no such file, named by --couplings"),
                  (["--seeds", "1", "a"], ["--couplings", "/nowhere/p.dat"],
                   "/nowhere/p.dat: no such file, named by --couplings"),
                  *[(["--seeds", "1", "b"], ["--couplings", path],
                     f"--couplings {path}: not a path within the template "
                     "folder b, which is copied")
                    for path in ("../b/powder.dat", "sub/../powder.dat")],
              ]],
        ]
        for args, message in cases:
            with self.subTest(args=args):
                ws = Workspace(self)
                ws.run_folder("a")
                ws.run_folder("b")
                (ws.dir / "b" / "run_002").mkdir()
                (ws.dir / "b" / "seed_002").mkdir()
                (ws.dir / "b" / "powder.dat").write_text("1.2 2.0 1\n")
                ws.run_folder("no_b1", files=INPUTS[:2])
                (ws.dir / "empty").mkdir()
                ws.run_folder("done")
                (ws.dir / "done" / "optpulse.dat").write_text("1 1\n")
                (ws.dir / "done" / "pulsetune.log").write_text("")
                ws.run_folder("clash")
                (ws.dir / "clash" / "optpulse.dat").mkdir()
                before = tree(ws.dir)
                proc = ws.run(ARRAY, *args)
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
        self.assertEqual(proc.stderr, "pulse-array: no pulsetune beside this "
                         "tool nor on PATH (--program PATH names it)\n")

    def test_help(self):
        for tool in (ARRAY, COLLECT, *FORMER_NAMES):
            with self.subTest(tool=tool.name):
                proc = Workspace(self).run(tool, "--help")
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn(f"usage: {tool.name}", proc.stdout)

    def test_a_trial_start_costs_no_memory_and_leaves_nothing(self):
        # The options are tried by a start in an empty folder of its own:
        # whatever the program does there, the tool keeps only the head of
        # its standard error (the tool runs within 1 GiB of address space
        # and a flood is 800 MB), and no folder or process stays behind.
        cases = [
            # option, signal to the tool during the trial, status, message
            *[(option, None, 2, f"pulsegrape refuses '{option} --seed 1': "
               f"pulsegrape: unknown option '{option}'")
              for option in ("--flood-stdout", "--flood-stderr", "--linger")],
            *[("--hang", number, 128 + number, f"stopped by {number.name} "
               "before anything was started")
              for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)],
        ]
        for option, number, status, message in cases:
            with self.subTest(option=option, signal=number):
                ws = Workspace(self)
                write_exe(ws.grape, TRIAL_PROGRAM)
                ws.run_folder("a")
                mark = ws.dir / "mark"
                tmp = ws.dir / "tmp"
                tmp.mkdir()
                ws.env.update(TMPDIR=str(tmp), TRIAL_MARK=str(mark))
                self.addCleanup(kill_marked, mark)
                args = ("--program", "pulsegrape", "--seeds", "1-2", "a",
                        "--", option)
                if number is None:
                    proc = ws.run(ARRAY, *args)
                    out, err = proc.stdout, proc.stderr
                else:
                    proc = ws.start(ARRAY, *args)
                    ws.wait_for(self, "mark")
                    proc.send_signal(number)
                    out, err = proc.communicate(timeout=30)
                self.assertEqual((proc.returncode, out, err),
                                 (status, "", f"pulse-array: {message}\n"))
                self.assertEqual(os.listdir(tmp), [])
                self.assertEqual(sorted(os.listdir(ws.dir)),
                                 ["a", "bin", "mark", "tmp"])
                self.assertIsNone(ws.sbatch_args())
                deadline = time.monotonic() + 10
                while any(map(alive, marked(mark))):
                    self.assertLess(time.monotonic(), deadline,
                                    "a process of the trial runs on")
                    time.sleep(0.05)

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
                             sorted(INPUTS + ("pulse.run", "pulsetune.job")))
            for name in INPUTS:
                self.assertEqual((run / name).read_bytes(),
                                 (template / name).read_bytes())
        script = (ws.bin / "sbatch.script").read_text()
        self.assertIn(f"3) cd {ws.dir}/runs/run_003 || exit 1; set --  ;;",
                      script)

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
                         sorted(INPUTS + ("fom", "mode", "pulse.run",
                                          "pulsetune.job")))
        self.assertIn("program: pulsetune\n",
                      (folder / "pulse.run").read_text())

    def test_pulsegrape_seeds_and_options_reach_each_task(self):
        ws = Workspace(self)
        ws.run_folder("template")
        proc = ws.run(ARRAY, "--program", "pulsegrape", "--seeds", "7,10-11",
                      "--into", "runs", "template", "--", "--objective",
                      "exact", "--max-time", "30")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("--job-name=pulsegrape", ws.sbatch_args())
        script = (ws.bin / "sbatch.script").read_text()
        self.assertIn("exec " + str(ws.grape) + ' "$@" > pulsegrape.log 2>&1',
                      script)
        for index, seed in enumerate((7, 10, 11), start=1):
            with self.subTest(seed=seed):
                folder = ws.dir / "runs" / f"seed_{seed:03d}"
                self.assertEqual(
                    (folder / "pulsegrape.job").read_text(), f"4242_{index}\n")
                (folder / "fom").write_text(f"0.{seed}")
                task = self.run_task(ws, index)
                self.assertEqual(task.returncode, 0, task.stderr)
                self.assertEqual(
                    (folder / "ran").read_text(),
                    f"{folder} 2 passive --objective exact --max-time 30 "
                    f"--seed {seed}\n")
        (ws.bin / "jobs").write_text("".join(
            f"JobId={i} ArrayJobId=4242 ArrayTaskId={i} JobState=COMPLETED "
            "Reason=None ExitCode=0:0\n" for i in (1, 2, 3)))
        proc = ws.run(COLLECT, "runs/seed_010", "runs/seed_011",
                      "runs/seed_007")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = table(proc.stdout)
        # Best first: 0.7 > 0.11 > 0.10.
        self.assertEqual(list(rows), ["runs/seed_007", "runs/seed_011",
                                      "runs/seed_010"])
        for folder, row in rows.items():
            seed = str(int(folder[-3:]))
            with self.subTest(folder=folder):
                self.assertEqual(row, {
                    "folder": folder, "state": "COMPLETED exit 0",
                    "program": "pulsegrape",
                    "options": "--objective exact --max-time 30 --seed "
                               + seed,
                    "seed": seed, "objective": "exact",
                    "value": f"0.{seed}", "run": "finished"})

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


def row_cells(row, *names):
    return [row[name] for name in names]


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
        rows = table(proc.stdout)
        self.assertEqual(list(rows), ["high", "slow", "low", "broken"])
        self.assertEqual(
            [row_cells(r, "state", "program", "objective", "value", "run")
             for r in rows.values()],
            [["exit 0", "pulsetune", "fom", "0.75", "finished"],
             ["exit 130", "pulsetune", "fom", "0.25",
              "interrupted (SIGINT)"],
             ["exit 0", "pulsetune", "fom", "0.125", "finished"],
             ["exit 1", "pulsetune", "-", "-", "failed: Error in par file: "
              "Found 3 values, but 15 are needed."]])
        self.assertIn("4 folders: 3 with a result, 1 without", proc.stdout)
        self.assertEqual((ws.dir / "best.dat").read_text(),
                         (ws.dir / "high" / "optpulse.dat").read_text())

    def test_a_signal_to_the_tool_interrupts_the_runs(self):
        # A closed terminal sends SIGHUP, and the tool's output goes
        # nowhere after it: the runs still end with their best pulses and
        # their statuses are recorded.
        cases = [
            # signal, the tool's output closed first, status of the runs
            (signal.SIGINT, False, "130"),
            (signal.SIGTERM, False, "143"),
            (signal.SIGHUP, True, "129"),
        ]
        for number, closed, status in cases:
            with self.subTest(signal=number.name):
                ws = Workspace(self)
                for name in ("first", "second", "third"):
                    ws.run_folder(name, mode="wait")
                proc = ws.start(ARRAY, "--program", "pulsegrape", "--local",
                                "--at-once", "2", "first", "second", "third")
                ws.wait_for(self, "first/ran", "second/ran")
                if closed:
                    proc.stdout.close()
                proc.send_signal(number)
                proc.wait(timeout=60)
                self.assertEqual(proc.returncode, 1)
                if not closed:
                    out = proc.stdout.read()
                    self.assertIn(f"stopped by {number.name}: 1 run not "
                                  "started", out)
                    self.assertIn("3 runs, 3 did not end with status 0", out)
                for name in ("first", "second"):
                    self.assertEqual(
                        (ws.dir / name / "pulsegrape.status").read_text(),
                        f"{status}\n")
                    self.assertTrue((ws.dir / name / "optpulse.dat").exists())
                    self.assertFalse(runs.is_running_here(ws.dir / name))
                self.assertEqual(sorted(os.listdir(ws.dir / "third")),
                                 sorted(INPUTS + ("fom", "mode")))
                proc = ws.run(COLLECT, "first", "second", "third")
                rows = table(proc.stdout)
                self.assertEqual(
                    rows["first"]["run"],
                    f"interrupted ({number.name})")
                self.assertEqual(rows["third"]["run"], "not started")

    def test_files_the_options_name_reach_every_run(self):
        powder = "1.2 2.0 0.5\n0.6 -1.0 0.5\n"
        cases = [
            # pulse-array's arguments, the program's options, the run
            # folders, the couplings file in each of them (None: read from
            # where the option says)
            (["--seeds", "1-2", "--into", "runs", "template"],
             ["--couplings", "powder.dat"], ["runs/seed_001", "runs/seed_002"],
             "powder.dat"),
            (["--repeat", "2", "template"], ["--couplings=./sub/powder.dat"],
             ["run_001", "run_002"], "sub/powder.dat"),
            (["--seeds", "3", "template"], ["--couplings", "{shared}"],
             ["seed_003"], None),
            (["f1", "f2"], ["--couplings", "powder.dat"], ["f1", "f2"],
             "powder.dat"),
        ]
        for args, options, folders, copied in cases:
            with self.subTest(args=args, options=options):
                ws = Workspace(self)
                shared = ws.dir / "elsewhere" / "shared.dat"
                shared.parent.mkdir()
                shared.write_text(powder)
                options = [o.format(shared=shared) for o in options]
                for name in ("template", "f1", "f2"):
                    ws.run_folder(name)
                    for path in ("powder.dat", "sub/powder.dat"):
                        (ws.dir / name / path).parent.mkdir(exist_ok=True)
                        (ws.dir / name / path).write_text(powder)
                proc = ws.run(ARRAY, "--program", "pulsegrape", "--local",
                              *args, "--", *options)
                self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
                for folder in folders:
                    run = ws.dir / folder
                    log = (run / "pulsegrape.log").read_text()
                    self.assertEqual((run / "pulsegrape.status").read_text(),
                                     "0\n", log)
                    if copied is not None:
                        self.assertEqual((run / copied).read_text(), powder)
                    else:
                        self.assertFalse((run / "shared.dat").exists())

    def test_a_run_that_ignores_its_signals_is_ended(self):
        # A run still going --grace seconds after SIGINT gets SIGTERM, and
        # --grace seconds after that SIGKILL; SIGTERM to the tool is passed
        # on as SIGTERM and followed by SIGKILL, so that the tool ends too.
        int_then_term = ["still running 1 s after SIGINT, sent SIGTERM"]
        term_then_kill = ["still running 1 s after SIGTERM, sent SIGKILL"]
        cases = [
            # mode of the run, the signal to the tool (None: the run's time
            # limit of 1 s), the run's status, what the tool says of it
            ("deaf-int", None, 143,
             ["time limit reached, interrupted", *int_then_term]),
            ("deaf", None, 137,
             ["time limit reached, interrupted", *int_then_term,
              *term_then_kill]),
            ("deaf-int", signal.SIGINT, 143, int_then_term),
            ("deaf", signal.SIGHUP, 137,
             ["still running 1 s after SIGHUP, sent SIGTERM",
              *term_then_kill]),
            ("deaf", signal.SIGTERM, 137, term_then_kill),
        ]
        for mode, number, status, said in cases:
            with self.subTest(mode=mode, signal=number):
                ws = Workspace(self)
                folder = ws.run_folder("stubborn", mode=mode)
                self.addCleanup(kill_marked, folder / "pid")
                args = ["--program", "pulsegrape", "--local", "--grace", "1",
                        "stubborn"]
                if number is None:
                    proc = ws.start(ARRAY, "--time", "0:01", *args)
                else:
                    proc = ws.start(ARRAY, *args)
                    ws.wait_for(self, "stubborn/pid")
                    proc.send_signal(number)
                out, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 1, out + err)
                self.assertEqual((folder / "pulsegrape.status").read_text(),
                                 f"{status}\n")
                lines = [line for line in out.splitlines()
                         if line.startswith("stubborn: ")]
                self.assertEqual(lines[1:-1], [f"stubborn: {line}"
                                               for line in said])
                self.assertFalse(runs.is_running_here(folder))
                self.assertFalse(any(map(alive, marked(folder / "pid"))))

    def test_a_folder_is_started_once_by_two_arrays(self):
        ws = Workspace(self)
        names = [f"f{i}" for i in range(6)]
        for name in names:
            ws.run_folder(name)
        procs = [ws.start(ARRAY, "--local", "--at-once", "2", *names)
                 for _ in range(2)]
        for proc in procs:
            proc.communicate(timeout=120)
        for name in names:
            with self.subTest(folder=name):
                self.assertEqual(
                    len((ws.dir / name / "ran").read_text().splitlines()), 1)
        self.assertIn(sorted(p.returncode for p in procs),
                      ([0, 1], [0, 2], [1, 1]))

    def test_overwrite_leaves_a_run_that_goes_on(self):
        ws = Workspace(self)
        ws.run_folder("busy", mode="wait")
        first = ws.start(ARRAY, "--local", "busy")
        ws.wait_for(self, "busy/ran")
        self.addCleanup(first.communicate, timeout=60)
        self.addCleanup(first.send_signal, signal.SIGINT)
        proc = ws.run(ARRAY, "--local", "--overwrite", "busy")
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(proc.stderr,
                         "pulse-array: busy: its run is still going\n")
        self.assertEqual(
            len((ws.dir / "busy" / "ran").read_text().splitlines()), 1)
        rows = table(ws.run(COLLECT, "busy").stdout)
        self.assertEqual(rows["busy"]["run"], "running")

    @unittest.skipUnless(PULSETUNE, "PULSETUNE_EXE not set")
    def test_real_pulsetune(self):
        ws = Workspace(self)
        proc = ws.run(ARRAY, "--program", PULSETUNE, "--local",
                      "--repeat", "2", "--at-once", "2", QUICKSTART,
                      timeout=600)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        proc = ws.run(COLLECT, "run_001", "run_002", "--best", ws.dir)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = table(proc.stdout)
        for row in rows.values():
            self.assertEqual(row_cells(row, "state", "program", "objective",
                                       "run"),
                             ["exit 0", "pulsetune", "fom", "finished"])
            self.assertGreater(float(row["value"]), 0.6)
        values = [float(r["value"]) for r in rows.values()]
        self.assertEqual(values[0], max(values))
        best = (ws.dir / next(iter(rows)) / "optpulse.dat").read_text()
        self.assertEqual((ws.dir / "optpulse.dat").read_text(), best)

    @unittest.skipUnless(PULSEGRAPE, "PULSEGRAPE_EXE not set")
    def test_real_pulsegrape_seeds(self):
        ws = Workspace(self)
        proc = ws.run(ARRAY, "--program", PULSEGRAPE, "--local",
                      "--seeds", "1-2", "--at-once", "2", QUICKSTART, "--",
                      "--starts", "2", "--max-time", "60", timeout=600)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        proc = ws.run(COLLECT, "seed_001", "seed_002", "--best", "best.dat")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = table(proc.stdout)
        self.assertEqual(sorted(r["seed"] for r in rows.values()), ["1", "2"])
        for folder, row in rows.items():
            self.assertEqual(row_cells(row, "state", "program", "objective",
                                       "run"),
                             ["exit 0", "pulsegrape", "fom", "finished"])
            trailer = (ws.dir / folder / "optpulse.dat").read_text()
            self.assertTrue(trailer.endswith(
                f"#average FOM: {row['value']}\n"))
        self.assertEqual((ws.dir / "best.dat").read_text(),
                         (ws.dir / next(iter(rows)) / "optpulse.dat")
                         .read_text())

    @unittest.skipUnless(PULSETUNE, "PULSETUNE_EXE not set")
    def test_real_pulsetune_at_its_time_limit(self):
        # The quick start with 24 elements: far longer than the limit, which
        # leaves the start-up time to end before the interrupt, also in a
        # sanitized build.
        ws = Workspace(self)
        folder = ws.run_folder("long")
        (folder / "pulse.dat").write_text(
            (QUICKSTART / "pulse.dat").read_text() * 8)
        proc = ws.run(ARRAY, "--program", PULSETUNE, "--local", "--time",
                      "0:05", "long", timeout=600)
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
        self.assertIn("long: time limit reached, interrupted", proc.stdout)
        self.assertEqual((folder / "pulsetune.status").read_text(), "130\n")
        proc = ws.run(COLLECT, "long")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        row = table(proc.stdout)["long"]
        self.assertEqual(row_cells(row, "state", "run"),
                         ["exit 130", "interrupted (SIGINT)"])
        trailer = (folder / "optpulse.dat").read_text().splitlines()[-1]
        self.assertEqual(trailer, f"#average FOM: {row['value']}")


class MpiTasksTest(unittest.TestCase):
    """--ntasks: each design one MPI job of pulsegrape-mpi."""

    def workspace(self):
        ws = Workspace(self)
        write_exe(ws.bin / "pulsegrape-mpi", FAKE_PROGRAM)
        write_exe(ws.bin / "srun", FAKE_SRUN)
        write_exe(ws.bin / "mpirun", FAKE_MPIRUN)
        return ws

    def lines(self, ws, name):
        return (ws.bin / name).read_text().splitlines()

    def test_a_task_runs_the_ranks_through_srun(self):
        ws = self.workspace()
        ws.run_folder("ok")
        ws.run_folder("bad", mode="fail")
        proc = ws.run(ARRAY, "--program", ws.grape, "--ntasks", "3",
                      "--cpus-per-task", "2", "ok", "bad", "--", "--seed",
                      "7")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        # The time limit's signal goes to the ranks (no B:), as SIGTERM.
        self.assertEqual(ws.sbatch_args(), [
            "--parsable", "--array=1-2", "--job-name=pulsegrape",
            "--cpus-per-task=2", "--ntasks=3", "--signal=TERM@300",
            "--requeue"])
        for index, name, status in ((1, "ok", 0), (2, "bad", 1)):
            with self.subTest(name=name):
                env = {"PATH": ws.path, "SLURM_ARRAY_TASK_ID": str(index),
                       "SLURM_CPUS_PER_TASK": "2"}
                task = subprocess.run(["sh", str(ws.bin / "sbatch.script")],
                                      cwd=ws.dir, env=env, timeout=60)
                self.assertEqual(task.returncode, status)
                self.assertEqual(self.lines(ws, "srun.args"), [
                    "--cpus-per-task=2", str(ws.bin / "pulsegrape-mpi"),
                    "--seed", "7"])
                self.assertEqual((ws.dir / name / "ran").read_text(),
                                 f"{ws.dir / name} 2 passive --seed 7\n")

    def test_local_runs_mpirun_with_as_many_ranks(self):
        ws = self.workspace()
        root = "11" if os.geteuid() == 0 else ""
        cores = len(os.sched_getaffinity(0))
        for ntasks, over in (("1", []), (str(cores + 1), ["--oversubscribe"])):
            with self.subTest(ntasks=ntasks):
                folder = ws.run_folder(f"n{ntasks}")
                proc = ws.run(ARRAY, "--program", ws.grape, "--local",
                              "--ntasks", ntasks, folder.name)
                self.assertEqual(proc.returncode, 0, proc.stdout)
                self.assertEqual(self.lines(ws, "mpirun.args"), [
                    "-np", ntasks, *over, str(ws.bin / "pulsegrape-mpi")])
                self.assertEqual(self.lines(ws, "mpirun.root"), [root])
                self.assertEqual((folder / "pulsegrape.status").read_text(),
                                 "0\n")

    def test_refused_one_line_status_2_nothing_done(self):
        cases = [
            # stand-ins removed, arguments, the line on standard error
            ((), ["--ntasks", "2", "a"],
             "--ntasks is for pulsegrape (--program pulsegrape)"),
            ((), ["--program", "pulsegrape", "--ntasks", "0", "a"],
             "--ntasks: "),
            (("pulsegrape-mpi",), ["--program", "pulsegrape", "--ntasks", "2",
                                   "a"],
             "pulse-array: --ntasks needs pulsegrape-mpi, which is neither "
             "beside "),
            (("mpirun",), ["--program", "pulsegrape", "--ntasks", "2",
                           "--local", "a"],
             "pulse-array: --ntasks with --local needs mpirun, which is not "
             "on PATH\n"),
        ]
        for removed, args, message in cases:
            with self.subTest(args=args):
                ws = self.workspace()
                ws.run_folder("a")
                for name in removed:
                    (ws.bin / name).unlink()
                before = tree(ws.dir)
                proc = ws.run(ARRAY, *args, path=str(ws.bin))
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn(message, proc.stderr)
                self.assertEqual(len(proc.stderr.splitlines()), 1,
                                 proc.stderr)
                self.assertEqual(tree(ws.dir), before)

    @unittest.skipUnless(PULSEGRAPE and PULSEGRAPE_MPI and MPIRUN,
                         "PULSEGRAPE_EXE, PULSEGRAPE_MPI_EXE or mpirun "
                         "missing")
    def test_real_ranks_same_pulse_and_interrupted_at_the_limit(self):
        ws = Workspace(self)
        design = ["--seed", "1", "--max-hops", "2"]
        alone = ws.run_folder("alone")
        subprocess.run([PULSEGRAPE, *design], cwd=alone, timeout=300,
                       stdout=subprocess.DEVNULL, check=True)
        ws.run_folder("ranks")
        proc = ws.run(ARRAY, "--program", PULSEGRAPE, "--local", "--ntasks",
                      "2", "ranks", "--", *design, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertIn("Ranks x threads: 2 x 1",
                      (ws.dir / "ranks" / "pulsegrape.log").read_text())
        self.assertEqual((ws.dir / "ranks" / "optpulse.dat").read_bytes(),
                         (alone / "optpulse.dat").read_bytes())
        # A design that hops for a minute, stopped by --time: the ranks
        # themselves get SIGINT, and rank 0 writes the best pulse.
        long = ws.dir / "long"
        shutil.copytree(TOP / "examples" / "broadband", long)
        proc = ws.run(ARRAY, "--program", PULSEGRAPE, "--local", "--ntasks",
                      "2", "--time", "0:03", "long", "--", "--seed", "1",
                      "--max-time", "60", timeout=300)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual((long / "pulsegrape.status").read_text(), "130\n")
        self.assertIn(INTERRUPT_LINE, (long / "pulsegrape.log").read_text())
        self.assertTrue((long / "optpulse.dat").read_text()
                        .splitlines()[-1].startswith("#average FOM: "))


class ClaimTest(unittest.TestCase):
    """The run record claims a folder: made whole and locked at once, so
    that of many starts exactly one gets it."""

    def test_one_claim_at_a_time(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("optpulse.dat", "pulsetune.log", "pulsegrape.status"):
                Path(folder, name).write_text("earlier\n")
            first = runs.claim(folder, "first\n", overwrite=True)
            self.assertEqual(sorted(os.listdir(folder)), ["pulse.run"])
            self.assertEqual(Path(folder, "pulse.run").read_text(), "first\n")
            self.assertTrue(runs.is_running_here(folder))
            for overwrite, why in ((False, "pulse.run made by another start"),
                                   (True, "its run is still going")):
                with self.subTest(overwrite=overwrite):
                    with self.assertRaises(runs.Claimed) as caught:
                        runs.claim(folder, "second\n", overwrite)
                    self.assertEqual(str(caught.exception), why)
                    self.assertEqual(Path(folder, "pulse.run").read_text(),
                                     "first\n")
            os.close(first)  # the run ended
            self.assertFalse(runs.is_running_here(folder))
            os.close(runs.claim(folder, "third\n", overwrite=True))
            self.assertEqual(Path(folder, "pulse.run").read_text(), "third\n")
            self.assertEqual(sorted(os.listdir(folder)), ["pulse.run"])

    def test_many_starts_at_once_one_claim(self):
        for overwrite in (False, True):
            with self.subTest(overwrite=overwrite), \
                    tempfile.TemporaryDirectory() as folder:
                if overwrite:  # an ended run's record, taken over
                    Path(folder, "pulse.run").write_text("ended\n")
                script = ("import sys; sys.path.insert(0, sys.argv[1]); "
                          "import pulse_runs, time\n"
                          "try:\n"
                          "    pulse_runs.claim(sys.argv[2], 'x', "
                          f"{overwrite})\n"
                          "    print('claimed', flush=True)\n"
                          "    time.sleep(3)\n"
                          "except pulse_runs.Claimed:\n"
                          "    print('refused', flush=True)\n")
                procs = [subprocess.Popen(
                    [sys.executable, "-c", script, str(TOOLS), folder],
                    stdout=subprocess.PIPE, text=True) for _ in range(8)]
                answers = sorted(p.communicate(timeout=60)[0].strip()
                                 for p in procs)
                self.assertEqual(answers, ["claimed"] + ["refused"] * 7)

    def test_a_record_that_is_not_a_file_is_not_taken_over(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkfifo(Path(folder, "pulse.run"))
            with self.assertRaises(runs.Claimed) as caught:
                runs.claim(folder, "x", overwrite=True)
            self.assertEqual(str(caught.exception),
                             "pulse.run is not a regular file")


class CollectTest(unittest.TestCase):

    def folder(self, ws, name, program="pulsetune", options=None, log=None,
               result=None, status=None, job=None, inputs=True):
        """A run folder; `options` (a list) makes the run record of a run
        pulse-array started, None leaves it out as the former tool did."""
        folder = ws.dir / name
        folder.mkdir()
        if inputs:
            (folder / "par.dat").write_text("")
        if options is not None:
            (folder / "pulse.run").write_text(
                runs.Record(program, f"/bin/{program}", options).text("test"))
        for file, text in ((f"{program}.log", log), ("optpulse.dat", result),
                           (f"{program}.status", status),
                           (f"{program}.job", job)):
            if text is not None:
                (folder / file).write_text(text)
        return folder

    def collect(self, ws, *args, status=0):
        proc = ws.run(COLLECT, *args, timeout=60)
        self.assertEqual(proc.returncode, status, proc.stderr)
        return proc

    def test_outcomes(self):
        ws = Workspace(self)
        many = "".join(f"iteration: {i} average FOM: 0.1\n"
                       for i in range(5000))  # beyond the tail that is read
        fom = "1 2\n#average FOM: {}\n".format
        grape = dict(program="pulsegrape", options=[])
        cases = [
            # name, files, state, program, options, seed, objective, value,
            # run
            ("done", dict(log=f"x\n{GOODBYE}\n", result=fom(0.5)),
             "-", "pulsetune", "-", "-", "fom", "0.5",
             "ended: exit status unknown"),
            ("long", dict(log=f"{many}{GOODBYE}\n\n", result=fom(0.625),
                          status="0\n"),
             "exit 0", "pulsetune", "-", "-", "fom", "0.625", "finished"),
            ("stopped", dict(log=f"{many}{INTERRUPT_LINE}\n",
                             result=fom(0.125), status="130\n"),
             "exit 130", "pulsetune", "-", "-", "fom", "0.125",
             "interrupted (SIGINT)"),
            ("hung_up", dict(log="x\n", status="129\n"),
             "exit 129", "pulsetune", "-", "-", "-", "-",
             "interrupted (SIGHUP): before the optimization began, no "
             "result"),
            # An optpulse.dat of an earlier run is not this run's result.
            ("stale", dict(log="Error in pulse file: Empty pulse file\n",
                           result=fom(0.9), status="1\n"),
             "exit 1", "pulsetune", "-", "-", "-", "-",
             "failed: Error in pulse file: Empty pulse file"),
            ("cut", dict(log=f"{many}", status="137\n"),
             "exit 137", "pulsetune", "-", "-", "-", "-",
             "failed: iteration: 4999 average FOM: 0.1"),
            ("no_trailer", dict(log=f"{GOODBYE}\n", result="1 2\n",
                                status="0\n"),
             "exit 0", "pulsetune", "-", "-", "-", "-",
             "finished: no valid trailer in optpulse.dat: '1 2'"),
            ("empty_log", dict(log=""), "-", "pulsetune", "-", "-", "-", "-",
             "no result: empty pulsetune.log"),
            ("waiting", dict(), "-", "-", "-", "-", "-", "-", "not started"),
            ("pending", dict(job="77_3\n"), "PENDING", "pulsetune", "-", "-",
             "-", "-", "pending"),
            ("running", dict(log="iteration: 1 average FOM: 0.1\n",
                             job="77_2\n"),
             "RUNNING", "pulsetune", "-", "-", "-", "-", "running"),
            ("slurm_done", dict(log=f"{GOODBYE}\n", result=fom(0.375),
                                job="77_1\n"),
             "COMPLETED exit 0", "pulsetune", "-", "-", "fom", "0.375",
             "finished"),
            ("slurm_stopped", dict(log="x\n", result=fom(0.25),
                                   job="77_6\n"),
             "FAILED exit 130", "pulsetune", "-", "-", "fom", "0.25",
             "interrupted (SIGINT)"),
            ("killed", dict(log="iteration: 1 average FOM: 0.1\n",
                            job="77_5\n"),
             "CANCELLED signal 9", "pulsetune", "-", "-", "-", "-",
             "failed: iteration: 1 average FOM: 0.1"),
            ("forgotten", dict(job="12_1\n"), "job 12_1", "pulsetune", "-",
             "-", "-", "-", "not started"),
            # pulsegrape: its options and seed from the record, or the seed
            # it drew from the head of its log; the objective from the
            # trailer. Finished is told by the status, not the console.
            ("grape_exact", dict(grape, options=["--seed", "5", "--objective",
                                                 "exact"],
                                 log="Seed: 5\nOptimized pulse written to "
                                     "optpulse.dat\n",
                                 result="1 2\n#average P_final: 0.5\n",
                                 status="0\n"),
             "exit 0", "pulsegrape", "--seed 5 --objective exact", "5",
             "exact", "0.5", "finished"),
            ("grape_drawn", dict(grape, log="x\nSeed: 99\n" + many,
                                 result=fom("0.7504867128415595"),
                                 status="0\n"),
             "exit 0", "pulsegrape", "-", "99", "fom", "0.7504867128415595",
             "finished"),
            ("grape_stopped", dict(grape, options=["--max-time", "9"],
                                   log="Seed: 3\n" + INTERRUPT_LINE + "\n",
                                   result=fom("0.750486627651121"),
                                   status="130\n"),
             "exit 130", "pulsegrape", "--max-time 9", "3", "fom",
             "0.750486627651121", "interrupted (SIGINT)"),
        ]
        (ws.bin / "jobs").write_text(
            "JobId=78 ArrayJobId=77 ArrayTaskId=1 JobState=COMPLETED "
            "Reason=None ExitCode=0:0\n"
            "JobId=79 ArrayJobId=77 ArrayTaskId=2 JobState=RUNNING "
            "Reason=None ExitCode=0:0\n"
            "JobId=77 ArrayJobId=77 ArrayTaskId=3-4%2 JobState=PENDING "
            "Reason=JobArrayTaskLimit ExitCode=0:0\n"
            "JobId=80 ArrayJobId=77 ArrayTaskId=5 JobState=CANCELLED "
            "Reason=None ExitCode=0:9\n"
            "JobId=81 ArrayJobId=77 ArrayTaskId=6 JobState=FAILED "
            "Reason=NonZeroExitCode ExitCode=130:0\n")
        for name, files, *_ in cases:
            self.folder(ws, name, **files)
        names = [c[0] for c in cases]
        proc = self.collect(ws, *names)
        rows = table(proc.stdout)
        columns = ("state", "program", "options", "seed", "objective",
                   "value", "run")
        for name, _, *expected in cases:
            with self.subTest(name=name):
                self.assertEqual(row_cells(rows[name], *columns), expected)
        # Best first; without a result in the order given. The finished
        # pulsegrape run is the best, whatever its console says.
        with_result = ["grape_drawn", "grape_stopped", "long", "done",
                       "slurm_done", "slurm_stopped", "stopped"]
        self.assertEqual(list(rows), ["grape_exact"] + with_result + [
            n for n in names if rows[n]["value"] == "-"])
        self.assertIn(f"{len(cases)} folders: 8 with a result, "
                      f"{len(cases) - 8} without", proc.stdout)
        proc = self.collect(ws, *(n for n in names if n != "grape_exact"),
                            "--best", "best.dat")
        self.assertIn("best: grape_drawn (fom 0.7504867128415595), copied "
                      "to best.dat", proc.stdout)
        self.assertEqual((ws.dir / "best.dat").read_text(),
                         fom("0.7504867128415595"))

    def test_two_objectives_do_not_compare(self):
        ws = Workspace(self)
        self.folder(ws, "a", result="1 2\n#average FOM: 0.5\n", status="0\n")
        self.folder(ws, "b", program="pulsegrape", options=[],
                    result="1 2\n#average P_final: 0.25\n", status="0\n")
        proc = self.collect(ws, "a", "b", "--best", "best.dat", status=1)
        self.assertEqual(list(table(proc.stdout)), ["b", "a"])
        self.assertEqual(proc.stderr, "pulse-collect: results of the "
                         "objectives exact and fom are not comparable: "
                         "nothing copied (collect the runs of one "
                         "objective)\n")
        self.assertFalse((ws.dir / "best.dat").exists())

    def test_only_finite_trailers_count(self):
        cases = [
            # trailer, value listed, run
            ("#average FOM: 0.5", "0.5", "finished"),
            ("#average FOM: -0.25", "-0.25", "finished"),
            ("#average FOM: 1e-300", "1e-300", "finished"),
            ("#average P_final: 0.125", "0.125", "finished"),
            *[(f"#average FOM: {text}", "-",
               f"finished: no valid trailer in optpulse.dat: "
               f"'#average FOM: {text}'")
              for text in ("nan", "-nan", "inf", "-inf", "1e999", "0.1_0",
                           "0x1p3", "0.5 0.5", "0,5")],
            ("#average FOM:", "-", "finished: no valid trailer in "
                                   "optpulse.dat: '#average FOM:'"),
            ("#average fom: 0.5", "-", "finished: no valid trailer in "
                                       "optpulse.dat: '#average fom: 0.5'"),
        ]
        ws = Workspace(self)
        names = []
        for i, (trailer, *_) in enumerate(cases):
            names.append(f"r{i}")
            self.folder(ws, names[-1], result=f"1 2\n{trailer}\n",
                        status="0\n")
        rows = table(self.collect(ws, *names).stdout)
        for name, (trailer, value, run) in zip(names, cases):
            with self.subTest(trailer=trailer):
                self.assertEqual(row_cells(rows[name], "value", "run"),
                                 [value, run])
        # A nan is never the best.
        proc = self.collect(ws, names[4], names[0], "--best", "best.dat")
        self.assertIn("best: r0 (fom 0.5)", proc.stdout)

    def test_only_regular_files_are_read(self):
        # A FIFO would block the reader, /dev/zero would never end: each is
        # passed over with its reason, at once.
        fifo, zero = object(), Path("/dev/zero")
        cases = [
            # name, files (a content, fifo or a path to link to), run
            ("log_fifo", {"pulsetune.log": fifo, "pulsetune.status": "1\n"},
             "failed: pulsetune.log: not a regular file"),
            ("log_zero", {"pulsetune.log": zero, "pulsetune.status": "2\n"},
             "failed: pulsetune.log: not a regular file"),
            ("result_fifo", {"optpulse.dat": fifo, "pulsetune.status": "0\n",
                             "pulsetune.log": "x\n"},
             "finished: optpulse.dat: not a regular file"),
            ("result_zero", {"optpulse.dat": zero, "pulsetune.status": "0\n",
                             "pulsetune.log": "x\n"},
             "finished: optpulse.dat: not a regular file"),
            ("status_fifo", {"pulsetune.status": fifo, "pulsetune.log": "x\n"},
             "no result: x"),
            ("record_fifo", {"pulse.run": fifo, "pulsetune.log": "y\n"},
             "no result: y"),
            ("job_fifo", {"pulsetune.job": fifo, "pulsetune.log": "z\n"},
             "no result: z"),
            ("grape_log_zero", {"pulse.run": "program: pulsegrape\n",
                                "pulsegrape.log": zero,
                                "pulsegrape.status": "0\n",
                                "optpulse.dat": "1 2\n#average FOM: 0.5\n"},
             "finished"),
        ]
        ws = Workspace(self)
        for name, files, _ in cases:
            folder = ws.dir / name
            folder.mkdir()
            for file, content in files.items():
                if content is fifo:
                    os.mkfifo(folder / file)
                elif isinstance(content, Path):
                    (folder / file).symlink_to(content)
                else:
                    (folder / file).write_text(content)
        rows = table(self.collect(ws, *(c[0] for c in cases)).stdout)
        for name, _, run in cases:
            with self.subTest(name=name):
                self.assertEqual(rows[name]["run"], run)

    def test_best_into_a_folder(self):
        ws = Workspace(self)
        self.folder(ws, "a", log=f"{GOODBYE}\n",
                    result="1 2\n#average FOM: 0.5\n", status="0\n")
        (ws.dir / "out").mkdir()
        proc = self.collect(ws, "a", "--best", "out")
        self.assertIn("best: a (fom 0.5), copied to out/optpulse.dat",
                      proc.stdout)
        self.assertEqual((ws.dir / "out" / "optpulse.dat").read_text(),
                         "1 2\n#average FOM: 0.5\n")
        self.assertEqual(sorted(os.listdir(ws.dir / "out")), ["optpulse.dat"])

    def test_errors(self):
        cases = [
            # arguments, status, message
            (["nowhere"], 2, "pulse-collect: nowhere: no such folder"),
            (["a", "a/par.dat"], 2, "pulse-collect: a/par.dat: not a "
                                    "folder"),
            (["a", "bare"], 2, "pulse-collect: bare: not a run folder "
                               "(no par.dat, no pulse.run)"),
            ([], 2, "pulse-collect: the following arguments are "
                    "required: FOLDER (--help for usage)"),
            (["a", "--best", "b.dat"], 1, "pulse-collect: no folder "
                                          "holds a result: nothing copied"),
            (["c", "--best", "no/b.dat"], 1, "pulse-collect: cannot copy "
             "the best pulse to no/b.dat: No such file or directory"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                ws = Workspace(self)
                self.folder(ws, "a", log="iteration: 1 average FOM: 0.1\n")
                self.folder(ws, "c", result="1 2\n#average FOM: 0.5\n",
                            status="0\n")
                (ws.dir / "bare").mkdir()
                proc = ws.run(COLLECT, *args)
                self.assertEqual(proc.returncode, status)
                self.assertEqual(proc.stderr, message + "\n")
                self.assertFalse((ws.dir / "b.dat").exists())


if __name__ == "__main__":
    unittest.main()
