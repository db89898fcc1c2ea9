#!/usr/bin/python3
"""Reads par.dat, pulse.dat and b1_inhom.dat through tools/input_files.py and
holds it to the programs: each case gives the message it must produce, and
where PULSECHECK_EXE names the program, the same files are run through it and
must give that message on its standard error (or be accepted by both).
"""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
import input_files as inputs  # noqa: E402

PULSECHECK = os.environ.get("PULSECHECK_EXE")
# What pulsecheck prints once all three files are read.
READ_ALL = "Results will be printed in check_outfile.dat"

# A small valid problem: three offsets, one pass of a two-element pulse.
PAR = inputs.Par(A=1.2, B=2.0, nuI=14.8, zero_off=0, e_offS=10, offsets=2,
                 max_rfx=25, max_rfy=25, min_rfx=-25, min_rfy=-25,
                 rho0_x=0, rho0_y=0, rho0_z=1, rep_number=1, time_step=0.002)
PULSE = "10 0\n0 -10\n"
B1 = "0.9 1\n1.1 1\n"

CAP = inputs.MAX_LINE_BYTES


def files_with(par=PAR, pulse=PULSE, b1=B1):
    """The three files; par as a Par (through the builder) or as text."""
    if isinstance(par, inputs.Par):
        par = inputs.par_text(par)
    return {inputs.PAR: par, inputs.PULSE: pulse, inputs.B1: b1}


def write(folder, files):
    for name, content in files.items():
        data = content.encode("latin-1") if isinstance(content, str) \
            else content
        (Path(folder) / name).write_bytes(data)


def read_all(folder):
    """Reads the three files as the programs do, in their order."""
    par = inputs.read_par(Path(folder) / inputs.PAR)
    pulse = inputs.read_pulse(Path(folder) / inputs.PULSE, par.values)
    b1 = inputs.read_b1(Path(folder) / inputs.B1)
    return par, pulse, b1


PAR_TEXT = inputs.par_text(PAR)


def line_of(field):
    """The line (from 1) of a field's value in PAR_TEXT."""
    return PAR_TEXT.splitlines().index(f"# {field}") + 2


# Only a '#' in column 1 starts a comment.
GLUED = PAR_TEXT.replace("# rho0_x", " # rho0_x")
LONG = "0" * (CAP - 2)

# par.dat: PAR with fields changed, or the whole text; the message (None:
# accepted) and the field whose line it names (or the line; None: the file).
PAR_CASES = [
    ("valid", {}, None, None),
    ("single_offset", {"offsets": 0.9}, None, None),
    # What a value line may hold.
    ("trailing_blank", {"A": "1.2 "}, inputs.PAR_TRAILING, "A"),
    ("crlf", PAR_TEXT.replace("\n", "\r\n"), inputs.PAR_TRAILING, "A"),
    ("two_numbers", {"B": "2.0 3.0"}, inputs.PAR_TRAILING, "B"),
    ("unit_after_number", {"time_step": "2 ns"}, inputs.PAR_TRAILING,
     "time_step"),
    ("decimal_comma", {"A": "1,2"}, inputs.PAR_TRAILING, "A"),
    ("exponent_without_digits", {"A": "1e"}, inputs.PAR_TRAILING, "A"),
    ("hex_integer", {"A": "0x10"}, inputs.PAR_TRAILING, "A"),
    ("nan", {"time_step": "nan"}, inputs.PAR_NUMBER, "time_step"),
    ("inf", {"A": "-inf"}, inputs.PAR_NUMBER, "A"),
    ("hex_float", {"A": "-0X1.8P-1"}, inputs.PAR_NUMBER, "A"),
    ("beyond_double", {"A": "1e999"}, inputs.PAR_NUMBER, "A"),
    ("comment_after_blank", GLUED, inputs.PAR_NUMBER, line_of("rho0_x") - 1),
    ("line_at_cap", {"A": "1." + LONG}, None, None),
    ("line_over_cap", {"A": "1." + LONG + "0"}, inputs.PAR_NUMBER, "A"),
    # Which lines are skipped, and how many values count.
    ("blank_lines_and_extra_values",
     "\n# head\n" + PAR_TEXT.replace("# B\n", "\n\n") + "7\n8\n", None,
     None),
    ("last_line_without_feed", PAR_TEXT[:-1], None, None),
    ("fourteen_values", {"time_step": None}, inputs.par_count_message(14),
     None),
    ("empty", "", inputs.par_count_message(0), None),
    # The checks in file order, the first fault reported.
    ("negative_span", {"e_offS": -1, "time_step": 0}, inputs.OFFSET_SPAN,
     "e_offS"),
    ("negative_count", {"offsets": -0.5}, inputs.OFFSET_COUNT, "offsets"),
    ("count_too_large", {"offsets": 2**31}, inputs.OFFSET_COUNT_TOO_LARGE,
     "offsets"),
    ("count_largest", {"offsets": 2**31 - 3, "time_step": 0},
     inputs.TIME_STEP, "time_step"),
    ("x_limits_crossed", {"min_rfx": 26}, inputs.LIMITS, "min_rfx"),
    ("y_limits_crossed", {"min_rfy": 25.5}, inputs.LIMITS, "min_rfy"),
    ("rho0_long", {"rho0_z": 1.0011}, inputs.RHO0, "rho0_z"),
    ("rho0_overflows", {"rho0_x": 1e200}, inputs.RHO0, "rho0_z"),
    ("rho0_within", {"rho0_x": 0.04}, None, None),
    ("repetitions_below_one", {"rep_number": 0.99}, inputs.REPETITIONS,
     "rep_number"),
    ("repetitions_too_large", {"rep_number": 2**31},
     inputs.REPETITIONS_TOO_LARGE, "rep_number"),
    ("time_step_zero", {"time_step": 0}, inputs.TIME_STEP, "time_step"),
]

# pulse.dat and b1_inhom.dat: the file and the message (None: accepted),
# then the name, text and line (None: the whole file) of each case.
PAIR_CASES = [
    (inputs.PULSE, inputs.PULSE_FORMAT, [
        ("empty_line", "10 0\n\n0 -10\n", 2),
        ("comment", "10 0\n#average FOM: 0.5\n", 2),
        ("trailing_blank", "10 0 \n", 1),
        ("crlf", "10 0\r\n", 1),
        ("nan", "10 nan\n", 1),
        ("glued_first", "1abc 2\n", 1),
        ("second_point", "5.5.5\n", 1),
        ("hex_float", "0x1p3 1\n", 1),
        ("not_text", b"\xb2 1\n", 1),
        ("line_over_cap", "1 2." + LONG[:-1], 1),
        ("format_before_limits", "99 0\n1 x\n", 2),
    ]),
    (inputs.PULSE, None, [
        ("sign_separates", "1-2\n\t3 +4\n", None),
        ("on_the_limits", "25 -25\n-25 25\n", None),
    ]),
    (inputs.PULSE, inputs.PULSE_LIMITS, [
        ("y_beyond_limit", "10 0\n0 -25.5\n", 2),
    ]),
    (inputs.PULSE, inputs.PULSE_EMPTY, [
        ("empty", "", None),
    ]),
    (inputs.B1, inputs.B1_FORMAT, [
        ("second_not_a_number", "1 x\n", 1),
        ("nan_weight", "1 nan\n", 1),
        ("glued_first", "0.9 1\n1abc 2\n", 2),
        ("empty_line", "1 1\n\n", 2),
    ]),
    (inputs.B1, inputs.B1_TRAILING, [
        ("third_number", "1 2 3\n", 1),
        ("exponent_without_digits", "1 2e\n", 1),
        ("crlf", "1 1\r\n", 1),
    ]),
    (inputs.B1, inputs.B1_NEGATIVE, [
        ("negative_weight", "1 1\n1.1 -0.5\n", 2),
    ]),
    (inputs.B1, None, [
        ("negative_zero", "-0 1\n", None),
        ("subnormal_weight", "1 5e-324\n", None),
        ("weights_overflow_their_sum", "1 1e308\n1 1e308\n", None),
    ]),
    (inputs.B1, inputs.B1_EMPTY, [
        ("empty", "", None),
    ]),
    (inputs.B1, inputs.B1_ZERO_SUM, [
        ("weights_zero", "0.9 0\n1.1 0\n", None),
        ("weight_below_range", "1 1e-400\n", None),
    ]),
]


class AgreesWithTheProgramsTest(unittest.TestCase):
    """Each case: the files, the message (None: accepted) and the line the
    module names for it (None: the whole file)."""

    def cases(self):
        cases = []
        for name, par, message, line in PAR_CASES:
            if isinstance(par, dict):
                par = PAR._replace(**par)
            if isinstance(line, str):
                line = line_of(line)
            cases.append((f"par_{name}", files_with(par=par), message, line))
        for file, message, group in PAIR_CASES:
            for name, text, line in group:
                files = files_with()
                files[file] = text
                cases.append((f"{file}: {name}", files, message, line))
        return cases

    def test_messages_and_lines(self):
        for name, files, message, line in self.cases():
            with self.subTest(name=name), tempfile.TemporaryDirectory() as d:
                write(d, files)
                if message is None:
                    read_all(d)
                    continue
                with self.assertRaises(inputs.InputFileError) as caught:
                    read_all(d)
                self.assertEqual(caught.exception.message, message)
                self.assertEqual(caught.exception.line, line)

    @unittest.skipUnless(PULSECHECK, "PULSECHECK_EXE not set")
    def test_the_program_agrees(self):
        for name, files, message, _ in self.cases():
            with self.subTest(name=name), tempfile.TemporaryDirectory() as d:
                write(d, files)
                proc = subprocess.run(
                    [PULSECHECK], cwd=d, capture_output=True, timeout=120,
                    env=dict(os.environ, OMP_NUM_THREADS="1"))
                out = proc.stdout.decode(errors="replace")
                err = proc.stderr.decode(errors="replace")
                if message is None:
                    # Past the readers; what follows is the physics of
                    # these files, which may have no effective field.
                    self.assertIn(READ_ALL, out, err)
                    par, _, _ = read_all(d)
                    self.assertEqual(inputs.SINGLE_OFFSET in out,
                                     par.notices == [inputs.SINGLE_OFFSET])
                else:
                    self.assertEqual(proc.returncode, 1, err)
                    self.assertEqual(err.splitlines(), [message])


class ValuesTest(unittest.TestCase):

    def read(self, **files):
        with tempfile.TemporaryDirectory() as d:
            write(d, files_with(**files))
            return read_all(d)

    def test_par_by_name(self):
        par, _, _ = self.read(par=PAR._replace(rho0_x=0.6, rho0_y=0.8,
                                               rho0_z=0.0005, rep_number=20.9))
        self.assertEqual(par.values.time_step, 0.002)
        self.assertEqual(par.values.min_rfx, -25)
        self.assertEqual(par.rep_number, 20)
        r = (0.36 + 0.64 + 0.0005**2) ** 0.5
        for got, want in zip(par.rho0, (0.6 / r, 0.8 / r, 0.0005 / r)):
            self.assertEqual(got, want)
        self.assertEqual(par.notices, [])

    def test_offset_count_is_the_next_odd_number(self):
        cases = [
            # offsets written, points used
            (0, 1), (0.5, 1), (0.9999, 1), (1, 3), (2, 3), (2.5, 3),
            (2.9999, 3), (3, 5), (10, 11), (2**31 - 3, 2**31 - 1),
        ]
        for offsets, pts in cases:
            with self.subTest(offsets=offsets):
                par, _, _ = self.read(par=PAR._replace(offsets=offsets))
                self.assertEqual(par.pts, pts)
                self.assertEqual(par.notices,
                                 [inputs.SINGLE_OFFSET] if pts == 1 else [])

    def test_numbers_as_the_programs_read_them(self):
        cases = [
            # line, x, y
            ("1-2", 1, -2),
            ("\t+.5 5.", 0.5, 5),
            ("1e-400 -0", 0.0, -0.0),
            ("1.5E+1 2e0", 15, 2),
            ("0.1 0.30000000000000004", 0.1, 0.30000000000000004),
        ]
        for line, x, y in cases:
            with self.subTest(line=line):
                _, (nu_x, nu_y), _ = self.read(pulse=line + "\n")
                self.assertEqual((nu_x, nu_y), ([x], [y]))

    def test_b1_weights_normalized(self):
        _, _, b1 = self.read(b1="0.8 1\n 1.0\t2\n1.2 1")
        self.assertEqual([s.value for s in b1], [0.8, 1.0, 1.2])
        self.assertEqual([s.normalized for s in b1], [0.25, 0.5, 0.25])
        self.assertEqual([s.texts for s in b1],
                         [("0.8", "1"), ("1.0", "2"), ("1.2", "1")])
        self.assertEqual([s.line for s in b1], [1, 2, 3])
        # A sum beyond the doubles is taken again relative to the largest.
        _, _, b1 = self.read(b1="1 1e308\n1 1e308\n1 0\n")
        self.assertEqual([s.normalized for s in b1], [0.5, 0.5, 0.0])

    def test_counts_are_capped(self):
        cases = [
            # reader, lines read, message beyond the most (2)
            (inputs.read_pulse, lambda pulse: len(pulse[0]),
             inputs.pulse_too_long_message(2)),
            (inputs.read_b1, len, inputs.b1_too_many_message(2)),
        ]
        text, most = "1 1\n2 2\n3 3\n", 2
        for read, count, message in cases:
            with self.subTest(message=message), \
                    tempfile.TemporaryDirectory() as d:
                path = Path(d) / "f.dat"
                path.write_text(text)
                with self.assertRaises(inputs.InputFileError) as caught:
                    read(path, most=most)
                self.assertEqual((caught.exception.message,
                                  caught.exception.line), (message, 3))
                path.write_text(text[:-4])
                self.assertEqual(count(read(path, most=most)), most)

    def test_optpulse_comments_skipped_on_request(self):
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "optpulse.dat"
            path.write_text("5 0\n#x\n10 0\n#average FOM: 0.5\n")
            self.assertEqual(inputs.read_pulse(path, skip_comments=True),
                             ([5, 10], [0, 0]))
            with self.assertRaises(inputs.InputFileError) as caught:
                inputs.read_pulse(path)
            self.assertEqual(str(caught.exception),
                             f"{path} line 2: {inputs.PULSE_FORMAT}")

    def test_written_files_read_back(self):
        par = PAR._replace(A=-0.1, time_step=1e-06, rep_number=3)
        for comments in (True, False):
            with self.subTest(comments=comments), \
                    tempfile.TemporaryDirectory() as d:
                (Path(d) / inputs.PAR).write_text(
                    inputs.par_text(par, comments))
                self.assertEqual(inputs.read_par(Path(d) / inputs.PAR).values,
                                 par)
        nu_x, nu_y = [0.1, -1 / 3, 25.0], [1e-300, 0.0, -7.0]
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / inputs.PULSE
            path.write_text(inputs.pulse_text(nu_x, nu_y))
            self.assertEqual(inputs.read_pulse(path), (nu_x, nu_y))


if __name__ == "__main__":
    unittest.main()
