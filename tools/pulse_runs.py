"""What a pulsetune run folder holds, shared by pulse-array and
pulse-collect.

A run folder holds the three input files of pulsetune; the tools that start
runs add the console log of pulsetune beside them, and a record of how the run
was started (a Slurm job id) or how it ended (the exit status of a run started
on this machine). pulsetune writes optpulse.dat only when it ends normally or
through an interrupt, so the log decides whether optpulse.dat belongs to this
run: one left over from an earlier run is never taken for a result.
"""

import os
import re

import input_files

# The files pulsetune reads, in its order.
INPUTS = input_files.INPUTS
RESULT = "optpulse.dat"
LOG = "pulsetune.log"
# The Slurm job id of the run's array task, "<array job id>_<task index>".
JOB = "pulsetune.job"
# The exit status of a run started on this machine, 128 + N for signal N.
STATUS = "pulsetune.status"
# Files a start of pulsetune in a folder writes or replaces.
RUN_FILES = (RESULT, LOG, JOB, STATUS)

FINISHED_LINE = "Optimized Pulse File written in disk!! Goodbye :)"
# The line pulsetune prints when a signal ended the optimization and the best
# pulse so far was written.
INTERRUPTED = re.compile(r"^Interrupted by (SIG[A-Z]+)")
FOM_TRAILER = "#average FOM: "

# A log holds one line per evaluation, tens of thousands; its end says how
# the run ended, and the interrupt line is among the last lines.
TAIL_BYTES = 64 * 1024


def count(n, noun):
    """'1 run', '2 runs'."""
    return f"{n} {noun}" + ("" if n == 1 else "s")


class Outcome:
    """How a run ended, as its folder tells it.

    run: "finished", "interrupted", "failed", "no result" or "not started".
    fom: the trailer of optpulse.dat as written (text), or None.
    signal: the name of the interrupting signal, for an interrupted run.
    status: the recorded exit status of a run started here, or None.
    note: the last line of the log when the run left no result.
    """

    def __init__(self):
        self.run = "not started"
        self.fom = None
        self.signal = None
        self.status = None
        self.note = ""

    def describe(self):
        if self.run == "interrupted":
            return f"interrupted ({self.signal})"
        if self.note:
            return f"{self.run}: {self.note}"
        return self.run


def tail_lines(path):
    """The last lines of a file (its last TAIL_BYTES), blank ones dropped."""
    with open(path, "rb") as f:
        f.seek(0, os.SEEK_END)
        size = f.tell()
        f.seek(max(0, size - TAIL_BYTES))
        data = f.read()
    lines = data.decode(errors="replace").splitlines()
    if size > TAIL_BYTES:
        lines = lines[1:]  # the first one is cut
    return [line.rstrip() for line in lines if line.strip()]


def read_status(folder):
    """The exit status recorded by a run started here, or None."""
    try:
        with open(os.path.join(folder, STATUS)) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def read_fom(folder):
    """The average FOM trailer of optpulse.dat as text, or None."""
    try:
        lines = tail_lines(os.path.join(folder, RESULT))
    except OSError:
        return None
    if not lines or not lines[-1].startswith(FOM_TRAILER):
        return None
    text = lines[-1][len(FOM_TRAILER):].strip()
    try:
        float(text)
    except ValueError:
        return None
    return text


def read_outcome(folder):
    outcome = Outcome()
    outcome.status = read_status(folder)
    try:
        lines = tail_lines(os.path.join(folder, LOG))
    except FileNotFoundError:
        return outcome
    except OSError as e:
        outcome.run, outcome.note = "no result", f"{LOG}: {e.strerror}"
        return outcome
    for line in reversed(lines):
        match = INTERRUPTED.match(line)
        if match:
            outcome.run, outcome.signal = "interrupted", match.group(1)
            break
    else:
        if lines and lines[-1] == FINISHED_LINE:
            outcome.run = "finished"
        else:
            failed = outcome.status is not None and outcome.status != 0
            outcome.run = "failed" if failed else "no result"
            outcome.note = lines[-1] if lines else f"empty {LOG}"
            return outcome
    outcome.fom = read_fom(folder)
    if outcome.fom is None:
        outcome.note = f"no FOM trailer in {RESULT}"
    return outcome
