#!/usr/bin/python3
"""Runs plot_profile, plot_pulse and plot_check as processes on small files.

The tools are started as executables, so their '#!/usr/bin/python3' line is
exercised too: the python3 found first on PATH may lack matplotlib.
"""

import importlib.machinery
import importlib.util
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOLS = Path(__file__).resolve().parent.parent / "tools"
sys.dont_write_bytecode = True
sys.path.insert(0, str(TOOLS))
import input_files as inputs  # noqa: E402

PNG_SIZE = (800, 500)

PROFILE = ("#Electron offset frequency (MHz), FOM\n"
           "-1 0.1234567890123456\n"
           "0 nan\n"
           "2.5e-05 -0.03\n")
# Tab and double blank as separators, no line feed after the last row.
PULSE = "5 0\n10\t0\n-5  5\n0 10"
CHECK = ("#Electron offset frequency (MHz), FOM, P_final, P_max, n_max; ...\n"
         "-1 0.12 0.11 0.2 7\n"
         "0 nan nan nan 0\n"
         "1 -0.03 0.01 -0.05 20\n")
BUILDUP = ("#Passes n, exact P(n), model ...\n"
           "1 0.01 0.011\n2 0.04 0.041\n3 0.09 0.088\n")
OPTPULSE = "5 0\n10 0\n#average FOM: 0.1234567890123456\n"
PAR_VALUES = inputs.Par(A=1.2, B=2.0, nuI=14.8, zero_off=0, e_offS=10,
                        offsets=3, max_rfx=25, max_rfy=25, min_rfx=-25,
                        min_rfy=-25, rho0_x=0, rho0_y=0, rho0_z=1,
                        rep_number=20, time_step=0.002)


def par_file(**fields):
    """par.dat of PAR_VALUES with `fields` changed (None leaves a value
    out). A comment line before each value and an empty line among them:
    counting them as values would move the time step onto another line."""
    text = inputs.par_text(PAR_VALUES._replace(**fields))
    return text.replace("# offsets\n", "\n# offsets\n")


PAR = par_file()


def par_line(text, field):
    """The line (from 1) of a field's value in a par.dat from par_text."""
    return text.splitlines().index(f"# {field}") + 2


def where(name, line):
    return name if line is None else f"{name} line {line}"


def one_file(tool, message, faults):
    """Cases of `tool` given the one file in.dat: each fault is a content of
    in.dat and the line where it gives `message` (None: the whole file)."""
    return [(tool, {"in.dat": content}, ["in.dat"],
             f"{where('in.dat', line)}: {message}")
            for content, line in faults]


def par_cases(message, faults):
    """Cases of plot_pulse given a good pulse and --par par.dat: each fault
    is a par.dat (None: none) and the line where it gives `message`."""
    return [("plot_pulse", {"pulse.dat": PULSE} if par is None
             else {"pulse.dat": PULSE, "par.dat": par},
             ["pulse.dat", "--par", "par.dat"],
             f"{where('par.dat', line)}: {message}")
            for par, line in faults]


def load_tool(name):
    """Imports a tool (a script without .py suffix) as a module."""
    loader = importlib.machinery.SourceFileLoader(name, str(TOOLS / name))
    module_spec = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError("not a PNG file")
    return struct.unpack(">II", data[16:24])


def run_tool(tool, args, files):
    """Runs `tool` in a fresh folder holding `files` (name -> str or bytes).

    Returns the finished process and the PNG files found afterwards.
    """
    with tempfile.TemporaryDirectory() as folder:
        for name, content in files.items():
            mode = "wb" if isinstance(content, bytes) else "w"
            with open(Path(folder) / name, mode) as f:
                f.write(content)
        proc = subprocess.run([str(TOOLS / tool), *args], cwd=folder,
                              capture_output=True, text=True, timeout=120)
        pngs = {p.name: p.read_bytes() for p in Path(folder).glob("*.png")}
    return proc, pngs


class PlotToolsTest(unittest.TestCase):

    def test_writes_png_of_fixed_size(self):
        cases = [
            # tool, files, arguments, PNG expected
            ("plot_profile", {"FOM_outfile.dat": PROFILE}, [],
             "FOM_profile.png"),
            ("plot_profile", {"scan.dat": PROFILE},
             ["scan.dat", "-o", "out.png", "--title", "Profile"], "out.png"),
            ("plot_profile", {"one.dat": "#header\n0 0.5"}, ["one.dat"],
             "FOM_profile.png"),
            ("plot_pulse", {"pulse.dat": PULSE}, ["pulse.dat"], "pulse.png"),
            ("plot_pulse", {"pulse.dat": PULSE, "par.dat": PAR},
             ["pulse.dat", "--par", "par.dat", "-o", "timed.png"],
             "timed.png"),
            ("plot_pulse", {"optpulse.dat": OPTPULSE},
             ["optpulse.dat", "-t", "Optimized"], "pulse.png"),
            ("plot_pulse", {"one.dat": "3 -3\n"}, ["one.dat"], "pulse.png"),
            ("plot_check", {"check_outfile.dat": CHECK}, [],
             "check_profile.png"),
            ("plot_check", {"c.dat": CHECK}, ["c.dat", "-o", "c.png"],
             "c.png"),
        ]
        for tool, files, args, png in cases:
            with self.subTest(tool=tool, args=args):
                proc, pngs = run_tool(tool, args, files)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stderr, "")
                self.assertEqual(list(pngs), [png])
                self.assertEqual(png_size(pngs[png]), PNG_SIZE)

    def test_bad_input_gives_one_line_and_no_png(self):
        time_step_line = par_line(PAR, "time_step")
        cases = [
            # tool, files, arguments, expected in the message
            ("plot_profile", {}, [],
             "FOM_outfile.dat: No such file or directory"),
            *one_file("plot_profile", "no data rows", [("#header\n", None)]),
            *one_file("plot_profile", "expected two numbers", [
                ("#header\n1 0.5\n2\n", 3),
                ("#header\n1 0.5 7\n", 2),
                ("#header\n1 0.5\n2 0.5x\n", 3),
                (b"\xff\xfe 1\n", 1),
            ]),
            *one_file("plot_profile", "no finite FOM",
                      [("#header\n1 nan\n2 nan\n", None)]),
            ("plot_profile", {"p.dat": PROFILE}, ["p.dat", "-o", "no/p.png"],
             "no/p.png: No such file or directory"),
            ("plot_pulse", {}, ["pulse.dat"],
             "pulse.dat: No such file or directory"),
            # The pulse file by the programs' rules: what is not a pulse.dat
            # once the '#' lines are dropped is refused with their message.
            *one_file("plot_pulse", inputs.PULSE_EMPTY, [
                ("", None),
                ("#average FOM: 0.1\n", None),
            ]),
            *one_file("plot_pulse", inputs.PULSE_FORMAT, [
                ("5 0\n10\n", 2),
                ("5 0 1\n", 1),
                ("5 0\n5 0\n5 x\n", 3),
                ("5 nan\n", 1),
                ("5 0 \n", 1),
                ("5 0\r\n10 0\r\n", 1),
                ("5 0\n\n10 0\n", 2),
                ("5 0\n #average FOM: 0.1\n", 2),
            ]),
            ("plot_pulse", {"pulse.dat": PULSE}, ["pulse.dat", "-o", "no/p.png"],
             "no/p.png: No such file or directory"),
            ("plot_check", {}, [],
             "check_outfile.dat: No such file or directory"),
            *one_file("plot_check", "no data rows", [("#header\n", None)]),
            *one_file("plot_check", "expected five numbers",
                      [("#h\n0 0.1 0.1 0.1\n", 2)]),
            *one_file("plot_check", "offset is not finite",
                      [("#h\nnan 0.1 0.1 0.1 1\n", 2)]),
            *one_file("plot_check", "no finite value",
                      [("#h\n0 nan nan nan 0\n", None)]),
            # A bad build-up stops both plots: nothing is half done.
            ("plot_check", {"c.dat": CHECK, "b.dat": "1 0.1\n"},
             ["c.dat", "--buildup", "b.dat"],
             "b.dat line 1: expected three numbers"),
            ("plot_check", {"c.dat": CHECK}, ["c.dat", "--buildup", "b.dat"],
             "b.dat: No such file or directory"),
            # par.dat by the programs' rules, with their messages.
            *par_cases("No such file or directory", [(None, None)]),
            *par_cases(inputs.par_count_message(14),
                       [(par_file(time_step=None), None)]),
            *par_cases(inputs.TIME_STEP, [
                (par_file(time_step=0), time_step_line),
                (par_file(time_step=-0.002), time_step_line),
            ]),
            *par_cases(inputs.PAR_TRAILING, [
                (par_file(time_step="2 ns"), time_step_line),
                (par_file(time_step="0.002 "), time_step_line),
                (par_file(A="1.2 2.0"), par_line(PAR, "A")),
                (PAR.replace("\n", "\r\n"), par_line(PAR, "A")),
            ]),
            *par_cases(inputs.PAR_NUMBER, [
                (par_file(time_step="nan"), time_step_line),
                # Only a '#' in column 1 starts a comment, as in pulsetune.
                (PAR.replace("# rho0_x", " # rho0_x"),
                 par_line(PAR, "rho0_x") - 1),
            ]),
            # A par.dat the programs refuse gives no time axis either.
            *par_cases(inputs.LIMITS,
                       [(par_file(min_rfx=26), par_line(PAR, "min_rfx"))]),
        ]

        for tool, files, args, message in cases:
            with self.subTest(tool=tool, files=files, message=message):
                proc, pngs = run_tool(tool, args, files)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stdout, "")
                lines = proc.stderr.splitlines()
                self.assertEqual(len(lines), 1, proc.stderr)
                self.assertTrue(lines[0].startswith(f"{tool}: "), lines[0])
                self.assertIn(message, lines[0])
                self.assertEqual(pngs, {})

    def test_help(self):
        for tool in ("plot_profile", "plot_pulse", "plot_check"):
            with self.subTest(tool=tool):
                proc, pngs = run_tool(tool, ["--help"], {})
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn(f"usage: {tool}", proc.stdout)
                self.assertEqual(pngs, {})

    def test_check_with_buildup_writes_both_pngs(self):
        proc, pngs = run_tool(
            "plot_check",
            ["--buildup", "buildup_outfile.dat", "--buildup-output", "b.png"],
            {"check_outfile.dat": CHECK, "buildup_outfile.dat": BUILDUP})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(sorted(pngs), ["b.png", "check_profile.png"])
        for data in pngs.values():
            self.assertEqual(png_size(data), PNG_SIZE)

    def test_check_draws_each_column_as_its_curve(self):
        plot_check = load_tool("plot_check")
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "check_outfile.dat"
            path.write_text(CHECK)
            profile = plot_check.read_check(path)
        fig = plot_check.profile_figure(*profile, "check")
        (ax,) = fig.axes
        curves = {line.get_label(): list(line.get_ydata())
                  for line in ax.get_lines() if not line.get_label().startswith("_")}
        self.assertEqual(curves["FOM (model)"][0::2], [0.12, -0.03])
        self.assertEqual(curves["exact P, final pass"][0::2], [0.11, 0.01])
        self.assertEqual(curves["exact P, largest |P(n)|"][0::2], [0.2, -0.05])

    def test_time_axis_follows_time_step(self):
        plot_pulse = load_tool("plot_pulse")
        with tempfile.TemporaryDirectory() as folder:
            for name, content in (("pulse.dat", PULSE), ("par.dat", PAR)):
                (Path(folder) / name).write_text(content)
            nu_x, nu_y = plot_pulse.read_pulse(Path(folder) / "pulse.dat")
            time_step = plot_pulse.read_time_step(Path(folder) / "par.dat")
        self.assertEqual(time_step, 0.002)
        cases = [
            # time step, element edges on the time axis, axis label
            (time_step, [0.0, 0.002, 0.004, 0.006, 0.008], "Time (µs)"),
            (None, [0.0, 1.0, 2.0, 3.0, 4.0], "Pulse element"),
        ]
        for step, edges, label in cases:
            with self.subTest(time_step=step):
                fig = plot_pulse.make_figure(nu_x, nu_y, step, "pulse")
                ax_x, ax_y = fig.axes
                for ax, values in ((ax_x, [5, 10, -5, 0]),
                                   (ax_y, [0, 0, 5, 10])):
                    (stairs,) = ax.patches
                    data = stairs.get_data()
                    self.assertEqual(list(data.values), values)
                    for got, want in zip(data.edges, edges, strict=True):
                        self.assertAlmostEqual(got, want, places=12)
                    left, right = ax.get_xlim()
                    self.assertEqual(left, 0.0)
                    self.assertAlmostEqual(right, edges[-1], places=12)
                self.assertEqual(ax_y.get_xlabel(), label)


if __name__ == "__main__":
    unittest.main()
