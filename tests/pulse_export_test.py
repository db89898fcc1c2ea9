#!/usr/bin/python3
"""tools/pulse-export: every format read back by readers of its own here
(not the tool's writers) against the pulse sampled by the midpoint rule in
exact arithmetic; the I/Q signs and phases of +x, +y, -x, -y, conjugated or
not; the grid and its edge shifts on cases worked by hand; full scale and
clipping; --check against pulsecheck (where PULSECHECK_EXE names it); and
the command lines and files it refuses, leaving nothing behind.
"""

import csv
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction
from pathlib import Path

TOOLS = Path(__file__).resolve().parent.parent / "tools"
TOOL = TOOLS / "pulse-export"
sys.dont_write_bytecode = True
sys.path.insert(0, str(TOOLS))
import input_files as inputs  # noqa: E402

PULSECHECK = os.environ.get("PULSECHECK_EXE")

# A small problem: 5 offsets, 3 scalings; the pulse and its element time
# are set per case.
PAR = inputs.Par(A=1.2, B=2.0, nuI=14.8, zero_off=0, e_offS=4, offsets=4,
                 max_rfx=50, max_rfy=50, min_rfx=-50, min_rfy=-50,
                 rho0_x=0, rho0_y=0, rho0_z=1, rep_number=4,
                 time_step=0.0012)
B1 = "0.9 1\n1.0 2\n1.1 1\n"
# Five elements of differing amplitude and phase.
PULSE = [(20.0, 0.0), (-7.5, 13.25), (0.0, -18.0), (11.0, 11.0),
         (-3.0, -16.5)]


def run(*args, cwd):
    return subprocess.run([str(TOOL), *map(str, args)], capture_output=True,
                          text=True, cwd=cwd, timeout=300)


def make_design(folder, pulse=PULSE, trailer=True, b1=True, **fields):
    """A design folder: par.dat (PAR with `fields`), optpulse.dat of the
    pulse (with a trailer line), b1_inhom.dat."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "par.dat").write_text(inputs.par_text(PAR._replace(**fields)))
    text = "".join(f"{x!r} {y!r}\n" for x, y in pulse)
    if trailer:
        text += "#average FOM: 0.5\n"
    (folder / "optpulse.dat").write_text(text)
    if b1:
        (folder / "b1_inhom.dat").write_text(B1)
    return folder / "optpulse.dat"


def expected_train(pulse, element_ns, rate, passes):
    """(x, y) of each sample: the element in force at its midpoint, found
    by exact division of the midpoint's time by the element time."""
    dt = 1 / Fraction(rate)
    total = element_ns * len(pulse) * passes
    samples, k = [], 0
    while (k + Fraction(1, 2)) * dt < total:
        j = math.floor((k + Fraction(1, 2)) * dt / element_ns)
        samples.append(pulse[j % len(pulse)])
        k += 1
    return samples


# ----------------------------------------------------------------- readers

def read_csv(path):
    """(time, I, Q) of each row of a csv waveform, after its header."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["time_ns", "I", "Q"], rows[0]
    return [tuple(float(v) for v in row) for row in rows[1:]]


def read_int16(path):
    """(I, Q) code pairs of a little-endian interleaved int16 file."""
    data = Path(path).read_bytes()
    assert len(data) % 4 == 0
    codes = struct.unpack(f"<{len(data) // 2}h", data)
    return list(zip(codes[0::2], codes[1::2]))


def read_shape(path):
    """(labels, points) of a JCAMP-DX shape: labels by name with their
    '$$' comments removed, points as (amplitude %, phase deg)."""
    labels, points, ended = {}, [], False
    for line in Path(path).read_text().splitlines():
        assert not ended, "text after ##END="
        match = re.fullmatch(r"##([^=]+)=\s*(.*)", line)
        if match:
            labels[match.group(1)] = match.group(2).split("$$")[0].strip()
            ended = match.group(1) == "END"
            continue
        amplitude, phase = line.split(",")
        points.append((float(amplitude), float(phase)))
    assert ended, "no ##END="
    return labels, points


def shape_iq(points):
    return [(a / 100 * math.cos(math.radians(p)),
             a / 100 * math.sin(math.radians(p))) for a, p in points]


def read_back(fmt, path, bits=16):
    """The (I, Q) fractions of full scale of each sample of an export."""
    if fmt == "csv":
        return [(i, q) for _, i, q in read_csv(path)]
    if fmt == "int16":
        top = 2 ** (bits - 1) - 1
        return [(i / top, q / top) for i, q in read_int16(path)]
    return shape_iq(read_shape(path)[1])


class Folder(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()


# ----------------------------------------------------------------- formats

class FormatsTest(Folder):

    def test_each_format_reads_back_the_sampled_pulse(self):
        # Elements of 1.2 ns at 2.5 GS/s lie on the grid, at 1.6 GS/s
        # (1.92 samples) and 12 GS/s (14.4) they do not; 8 and 16 bits.
        # Within half a code step per channel, with the shape's six
        # decimals on top.
        pulse_file = make_design(self.dir / "design")
        full_scale = 25.0
        for rate in ("2.5", "1.6", "12"):
            want = expected_train(PULSE, Fraction(12, 10), rate, 4)
            for fmt in ("csv", "int16", "shape"):
                for bits in (8, 16):
                    with self.subTest(rate=rate, fmt=fmt, bits=bits):
                        out = self.dir / f"w.{fmt}"
                        proc = run(pulse_file, "-o", out, "--format", fmt,
                                   "--sample-rate", rate, "--full-scale",
                                   full_scale, "--bits", bits, cwd=self.dir)
                        self.assertEqual((proc.returncode, proc.stderr),
                                         (0, ""))
                        got = read_back(fmt, out, bits)
                        self.assertEqual(len(got), len(want))
                        step = 1 / (2 ** (bits - 1) - 1)
                        tolerance = step / 2 + (2e-6 if fmt == "shape"
                                                else 1e-15)
                        for (i, q), (x, y) in zip(got, want):
                            self.assertAlmostEqual(i, x / full_scale,
                                                   delta=tolerance)
                            self.assertAlmostEqual(q, y / full_scale,
                                                   delta=tolerance)

    def test_headers_times_and_byte_counts(self):
        pulse_file = make_design(self.dir / "design")
        args = (pulse_file, "--sample-rate", "1.6", "--full-scale", "25")
        proc = run(*args, "-o", "w.csv", cwd=self.dir)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = read_csv(self.dir / "w.csv")
        # 4 passes of 6 ns: 24 ns, 38.4 samples, the last midpoint at 37.5.
        self.assertEqual(len(rows), 38)
        for k, (t, _, _) in enumerate(rows):
            self.assertAlmostEqual(t, k * 0.625, delta=1e-12)
        run(*args, "-o", "w.bin", "--format", "int16", cwd=self.dir)
        self.assertEqual((self.dir / "w.bin").stat().st_size, 38 * 4)
        run(*args, "-o", "w.shape", "--format", "shape", "--title",
            "my pulse", cwd=self.dir)
        labels, points = read_shape(self.dir / "w.shape")
        self.assertEqual(labels["TITLE"], "my pulse")
        self.assertEqual(int(labels["NPOINTS"]), len(points))
        self.assertEqual(len(points), 38)
        self.assertEqual(float(labels["$SAMPLE PERIOD"]), 0.625)
        for amplitude, phase in points:
            self.assertTrue(0 <= amplitude <= 100 and 0 <= phase < 360)

    def test_passes_default_to_rep_number(self):
        pulse_file = make_design(self.dir / "design", rep_number=3.7)
        for passes, samples in ((None, 3 * 15), (1, 15), (10, 150)):
            with self.subTest(passes=passes):
                more = () if passes is None else ("--passes", passes)
                proc = run(pulse_file, "-o", "w.csv", "--sample-rate",
                           "2.5", "--full-scale", "25", *more, cwd=self.dir)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(len(read_csv(self.dir / "w.csv")), samples)


class PhaseTableTest(Folder):
    """+x, +y, -x, -y of 10 MHz at full scale 20: the table of the docs."""

    TABLE = [  # I, Q, phase; with --conjugate Q and the phase change
        ((0.5, 0.0), 0, (0.0, 0)),
        ((0.0, 0.5), 90, (-0.5, 270)),
        ((-0.5, 0.0), 180, (0.0, 180)),
        ((0.0, -0.5), 270, (0.5, 90)),
    ]

    def test_signs_and_phases_in_each_format(self):
        pulse_file = make_design(
            self.dir / "design",
            pulse=[(10.0, 0.0), (0.0, 10.0), (-10.0, 0.0), (0.0, -10.0)],
            time_step=0.001, rep_number=1)
        for conjugate in (False, True):
            flag = ("--conjugate",) if conjugate else ()
            for fmt in ("csv", "int16", "shape"):
                with self.subTest(fmt=fmt, conjugate=conjugate):
                    out = self.dir / f"w.{fmt}"
                    proc = run(pulse_file, "-o", out, "--format", fmt,
                               "--sample-rate", "1", "--full-scale", "20",
                               *flag, cwd=self.dir)
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    got = read_back(fmt, out)
                    self.assertEqual(len(got), 4)
                    for (i, q), ((i0, q0), phase0, (q1, phase1)) in zip(
                            got, self.TABLE):
                        q_want = q1 if conjugate else q0
                        self.assertAlmostEqual(i, i0, delta=2e-5)
                        self.assertAlmostEqual(q, q_want, delta=2e-5)
                    if fmt == "shape":
                        phases = [p for _, p in read_shape(out)[1]]
                        want = [row[2][1] if conjugate else row[1]
                                for row in self.TABLE]
                        self.assertEqual(phases, want)
                    if fmt == "int16":
                        # Half of 32767, rounded half away from zero.
                        codes = read_int16(out)
                        self.assertEqual(codes, [
                            (16384, 0), (0, -16384 if conjugate else 16384),
                            (-16384, 0), (0, 16384 if conjugate else -16384)])


# -------------------------------------------------------------------- grid

class GridTest(Folder):

    # time_step (us), elements' x (MHz), rate (GS/s), passes; the element
    # of each sample by hand, the largest edge shift (ns), and the
    # elements that hold no sample.
    CASES = [
        # 1.2 ns at 1 GS/s: midpoints 0.5, 1.5, 2.5, 3.5 fall in elements
        # 0, 1 (1.2-2.4), 2 (2.4-3.6), 2; the train ends at 3.6, and the
        # sample 3-4 holds a midpoint inside it. Edges 1.2, 2.4 and the end
        # 3.6 are played at 1, 2, 4: shifts 0.2, 0.4, 0.4.
        ("shifted", 0.0012, [1, 2, 3], "1", 1, [0, 1, 2, 2], 0.4, 0),
        # Over two passes the second is sampled otherwise: edges 3.6, 4.8,
        # 6.0, 7.2 are played at 4, 5, 6, 7.
        ("two_passes", 0.0012, [1, 2, 3], "1", 2, [0, 1, 2, 2, 0, 1, 2],
         0.4, 0),
        # 1.5 ns: the midpoint 1.5 lies on the edge and takes the element
        # that starts there; the edge at 1.5 is played at 1.
        ("midpoint_on_edge", 0.0015, [1, 2, 3], "1", 1, [0, 1, 1, 2], 0.5,
         0),
        # 2 ns at 2 GS/s: four samples per element, no shift.
        ("aligned", 0.002, [1, 2], "2", 1, [0] * 4 + [1] * 4, 0.0, 0),
        # 0.4 ns at 1 GS/s: midpoints 0.5 and 1.5 in elements 1 and 3;
        # elements 0, 2 and 4 are not played; the edge at 0.4 moves to 0.
        ("elements_shorter_than_samples", 0.0004, [1, 2, 3, 4, 5], "1", 1,
         [1, 3], 0.4, 3),
    ]

    def test_midpoint_rule_by_hand(self):
        for name, step, xs, rate, passes, which, shift, empty in self.CASES:
            with self.subTest(name):
                pulse_file = make_design(self.dir / name, time_step=step,
                                         pulse=[(x, 0.0) for x in xs])
                proc = run(pulse_file, "-o", "w.csv", "--sample-rate", rate,
                           "--full-scale", "10", "--passes", passes,
                           cwd=self.dir)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                played = [round(i * 10) for _, i, _
                          in read_csv(self.dir / "w.csv")]
                self.assertEqual(played, [xs[j] for j in which])
                found = re.search(r"^Largest edge shift: (\S+) ns",
                                  proc.stdout, re.M)
                self.assertAlmostEqual(float(found.group(1)), shift,
                                       delta=1e-12)
                missing = re.search(r"^Elements without a sample: (\d+)",
                                    proc.stdout, re.M)
                self.assertEqual(int(missing.group(1)) if missing else 0,
                                 empty)


# -------------------------------------------------------------- full scale

class FullScaleTest(Folder):

    def export(self, pulse, *more):
        pulse_file = make_design(self.dir / "design", pulse=pulse,
                                 time_step=0.001, rep_number=1)
        return run(pulse_file, "-o", "w.csv", "--sample-rate", "1",
                   "--full-scale", "25", *more, cwd=self.dir)

    def test_an_element_above_full_scale_is_named(self):
        proc = self.export([(25.0, 0.0), (30.0, 40.0)])
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr.splitlines(), [
            f"pulse-export: {self.dir / 'design' / 'optpulse.dat'} line 2: "
            "element 2 has amplitude 50 MHz, beyond the full scale of 25 "
            "MHz (--clip plays it at full scale)"])
        self.assertFalse((self.dir / "w.csv").exists())

    def test_clip_keeps_the_phase_at_full_scale(self):
        # 50 MHz at atan2(4, 3) is played as 25 MHz there: (0.6, 0.8); an
        # element at full scale and one a rounding above it are not clipped.
        at = 25.0 * (1 + 1e-12)
        proc = self.export([(30.0, 40.0), (0.0, -25.0), (at, 0.0)], "--clip")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("Clipped to full scale: 1 elements (the largest 50 "
                      "MHz)", proc.stdout)
        got = read_back("csv", self.dir / "w.csv")
        for (i, q), (i0, q0) in zip(got, [(0.6, 0.8), (0.0, -1.0),
                                          (1.0, 0.0)]):
            self.assertAlmostEqual(i, i0, delta=2e-5)
            self.assertAlmostEqual(q, q0, delta=2e-5)
        self.assertEqual(max(math.hypot(i, q) for i, q in got), 1.0)

    def test_codes_stay_within_full_scale(self):
        # At full scale and 45 degrees the nearest codes (23170, 23170) lie
        # beyond the circle of 32767; the shape's amplitude stays <= 100 %.
        pulse_file = make_design(self.dir / "design", time_step=0.001,
                                 rep_number=1, pulse=[(
                                     25 / math.sqrt(2), -25 / math.sqrt(2))])
        for bits in (8, 12, 16):
            with self.subTest(bits=bits):
                run(pulse_file, "-o", "w.bin", "--format", "int16",
                    "--bits", bits, "--sample-rate", "1", "--full-scale",
                    "25", cwd=self.dir)
                top = 2 ** (bits - 1) - 1
                (i, q), = read_int16(self.dir / "w.bin")
                self.assertLessEqual(i * i + q * q, top * top)
                self.assertEqual((i, q), (i, -i))
                self.assertGreaterEqual(math.hypot(i, q), top - 2)


# ------------------------------------------------------------------- check

# examples/broadband's best known pulse: 20 elements of 2 ns at the corners
# of +-25 MHz (35.4 MHz at most), 20 passes, 21 offsets; FOM 0.316.
BROADBAND = Path(__file__).resolve().parent.parent / "examples" / "broadband"


@unittest.skipUnless(PULSECHECK, "PULSECHECK_EXE names no pulsecheck")
class CheckTest(Folder):

    def check(self, pulse_file, *more, cwd=None):
        proc = run(pulse_file, "-o", "w.csv", "--check", "chk",
                   "--pulsecheck", PULSECHECK, *more, cwd=cwd or self.dir)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        means = {}
        for name in ("designed", "played"):
            row = re.search(rf"^{name} +(\S+) +(\S+)$", proc.stdout, re.M)
            means[name] = (float(row.group(1)), float(row.group(2)))
        return proc, means

    def broadband(self):
        design = self.dir / "design"
        design.mkdir()
        for name in ("par.dat", "b1_inhom.dat", "best_known.dat"):
            (design / name).write_bytes((BROADBAND / name).read_bytes())
        return design / "best_known.dat"

    def cost(self, pulse_file, rate, bits):
        _, means = self.check(pulse_file, "--full-scale", "36",
                              "--sample-rate", rate, "--bits", bits)
        return abs(means["played"][1] - means["designed"][1])

    def test_an_aligned_16_bit_export_costs_nothing(self):
        # 2 ns elements at 2.5 GS/s: five samples each; 16-bit codes are
        # 3e-5 of full scale apart.
        pulse_file = self.broadband()
        proc, means = self.check(pulse_file, "--full-scale", "36",
                                 "--sample-rate", "2.5")
        for played, designed in zip(means["played"], means["designed"]):
            self.assertAlmostEqual(played, designed, delta=1e-4)
        # The designed check is pulsecheck's on the design: its mean FOM is
        # the design's trailer.
        trailer = pulse_file.read_text().splitlines()[-1]
        self.assertAlmostEqual(means["designed"][0],
                               float(trailer.split(": ")[1]), delta=1e-9)
        self.assertIn("rep_number 20 of a block of 1 pass", proc.stdout)
        played = inputs.read_pulse(self.dir / "chk" / "pulse.dat")
        self.assertEqual(len(played[0]), 100)
        par = inputs.read_par(self.dir / "chk" / "par.dat").values
        self.assertEqual((par.time_step, par.max_rfx, par.min_rfy,
                          par.rep_number, par.nuI),
                         (0.0004, 36.0, -36.0, 20, 14.8))
        self.assertEqual((self.dir / "chk" / "b1_inhom.dat").read_bytes(),
                         (BROADBAND / "b1_inhom.dat").read_bytes())

    def test_coarse_codes_and_shifted_edges_cost_more(self):
        # 8-bit codes are 0.8 % of full scale apart; at 1.6 GS/s the 2 ns
        # edges move by up to 0.25 ns. Either costs more than the aligned
        # 16-bit export, which a check of the design itself would not show.
        pulse_file = self.broadband()
        aligned = self.cost(pulse_file, "2.5", "16")
        self.assertLess(aligned, self.cost(pulse_file, "2.5", "8"))
        self.assertLess(aligned, self.cost(pulse_file, "1.6", "16"))

    def test_a_block_off_the_grid_is_checked_over_the_passes_that_fit(self):
        # Three 1.2 ns elements at 1 GS/s are 3.6 samples: 5 passes hold 18,
        # so 10 passes are checked as 2 blocks of 5, against the design
        # repeated as often. A relative --couplings file is found from
        # where the tool was started; a folder without b1_inhom.dat is
        # checked without one.
        pulse_file = make_design(self.dir / "design", pulse=PULSE[:3],
                                 b1=False)
        (self.dir / "pair.dat").write_text("1.2 2.0 1\n")
        proc, _ = self.check(pulse_file, "--full-scale", "25",
                             "--sample-rate", "1", "--passes", "10", "--",
                             "--couplings", "pair.dat")
        self.assertIn("rep_number 2 of a block of 5 passes", proc.stdout)
        self.assertEqual(len(inputs.read_pulse(
            self.dir / "chk" / "pulse.dat")[0]), 18)
        self.assertEqual(len(inputs.read_pulse(
            self.dir / "chk" / "designed" / "pulse.dat")[0]), 15)
        for name in ("chk", "chk/designed"):
            self.assertFalse((self.dir / name / "b1_inhom.dat").exists())
            log = (self.dir / name / "check.log").read_text()
            self.assertIn("couplings", log.lower())
            self.assertEqual(inputs.read_par(
                self.dir / name / "par.dat").rep_number, 2)


# ------------------------------------------------------------- bad inputs

class BadInputTest(Folder):

    def setUp(self):
        super().setUp()
        self.pulse_file = make_design(self.dir / "design")
        (self.dir / "w.csv").write_text("old\n")

    def assert_refused(self, proc, status, message):
        self.assertEqual(proc.returncode, status, proc.stderr)
        self.assertEqual(len(proc.stderr.splitlines()), 1, proc.stderr)
        self.assertTrue(proc.stderr.startswith("pulse-export: "))
        self.assertIn(message, proc.stderr)
        self.assertEqual((self.dir / "w.csv").read_text(), "old\n")
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()),
                         ["design", "w.csv"])

    def test_bad_options_are_status_2(self):
        base = ["-o", "w.csv", "--full-scale", "25"]
        check = [] if PULSECHECK is None else ["--pulsecheck", PULSECHECK]
        cases = [
            (["--sample-rate", "0"], "must be positive"),
            (["--sample-rate", "nan"], "not a number"),
            (["--sample-rate", "0x10"], "not a number"),
            ([], "--sample-rate"),
            (["--sample-rate", "1", "--bits", "7"], "from 8 to 16"),
            (["--sample-rate", "1", "--bits", "17"], "from 8 to 16"),
            (["--sample-rate", "1", "--passes", "0"], "from 1 to"),
            (["--sample-rate", "1", "--passes", "2.5"], "not a whole"),
            (["--sample-rate", "1", "--format", "wav"], "invalid choice"),
            (["--sample-rate", "1", "--title", "t"], "--title"),
            (["--sample-rate", "1", "--", "--bandwidth", "60"],
             "for --check"),
            (["--sample-rate", "1e6", "--passes", "100000"], "samples"),
            (["--sample-rate", "1", "--check", "design", *check],
             "pulse's own folder"),
            (["--sample-rate", "1", "--check", "w.csv", *check],
             "not a folder"),
            (["--sample-rate", "1", "--check", "chk", "--pulsecheck",
              "no-such-program"], "not an executable"),
        ]
        if PULSECHECK is not None:
            cases.append((["--sample-rate", "1", "--check", "chk", *check,
                           "--", "--bandwidth", "x"], "--bandwidth"))
        for args, message in cases:
            with self.subTest(args=args):
                self.assert_refused(
                    run(self.pulse_file, *base, *args, cwd=self.dir), 2,
                    message)

    def test_bad_files_are_status_1(self):
        design = self.dir / "design"
        args = ["-o", "w.csv", "--sample-rate", "1", "--full-scale", "25"]
        cases = [
            ("no_par", lambda: (design / "par.dat").unlink(),
             "No such file"),
            ("bad_par", lambda: (design / "par.dat").write_text("1\n"),
             inputs.par_count_message(1)),
            ("bad_pulse", lambda: (design / "optpulse.dat").write_text(
                "1 2 3\n"), inputs.PULSE_FORMAT),
            ("empty_pulse", lambda: (design / "optpulse.dat").write_text(
                "#average FOM: 0.5\n"), inputs.PULSE_EMPTY),
            ("beyond_limits", lambda: (design / "optpulse.dat").write_text(
                "60 0\n"), inputs.PULSE_LIMITS),
            ("above_full_scale", lambda: (design / "optpulse.dat")
             .write_text("20 20\n"), "beyond the full scale"),
        ]
        for name, damage, message in cases:
            with self.subTest(name):
                make_design(design)
                damage()
                self.assert_refused(run(self.pulse_file, *args, cwd=self.dir),
                                    1, message)

    def test_an_unwritable_output_is_status_1(self):
        proc = run(self.pulse_file, "-o", "missing/w.csv", "--sample-rate",
                   "1", "--full-scale", "25", cwd=self.dir)
        self.assert_refused(proc, 1, "missing/w.csv")

    def test_help_states_the_rule_and_the_table(self):
        proc = run("--help", cwd=self.dir)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        text = " ".join(proc.stdout.split())
        for phrase in ("holds the element in force at its midpoint",
                       "+y (0, a) 0 a/F 90 deg -a/F 270 deg",
                       "little-endian", "[0, 360)", "Exit status"):
            self.assertIn(phrase, text)


if __name__ == "__main__":
    unittest.main()
