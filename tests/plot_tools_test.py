#!/usr/bin/python3
"""Runs plot_profile, plot_pulse and plot_check as processes on small files.

The tools are started as executables, so their '#!/usr/bin/python3' line is
exercised too: the python3 found first on PATH may lack matplotlib.
"""

import importlib.machinery
import importlib.util
import math
import resource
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
import plot_common  # noqa: E402

PNG_SIZE = (800, 500)
# The address space of a tool run: some ten times what drawing a small file
# takes, far less than reading a file whole that has no end.
MEMORY_LIMIT = 1 << 30
CAP = inputs.MAX_LINE_BYTES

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
# A check with relaxation and its steady state, and its loops file.
RELAXING_CHECK = ("#Electron offset frequency (MHz), FOM, P_final, P_max, "
                  "n_max, P_steady, t_buildup (us); exact P(n) at every pass "
                  "n = 1 ... 20; Relaxation (us): T1e 50, T2e 0.5, T1n 2000, "
                  "T2n none, delay 20; a loop of 20.6 us\n"
                  "-1 0.12 0.11 0.2 7 0.05 20.6\n"
                  "1 -0.03 0.01 -0.05 20 -0.02 41.2\n")
LOOPS = ("#Loop k, time since the thermal start (us), P: the weighted mean "
         "nuclear polarization over every member at the start of contact "
         "k + 1; steady state P_steady 0.3047; Relaxation (us): T1e 50\n"
         "1 20.6 0.43\n2 41.2 0.31\n3 61.8 0.32\n")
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


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def run_tool(tool, args, files):
    """Runs `tool` in a fresh folder holding `files` (name -> str or bytes
    or a folder for None), within MEMORY_LIMIT.

    Returns the finished process and the files it made, by path relative to
    the folder.
    """
    with tempfile.TemporaryDirectory() as folder:
        for name, content in files.items():
            if content is None:
                (Path(folder) / name).mkdir()
                continue
            mode = "wb" if isinstance(content, bytes) else "w"
            with open(Path(folder) / name, mode) as f:
                f.write(content)
        proc = subprocess.run([str(TOOLS / tool), *args], cwd=folder,
                              capture_output=True, text=True, timeout=120,
                              preexec_fn=limit_memory)
        made = {str(p.relative_to(folder)): p.read_bytes()
                for p in Path(folder).rglob("*")
                if p.is_file() and p.name not in files}
    return proc, made


class CurveTest(unittest.TestCase):
    """A curve of any length in a bounded number of bins, each drawn as its
    extremes."""

    def test_bins_hold_the_extremes_of_their_points(self):
        n = 1000
        cases = [
            # points, bins at most, narrow features {index: y}
            (5, 8, {}),
            (7, 8, {2: math.nan}),
            (8, 8, {3: 7.0}),
            (n, 8, {0: -5.0, 537: 9.0, 538: -9.0, n - 1: 5.0}),
            (n, 64, {100: math.nan, 101: math.nan, 700: 3.0}),
            (n, 2, {999: -2.0}),
        ]
        for count, most, features in cases:
            with self.subTest(count=count, most=most, features=features):
                ys = [features.get(i, math.sin(i / 50)) for i in range(count)]
                curve = plot_common.Curve(most)
                for i, y in enumerate(ys):
                    curve.add(10.0 + i, y)
                # Bins as narrow as fit: half as wide, there would be more
                # than `most`.
                width = curve.width
                self.assertLess(count // width, most)
                if width > 1:
                    self.assertGreaterEqual(count // (width // 2), most)
                self.assertEqual(curve.exact, count < most)
                first, low, high = curve.steps()
                self.assertEqual(first, [*range(0, count, width), count])
                for start, lo, hi in zip(first, low, high):
                    finite = [y for y in ys[start:start + width] if y == y]
                    if finite:
                        self.assertEqual((lo, hi), (min(finite), max(finite)))
                    else:  # a gap of a whole bin
                        self.assertTrue(math.isnan(lo) and math.isnan(hi))
                xs_drawn, ys_drawn = curve.points()
                self.assertLessEqual(len(xs_drawn), 3 * most)
                for i, y in features.items():
                    if math.isnan(y):
                        self.assertTrue(any(map(math.isnan, ys_drawn)))
                    else:
                        self.assertIn((10.0 + i, y),
                                      list(zip(xs_drawn, ys_drawn)))
                if curve.exact:
                    self.assertEqual(xs_drawn,
                                     [10.0 + i for i in range(count)])
                    self.assertEqual([y for y in ys_drawn if y == y],
                                     [y for y in ys if y == y])

    def test_a_long_profile_is_drawn_with_its_narrow_dip(self):
        plot_profile = load_tool("plot_profile")
        rows = 300000
        dip, gap = 123457, 200001
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "FOM_outfile.dat"
            with open(path, "w") as f:
                f.write("#Electron offset frequency (MHz), FOM\n")
                for i in range(rows):
                    fom = -0.875 if i == dip else \
                        "nan" if i == gap else 0.5 + 1e-6 * (i % 7)
                    f.write(f"{i * 1e-4 - 15:.16g} {fom}\n")
            curve = plot_profile.read_profile(path)
        (ax,) = plot_profile.make_figure(curve, "long").axes
        line = ax.get_lines()[-1]  # after the zero line
        xs, ys = list(line.get_xdata()), list(line.get_ydata())
        self.assertLessEqual(len(xs), 2 * plot_common.CURVE_BINS + 1)
        self.assertEqual(min(y for y in ys if y == y), -0.875)
        self.assertAlmostEqual(xs[ys.index(-0.875)], dip * 1e-4 - 15)
        self.assertEqual(sum(1 for y in ys if y != y), 1)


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
            # A result file's lines by the programs' rules: a line ends at a
            # line feed and is refused beyond the longest line without being
            # read whole; a number is a decimal number as they read it, a
            # value that is not finite is written as they write it.
            *[(tool, {}, args, f"/dev/zero line 1: longer than {CAP} bytes")
              for tool, args in (("plot_profile", ["/dev/zero"]),
                                 ("plot_check", ["/dev/zero"]))],
            ("plot_check", {"c.dat": CHECK}, ["c.dat", "--buildup",
                                              "/dev/zero"],
             f"/dev/zero line 1: longer than {CAP} bytes"),
            ("plot_pulse", {}, ["/dev/zero"],
             f"/dev/zero line 1: {inputs.PULSE_FORMAT}"),
            *one_file("plot_profile", f"longer than {CAP} bytes",
                      [("#header\n1 0.5\n" + "1" * CAP + "1 0.5\n", 3)]),
            *one_file("plot_profile", "expected two numbers", [
                ("#header\n0x1p3 0.5\n", 2),
                ("#header\n1_0 0.5\n", 2),
                ("#header\n1 0.5\r\n", 2),
                ("#header\n1 1e999\n", 2),
                ("#header\n1 NaN\n", 2),
                ("#header\ninfinity 0.5\n", 2),
                (b"#header\n1\xc2\xa00.5\n", 2),
                ("#header\n1 0.5\n #x\n", 3),
            ]),
            # Values matplotlib's axes cannot hold.
            *one_file("plot_profile", "1e+308 is too large to draw", [
                ("#header\n0 0.5\n1 1e308\n2 -1e308\n", 3),
                ("#header\n1e308 0.5\n", 2),
            ]),
            *one_file("plot_check", "-1.5e+307 is too large to draw",
                      [("#h\n0 0.1 0.1 -1.5e307 1\n", 2)]),
            *one_file("plot_pulse", "an amplitude is too large to draw",
                      [("5 0\n-1e308 0\n", 2)]),
            ("plot_pulse", {"pulse.dat": PULSE,
                            "par.dat": par_file(time_step=5e305)},
             ["pulse.dat", "--par", "par.dat"],
             "4 elements of 5e+305 us are too long a time axis to draw"),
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
            shown = {name: content[:80] for name, content in files.items()}
            with self.subTest(tool=tool, files=shown, message=message):
                proc, pngs = run_tool(tool, args, files)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stdout, "")
                lines = proc.stderr.splitlines()
                self.assertEqual(len(lines), 1, proc.stderr)
                self.assertTrue(lines[0].startswith(f"{tool}: "), lines[0])
                self.assertIn(message, lines[0])
                self.assertEqual(pngs, {})

    def test_refused_outputs_and_titles(self):
        # Each tool with its input, then what is refused after it.
        tools = [("plot_profile", {"p.dat": PROFILE}, ["p.dat"]),
                 ("plot_pulse", {"pulse.dat": PULSE}, ["pulse.dat"]),
                 ("plot_check", {"c.dat": CHECK, "b.dat": BUILDUP},
                  ["c.dat", "--buildup", "b.dat"])]
        refused = [
            # arguments, message
            (["-o", "out"], "out: is a folder, not an image file"),
            (["-o", "out/"], "out/: is a folder, not an image file"),
            (["-o", "x.txt"], "x.txt: not an image file name (the suffix "
                              "sets the format: .png, .pdf"),
            (["-o", "x"], "x: not an image file name"),
            (["-o", "x.pgf"], "x.pgf: not an image file name"),
            (["-t", "$\\foo$"], "title '$\\foo$' is not valid mathtext: "
                                "Unknown symbol: \\foo"),
        ]
        cases = [(tool, files, base + args, message)
                 for tool, files, base in tools
                 for args, message in refused]
        cases.append(("plot_check", tools[2][1],
                      tools[2][2] + ["--buildup-output", "b.txt"],
                      "b.txt: not an image file name"))
        for tool, files, args, message in cases:
            with self.subTest(tool=tool, args=args):
                proc, made = run_tool(tool, args, dict(files, out=None))
                self.assertEqual(proc.returncode, 1, proc.stderr)
                self.assertTrue(
                    proc.stderr.startswith(f"{tool}: {message}"), proc.stderr)
                self.assertEqual(len(proc.stderr.splitlines()), 1)
                self.assertEqual(made, {})

    def test_format_follows_suffix_and_titles_are_typeset(self):
        cases = [
            # files, arguments, file made, its first bytes
            ({"p.dat": PROFILE}, ["p.dat", "-o", "p.pdf"], "p.pdf", b"%PDF"),
            ({"p.dat": PROFILE}, ["p.dat", "-o", "p.svg"], "p.svg", b"<?xml"),
            ({"p.dat": PROFILE}, ["p.dat", "-o", "p.jpg"], "p.jpg",
             b"\xff\xd8"),
            ({"p.dat": PROFILE}, ["p.dat", "-o", "P.PNG"], "P.PNG",
             b"\x89PNG"),
            ({"p.dat": PROFILE}, ["p.dat", "-t", "$\\alpha$ sweep, cost $5"],
             "FOM_profile.png", b"\x89PNG"),
            # A file name is a title as it is, '$' signs and all.
            ({"$\\foo$.dat": PROFILE}, ["$\\foo$.dat"], "FOM_profile.png",
             b"\x89PNG"),
        ]
        for files, args, name, start in cases:
            with self.subTest(args=args):
                proc, made = run_tool("plot_profile", args, files)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(list(made), [name])
                self.assertTrue(made[name].startswith(start))

    def test_help_and_bad_options(self):
        for tool in ("plot_profile", "plot_pulse", "plot_check"):
            with self.subTest(tool=tool):
                proc, pngs = run_tool(tool, ["--help"], {})
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn(f"usage: {tool}", proc.stdout)
                self.assertIn("Exit status: 0 written; 1 ", proc.stdout)
                self.assertEqual(pngs, {})
                proc, pngs = run_tool(tool, ["in.dat", "--colour=red"], {})
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(proc.stderr, f"{tool}: unrecognized "
                                 "arguments: --colour=red (--help for "
                                 "usage)\n")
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

    def test_relaxing_check_draws_p_steady_and_the_loops(self):
        plot_check = load_tool("plot_check")
        with tempfile.TemporaryDirectory() as folder:
            check = Path(folder) / "check_outfile.dat"
            check.write_text(RELAXING_CHECK)
            loops = Path(folder) / "loops_outfile.dat"
            loops.write_text(LOOPS)
            profile = plot_check.read_check(check)
            curve, steady = plot_check.read_loops(loops)
            # A loops file without a finite steady value draws no level.
            loops.write_text(LOOPS.replace("P_steady 0.3047", "P_steady nan"))
            self.assertIsNone(plot_check.read_loops(loops)[1])
        (ax,) = plot_check.profile_figure(*profile, "check").axes
        curves = {line.get_label(): list(line.get_ydata())
                  for line in ax.get_lines()
                  if not line.get_label().startswith("_")}
        self.assertEqual(curves["exact P, final pass"], [0.11, 0.01])
        self.assertEqual(curves["P_steady, repeated contacts"],
                         [0.05, -0.02])
        self.assertEqual(steady, 0.3047)
        (ax,) = plot_check.loops_figure(curve, steady, "loops").axes
        lines = {line.get_label(): line for line in ax.get_lines()}
        drawn = lines["mean P at the start of each contact"]
        self.assertEqual(list(drawn.get_xdata()), [20.6, 41.2, 61.8])
        self.assertEqual(list(drawn.get_ydata()), [0.43, 0.31, 0.32])
        self.assertEqual(list(lines["steady state P_steady"].get_ydata()),
                         [0.3047, 0.3047])
        proc, pngs = run_tool(
            "plot_check", ["--loops", "loops_outfile.dat"],
            {"check_outfile.dat": RELAXING_CHECK, "loops_outfile.dat": LOOPS})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(sorted(pngs), ["check_profile.png", "loops.png"])
        # A relaxing check of five columns is a bad file, one line.
        proc, pngs = run_tool(
            "plot_check", [],
            {"check_outfile.dat": RELAXING_CHECK.replace(" 0.05 20.6", "")})
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("expected seven numbers", proc.stderr)
        self.assertEqual(pngs, {})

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

    def test_check_profile_says_what_its_values_average_over(self):
        plot_check = load_tool("plot_check")
        head = "#Electron offset frequency (MHz), FOM, P_final, P_max, n_max"
        cases = [
            ("; exact P(n) at every pass n = 1 ... 20", ""),
            ("; ...; weighted means over the MW field scalings of "
             "b1_inhom.dat", "mean over the MW field scalings"),
            ("; ...; weighted means over the couplings of the couplings file",
             "mean over the couplings"),
            ("; ...; weighted means over the MW field scalings of "
             "b1_inhom.dat and the couplings of the couplings file",
             "mean over the MW field scalings and the couplings"),
        ]
        for note, said in cases:
            with self.subTest(said=said), \
                    tempfile.TemporaryDirectory() as folder:
                path = Path(folder) / "check_outfile.dat"
                path.write_text(head + note + "\n0 0.5 0.4 0.6 3\n")
                self.assertEqual(plot_check.averaged_over(path), said)
                fig = plot_check.profile_figure(
                    *plot_check.read_check(path), "t", said)
                label = fig.axes[0].get_ylabel()
                self.assertEqual(label, "Nuclear polarization" +
                                 (f" ({said})" if said else ""))

    def test_field_behind_a_resonator_is_its_periodic_steady_state(self):
        plot_pulse = load_tool("plot_pulse")
        dt, bandwidth = 0.002, 60.0
        a = math.exp(-dt * math.pi * bandwidth)
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "pulse.dat"
            path.write_text("10 0\n-10 4\n")
            field_x, field_y = plot_pulse.resonator_field(path, dt, bandwidth)
        samples = plot_pulse.FIELD_SAMPLES + 1
        xs, ys = field_x.points()
        self.assertEqual(len(xs), 2 * samples)
        # Two elements: b_0 = (1 - a)(a c_0 + c_1) / (1 - a^2) = -10 (1 - a)
        # / (1 + a) on x, the field at the end of the block is b_0 again,
        # and in between it relaxes towards each element's amplitude.
        b0 = -10 * (1 - a) / (1 + a)
        self.assertAlmostEqual(ys[0], b0, places=12)
        self.assertAlmostEqual(ys[-1], b0, places=12)
        b1 = a * b0 + (1 - a) * 10
        self.assertAlmostEqual(ys[samples - 1], b1, places=12)
        self.assertAlmostEqual(ys[samples], b1, places=12)
        self.assertAlmostEqual(xs[-1], 2 * dt, places=15)
        tau = 1 / (math.pi * bandwidth)
        t = dt / plot_pulse.FIELD_SAMPLES
        self.assertAlmostEqual(ys[1], 10 + (b0 - 10) * math.exp(-t / tau),
                               places=12)
        _, y_channel = field_y.points()
        self.assertAlmostEqual(y_channel[0], 4 * (1 - a) / (1 - a * a),
                               places=12)
        # Drawn over the programmed pulse; refused without its time step.
        proc, made = run_tool("plot_pulse", ["pulse.dat", "--par", "par.dat",
                                             "--bandwidth", "60"],
                              {"pulse.dat": PULSE, "par.dat": PAR})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("pulse.png", made)
        proc, made = run_tool("plot_pulse", ["pulse.dat", "--bandwidth", "60"],
                              {"pulse.dat": PULSE})
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(len(proc.stderr.splitlines()), 1)
        self.assertEqual(made, {})


    def test_field_behind_a_resonator_at_the_ends_of_its_range(self):
        plot_pulse = load_tool("plot_pulse")
        samples = plot_pulse.FIELD_SAMPLES + 1
        big = plot_common.DRAWABLE
        cases = [
            # pulse, time step, bandwidth, the field of each element at its
            # start and in its middle, (x, y)
            # A resonator far slower than the block (pi BW dt rounds to 0):
            # the field stays at the pulse's mean.
            (PULSE, 1e-320, 1e-300, [[(2.5, 3.75)] * 2] * 4),
            # One so fast that pi BW dt overflows: each element's amplitude
            # is reached at once, from the last one's.
            (PULSE, 1e300, 1e300, [[(0, 10), (5, 0)], [(5, 0), (10, 0)],
                                   [(10, 0), (-5, 5)], [(-5, 5), (0, 10)]]),
        ]
        for pulse, dt, bandwidth, expected in cases:
            with self.subTest(dt=dt, bandwidth=bandwidth), \
                    tempfile.TemporaryDirectory() as folder:
                path = Path(folder) / "pulse.dat"
                path.write_text(pulse)
                field_x, field_y = plot_pulse.resonator_field(path, dt,
                                                              bandwidth)
                _, xs = field_x.points()
                _, ys = field_y.points()
                self.assertEqual(len(xs), len(expected) * samples)
                for k, points in enumerate(expected):
                    for (x, y), at in zip(points, (0, samples // 2)):
                        i = k * samples + at
                        self.assertEqual((xs[i], ys[i]),
                                         (float(x), float(y)), (k, at))
        # Amplitudes whose sum overflows, behind a slow resonator: the field
        # is their mean, not infinite.
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "pulse.dat"
            path.write_text(f"{big:g} {-big:g}\n" * 300)
            field = plot_pulse.resonator_field(path, 0.002, 1e-5)
        for curve, value in zip(field, (big, -big)):
            _, values = curve.points()
            self.assertGreater(len(values), 0)
            for v in values:
                self.assertAlmostEqual(v / value, 1.0, places=12)
        # Through the tool: drawn, while bandwidths without an ordinary time
        # constant 1 / (pi BW) are a bad option, as are those that are no
        # positive number.
        files = {"pulse.dat": PULSE, "par.dat": par_file(time_step=1e-320)}
        base = ["pulse.dat", "--par", "par.dat", "--bandwidth"]
        proc, made = run_tool("plot_pulse", base + ["1e-300"], files)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(list(made), ["pulse.png"])
        for text in ("1e-310", "4.9e-324", "1e301", "1e308", "0", "-60",
                     "nan", "inf", "1e999", "0x10", "60 MHz"):
            with self.subTest(bandwidth=text):
                proc, made = run_tool("plot_pulse", base + [text], files)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(
                    proc.stderr, "plot_pulse: argument --bandwidth: needs a "
                    f"number of MHz from 1e-300 to 1e+300, not '{text}' "
                    "(--help for usage)\n")
                self.assertEqual(made, {})


if __name__ == "__main__":
    unittest.main()
