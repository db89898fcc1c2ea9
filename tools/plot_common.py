"""What the plotting tools share: the figure size, reading rows of numbers
from the programs' result files, and how a failure is reported.

Each tool is run as a script from its own folder (or from the folder it is
installed in), where this module sits beside it.
"""

import math
import sys

import input_files

# 8 x 5 inches at 100 dpi: every PNG is 800 x 500 pixels.
FIG_SIZE = (8, 5)
FIG_DPI = 100
PIXELS = f"{FIG_SIZE[0] * FIG_DPI}x{FIG_SIZE[1] * FIG_DPI} pixel"

_COUNT = {1: "one", 2: "two", 3: "three", 4: "four", 5: "five"}


class InputError(Exception):
    pass


def read_rows(path, columns):
    """Returns (line number, numbers) of every data row of `path`.

    Empty lines and lines whose first field starts with '#' are skipped;
    every other line must hold exactly `columns` numbers.
    """
    rows = []
    # A byte that is not text becomes U+FFFD and is reported as a bad number.
    with open(path, errors="replace") as f:
        for number, line in enumerate(f, start=1):
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            try:
                if len(fields) != columns:
                    raise ValueError
                rows.append((number, [float(v) for v in fields]))
            except ValueError:
                raise InputError(f"{path} line {number}: expected "
                                 f"{_COUNT[columns]} numbers")
    return rows


def check_finite(path, number, value, what):
    if not math.isfinite(value):
        raise InputError(f"{path} line {number}: {what}")


def new_figure():
    """An empty figure of the fixed size, drawn without a display."""
    # Imported here so that bad input is reported without the start-up cost.
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.figure import Figure
    return Figure(figsize=FIG_SIZE, dpi=FIG_DPI)


def save(fig, path):
    fig.tight_layout()  # rearranges inside the figure; the size stays fixed
    fig.savefig(path, dpi=FIG_DPI)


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
    return 0
