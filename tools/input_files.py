"""The three input files of the programs, read with the programs' own rules.

par.dat, pulse.dat and b1_inhom.dat are read here line by line exactly as
pulsetune, pulsescan and pulsecheck read them: what a line may hold, which
lines are skipped, the longest line, the counts, and the one-line message
each fault gives. A file that the programs refuse is refused here with the
same message, so a Python tool never draws or submits what a program would
not run. The fifteen fields of par.dat are named once, in PAR_FIELDS; the
tools and the tests build and read par.dat through those names.

The rules, shared by the three files:
- A line ends at a line feed; a last line without one counts. A carriage
  return, like any other byte, belongs to its line.
- A number is read as the programs read it: blanks (space, tab) before it,
  an optional sign, digits with an optional fraction after ".", an optional
  exponent. "nan", "inf" and hexadecimal floats are not numbers; a value
  beyond the range of a double is not a number; one below the smallest
  subnormal reads as zero.
- A line longer than MAX_LINE_BYTES bytes is a format error of its file;
  no more than that is ever read of it.

Each tool imports this module from its own folder, where it sits in the
source tree and where it is installed.
"""

import collections
import math
import re

PAR = "par.dat"
PULSE = "pulse.dat"
B1 = "b1_inhom.dat"
# In the order the programs read them.
INPUTS = (PAR, PULSE, B1)

# The fields of par.dat, one value line each, in file order.
PAR_FIELDS = (
    "A",           # secular hyperfine coupling (MHz)
    "B",           # pseudo-secular hyperfine coupling (MHz)
    "nuI",         # nuclear Zeeman frequency (MHz)
    "zero_off",    # centre of the electron offset grid (MHz)
    "e_offS",      # half-span of the offset grid (MHz)
    "offsets",     # number of offsets, made the next odd count
    "max_rfx",     # upper limit of the x amplitudes (MHz)
    "max_rfy",     # upper limit of the y amplitudes (MHz)
    "min_rfx",     # lower limit of the x amplitudes (MHz)
    "min_rfy",     # lower limit of the y amplitudes (MHz)
    "rho0_x",      # initial electron state, weights of Sx, Sy, Sz
    "rho0_y",
    "rho0_z",
    "rep_number",  # passes of the pulse block; a fraction is dropped
    "time_step",   # duration of one pulse element (us)
)
# The values of par.dat by name, as they stand in the file.
Par = collections.namedtuple("Par", PAR_FIELDS)

INT_MAX = 2**31 - 1
MAX_LINE_BYTES = 1 << 20
# The optimizer's 2 L amplitudes are counted by an int.
MAX_PULSE_ELEMENTS = INT_MAX // 2
MAX_B1_LINES = INT_MAX

PAR_NUMBER = ("Error in par file: Invalid format encountered. Expected a "
              "double precision number.")
PAR_TRAILING = ("Error in par file: Invalid characters encountered. A value "
                "line must hold one number and nothing besides it.")
OFFSET_SPAN = ("Error: Invalid format encountered. Expected non-negative "
               "electron offset span.")
OFFSET_COUNT = ("Error: Invalid format encountered. Expected non-negative "
                "number of electron offsets.")
OFFSET_COUNT_TOO_LARGE = ("Error: Invalid format encountered. Number of "
                          "electron offsets is too large.")
LIMITS = ("Error: Invalid format encountered. Expected max mw to be larger "
          "than min")
RHO0 = "Error: Invalid format encountered. Expected a normalized rho0 vector"
REPETITIONS = ("Error: Invalid format encountered. Expected non-negative "
               "repetition number")
REPETITIONS_TOO_LARGE = ("Error: Invalid format encountered. Repetition "
                         "number is too large.")
TIME_STEP = ("Error: Invalid format encountered. Expected non-negative time "
             "step")
PULSE_FORMAT = ("Error in pulse file: File contains invalid characters, it "
                "should be nu_x[space]nu_y")
PULSE_LIMITS = ("Error in pulse file: Initial guess MW field exceeds MW field "
                "limits")
PULSE_EMPTY = "Error in pulse file: Empty pulse file"
B1_FORMAT = ("Error in b1_inhom file: File does not have expected format, "
             "each line should be val[space]weight")
B1_TRAILING = ("Error in b1_inhom file: File contains invalid characters, it "
               "should be val[space]weight")
B1_NEGATIVE = ("Error in b1_inhom file: MW field strength or weight cannot "
               "be negative")
B1_EMPTY = "Error in b1_inhom file: Empty B1 inhomogeneity file"
B1_ZERO_SUM = ("Error in b1_inhom file: The weights sum to zero; at least "
               "one weight must be positive")
SINGLE_OFFSET = "Simulation running without variation of electron offset "


def par_count_message(found):
    return f"Error in par file: Found {found} values, but 15 are needed."


def pulse_too_long_message(most):
    return f"Error in pulse file: Too many elements; at most {most} are allowed"


def b1_too_many_message(most):
    return (f"Error in b1_inhom file: Too many MW field scalings; at most "
            f"{most} are allowed")


class InputFileError(Exception):
    """A file the programs refuse.

    message: the line the programs print on standard error.
    path, line: the file and its line (from 1) where that was found; line is
    None for a fault of the whole file (a count, an empty file).
    """

    def __init__(self, message, path, line=None):
        super().__init__(message)
        self.message = message
        self.path = path
        self.line = line

    def __str__(self):
        where = str(self.path)
        if self.line is not None:
            where += f" line {self.line}"
        return f"{where}: {self.message}"


# ----------------------------------------------------------------- lines

def lines(path):
    """(line number, text) of every line of `path`, without its line feed.

    Bytes are taken one to one as characters (Latin-1): a byte outside
    ASCII is neither a digit nor a blank nor a letter, as for the programs.
    A line over MAX_LINE_BYTES yields None as its text, and ends the file.
    """
    with open(path, "rb") as f:
        number = 0
        while True:
            data = f.readline(MAX_LINE_BYTES + 1)
            if not data:
                return
            number += 1
            if data.endswith(b"\n"):
                data = data[:-1]
            elif len(data) > MAX_LINE_BYTES:
                yield number, None
                return
            yield number, data.decode("latin-1")


# --------------------------------------------------------------- numbers

_DIGITS = frozenset("0123456789")
_HEX_DIGITS = frozenset("0123456789abcdefABCDEF")
_LETTERS = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")


def _skip(line, i, chars):
    while i < len(line) and line[i] in chars:
        i += 1
    return i


def _hex_float_at(line, i):
    """A hexadecimal float at i ("0x1p3", "0X1.8P-2"): a number in another
    notation, not a decimal zero with text after it."""
    if line[i:i + 2] not in ("0x", "0X"):
        return False
    j = _skip(line, i + 2, _HEX_DIGITS)
    digits = j - (i + 2)
    if j < len(line) and line[j] == ".":
        k = _skip(line, j + 1, _HEX_DIGITS)
        digits += k - (j + 1)
        j = k
    if digits == 0 or j >= len(line) or line[j] not in "pP":
        return False
    j += 1
    if j < len(line) and line[j] in "+-":
        j += 1
    return j < len(line) and line[j] in _DIGITS


# Blanks, a sign, then a decimal significand with an optional exponent; the
# longest such text at a position is the number the programs read there.
_NUMBER = re.compile(
    r"[ \t]*([+-]?)([0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")


def scan_number(line, pos=0):
    """Reads the longest decimal number at `pos`, after blanks.

    Returns (value, end), end being the index after the number, or None when
    no number starts there. Whatever follows the number is left to the
    caller: "1.2abc" reads 1.2, "1e" reads 1, "0x10" reads 0.
    """
    match = _NUMBER.match(line, pos)
    if match is None or _hex_float_at(line, match.start(2)):
        return None
    # Correctly rounded; 0 below the range of a double.
    value = float(line[match.start(2):match.end()])
    if math.isinf(value):
        return None  # beyond the range of a double
    return (-value if match.group(1) == "-" else value), match.end()


def parse_number(text):
    """The number that `text` is, whole, by the programs' rules, or None."""
    scanned = scan_number(text)
    if scanned is None or scanned[1] != len(text):
        return None
    return scanned[0]


def _read_pair(line):
    """The two numbers of a pulse or b1_inhom line.

    Returns (status, numbers): status 0 when the line is two numbers and
    nothing else, 1 when it does not begin with two numbers, 2 when
    characters follow them; numbers holds (value, text as written) of each
    when status is not 1. The first number must end its token: "1.2.3 4"
    and "1abc 2" do not begin with two numbers, while "1-2" is 1 and -2.
    """
    numbers = []
    pos = 0
    for _ in range(2):
        start = _skip(line, pos, " \t")
        scanned = scan_number(line, start)
        if scanned is None:
            return 1, None
        value, pos = scanned
        numbers.append((value, line[start:pos]))
        if len(numbers) == 1 and pos < len(line) and (
                line[pos] in _LETTERS or line[pos] in "0123456789."):
            return 1, None
    return (0 if pos == len(line) else 2), numbers


# ---------------------------------------------------------------- par.dat

def read_par_values(path):
    """The value of every value line of par.dat, in file order, with the
    line it stands on. Empty lines and lines with '#' in column 1 are
    skipped; a '#' after blanks is a value line that holds no number."""
    values = []
    for number, line in lines(path):
        if line == "" or (line is not None and line[0] == "#"):
            continue
        scanned = None if line is None else scan_number(line)
        if scanned is None:
            raise InputFileError(PAR_NUMBER, path, number)
        value, end = scanned
        if end != len(line):
            raise InputFileError(PAR_TRAILING, path, number)
        values.append((number, value))
    return values


def _round_half_away(x):
    """std::round for x >= 0: halves go up, exactly (x - floor(x) is exact)."""
    whole = math.floor(x)
    return whole + 1 if x - whole >= 0.5 else whole


class ParFile:
    """A par.dat the programs accept.

    values: the fifteen values as written, by name (a Par); values after
    the fifteenth are not kept. pts: the number of offsets the programs use;
    rho0: the initial state normalized to length 1; rep_number: the whole
    number of passes. notices: what the programs print about the file on
    standard output.
    """

    def __init__(self, values, pts, rho0, rep_number, notices):
        self.values = values
        self.pts = pts
        self.rho0 = rho0
        self.rep_number = rep_number
        self.notices = notices


def check_par(values, path=PAR, lines=None):
    """Checks the fifteen values in file order as the programs do; returns a
    ParFile or raises InputFileError with the first fault. `lines` holds the
    line of each value, for the location of the message."""
    def fail(message, field):
        line = None if lines is None else lines[PAR_FIELDS.index(field)]
        raise InputFileError(message, path, line)

    if len(values) < len(PAR_FIELDS):
        raise InputFileError(par_count_message(len(values)), path)
    v = Par(*values[:len(PAR_FIELDS)])
    notices = []
    if v.e_offS < 0:
        fail(OFFSET_SPAN, "e_offS")
    if v.offsets < 0:
        fail(OFFSET_COUNT, "offsets")
    # pts = 2k + 1, k = offsets / 2 rounded half away from zero: an odd
    # count, so that the grid is symmetric about zero_off.
    k = _round_half_away(v.offsets / 2.0)
    if k > (INT_MAX - 1) // 2:
        fail(OFFSET_COUNT_TOO_LARGE, "offsets")
    pts = 2 * int(k) + 1
    if pts == 1:
        notices.append(SINGLE_OFFSET)
    if v.min_rfx > v.max_rfx or v.min_rfy > v.max_rfy:
        fail(LIMITS, "min_rfx" if v.min_rfx > v.max_rfx else "min_rfy")
    r = math.sqrt(v.rho0_x * v.rho0_x + v.rho0_y * v.rho0_y
                  + v.rho0_z * v.rho0_z)
    if abs(r - 1.0) > 0.001:
        fail(RHO0, "rho0_z")
    rho0 = (v.rho0_x / r, v.rho0_y / r, v.rho0_z / r)
    reps = math.trunc(v.rep_number)
    if reps <= 0:
        fail(REPETITIONS, "rep_number")
    if reps > INT_MAX:
        fail(REPETITIONS_TOO_LARGE, "rep_number")
    if v.time_step <= 0:
        fail(TIME_STEP, "time_step")
    return ParFile(v, pts, rho0, int(reps), notices)


def read_par(path=PAR):
    """Reads and checks par.dat; returns a ParFile or raises InputFileError
    (OSError when the file cannot be read)."""
    found = read_par_values(path)
    return check_par([value for _, value in found], path,
                     [line for line, _ in found])


def par_text(values, comments=True):
    """The text of a par.dat holding `values` (a Par; a field may be a
    number or the text of its line, and None leaves its line out). With
    `comments`, each value line follows a comment line naming its field."""
    out = []
    for name, value in zip(PAR_FIELDS, values):
        if value is None:
            continue
        if comments:
            out.append(f"# {name}\n")
        out.append(f"{value}\n")
    return "".join(out)


# -------------------------------------------------------------- pulse.dat

def pulse_rows(path=PULSE, skip_comments=False, most=MAX_PULSE_ELEMENTS):
    """The elements of pulse.dat as they are read: (line, nu_x, nu_y) in MHz.

    Raises InputFileError at the first line the programs refuse, or at the
    end when there was no element. With `skip_comments`, lines with '#' in
    column 1 are dropped first, as `grep -v '^#'` does when optpulse.dat is
    made a pulse.dat; the programs take no such line.
    """
    count = 0
    for number, line in lines(path):
        if skip_comments and line is not None and line.startswith("#"):
            continue
        status, numbers = (1, None) if line is None else _read_pair(line)
        if status != 0:
            raise InputFileError(PULSE_FORMAT, path, number)
        if count == most:
            raise InputFileError(pulse_too_long_message(most), path, number)
        count += 1
        yield number, numbers[0][0], numbers[1][0]
    if count == 0:
        raise InputFileError(PULSE_EMPTY, path)


def read_pulse(path=PULSE, limits=None, skip_comments=False,
               most=MAX_PULSE_ELEMENTS):
    """Reads pulse.dat: one 'nu_x nu_y' line per element (MHz).

    Returns the lists nu_x, nu_y, or raises InputFileError. `limits`, a Par
    or ParFile values, bounds the amplitudes as the programs do once the
    whole file is read; None leaves them unchecked. `skip_comments` as for
    pulse_rows.
    """
    nu_x, nu_y, where = [], [], []
    for number, x, y in pulse_rows(path, skip_comments, most):
        nu_x.append(x)
        nu_y.append(y)
        where.append(number)
    if limits is not None:
        for x, y, number in zip(nu_x, nu_y, where):
            if (x > limits.max_rfx or x < limits.min_rfx
                    or y > limits.max_rfy or y < limits.min_rfy):
                raise InputFileError(PULSE_LIMITS, path, number)
    return nu_x, nu_y


def pulse_text(nu_x, nu_y):
    """The text of a pulse.dat with these amplitudes, each exactly."""
    return "".join(f"{x!r} {y!r}\n" for x, y in zip(nu_x, nu_y))


# ----------------------------------------------------------- b1_inhom.dat

# One line of b1_inhom.dat: the scaling and its weight as read, the weight
# normalized so that all sum to 1, the two numbers as written (texts) and
# the line they stand on.
Scaling = collections.namedtuple(
    "Scaling", ("value", "weight", "normalized", "texts", "line"))


def _weight_sum(weights):
    """The sum in file order and the scale it was taken at. Should the sum
    overflow, it is taken again relative to the largest weight, so that huge
    but finite weights keep their true proportions."""
    total = 0.0
    for w in weights:
        total += w
    if math.isfinite(total):
        return total, 1.0
    scale = max([1.0, *weights])
    total = 0.0
    for w in weights:
        total += w / scale
    return total, scale


def read_b1(path=B1, most=MAX_B1_LINES):
    """Reads b1_inhom.dat: one 'scaling weight' line per MW field scaling.

    Returns a list of Scaling, or raises InputFileError.
    """
    read = []
    for number, line in lines(path):
        status, numbers = (1, None) if line is None else _read_pair(line)
        if status == 1:
            raise InputFileError(B1_FORMAT, path, number)
        if status == 2:
            raise InputFileError(B1_TRAILING, path, number)
        (value, value_text), (weight, weight_text) = numbers
        if value < 0 or weight < 0:
            raise InputFileError(B1_NEGATIVE, path, number)
        if len(read) == most:
            raise InputFileError(b1_too_many_message(most), path, number)
        read.append((value, weight, (value_text, weight_text), number))
    if not read:
        raise InputFileError(B1_EMPTY, path)
    total, scale = _weight_sum([w for _, w, _, _ in read])
    if total == 0.0:
        raise InputFileError(B1_ZERO_SUM, path)
    return [Scaling(value, weight, weight / scale / total, texts, number)
            for value, weight, texts, number in read]
