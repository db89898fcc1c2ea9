"""What the plotting tools share: the figure size and the image formats,
reading rows of numbers from the programs' result files as they stream by,
thinning a curve of any length to what a figure can show, and how a failure
is reported.

Each tool is run as a script from its own folder (or from the folder it is
installed in), where this module sits beside it.
"""

import argparse
import math
import os
import sys

import input_files

# 8 x 5 inches at 100 dpi: every PNG is 800 x 500 pixels.
FIG_SIZE = (8, 5)
FIG_DPI = 100
PIXELS = f"{FIG_SIZE[0] * FIG_DPI}x{FIG_SIZE[1] * FIG_DPI} pixel"

# The formats matplotlib writes by itself, without LaTeX or other programs,
# by the suffix of the output file.
IMAGE_SUFFIXES = ("png", "pdf", "svg", "svgz", "eps", "ps", "jpg", "jpeg",
                  "tif", "tiff", "webp")

# What every tool's --help ends with.
EPILOG = ("The output's suffix sets its format (.png, .pdf, .svg, ...); an "
          "output that is a folder or has another suffix is refused. Files "
          "of millions of rows are drawn in bounded memory. Exit status: 0 "
          "written; 1 a file that cannot be read or written, or an output or "
          "title refused; 2 a bad option. Either is told in one line on "
          "standard error.")

# The largest magnitude drawn. matplotlib's axis arithmetic (margins, tick
# steps of up to ten times the span) overflows for values within about a
# factor 20 of the largest double; this leaves a margin of ten beyond that.
DRAWABLE = 1e306

# A curve keeps at most this many bins, each drawn as its lowest and highest
# point: about twice as many points as an 800 pixel wide axis has columns.
CURVE_BINS = 2048

# How the programs' output streams write a value that is not finite.
NOT_FINITE = {"nan": math.nan, "-nan": math.nan,
              "inf": math.inf, "-inf": -math.inf}

_COUNT = {1: "one", 2: "two", 3: "three", 4: "four", 5: "five", 6: "six",
          7: "seven"}


class InputError(Exception):
    pass


class Parser(argparse.ArgumentParser):
    """The options of a tool, with its --help ending in EPILOG; a bad
    option is one line with status 2."""

    def __init__(self, **kwargs):
        super().__init__(epilog=EPILOG, **kwargs)

    def error(self, message):
        self.exit(2, f"{self.prog}: {message} (--help for usage)\n")


def _value(text):
    """A value column: a number by the programs' rules, or a not-finite
    value as the programs write it. None for anything else."""
    value = input_files.parse_number(text)
    return NOT_FINITE.get(text) if value is None else value


def read_rows(path, columns):
    """Yields (line number, numbers) of every data row of `path`, as the
    file is read.

    A line is what the programs' readers take for a line (it ends at a line
    feed, and one longer than input_files.MAX_LINE_BYTES is refused without
    being read whole). Empty lines and lines with '#' in column 1 are
    skipped; every other line must hold exactly `columns` values separated
    by blanks, each a number or a not-finite value as the programs write it
    ('nan', '-nan', 'inf', '-inf'). A finite value beyond DRAWABLE is
    refused.
    """
    expected = f"expected {_COUNT[columns]} numbers"
    for number, line in input_files.lines(path):
        if line is None:
            raise InputError(f"{path} line {number}: longer than "
                             f"{input_files.MAX_LINE_BYTES} bytes")
        if line == "" or line[0] == "#":
            continue
        fields = line.replace("\t", " ").split(" ")
        values = [_value(f) for f in fields if f]
        if len(values) != columns or None in values:
            raise InputError(f"{path} line {number}: {expected}")
        for v in values:
            if abs(v) > DRAWABLE and not math.isinf(v):
                raise InputError(f"{path} line {number}: {v!r} is too large "
                                 f"to draw (beyond {DRAWABLE:g})")
        yield number, values


def check_finite(path, number, value, what):
    if not math.isfinite(value):
        raise InputError(f"{path} line {number}: {what}")


class Curve:
    """A curve of any length, drawn in bounded memory.

    Consecutive points are gathered in bins of `width` points, width a power
    of two; each bin keeps its lowest and its highest finite point and
    whether it held a value that is not finite (a gap in the curve). When
    `most` bins are full, neighbours are merged and the width doubles. So a
    curve of up to `most` points keeps every point, and a longer one keeps
    the extremes of each bin: a peak or a dip one point wide still shows.
    """

    def __init__(self, most=CURVE_BINS):
        self.most = most - most % 2
        self.width = 1
        self.count = 0
        self._bins = []  # full bins
        self._open = None
        self._in_open = 0

    # A bin: [first index, first x, lowest (index, x, y), highest
    # (index, x, y), gap]; no finite point leaves lowest and highest None.
    def add(self, x, y):
        b = self._open
        if b is None:
            b = self._open = [self.count, x, None, None, False]
        if math.isfinite(y):
            if b[2] is None or y < b[2][2]:
                b[2] = (self.count, x, y)
            if b[3] is None or y > b[3][2]:
                b[3] = (self.count, x, y)
        else:
            b[4] = True
        self.count += 1
        self._in_open += 1
        if self._in_open == self.width:
            self._bins.append(b)
            self._open, self._in_open = None, 0
            if len(self._bins) == self.most:
                self._merge()

    def _merge(self):
        merged = []
        for a, b in zip(self._bins[0::2], self._bins[1::2]):
            low = a[2] if b[2] is None or (a[2] is not None
                                           and a[2][2] <= b[2][2]) else b[2]
            high = a[3] if b[3] is None or (a[3] is not None
                                            and a[3][2] >= b[3][2]) else b[3]
            merged.append([a[0], a[1], low, high, a[4] or b[4]])
        self._bins = merged
        self.width *= 2

    def bins(self):
        return self._bins + ([self._open] if self._open else [])

    @property
    def exact(self):
        """Every point is kept."""
        return self.width == 1

    def has_finite(self):
        return any(b[2] is not None for b in self.bins())

    def points(self):
        """The xs and ys to draw, in order; a NaN y breaks the line."""
        xs, ys = [], []
        for _, first_x, low, high, gap in self.bins():
            if low is None:
                xs.append(first_x)
                ys.append(math.nan)
                continue
            for _, x, y in sorted({low, high}):
                xs.append(x)
                ys.append(y)
            if gap:
                xs.append(xs[-1])
                ys.append(math.nan)
        return xs, ys

    def steps(self):
        """Each bin as a step: (first indices plus the end, lowest values,
        highest values); NaN for a bin without a finite value."""
        bins = self.bins()
        edges = [b[0] for b in bins] + [self.count]
        return (edges, [math.nan if b[2] is None else b[2][2] for b in bins],
                [math.nan if b[3] is None else b[3][2] for b in bins])


def check_output(path):
    """Refuses an output that is a folder or has no known image suffix,
    before anything is read or drawn."""
    if path.endswith(os.sep) or os.path.isdir(path):
        raise InputError(f"{path}: is a folder, not an image file")
    suffix = os.path.splitext(path)[1][1:].lower()
    if suffix not in IMAGE_SUFFIXES:
        raise InputError(f"{path}: not an image file name (the suffix sets "
                         f"the format: .{', .'.join(IMAGE_SUFFIXES)})")


def check_title(title):
    """Refuses a title that matplotlib cannot typeset: text between '$'
    signs is mathtext, and a fault in it would only show when the figure is
    saved."""
    from matplotlib import cbook, mathtext
    if not cbook.is_math_text(title):
        return
    try:
        mathtext.MathTextParser("path").parse(title)
    except ValueError as e:
        reason = str(e).strip().splitlines()[-1] if str(e).strip() else ""
        raise InputError(f"title '{title}' is not valid mathtext: "
                         f"{reason}")


def file_title(path):
    """A file name as a title, its '$' signs shown as they are."""
    return str(path).replace("$", r"\$")


def new_figure():
    """An empty figure of the fixed size, drawn without a display."""
    # Imported here so that bad input is reported without the start-up cost.
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.figure import Figure
    return Figure(figsize=FIG_SIZE, dpi=FIG_DPI)


def save(fig, path):
    fig.tight_layout()  # rearranges inside the figure; the size stays fixed
    fig.savefig(path, dpi=FIG_DPI,
                format=os.path.splitext(path)[1][1:].lower())


def run(prog, work):
    """Runs work(); a bad input or file is one line on stderr and status 1."""
    try:
        work()
    except (InputError, input_files.InputFileError) as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        where = f"{e.filename}: {e.strerror}" if e.filename else str(e)
        print(f"{prog}: {where}", file=sys.stderr)
        return 1
    except MemoryError:
        print(f"{prog}: out of memory", file=sys.stderr)
        return 1
    return 0
