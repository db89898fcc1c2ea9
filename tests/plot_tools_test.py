#!/usr/bin/python3
"""Runs plot_profile, plot_pulse and plot_check as processes on small files.

The tools are started as executables, so their '#!/usr/bin/python3' line is
exercised too: the python3 found first on PATH may lack matplotlib.
"""

import importlib.machinery
import importlib.util
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

TOOLS = Path(__file__).resolve().parent.parent / "tools"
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
# Comments and an empty line between the values: counting them as values
# would move the time step onto another line.
PAR = """\
# A, B, nuI (MHz)
1.2
2.0
14.8

# zero_off, e_offS (MHz), number of offsets
0
10
3
# amplitude limits (MHz)
25
25
-25
-25
# rho0
0
0
1
# rep_number
20
# time_step (us)
0.002
"""
RHO0_COMMENT_LINE = PAR.splitlines().index("# rho0") + 1
TIME_STEP_LINE = PAR.splitlines().index("0.002") + 1


def par_with(old, new):
    assert old in PAR
    return PAR.replace(old, new)


def load_tool(name):
    """Imports a tool (a script without .py suffix) as a module."""
    loader = importlib.machinery.SourceFileLoader(name, str(TOOLS / name))
    spec = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(spec)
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
        cases = [
            # tool, files, arguments, expected in the message
            ("plot_profile", {}, [],
             "FOM_outfile.dat: No such file or directory"),
            ("plot_profile", {"p.dat": "#header\n"}, ["p.dat"],
             "p.dat: no data rows"),
            ("plot_profile", {"p.dat": "#header\n1 0.5\n2\n"}, ["p.dat"],
             "p.dat line 3: expected two numbers"),
            ("plot_profile", {"p.dat": "#header\n1 0.5 7\n"}, ["p.dat"],
             "p.dat line 2: expected two numbers"),
            ("plot_profile", {"p.dat": "#header\n1 0.5\n2 0.5x\n"}, ["p.dat"],
             "p.dat line 3: expected two numbers"),
            ("plot_profile", {"p.dat": b"\xff\xfe 1\n"}, ["p.dat"],
             "p.dat line 1: expected two numbers"),
            ("plot_profile", {"p.dat": "#header\n1 nan\n2 nan\n"}, ["p.dat"],
             "p.dat: no finite FOM"),
            ("plot_profile", {"p.dat": PROFILE}, ["p.dat", "-o", "no/p.png"],
             "no/p.png: No such file or directory"),
            ("plot_pulse", {}, ["pulse.dat"],
             "pulse.dat: No such file or directory"),
            ("plot_pulse", {"pulse.dat": ""}, ["pulse.dat"],
             "pulse.dat: no pulse elements"),
            ("plot_pulse", {"opt.dat": "#average FOM: 0.1\n"}, ["opt.dat"],
             "opt.dat: no pulse elements"),
            ("plot_pulse", {"pulse.dat": "5 0\n10\n"}, ["pulse.dat"],
             "pulse.dat line 2: expected two numbers"),
            ("plot_pulse", {"pulse.dat": "5 0 1\n"}, ["pulse.dat"],
             "pulse.dat line 1: expected two numbers"),
            ("plot_pulse", {"pulse.dat": "5 0\n5 0\n5 x\n"}, ["pulse.dat"],
             "pulse.dat line 3: expected two numbers"),
            ("plot_pulse", {"pulse.dat": "5 nan\n"}, ["pulse.dat"],
             "pulse.dat line 1: amplitudes must be finite"),
            ("plot_pulse", {"pulse.dat": PULSE}, ["pulse.dat", "-o", "no/p.png"],
             "no/p.png: No such file or directory"),
            ("plot_check", {}, [],
             "check_outfile.dat: No such file or directory"),
            ("plot_check", {"c.dat": "#header\n"}, ["c.dat"],
             "c.dat: no data rows"),
            ("plot_check", {"c.dat": "#h\n0 0.1 0.1 0.1\n"}, ["c.dat"],
             "c.dat line 2: expected five numbers"),
            ("plot_check", {"c.dat": "#h\nnan 0.1 0.1 0.1 1\n"}, ["c.dat"],
             "c.dat line 2: offset is not finite"),
            ("plot_check", {"c.dat": "#h\n0 nan nan nan 0\n"}, ["c.dat"],
             "c.dat: no finite value"),
            # A bad build-up stops both plots: nothing is half done.
            ("plot_check", {"c.dat": CHECK, "b.dat": "1 0.1\n"},
             ["c.dat", "--buildup", "b.dat"],
             "b.dat line 1: expected three numbers"),
            ("plot_check", {"c.dat": CHECK}, ["c.dat", "--buildup", "b.dat"],
             "b.dat: No such file or directory"),
        ]
        par_cases = [
            # par.dat content, expected in the message
            (None, "par.dat: No such file or directory"),
            (par_with("0.002\n", ""), "par.dat: found 14 values"),
            (par_with("0.002\n", "0\n"), "par.dat: time step must be positive"),
            (par_with("0.002\n", "-0.002\n"),
             "par.dat: time step must be positive"),
            (par_with("0.002\n", "nan\n"),
             "par.dat: time step must be positive"),
            (par_with("0.002\n", "2 ns\n"),
             f"par.dat line {TIME_STEP_LINE}: expected one number"),
            (par_with("1.2\n", "1.2 2.0\n"),
             "par.dat line 2: expected one number"),
            # Only a '#' in column 1 starts a comment, as in pulsetune.
            (par_with("# rho0", " # rho0"),
             f"par.dat line {RHO0_COMMENT_LINE}: expected one number"),
        ]
        for par, message in par_cases:
            files = {"pulse.dat": PULSE}
            if par is not None:
                files["par.dat"] = par
            cases.append(("plot_pulse", files,
                          ["pulse.dat", "--par", "par.dat"], message))

        for tool, files, args, message in cases:
            with self.subTest(tool=tool, message=message):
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
