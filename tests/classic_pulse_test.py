#!/usr/bin/python3
"""tools/classic-pulse against the definitions of the sequences: the pulse
it writes, sampled at each element's midpoint, against the field each
sequence prescribes at that time; the element time, the largest common
divisor of the lengths, worked by hand; par.dat the template line for line
but for the element time and the limits the pulse needs; the periods it
refuses and the command lines and templates it refuses, leaving nothing
behind. Where PULSECHECK_EXE names pulsecheck, it must read every folder.
"""

import math
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOLS = Path(__file__).resolve().parent.parent / "tools"
TOOL = TOOLS / "classic-pulse"
sys.dont_write_bytecode = True
sys.path.insert(0, str(TOOLS))
import input_files as inputs  # noqa: E402

PULSECHECK = os.environ.get("PULSECHECK_EXE")
# What pulsecheck prints once it has read its input files.
READ_ALL = "Results will be printed in check_outfile.dat"

PAR = inputs.Par(A=1.2, B=2.0, nuI=14.8, zero_off=0, e_offS=4, offsets=2,
                 max_rfx=25, max_rfy=25, min_rfx=-25, min_rfy=-25,
                 rho0_x=0, rho0_y=0, rho0_z=1, rep_number=10,
                 time_step=0.0012)


def run(*args, cwd):
    return subprocess.run([str(TOOL), *map(str, args)], capture_output=True,
                          text=True, cwd=cwd, timeout=120)


# The field (x, y) in MHz of each sequence at time t (ns) within its
# period, and the period, straight from the definitions.
def spinlock(nu1, length):
    return length, lambda t: (nu1, 0.0)


def xix(nu1, tp):
    return 2 * tp, lambda t: (nu1, 0.0) if t < tp else (-nu1, 0.0)


def top(nu1, tp, tm):
    return tm, lambda t: (nu1, 0.0) if t < tp else (0.0, 0.0)


def tppm(nu1, tp, phi):
    def field(t):
        sign = 1 if t < tp else -1
        return (nu1 * math.cos(math.radians(phi)),
                sign * nu1 * math.sin(math.radians(phi)))
    return 2 * tp, field


# arguments; the definition; the element time by hand (ns)
CASES = [
    (["spinlock", "--nu1", "14.8", "--length", "30"], spinlock(14.8, 30), 30),
    (["xix", "--nu1", "25", "--tp", "1.6"], xix(25, 1.6), 1.6),
    # gcd(1.2, 0.8) = 0.4: three elements on, two off.
    (["top", "--nu1", "30", "--tp", "1.2", "--tm", "2.0"],
     top(30, 1.2, 2.0), 0.4),
    (["top", "--nu1", "20", "--tp", "1", "--tm", "3"], top(20, 1, 3), 1),
    # gcd(0.75, 1.75) = 0.25
    (["top", "--nu1", "20", "--tp", "0.75", "--tm", "2.5"],
     top(20, 0.75, 2.5), 0.25),
    (["tppm", "--nu1", "20", "--tp", "2", "--phi", "30"], tppm(20, 2, 30), 2),
    (["tppm", "--nu1", "20", "--tp", "2", "--phi=-90"], tppm(20, 2, -90), 2),
    # The shortest element time allowed, exactly.
    (["xix", "--nu1", "5", "--tp", "0.0001"], xix(5, 0.0001), 0.0001),
]


class Folder(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self.tmp.name)
        self.template = self.dir / "template.dat"
        # A template with comments of its own, which must survive.
        self.template.write_text("# my experiment\n\n"
                                 + inputs.par_text(PAR))

    def tearDown(self):
        self.tmp.cleanup()


class SequencesTest(Folder):

    def test_against_the_definitions(self):
        for args, (period, field), element_ns in CASES:
            with self.subTest(args=args):
                proc = run(*args, "--par", self.template, "-o", "out",
                           cwd=self.dir)
                self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                par = inputs.read_par(self.dir / "out" / "par.dat")
                xs, ys = inputs.read_pulse(self.dir / "out" / "pulse.dat",
                                           par.values)
                step = par.values.time_step * 1000
                self.assertAlmostEqual(step, element_ns,
                                       delta=1e-12 * element_ns)
                self.assertAlmostEqual(len(xs) * step, period,
                                       delta=1e-9 * period)
                for k, (x, y) in enumerate(zip(xs, ys)):
                    want = field((k + 0.5) * step)
                    self.assertAlmostEqual(x, want[0], delta=1e-12)
                    self.assertAlmostEqual(y, want[1], delta=1e-12)
                if PULSECHECK:
                    # It reads both files (a pulse without effective field
                    # at an offset, as XiX at 0, ends the check after that).
                    check = subprocess.run([PULSECHECK],
                                           cwd=self.dir / "out", text=True,
                                           capture_output=True, timeout=120)
                    self.assertIn(READ_ALL, check.stdout, check.stderr)

    def test_par_keeps_the_template_but_time_step_and_limits(self):
        # nu1 = 30 goes beyond +-25 along x only: max_rfx and min_rfx widen,
        # the y limits stay; the template's own comments stay too.
        proc = run("xix", "--nu1", "30", "--tp", "1.6", "--par",
                   self.template, "-o", "out", cwd=self.dir)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        written = (self.dir / "out" / "par.dat").read_text().splitlines()
        template = self.template.read_text().splitlines()
        self.assertEqual(len(written), len(template))
        changed = {template[i - 1]: (template[i], line)
                   for i, line in enumerate(written) if line != template[i]}
        self.assertEqual(changed, {
            "# max_rfx": ("25", "30.0"), "# min_rfx": ("-25", "-30.0"),
            "# time_step": ("0.0012", "0.0016")})

    def test_a_narrower_pulse_leaves_the_limits(self):
        proc = run("tppm", "--nu1", "10", "--tp", "1", "--phi", "15",
                   "--par", self.template, "-o", "out", cwd=self.dir)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        par = inputs.read_par(self.dir / "out" / "par.dat").values
        self.assertEqual(par._replace(time_step=0.0012), PAR)


class RefusedTest(Folder):

    def assert_refused(self, args, status, message):
        (self.dir / "out").mkdir(exist_ok=True)
        (self.dir / "out" / "pulse.dat").write_text("old\n")
        proc = run(*args, cwd=self.dir)
        self.assertEqual(proc.returncode, status, proc.stderr)
        self.assertEqual(proc.stdout, "")
        self.assertEqual(len(proc.stderr.splitlines()), 1, proc.stderr)
        self.assertTrue(proc.stderr.startswith("classic-pulse: "))
        self.assertIn(message, proc.stderr)
        self.assertEqual(os.listdir(self.dir / "out"), ["pulse.dat"])
        self.assertEqual((self.dir / "out" / "pulse.dat").read_text(),
                         "old\n")

    def test_bad_command_lines_are_status_2(self):
        files = ["--par", "template.dat", "-o", "out"]
        cases = [
            # 1.00001 and 2 have no common divisor of 0.1 ps.
            (["top", "--nu1", "1", "--tp", "1.00001", "--tm", "2"],
             "no common element time of at least 0.0001 ns"),
            (["xix", "--nu1", "1", "--tp", "0.00009"],
             "no common element time"),
            (["top", "--nu1", "1", "--tp", "2", "--tm", "2"],
             "must be shorter than the period"),
            (["top", "--nu1", "1", "--tp", "0.0001", "--tm", "1000"],
             "more than 1000000"),
            (["xix", "--nu1", "0", "--tp", "1"], "must be positive"),
            (["xix", "--nu1", "nan", "--tp", "1"], "not a number"),
            (["xix", "--nu1", "1", "--tp=-1"], "must be positive"),
            (["xix", "--nu1", "1"], "--tp"),
            (["tppm", "--nu1", "1", "--tp", "1"], "--phi"),
            (["tppm", "--nu1", "1", "--tp", "1", "--phi", "inf"],
             "not a number"),
            (["spin", "--nu1", "1"], "invalid choice"),
            ([], "SEQUENCE"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assert_refused(args + files if args else args, 2,
                                    message)

    def test_bad_templates_are_status_1(self):
        args = ["xix", "--nu1", "1", "--tp", "1", "-o", "out", "--par"]
        (self.dir / "short.dat").write_text("1\n2\n")
        (self.dir / "rho.dat").write_text(
            inputs.par_text(PAR._replace(rho0_z=0.5)))
        cases = [
            ("missing.dat", "No such file"),
            ("short.dat", inputs.par_count_message(2)),
            ("rho.dat", inputs.RHO0),
        ]
        for template, message in cases:
            with self.subTest(template):
                self.assert_refused(args + [template], 1, message)

    def test_help_states_each_definition(self):
        proc = run("--help", cwd=self.dir)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        text = " ".join(proc.stdout.split())
        for phrase in ("(NU1, 0) for TP, (-NU1, 0) for TP",
                       "(NU1, 0) for TP, (0, 0) for TM - TP",
                       "NU1 (cos PHI, sin PHI) for TP, NU1 (cos PHI, -sin "
                       "PHI) for TP", "a constant field of NU1 along +x",
                       "largest that divides every length", "Exit status"):
            self.assertIn(phrase, text)


if __name__ == "__main__":
    unittest.main()
