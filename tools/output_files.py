"""What the pulse-writing tools share: numbers from the command line as
exact fractions, files written whole or not at all, a par.dat made from a
template with some of its values changed, and usage errors in one line.

Lengths and rates are kept as exact fractions of the decimal text the user
wrote: 1.2 ns against 1.6 GS/s is 1.92 samples exactly, where floating point
would leave an edge a rounding error off the grid or on it by chance.

Each tool imports this module from its own folder, where it sits in the
source tree and where it is installed.
"""

import argparse
import os
import tempfile
from fractions import Fraction

import input_files


class UsageError(Exception):
    """A bad command line: one line for standard error, status 2."""


class FileError(Exception):
    """A file that cannot be used or written: one line, status 1."""


class Parser(argparse.ArgumentParser):
    """Usage errors as a UsageError, which the tool prints in one line."""

    def error(self, message):
        raise UsageError(message)


# ---------------------------------------------------------------- numbers

def number_text(text):
    """The text of a number as the input files hold one (no nan, inf or
    hexadecimal, nothing after it, within the range of a double)."""
    scanned = input_files.scan_number(text)
    if scanned is None or scanned[1] != len(text):
        raise argparse.ArgumentTypeError(f"not a number: '{text}'")
    return text


def exact(text):
    """The exact value of a decimal number's text, as a Fraction."""
    return Fraction(number_text(text).strip(" \t"))


def positive_exact(text):
    value = exact(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be positive: '{text}'")
    return value


def finite_float(text):
    """A number's text as the nearest double."""
    return float(input_files.parse_number(number_text(text)))


def positive_float(text):
    value = finite_float(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be positive: '{text}'")
    return value


def whole_in(low, high):
    """An argparse type: a whole number from low to high."""
    def whole(text):
        if not text.isascii() or not text.isdigit():
            raise argparse.ArgumentTypeError(
                f"not a whole number: '{text}'")
        value = int(text)
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(
                f"must be from {low} to {high}: '{text}'")
        return value
    return whole


def value_fraction(value):
    """A value read from a file (a double) as the decimal it was written as:
    the shortest decimal that reads back as the double, exactly."""
    return Fraction(repr(float(value)))


def decimal_text(value):
    """A Fraction as an exact decimal when it has one of at most 17
    significant digits, else as the nearest double."""
    numerator, denominator = value.numerator, value.denominator
    twos = fives = 0
    while denominator % 2 == 0:
        denominator //= 2
        twos += 1
    while denominator % 5 == 0:
        denominator //= 5
        fives += 1
    if denominator == 1:
        places = max(twos, fives)
        digits = abs(numerator) * 10 ** places // value.denominator
        if len(str(digits)) <= 17:
            sign = "-" if numerator < 0 else ""
            whole, part = divmod(digits, 10 ** places)
            if places == 0:
                return f"{sign}{whole}"
            part = str(part).rjust(places, "0").rstrip("0")
            return f"{sign}{whole}" + (f".{part}" if part else "")
    return repr(float(value))


# ------------------------------------------------------------------ files

def _temporary_beside(path):
    """A new private file beside the file `path` names (the end of its
    links), given the permissions of a plainly created file: (fd, temp,
    target). Raises OSError."""
    target = os.path.realpath(path)
    if os.path.isdir(target):
        raise IsADirectoryError(21, "Is a directory", path)
    if os.path.exists(target) and not os.access(target, os.W_OK):
        raise PermissionError(13, "Permission denied", path)
    fd, temp = tempfile.mkstemp(dir=os.path.dirname(target),
                                prefix=os.path.basename(target) + ".")
    mask = os.umask(0)
    os.umask(mask)
    os.fchmod(fd, 0o666 & ~mask)
    return fd, temp, target


def _fill(fd, chunks):
    """Writes the chunks (all str or all bytes) to fd, on disk when done."""
    with os.fdopen(fd, "wb") as f:
        for chunk in chunks:
            f.write(chunk.encode() if isinstance(chunk, str) else chunk)
        f.flush()
        os.fsync(f.fileno())


def write_whole(files):
    """Writes each (path, chunks) of `files` whole or not at all: every one
    into a temporary file beside it first, and only once all are on disk
    are they renamed over their names, one after the other. On a failure
    before the renames nothing is changed. Raises OSError."""
    made = []
    try:
        for path, chunks in files:
            fd, temp, target = _temporary_beside(path)
            made.append((temp, target))
            _fill(fd, chunks)
        for temp, target in made:
            os.replace(temp, target)
    except BaseException:
        for temp, _ in made:
            try:
                os.unlink(temp)
            except OSError:
                pass
        raise


def make_folder(path):
    """Makes the folder `path` (and its parents) unless it is one; raises
    UsageError when something else stands there."""
    if os.path.exists(path) and not os.path.isdir(path):
        raise UsageError(f"{path}: exists and is not a folder")
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as e:
        raise FileError(f"{path}: {e.strerror}")


# ---------------------------------------------------------------- par.dat

def par_text_from(template, changes):
    """The bytes of the par.dat `template` with the values of the fields in
    `changes` (field name -> text) put in their value lines; comments,
    empty lines and every other value stay as they are, byte for byte. The
    template must have been read with input_files.read_par, which refuses
    what the programs refuse."""
    positions = {input_files.PAR_FIELDS.index(f): text
                 for f, text in changes.items()}
    out, value_lines = [], 0
    with open(template, "rb") as f:
        for line in f:
            body = line[:-1] if line.endswith(b"\n") else line
            if body == b"" or body[:1] == b"#":
                out.append(line)
                continue
            if value_lines in positions:
                line = positions[value_lines].encode() + b"\n"
            value_lines += 1
            out.append(line)
    if out and not out[-1].endswith(b"\n"):
        out[-1] += b"\n"
    return b"".join(out)
