#!/usr/bin/python3
"""tools/powder-couplings against closed forms: the Gauss-Legendre rule
against hand-derived nodes, exact rational arithmetic and the moments it
must integrate; the powder averages of A and B^2; T from the distance for
each nucleus; the file it writes and the command lines it refuses.
"""

import decimal
import importlib.machinery
import importlib.util
import math
import os
import subprocess
import sys
import tempfile
import unittest
from decimal import Decimal
from pathlib import Path

TOOLS = Path(__file__).resolve().parent.parent / "tools"
TOOL = TOOLS / "powder-couplings"
sys.dont_write_bytecode = True
sys.path.insert(0, str(TOOLS))
import input_files as inputs  # noqa: E402


def load_tool():
    """Imports the tool (a script without .py suffix) as a module."""
    loader = importlib.machinery.SourceFileLoader("powder_couplings",
                                                  str(TOOL))
    module_spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module


pc = load_tool()


def run(*args, cwd=None):
    return subprocess.run([str(TOOL), *args], capture_output=True, text=True,
                          cwd=cwd, timeout=120)


def parse_rows(text):
    """The (A, B, weight) rows of the tool's output, each number read with
    the input files' rules and holding 16 significant digits at most."""
    rows = []
    for line in text.splitlines():
        tokens = line.split(" ")
        if len(tokens) != 3:
            raise AssertionError(f"not 'A B weight': {line!r}")
        row = []
        for token in tokens:
            scanned = inputs.scan_number(token)
            if scanned is None or scanned[1] != len(token):
                raise AssertionError(f"not a number: {token!r} in {line!r}")
            if f"{scanned[0]:.16g}" != token:
                raise AssertionError(f"not 16 significant digits: {token!r}")
            row.append(scanned[0])
        rows.append(tuple(row))
    return rows


def weighted_mean(rows, f):
    return sum(w * f(a, b) for a, b, w in rows) / sum(w for _, _, w in rows)


# ------------------------------------------------------ 80-digit checks

# Far beyond the half-ulp steps (some 1e-17 of a node) that the checks
# resolve: rounding at 80 digits cannot move a sign or a weight there.
PRECISE = decimal.Context(prec=80)


def legendre(n, x):
    """P_(n-1)(x), P_n(x) and sum_(k<n) (2k + 1) P_k(x)^2 for a Decimal x,
    by the three-term recurrence in x in 80 digits."""
    with decimal.localcontext(PRECISE):
        p_prev, p, total = Decimal(0), Decimal(1), Decimal(0)
        for k in range(n):
            total += (2 * k + 1) * p * p
            p_prev, p = p, ((2 * k + 1) * x * p - k * p_prev) / (k + 1)
        return p_prev, p, total


def root_between(n, below, above):
    """Whether P_n(x) changes sign (or vanishes) between x = below, above."""
    return legendre(n, below)[1] * legendre(n, above)[1] <= 0


def halfway(a, b):
    with decimal.localcontext(PRECISE):
        return (Decimal(a) + Decimal(b)) / 2


class QuadratureTest(unittest.TestCase):

    def test_low_orders_by_hand(self):
        # The roots of P_1 = x, P_2 = (3x^2 - 1)/2 and P_3 = (5x^3 - 3x)/2
        # mapped by u = (1 + x)/2; the weights on [-1, 1] are 2; 1, 1;
        # 5/9, 8/9, 5/9, halved on [0, 1].
        s3, s15 = math.sqrt(3), math.sqrt(15)
        cases = [
            (1, [(0.5, 1.0)]),
            (2, [(0.5 - 1 / (2 * s3), 0.5), (0.5 + 1 / (2 * s3), 0.5)]),
            (3, [(0.5 - s15 / 10, 5 / 18), (0.5, 4 / 9),
                 (0.5 + s15 / 10, 5 / 18)]),
        ]
        for n, expected in cases:
            rule = pc.gauss_legendre_unit(n)
            self.assertEqual(len(rule), n)
            for (u, v, w), (u_hand, w_hand) in zip(rule, expected):
                with self.subTest(n=n, node=u_hand):
                    self.assertAlmostEqual(u, u_hand, delta=4e-16)
                    self.assertAlmostEqual(v, 1 - u_hand, delta=4e-16)
                    self.assertAlmostEqual(w, w_hand, delta=4e-16)

    def test_integrates_degree_2n_minus_1_and_no_more(self):
        # sum w u^k = 1/(k + 1) = sum w (1 - u)^k for k < 2n; the column
        # 1 - u is exercised as well, it is what the nodes near 1 hold.
        for n in (1, 2, 3, 4, 7, 10, 33, 100, pc.MAX_ORIENTATIONS):
            rule = pc.gauss_legendre_unit(n)
            with self.subTest(n=n):
                self.assertEqual(len(rule), n)
                # The i-th node is the i-th root: at cos theta = 2u - 1,
                # Bruns' inequalities put the k-th largest root between
                # pi (k - 1/2) / (n + 1/2) and pi k / (n + 1/2).
                for i, (_, v, _) in enumerate(rule):
                    theta = 2 * math.asin(math.sqrt(v))
                    k = n - i
                    self.assertLess(math.pi * (k - 0.5) / (n + 0.5), theta)
                    self.assertLess(theta, math.pi * k / (n + 0.5))
                self.assertTrue(all(0 < u < 1 and w > 0 for u, _, w in rule))
                self.assertAlmostEqual(sum(w for _, _, w in rule), 1.0,
                                       delta=2e-15)
                for k in range(2 * n):
                    for column in (0, 1):
                        moment = sum(r[2] * r[column] ** k for r in rule)
                        self.assertAlmostEqual(moment * (k + 1), 1.0,
                                               delta=1e-14, msg=f"k = {k}")
                if n <= 4:  # the error of degree 2n is visible at low n
                    moment = sum(w * u ** (2 * n) for u, _, w in rule)
                    self.assertGreater(abs(moment * (2 * n + 1) - 1), 1e-4)

    def test_correctly_rounded(self):
        # Each node u is the double nearest a root of P_n(2u - 1): P_n
        # changes sign between the points halfway to the neighbouring
        # doubles; so is 1 - u, by itself. The weight agrees with the
        # Christoffel function 1 / sum_(k<n) (2k + 1) P_k^2, another formula
        # than the tool's, at the node: an error of some ulp in a node or a
        # weight, as a plain double recurrence leaves at large n, fails.
        ends = (0, 1, 2, -3, -2, -1)
        for n, picks in [(2, None), (5, None), (10, None), (50, None),
                         (200, ends + (50, 99, 100)),
                         (pc.MAX_ORIENTATIONS, ends + (249, 499, 500))]:
            rule = pc.gauss_legendre_unit(n)
            for i in picks if picks is not None else range(n):
                u, v, w = rule[i]
                with self.subTest(n=n, node=i):
                    with decimal.localcontext(PRECISE):
                        u_below = 2 * halfway(u, math.nextafter(u, 0)) - 1
                        u_above = 2 * halfway(u, math.nextafter(u, 1)) - 1
                        v_below = 1 - 2 * halfway(v, math.nextafter(v, 0))
                        v_above = 1 - 2 * halfway(v, math.nextafter(v, 1))
                        # x from the smaller of u and 1 - u, which puts it
                        # nearest the root.
                        x = 2 * Decimal(u) - 1 if u <= 0.5 \
                            else 1 - 2 * Decimal(v)
                    self.assertTrue(root_between(n, u_below, u_above))
                    self.assertTrue(root_between(n, v_below, v_above))
                    christoffel = float(1 / legendre(n, x)[2])
                    self.assertAlmostEqual(w / christoffel, 1.0, delta=3e-16)


class CouplingsTest(unittest.TestCase):

    def test_powder_averages(self):
        # Over the sphere <cos^2> = 1/3 and <cos^4> = 1/5, so <A> = a_iso
        # and <B^2> = 9 T^2 (1/3 - 1/5) = 6 T^2 / 5, exact once the rule
        # holds degree 2 (n >= 2) and degree 4 (n >= 3). Below that, by
        # hand: n = 1 (u = 1/2) gives <A> = a_iso - T/4 and <B^2> = 27 T^2
        # / 16; n = 2 gives <u^4> = 7/36, so <B^2> = 5 T^2 / 4.
        cases = [
            # arguments, a_iso, T, <A>, <B^2> / T^2
            (["--dipolar", "2", "--orientations", "1"], 0, 2, -0.5, 27 / 16),
            (["--dipolar", "2", "--a-iso", "1.5", "--orientations", "2"],
             1.5, 2, 1.5, 5 / 4),
            (["--dipolar", "2", "--a-iso", "-0.7", "--orientations", "3"],
             -0.7, 2, -0.7, 6 / 5),
            (["--dipolar=-3.3e-1", "--orientations", "8"],
             0, -0.33, 0, 6 / 5),
            (["--distance", "3.5", "--a-iso", "0.25"],
             0.25, 79.06 / 3.5 ** 3, 0.25, 6 / 5),
            (["--distance", "1.8", "--nucleus", "15N", "--orientations",
              "1000"], 0, -79.06 * 0.10136767 / 1.8 ** 3, 0, 6 / 5),
        ]
        for args, a_iso, t, mean_a, b2 in cases:
            with self.subTest(args=args):
                proc = run(*args)
                self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                rows = parse_rows(proc.stdout)
                scale = abs(a_iso) + abs(t)
                # Each weight rounded to 16 digits: some 1e-16 apiece.
                self.assertAlmostEqual(sum(w for _, _, w in rows), 1.0,
                                       delta=4e-15)
                self.assertAlmostEqual(weighted_mean(rows, lambda a, b: a),
                                       mean_a, delta=1e-14 * scale)
                self.assertAlmostEqual(
                    weighted_mean(rows, lambda a, b: b * b),
                    b2 * t * t, delta=1e-14 * t * t)
                # B has the sign of T on cos beta in [0, 1].
                self.assertTrue(all(b * t >= 0 for _, b, _ in rows))
                # sin beta cos beta: B is 0 at neither end of the nodes.
                self.assertTrue(all(b != 0 for _, b, _ in rows))

    def test_dipolar_coupling_from_distance(self):
        # One orientation, cos beta = 1/2, sin beta = sqrt(3)/2, puts T
        # itself in the file: A = a_iso - T/4 and B = 3 sqrt(3) T / 4.
        cases = [
            # arguments, T (MHz)
            (["--distance", "1"], 79.06),
            (["--distance", "1", "--nucleus", "1H"], 79.06),
            (["--distance", "2"], 79.06 / 8),
            (["--distance", "2", "--nucleus", "2H"], 79.06 * 0.15350609 / 8),
            (["--distance", "1.5", "--nucleus", "13C"],
             79.06 * 0.25145020 / 3.375),
            (["--distance", "1", "--nucleus", "15N"], -79.06 * 0.10136767),
            (["--distance", "0.5", "--nucleus", "19F"],
             79.06 * 0.94094011 * 8),
            (["--dipolar", "-1.25"], -1.25),
            (["--distance", "1e200"], 0.0),
        ]
        for args, t in cases:
            with self.subTest(args=args):
                proc = run(*args, "--orientations", "1", "--a-iso", "0.5")
                self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                [(a, b, w)] = parse_rows(proc.stdout)
                self.assertAlmostEqual(a, 0.5 - t / 4, delta=1e-15 * abs(t))
                self.assertAlmostEqual(b, 3 * math.sqrt(3) * t / 4,
                                       delta=2e-15 * abs(t))
                self.assertEqual(w, 1.0)
        self.assertEqual(pc.dipolar_from_distance(1.0, "1H"), 79.06)

    def test_points_by_hand(self):
        # Three orientations for T = 2, a_iso = 1: cos beta = u = 1/2 -+
        # sqrt(15)/10 and 1/2. Then u^2 = 2/5 -+ sqrt(15)/10, so
        # A = 1 + 2 (1/5 -+ 3 sqrt(15)/10) = 7/5 -+ 3 sqrt(15)/5, and
        # u^2 (1 - u^2) = 9/100 -+ sqrt(15)/50, so B = 6 sqrt(that); the
        # middle one has A = 1 - 2/4 and B = 6 sqrt(3)/4.
        s15 = math.sqrt(15)
        expected = [
            (1.4 - 0.6 * s15, 6 * math.sqrt(0.09 - s15 / 50), 5 / 18),
            (0.5, 1.5 * math.sqrt(3), 4 / 9),
            (1.4 + 0.6 * s15, 6 * math.sqrt(0.09 + s15 / 50), 5 / 18),
        ]
        proc = run("--dipolar", "2", "--a-iso", "1", "--orientations", "3")
        rows = parse_rows(proc.stdout)
        self.assertEqual(len(rows), 3)
        for row, hand in zip(rows, expected):
            for got, want in zip(row, hand):
                self.assertAlmostEqual(got, want, delta=1e-14)

    def test_plain_lines(self):
        proc = run("--dipolar", "1.7", "--orientations", "4")
        self.assertEqual(proc.returncode, 0)
        self.assertTrue(proc.stdout.endswith("\n"))
        lines = proc.stdout.split("\n")[:-1]
        self.assertEqual(len(lines), 4)
        # A negative zero (T = -0) is written as 0.
        proc = run("--dipolar", "-0", "--orientations", "2")
        self.assertEqual(proc.stdout, "0 0 0.5\n0 0 0.5\n")


class OutputFileTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = Path(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def test_file_equals_standard_output(self):
        target = self.dir / "powder.dat"
        target.write_text("old\n")
        args = ["--distance", "3.5", "--orientations", "10"]
        proc = run(*args, "-o", str(target))
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                         (0, "", ""))
        self.assertEqual(target.read_text(), run(*args).stdout)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                         ["powder.dat"])
        mask = os.umask(0)
        os.umask(mask)
        self.assertEqual(target.stat().st_mode & 0o777, 0o666 & ~mask)

    def test_symlink_stays_a_link(self):
        (self.dir / "real.dat").write_text("old\n")
        (self.dir / "link.dat").symlink_to("real.dat")
        proc = run("--dipolar", "1", "--orientations", "2", "-o", "link.dat",
                   cwd=self.dir)
        self.assertEqual(proc.returncode, 0)
        self.assertTrue((self.dir / "link.dat").is_symlink())
        self.assertEqual(len((self.dir / "real.dat").read_text()
                             .splitlines()), 2)

    def test_failed_write_keeps_the_old_file(self):
        # A failure once the temporary file is written (here its fsync)
        # leaves the earlier file as it was and no temporary file behind.
        target = self.dir / "powder.dat"
        target.write_text("old\n")

        def fail(_fd):
            raise OSError(28, "No space left on device")
        real = pc.os.fsync
        pc.os.fsync = fail
        try:
            with self.assertRaises(OSError):
                pc.write_whole(str(target), "1 2 1\n")
        finally:
            pc.os.fsync = real
        self.assertEqual(target.read_text(), "old\n")
        self.assertEqual([p.name for p in self.dir.iterdir()], ["powder.dat"])

    def test_unwritable_places(self):
        cases = [
            # -o, message
            (str(self.dir / "no" / "such.dat"),
             f"{self.dir / 'no' / 'such.dat'}: No such file or directory"),
            (str(self.dir), f"{self.dir}: Is a directory"),
        ]
        for output, message in cases:
            with self.subTest(output=output):
                proc = run("--dipolar", "1", "-o", output)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stderr,
                                 f"powder-couplings: {message}\n")
                self.assertEqual(list(self.dir.iterdir()), [])


class UsageTest(unittest.TestCase):

    def test_bad_arguments_one_line_status_2_nothing_written(self):
        cases = [
            # arguments, in the message
            ([], "one of the arguments --distance --dipolar is required"),
            (["--distance", "1", "--dipolar", "2"],
             "argument --dipolar: not allowed with argument --distance"),
            (["--distance", "0"], "argument --distance: must be positive: "
                                  "'0'"),
            (["--distance", "-2"], "must be positive: '-2'"),
            (["--distance", "nan"], "argument --distance: not a number: "
                                    "'nan'"),
            (["--distance", "inf"], "not a number: 'inf'"),
            (["--dipolar=-inf"], "not a number: '-inf'"),
            (["--dipolar", "1e999"], "not a number: '1e999'"),
            (["--dipolar", "0x1p3"], "not a number: '0x1p3'"),
            (["--dipolar", "two"], "not a number: 'two'"),
            (["--dipolar", "2 MHz"], "not a number: '2 MHz'"),
            (["--dipolar", ""], "not a number: ''"),
            (["--dipolar", "1", "--a-iso", "1,5"], "argument --a-iso: not a "
                                                   "number: '1,5'"),
            (["--dipolar", "1", "--orientations", "0"],
             "argument --orientations: must be from 1 to 1000: '0'"),
            (["--dipolar", "1", "--orientations", "1001"],
             "must be from 1 to 1000: '1001'"),
            (["--dipolar", "1", "--orientations", "1" * 5000],
             "not a whole number"),
            (["--dipolar", "1", "--orientations", "2.5"],
             "not a whole number: '2.5'"),
            (["--dipolar", "1", "--orientations", "1_0"],
             "not a whole number: '1_0'"),
            (["--dipolar", "1", "--orientations", "-3"],
             "argument --orientations: not a whole number: '-3'"),
            (["--dipolar", "1", "--nucleus", "3H"],
             "argument --nucleus: invalid choice: '3H'"),
            (["--dipolar", "1", "--nucleus", "1H"],
             "--nucleus sets T from --distance"),
            (["--dipolar", "1e308"], "--dipolar 1e+308: the couplings are "
                                     "beyond the range of a double"),
            (["--distance", "1e-110"], "the couplings are beyond the range"),
            (["--dipolar", "1e307", "--a-iso", "1.7e308"],
             "the couplings are beyond the range"),
            (["--dipolar", "1", "surplus"], "unrecognized arguments: surplus"),
            (["--dipolar", "-1e3"], "argument --dipolar: expected one "
                                    "argument"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for args, message in cases:
                with self.subTest(args=args[:4]):
                    proc = run(*args, "-o", "out.dat", cwd=folder)
                    self.assertEqual(proc.returncode, 2)
                    self.assertEqual(proc.stdout, "")
                    self.assertEqual(len(proc.stderr.splitlines()), 1,
                                     proc.stderr)
                    self.assertIn(message, proc.stderr)
                    self.assertTrue(proc.stderr.startswith(
                        "powder-couplings: "))
                    self.assertEqual(os.listdir(folder), [])

    def test_parsing_in_process(self):
        args = pc.parse_args(["--distance", "3.5"])
        self.assertEqual((args.distance, args.dipolar, args.a_iso,
                          args.nucleus, args.orientations, args.output),
                         (3.5, None, 0.0, "1H", 10, None))
        with self.assertRaises(pc.UsageError):
            pc.parse_args(["--dipolar", "nan"])

    def test_help_states_formula_units_and_sign(self):
        proc = run("--help")
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        for text in ("A = a_iso + T (3 cos^2 beta - 1)",
                     "B = 3 T sin beta cos beta", "MHz", "angstrom",
                     "79.06", "B >= 0 for T > 0", "15N -0.10136767",
                     "2N - 1", "Exit status"):
            self.assertIn(text, proc.stdout)


if __name__ == "__main__":
    unittest.main()
