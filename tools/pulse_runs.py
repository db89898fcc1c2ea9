"""What a run folder holds, shared by pulse-array and pulse-collect.

A run folder holds the three input files of the optimizers. pulse-array
claims it before a run starts in it by making the run record, pulse.run,
which names the program and its options: the record appears whole and at
once (a hard link), so of two tools that start the same folder only one
gets it, and the tool that runs the program here holds a lock on it as long
as the run goes. The run writes its console to <program>.log; a run started
on this machine gets its exit status recorded in <program>.status, an array
task its Slurm job id in <program>.job, Slurm keeping its state.
pulsegrape keeps the state of its search in pulsegrape.state (or the file
its --state option names) while it runs, and removes it when it ends
normally: a state file left in a folder is a run that can be resumed.

How a run ended is decided from its exit status (recorded, or Slurm's) and
from the trailer of optpulse.dat, which both optimizers write whole with the
objective and its value on the last line, never from the console. Only
regular files are read, and of a log or a result only its tail: a folder
may hold anything under these names.
"""

import errno
import fcntl
import math
import os
import re
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import time

import input_files

PROGRAMS = ("pulsetune", "pulsegrape")
INPUTS = input_files.INPUTS
RESULT = "optpulse.dat"
RECORD = "pulse.run"
# The state of a pulsegrape search, unless its --state option names another
# file.
STATE = "pulsegrape.state"
# The trailer of optpulse.dat by objective: the figure of merit, or the
# exact transfer of pulsegrape --objective exact.
TRAILERS = {"#average FOM: ": "fom", "#average P_final: ": "exact"}

# Statuses of a run that a signal interrupted: the program wrote its best
# pulse so far and ended with 128 + the signal.
INTERRUPTS = {128 + s: s.name
              for s in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)}

# A log holds a line per evaluation; its last lines say why a run failed.
TAIL_BYTES = 64 * 1024
# The record, a job id or a status: a few lines.
SMALL_BYTES = 64 * 1024


def log_name(program):
    return f"{program}.log"


def status_name(program):
    return f"{program}.status"


def job_name(program):
    return f"{program}.job"


# Every file a start of a run in a folder writes or replaces.
RUN_FILES = (RESULT, RECORD, STATE) + tuple(
    name(p) for p in PROGRAMS for name in (log_name, status_name, job_name))


def option_value(options, name):
    """The value of the last `name VALUE` or `name=VALUE` among a program's
    options, or None."""
    value = None
    for i, option in enumerate(options):
        if option == name and i + 1 < len(options):
            value = options[i + 1]
        elif option.startswith(name + "="):
            value = option[len(name) + 1:]
    return value


def state_name(program, options):
    """The state file of a run of `program` with `options`, relative to its
    folder or absolute; None for pulsetune, which keeps no state."""
    if program != "pulsegrape":
        return None
    return option_value(options, "--state") or STATE


def is_regular(path):
    try:
        return stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return False


def count(n, noun):
    """'1 run', '2 runs'."""
    return f"{n} {noun}" + ("" if n == 1 else "s")


class NotRegular(OSError):
    """A name of a run folder that is not a regular file."""


def read_regular(path, most, tail=False):
    """Up to `most` bytes of a regular file, its end when `tail`; a FIFO, a
    device or a folder is refused without waiting for it."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise NotRegular(errno.EINVAL, "not a regular file", path)
        if tail:
            size = os.lseek(fd, 0, os.SEEK_END)
            os.lseek(fd, max(0, size - most), os.SEEK_SET)
        chunks, left = [], most
        while left > 0:
            chunk = os.read(fd, left)
            if not chunk:
                break
            chunks.append(chunk)
            left -= len(chunk)
        data = b"".join(chunks)
        if tail and size > most:
            data = data[data.find(b"\n") + 1:]  # the first line is cut
        return data.decode(errors="replace")
    finally:
        os.close(fd)


def last_lines(path):
    """The non-blank lines of the tail of a regular file."""
    text = read_regular(path, TAIL_BYTES, tail=True)
    return [line.rstrip() for line in text.splitlines() if line.strip()]


def read_trailer(path):
    """(objective, value text, value) of a result's trailer, or a reason
    why there is none. Only a finite number by the programs' rules counts:
    no nan, no inf, nothing beyond the range of a double."""
    try:
        lines = last_lines(path)
    except FileNotFoundError:
        return None, "no optpulse.dat"
    except OSError as e:
        return None, f"optpulse.dat: {e.strerror}"
    last = lines[-1] if lines else ""
    for prefix, objective in TRAILERS.items():
        if last.startswith(prefix):
            text = last[len(prefix):].strip()
            value = input_files.parse_number(text)
            if value is None or not math.isfinite(value):
                break
            return (objective, text, value), None
    return None, f"no valid trailer in optpulse.dat: '{last[:60]}'"


class Record:
    """The run record: the program, its path and its options as given."""

    def __init__(self, program, path="", options=()):
        self.program = program
        self.path = path
        self.options = list(options)

    def text(self, claimant):
        return (f"program: {self.program}\n"
                f"path: {self.path}\n"
                f"options: {shlex.join(self.options)}\n"
                f"claimed: {claimant}\n")

    @property
    def seed(self):
        """The value of the last --seed or --seed=S among the options."""
        return option_value(self.options, "--seed")

    @property
    def state(self):
        """The run's state file (see state_name)."""
        return state_name(self.program, self.options)


def read_record(folder):
    """The record of a folder, or None (no record, or not one the tools
    made); a folder of the former pulsetune-array, without a record, is a
    pulsetune run."""
    try:
        text = read_regular(os.path.join(folder, RECORD), SMALL_BYTES)
    except OSError:
        text = None
    if text is not None:
        fields = dict(line.split(": ", 1) for line in text.splitlines()
                      if ": " in line)
        if fields.get("program") in PROGRAMS:
            try:
                options = shlex.split(fields.get("options", ""))
            except ValueError:
                options = []
            return Record(fields["program"], fields.get("path", ""), options)
        return None
    for program in PROGRAMS:
        if any(os.path.lexists(os.path.join(folder, name(program)))
               for name in (log_name, status_name, job_name)):
            return Record(program)
    return None


def read_small_int(path):
    try:
        text = read_regular(path, SMALL_BYTES).strip()
    except OSError:
        return None
    return int(text) if re.fullmatch(r"\d{1,6}", text) else None


def read_job(folder, program):
    try:
        job = read_regular(os.path.join(folder, job_name(program)),
                           SMALL_BYTES).strip()
    except OSError:
        return None
    return job if re.fullmatch(r"\d+_\d+", job) else None


def is_running_here(folder):
    """Whether a tool holds the lock of the folder's record: a run it
    started on this machine is still going."""
    try:
        fd = os.open(os.path.join(folder, RECORD), os.O_RDONLY | os.O_NONBLOCK)
    except OSError:
        return False
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return False
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


# ---------------------------------------------------------------- claims

class Claimed(Exception):
    """Another start holds the folder."""


def _clear(folder, names):
    for name in names:
        if name == RECORD:
            continue
        path = os.path.join(folder, name)
        if os.path.lexists(path):
            os.remove(path)


def claim(folder, text, overwrite, clear=RUN_FILES):
    """Claims a run folder: makes its record holding `text`, locked, or
    raises Claimed. With `overwrite`, an earlier run's record goes, and the
    files named in `clear` (by default every file of a run), unless a tool
    still holds that record (its run goes on): a resumed run takes over its
    own record and keeps its state, result and log. Returns the open,
    locked record; closing it ends the lock."""
    path = os.path.join(folder, RECORD)
    # Written and locked under a name of its own, then linked in place: the
    # record is never seen half written or unlocked.
    temp = os.path.join(folder, f".{RECORD}.{socket.gethostname()}."
                                f"{os.getpid()}.{time.monotonic_ns()}")
    fd = os.open(temp, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        os.write(fd, text.encode())
        while True:
            try:
                os.link(temp, path)
                break
            except FileExistsError:
                if not overwrite:
                    raise Claimed(f"{RECORD} made by another start")
            _remove_ended(path)
        if overwrite:
            _clear(folder, clear)
        return fd
    except BaseException:
        os.close(fd)
        raise
    finally:
        os.unlink(temp)


def _remove_ended(path):
    """Removes the record at `path` once no tool holds it: the run it
    records has ended. The record removed is the one found unlocked."""
    try:
        old = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except FileNotFoundError:
        return
    try:
        if not stat.S_ISREG(os.fstat(old).st_mode):
            raise Claimed(f"{RECORD} is not a regular file")
        try:
            fcntl.flock(old, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise Claimed("its run is still going")
        try:
            if os.stat(path).st_ino != os.fstat(old).st_ino:
                return  # replaced since it was opened: look again
        except FileNotFoundError:
            return
        os.unlink(path)
    finally:
        os.close(old)


def release(folder):
    """Takes back a claim whose run never started."""
    try:
        os.remove(os.path.join(folder, RECORD))
    except FileNotFoundError:
        pass


# ----------------------------------------------------------------- Slurm

SLURM_ENDED = ("COMPLETED", "FAILED", "TIMEOUT", "CANCELLED",
               "OUT_OF_MEMORY", "NODE_FAIL", "PREEMPTED", "BOOT_FAIL",
               "DEADLINE")
# States of a task that will run (again): a task requeued after a
# preemption or a node failure waits in one of these.
SLURM_WAITING = ("PENDING", "REQUEUED", "REQUEUE_HOLD", "REQUEUE_FED")


def task_indices(text):
    """The task indices of scontrol's ArrayTaskId: '3', '3-5', '1,4-6%2'."""
    indices = set()
    for part in text.split("%")[0].split(","):
        low, _, high = part.partition("-")
        if low.isdigit() and (not high or high.isdigit()):
            indices.update(range(int(low), int(high or low) + 1))
    return indices


class SlurmTask:
    """The state of an array task and, once it has ended, its exit status
    (128 + N when signal N ended it) and whether a signal killed it."""

    def __init__(self, state, status=None, killed=False):
        self.state = state
        self.status = status
        self.killed = killed

    def describe(self):
        if self.status is None:
            return self.state
        if self.killed:
            return f"{self.state} signal {self.status - 128}"
        return f"{self.state} exit {self.status}"


def slurm_tasks(jobs):
    """The SlurmTask of each known array task "<job>_<index>", from
    scontrol."""
    tasks = {}
    if not jobs or shutil.which("scontrol") is None:
        return tasks
    for array_job in sorted({j.split("_")[0] for j in jobs}):
        try:
            proc = subprocess.run(
                ["scontrol", "-o", "show", "job", array_job],
                capture_output=True, text=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if proc.returncode != 0:
            continue  # the job has left Slurm's memory
        for line in proc.stdout.splitlines():
            fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
            state = fields.get("JobState", "")
            code, _, sig = fields.get("ExitCode", "").partition(":")
            task = SlurmTask(state)
            if state in SLURM_ENDED and code.isdigit():
                task.killed = sig.isdigit() and sig != "0"
                task.status = 128 + int(sig) if task.killed else int(code)
                # 0:0 of a task that did not complete is no status of the
                # program: cancelled before it started, or ended with its
                # node, which reports no exit.
                if state != "COMPLETED" and task.status == 0:
                    task.status = None
            for index in task_indices(fields.get("ArrayTaskId", "")):
                tasks[f"{fields.get('ArrayJobId')}_{index}"] = task
    return tasks


# --------------------------------------------------------------- outcome

class Outcome:
    """How a run ended, as its folder tells it.

    record: the Record, or None for a folder no tool started.
    state: what the exit status or Slurm says ('exit 0', 'RUNNING',
    'COMPLETED exit 0', 'job 12_3', '-').
    run: 'finished', 'interrupted', 'resumable', 'failed', 'running',
    'pending', 'ended', 'no result' or 'not started'.
    result: (objective, value text, value) of a result of this run, or None.
    note: why there is no result, or what the last line of the log says.
    seed: the seed of the run, as given or as drawn, or None.
    """

    def __init__(self):
        self.record = None
        self.state = "-"
        self.run = "not started"
        self.signal = None
        self.result = None
        self.note = ""
        self.seed = None

    def describe(self):
        run = f"interrupted ({self.signal})" if self.run == "interrupted" \
            else self.run
        return f"{run}: {self.note}" if self.note else run

    @property
    def resumable(self):
        return self.run == "resumable"


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"signal {number}"


def drawn_seed(folder, program):
    """The seed a pulsegrape run drew, from the head of its log."""
    try:
        head = read_regular(os.path.join(folder, log_name(program)),
                            SMALL_BYTES)
    except OSError:
        return None
    match = re.search(r"^Seed: (\d+)$", head, re.MULTILINE)
    return match.group(1) if match else None


def last_log_line(folder, program):
    try:
        lines = last_lines(os.path.join(folder, log_name(program)))
    except FileNotFoundError:
        return ""
    except OSError as e:
        return f"{log_name(program)}: {e.strerror}"
    return lines[-1] if lines else f"empty {log_name(program)}"


def read_outcome(folder, slurm=None):
    """The Outcome of a folder; `slurm` maps job ids to SlurmTasks."""
    out = Outcome()
    record = out.record = read_record(folder)
    if record is None:
        return out
    program = record.program
    status = read_small_int(os.path.join(folder, status_name(program)))
    job = read_job(folder, program)
    task = (slurm or {}).get(job) if job else None
    out.seed = record.seed
    if out.seed is None and program == "pulsegrape":
        out.seed = drawn_seed(folder, program)
    if status is not None:
        out.state = f"exit {status}"
    elif task is not None:
        out.state = task.describe()
        status = task.status
    elif job:
        out.state = f"job {job}"
    started = os.path.lexists(os.path.join(folder, log_name(program)))

    if status is None:
        if task and task.state in SLURM_WAITING:
            out.run = "pending"
            return out
        if is_running_here(folder) or (task and
                                       task.state not in SLURM_ENDED):
            out.run = "running"
            return out
    result, why = read_trailer(os.path.join(folder, RESULT))
    # A state left behind: the run stopped before its end, and pulse-array
    # --resume goes on from there. Whatever it wrote to optpulse.dat is its
    # best so far.
    state = record.state
    if state is not None and status != 0 \
            and is_regular(os.path.join(folder, state)):
        out.run, out.result = "resumable", result
        if status in INTERRUPTS:
            out.note = f"interrupted by {INTERRUPTS[status]}"
        elif status is None:
            out.note = "exit status unknown"
        elif status > 128:
            out.note = f"killed by {signal_name(status - 128)}"
        else:
            out.note = last_log_line(folder, program)
        return out
    if status == 0 or status in INTERRUPTS:
        out.run = "finished" if status == 0 else "interrupted"
        out.signal = INTERRUPTS.get(status)
        out.result = result
        if result is None:
            out.note = why if status == 0 or why != "no optpulse.dat" \
                else "before the optimization began, no result"
        return out
    if status is not None:
        out.run = "failed"
        out.note = last_log_line(folder, program)
        return out
    # No status known: a task Slurm has forgotten, or a run whose tool was
    # killed. A result counts, and says no more than that the run ended.
    if result is not None:
        out.run, out.result = "ended", result
        out.note = "exit status unknown"
    elif started:
        out.run, out.note = "no result", last_log_line(folder, program)
    return out
