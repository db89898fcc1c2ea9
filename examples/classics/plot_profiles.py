#!/usr/bin/python3
"""Draws the exact P_final of several pulsecheck results against the
electron offset on one figure, to put pulses side by side.

  plot_profiles.py -o profiles.png -c LABEL check_outfile.dat [-c ...]

Each check_outfile.dat is read through the plotting tools' reader (its
'offset FOM P_final P_max n_max' rows); its curve is labelled LABEL.
"""

import argparse
import os
import sys

TOOLS = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..",
                     "tools")
sys.dont_write_bytecode = True
sys.path.insert(0, TOOLS)
from plot_common import new_figure, read_rows, run, save  # noqa: E402


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-o", "--output", default="profiles.png")
    parser.add_argument("-c", "--curve", nargs=2, action="append",
                        required=True, metavar=("LABEL", "FILE"),
                        dest="curves")
    args = parser.parse_args(argv)

    def work():
        fig = new_figure()
        ax = fig.add_subplot()
        ax.axhline(0.0, color="0.6", linewidth=0.8)
        for label, path in args.curves:
            rows = [values for _, values in read_rows(path, 5)]
            ax.plot([r[0] for r in rows], [r[2] for r in rows], marker="o",
                    markersize=3, label=label)
        ax.set_xlabel("Electron offset (MHz)")
        ax.set_ylabel("Exact P_final (mean over scalings and the powder)")
        ax.grid(alpha=0.3)
        ax.legend(fontsize="small")
        save(fig, args.output)
    return run("plot_profiles.py", work)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
