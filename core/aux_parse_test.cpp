/*
 * Checks the readers of the input files in-process: text goes in through string streams or custom
 * stream buffers, and the tests compare the returned message and the filled outputs. The sections
 * build on one another, from single numbers to par.dat text and its interpretation, then the
 * pulse, B1 and couplings files. After these, parse_as sends a shared table of cases and hostile
 * streams to whichever reader a case names. Messages are mostly compared word for word, so a
 * change to a message in the parser must be made here or in the shared table too.
 */
#include "core/aux_parse.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/reader_cases.h"
#include "tests/support/par_file.h"

namespace inputs {
namespace {

using testing_support::ParFile;

// ---------------------------------------------------------------- numbers

struct NumberCase {
  // A std::string rather than a C string, so that a case can hold a NUL byte: the last case in the
  // table is two bytes long, NUL and then 5.
  std::string text;
  bool ok;
  double value;     // when ok
  // Counts skipped blanks and the sign as well: a blank, a tab and "-2e3" end at 6.
  std::size_t end;  // position after the number, when ok
};

// Separates two kinds of text that start with 0x. A complete hexadecimal float such as "0x1p3" is
// refused outright, while "0x10", "0xp3" and "0x1p" each lack some part of one (the exponent, the
// digits before p, the digit after p), so they read as the decimal 0 and stop at the x, position
// 1.
TEST(ScanNumberTest, ReadsDecimalNotationOnly) {
  const double min_sub = std::numeric_limits<double>::denorm_min();
  const std::vector<NumberCase> cases = {
      {"1.5", true, 1.5, 3},
      {" \t-2e3", true, -2000.0, 6},
      {"+4", true, 4.0, 2},
      {".5", true, 0.5, 2},
      {"5.", true, 5.0, 2},
      {"5.e1", true, 50.0, 4},
      {"0001.2500", true, 1.25, 9},
      {"1E+02", true, 100.0, 5},
      {"4.9406564584124654e-324", true, min_sub, 23},
      {"1e-400", true, 0.0, 6},
      {"1,5", true, 1.0, 1},
      {"5 ", true, 5.0, 1},
      {"5#c", true, 5.0, 1},
      {"5\r", true, 5.0, 1},
      {"1e999", false, 0, 0},
      {"-1e999", false, 0, 0},
      {"nan", false, 0, 0},
      {"NaN", false, 0, 0},
      {"inf", false, 0, 0},
      {"-infinity", false, 0, 0},
      {"0x1p3", false, 0, 0},
      {"-0X1.8P-1", false, 0, 0},
      {"0x.8p0", false, 0, 0},
      // The longest decimal number is read; what follows is the caller's.
      {"1.2.3", true, 1.2, 3},
      {"1e", true, 1.0, 1},
      {"1e+", true, 1.0, 1},
      {"1e5x", true, 1e5, 3},
      {"12abc", true, 12.0, 2},
      {"0x10", true, 0.0, 1},
      {"0x", true, 0.0, 1},
      {"0xp3", true, 0.0, 1},
      {"0x1p", true, 0.0, 1},
      {"", false, 0, 0},
      {"   ", false, 0, 0},
      {"#5", false, 0, 0},
      {".", false, 0, 0},
      {"-", false, 0, 0},
      {"+-1", false, 0, 0},
      {"e5", false, 0, 0},
      {"\r5", false, 0, 0},
      {std::string("\0" "5", 2), false, 0, 0},
  };
  for (const NumberCase& c : cases) {
    std::size_t pos = 0;
    // A value that no case expects. It shows below that scan_number writes its output only on
    // success.
    double v = -123.0;
    const bool ok = scan_number(c.text, pos, v);
    EXPECT_EQ(ok, c.ok) << "'" << c.text << "'";
    // The details are compared only where the outcome matches the table. A wrong outcome has
    // already been reported above, and a number refused by mistake still goes through the check
    // that nothing was changed.
    if (ok && c.ok) {
      EXPECT_EQ(v, c.value) << "'" << c.text << "'";
      EXPECT_EQ(pos, c.end) << "'" << c.text << "'";
    } else if (!ok) {
      EXPECT_EQ(pos, 0u) << "'" << c.text << "'";
      EXPECT_EQ(v, -123.0) << "'" << c.text << "'";
    }
  }
}

// Covers the path where std::from_chars reports a value out of range without saying on which side.
// scan_number then takes the sign of the leading digit's decimal exponent: zero or more means
// overflow and refusal, negative means the value reads as zero.
TEST(ScanNumberTest, UnderflowKeepsTheSignAndLongDigitRunsAreExact) {
  std::size_t pos = 0;
  double v = 1.0;
  ASSERT_TRUE(scan_number("-1e-400", pos, v));
  // Negative zero compares equal to 0.0, so only signbit shows that the minus sign was applied
  // after the value had become zero.
  EXPECT_TRUE(v == 0.0 && std::signbit(v));

  // 400 digits: overflow is refused, a tiny value with many zeros underflows.
  pos = 0;
  // The leading digit stands 400 places above the units, so leading_exponent gives 400 and the
  // number is refused.
  EXPECT_FALSE(scan_number("1" + std::string(400, '0'), pos, v));
  pos = 0;
  // Here the first significant digit follows 400 zeros after the point, so leading_exponent gives
  // -401 and the value becomes zero.
  ASSERT_TRUE(scan_number("0." + std::string(400, '0') + "1", pos, v));
  EXPECT_EQ(v, 0.0);
  pos = 0;
  ASSERT_TRUE(scan_number("1." + std::string(1000, '0') + "1", pos, v));
  EXPECT_EQ(v, 1.0);
  pos = 0;
  // The exponent has more digits than a long long can hold. read_exponent stops adding digits once
  // it has reached 1000000000, here at 9999999999, so it cannot overflow and its sign still
  // decides between refusal and zero.
  EXPECT_FALSE(scan_number("1e99999999999999999999999", pos, v));
  pos = 0;
  ASSERT_TRUE(scan_number("1e-99999999999999999999999", pos, v));
  EXPECT_EQ(v, 0.0);
}

// The position left by one call is where the next begins, and blanks are skipped before a number
// but not after it. The three calls end at 5, 10 and 14, the last being the length of the line.
TEST(ScanNumberTest, ReadsSuccessiveNumbersOfALine) {
  const std::string line = "  1.5\t\t -2 3e1";
  std::size_t pos = 0;
  double a = 0, b = 0, c = 0;
  ASSERT_TRUE(scan_number(line, pos, a));
  ASSERT_TRUE(scan_number(line, pos, b));
  ASSERT_TRUE(scan_number(line, pos, c));
  EXPECT_EQ(pos, line.size());
  EXPECT_EQ(a, 1.5);
  EXPECT_EQ(b, -2.0);
  EXPECT_EQ(c, 30.0);
}

// ---------------------------------------------------------------- par.dat

using reader_cases::kParFormat;
// Only the start of the message, because the parser's text goes on to explain what a value line
// may hold.
const char kTrailingPrefix[] = "Error in par file: Invalid characters";

Status parse_par_text(const std::string& text, std::vector<double>& values) {
  std::istringstream in(text);
  return parse_par(in, values);
}

// The last value of the second text has no line feed: next_line still returns a non-empty line
// that the end of the input cuts off. "#x 7" must vanish whole, without its 7 being read.
TEST(ParseParTest, SkipsCommentsAndEmptyLinesOnly) {
  std::vector<double> plain, commented;
  ASSERT_TRUE(parse_par_text("1\n2.5\n-3\n", plain).ok());
  ASSERT_TRUE(
      parse_par_text("# header\n\n1\n#x 7\n2.5\n\n\n-3", commented).ok());
  EXPECT_EQ(plain, (std::vector<double>{1, 2.5, -3}));
  EXPECT_EQ(commented, plain);
}

// The skipping rule is narrow: a # counts only in the first column, and a line of blanks is not an
// empty line. Such lines therefore fail as values without a number, whereas text after a good
// number, even a single blank or a carriage return, gets the other message.
TEST(ParseParTest, RejectsMalformedLines) {
  struct Case {
    std::string text;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"1\n   # indented comment\n", kParFormat},
      {"1\n   \n", kParFormat},
      {"1\n\t\n", kParFormat},
      {"abc\n", kParFormat},
      {"nan\n", kParFormat},
      {"inf\n", kParFormat},
      {"1e999\n", kParFormat},
      {"0x1p3\n", kParFormat},
      {"\xEF\xBB\xBF" "1\n", kParFormat},
      {"1 \n", kTrailingPrefix},
      {"1 # comment\n", kTrailingPrefix},
      {"1#comment\n", kTrailingPrefix},
      {"1\r\n", kTrailingPrefix},
      {"1 2\n", kTrailingPrefix},
      {"1,5\n", kTrailingPrefix},
  };
  for (const Case& c : cases) {
    std::vector<double> v;
    const Status s = parse_par_text(c.text, v);
    // rfind with position 0 can match only at the very start, so this is a test for a prefix. An
    // accepted line has an empty message, for which rfind gives npos, so the check fails then as
    // well.
    EXPECT_EQ(s.message.rfind(c.message_start, 0), 0u)
        << "input '" << c.text << "' gave '" << s.message << "'";
  }
}

// A valid set of the 15 values, in file order.
std::vector<double> valid_par() {
  // Both maxima come before both minima, x before y in each pair: 25, 20, -25, -20. ParValues
  // lists its members in a different order, so copy positions from here or from interpret_par, not
  // from the struct.
  return {1.2, 2.0, 14.8, 0.0, 25.0, 3.0, 25.0, 20.0, -25.0, -20.0,
          0.0, 0.0, 1.0,  20,  0.002};
}

// The same set as par.dat, by field.
ParFile valid_par_file() {
  return ParFile().with(
      "e_offS=25 pts=3 rho0_x=0 rho0_z=1 rep_number=20 time_step=0.002");
}

// The values of `par`'s text as par.dat's reader takes them.
std::vector<double> values_of(const ParFile& par) {
  std::vector<double> v;
  // EXPECT rather than ASSERT, since the fatal GoogleTest macros return without a value and so
  // cannot be used in a function that returns one.
  EXPECT_TRUE(parse_par_text(par.text(), v).ok()) << par.text();
  return v;
}

Status interpret(const std::vector<double>& v, ParValues& p,
                 std::string* notices = nullptr) {
  std::ostringstream out;
  const Status s = interpret_par(v, p, out);
  // Copied whether or not the check succeeded, because a notice can be written before a later
  // value is refused.
  if (notices) *notices = out.str();
  return s;
}

Status interpret(const ParFile& par, ParValues& p,
                 std::string* notices = nullptr) {
  // Goes through the text of the file and parse_par first, so tests that use this overload cover
  // reading as well as interpretation.
  return interpret(values_of(par), p, notices);
}

TEST(InterpretParTest, DistributesTheValuesInFileOrder) {
  ParValues p;
  std::vector<double> v = valid_par();
  v.push_back(99.0);  // values beyond the fifteenth are ignored
  std::string notices;
  ASSERT_TRUE(interpret(v, p, &notices).ok());
  EXPECT_EQ(p.A, 1.2);
  EXPECT_EQ(p.B, 2.0);
  EXPECT_EQ(p.nuI, 14.8);
  EXPECT_EQ(p.zero_off, 0.0);
  EXPECT_EQ(p.e_offS, 25.0);
  // The file asks for 3 offsets: 3 / 2 = 1.5 rounds to 2, and 2 * 2 + 1 = 5.
  EXPECT_EQ(p.pts, 5);
  EXPECT_EQ(p.max_rfx, 25.0);
  EXPECT_EQ(p.max_rfy, 20.0);
  EXPECT_EQ(p.min_rfx, -25.0);
  EXPECT_EQ(p.min_rfy, -20.0);
  EXPECT_EQ(p.rho0, Eigen::Vector3d(0, 0, 1));
  EXPECT_EQ(p.rep_number, 20);
  EXPECT_EQ(p.time_step, 0.002);
  EXPECT_EQ(notices, "");
}

// The tests write par.dat through ParFile: each field, set as a member or
// by its name, must stand at the place in the file that the test above
// gives the reader's member of that name, with comment lines or without.
TEST(InterpretParTest, ParFileWritesEachFieldAtItsPlace) {
  // The fifteen values are all different, so two fields written in each other's place cannot go
  // unnoticed.
  ParFile par;
  par.A = "1.5";
  par.B = "2.5";
  par.nuI = "3.5";
  par.zero_off = "4.5";
  par.e_offS = "5.5";
  par.pts = "6";
  par.max_rfx = "30";
  par.max_rfy = "20";
  par.min_rfx = "-10";
  par.min_rfy = "-5";
  // Three different components that still form a unit vector: 0.2304 + 0.36 + 0.4096 = 1.
  par.rho0_x = "0.48";
  par.rho0_y = "0.6";
  par.rho0_z = "0.64";
  par.rep_number = "11";
  par.time_step = "0.003";
  EXPECT_EQ(ParFile()
                .with("A=1.5 B=2.5 nuI=3.5 zero_off=4.5 e_offS=5.5 pts=6 "
                      "max_rfx=30 max_rfy=20 min_rfx=-10 min_rfy=-5 "
                      "rho0_x=0.48 rho0_y=0.6 rho0_z=0.64 rep_number=11 "
                      "time_step=0.003")
                .text(),
            par.text());
  const std::vector<double> in_file_order = {
      1.5, 2.5, 3.5, 4.5, 5.5, 6, 30, 20, -10, -5, 0.48, 0.6, 0.64, 11, 0.003};
  for (const bool commented : {false, true}) {
    par.commented = commented;
    EXPECT_EQ(values_of(par), in_file_order) << par.text();
    // Read back, the fields hold the same numbers, exactly.
    const ParFile back = ParFile::read(par.text());
    for (const testing_support::ParField& f : testing_support::kParFields) {
      // Compared as numbers, not as text, so a different spelling of the same number would pass.
      // The member of each table entry is a pointer to member, which lets one loop visit the
      // fields by name.
      EXPECT_EQ(std::stod(back.*f.member), std::stod(par.*f.member)) << f.name;
    }
  }
  // What the reader refuses, or a count other than fifteen, is no par.dat
  // of a test.
  std::string sixteen = par.text() + "1\n";
  // With # as its value the last line becomes a comment, which parse_par skips, so fourteen values
  // remain.
  const std::string fourteen = par.with("time_step=#").text();
  for (const std::string& text : {std::string("1.2 \n"), sixteen, fourteen}) {
    EXPECT_THROW(ParFile::read(text), std::runtime_error) << text;
  }
  // In turn: a name that lacks its component, a field without a value, a value without a name, and
  // an unknown name after a known one.
  for (const char* unknown : {"rho0=1", "pts", "=1", "A=1 tau=2"}) {
    EXPECT_THROW(par.with(unknown), std::invalid_argument) << unknown;
  }
}

// The count is 2k + 1, with k half the request rounded half away from zero. A request of 0.9 gives
// k = 0 and one offset; 1 gives 0.5, rounded to k = 1, and three offsets, as does 2. The last case
// is the largest that fits: k = 1073741823 gives exactly INT_MAX.
TEST(InterpretParTest, OffsetCountBecomesTheNextOddNumber) {
  const std::vector<std::pair<double, int>> cases = {
      {0, 1}, {0.9, 1}, {1, 3}, {1.2, 3}, {2, 3}, {3, 5}, {10, 11},
      {2147483646.0, 2147483647}};
  for (const auto& [requested, pts] : cases) {
    const std::vector<double> v = values_of(valid_par_file().with(
        "pts=" + testing_support::exact_text(requested)));
    ParValues p;
    std::string notices;
    ASSERT_TRUE(interpret(v, p, &notices).ok()) << requested;
    EXPECT_EQ(p.pts, pts) << requested;
    EXPECT_EQ(notices,
              pts == 1 ? "Simulation running without variation of electron "
                         "offset \n"
                       : "")
        << requested;
  }
}

// The upper limit is tested after truncation, which is why 2147483647.9 is still accepted and
// becomes INT_MAX.
TEST(InterpretParTest, RepetitionsAreTruncated) {
  const std::vector<std::pair<double, int>> cases = {
      {2.7, 2}, {1.0, 1}, {1.999, 1}, {2147483647.9, 2147483647}};
  for (const auto& [given, reps] : cases) {
    const std::vector<double> v = values_of(valid_par_file().with(
        "rep_number=" + testing_support::exact_text(given)));
    ParValues p;
    ASSERT_TRUE(interpret(v, p).ok()) << given;
    EXPECT_EQ(p.rep_number, reps) << given;
  }
}

TEST(InterpretParTest, Rho0IsNormalizedWithinTolerance) {
  ParValues p;
  ASSERT_TRUE(
      interpret(valid_par_file().with("rho0_x=0 rho0_y=0.03 rho0_z=1"), p)
          .ok());
  // About 1.00045, inside the tolerance of 0.001 around 1. The vector is accepted and then divided
  // by this length, so what is stored is not what the file held.
  const double r = std::sqrt(0.03 * 0.03 + 1.0);
  EXPECT_DOUBLE_EQ(p.rho0(1), 0.03 / r);
  EXPECT_DOUBLE_EQ(p.rho0(2), 1.0 / r);
  EXPECT_NEAR(p.rho0.norm(), 1.0, 1e-15);
}

TEST(InterpretParTest, RejectsOutOfRangeValuesWithTheirMessages) {
  for (const reader_cases::ParEdit& c : reader_cases::out_of_range()) {
    ParValues p;
    // The full message is compared, so a case also fails if an earlier check in interpret_par
    // refuses the file for another reason.
    EXPECT_EQ(interpret(ParFile().with(c.edits), p).message, c.message)
        << c.name;
  }
}

TEST(InterpretParTest, AcceptsBoundaryValues) {
  // Zero span; equal limits on x, and the x maximum below the y minimum.
  ParValues p;
  // interpret_par refuses limits only when a minimum is strictly above its own maximum, so a range
  // of a single value passes, and x is never compared with y.
  EXPECT_TRUE(
      interpret(valid_par_file().with("e_offS=0 max_rfx=-21 min_rfx=-21"), p)
          .ok());
}

// The count has to be checked first, because the later checks index the vector up to element 14
// without looking at its size.
TEST(InterpretParTest, CountsTheValuesBeforeUsingAny) {
  for (std::size_t n : {0u, 1u, 14u}) {
    std::vector<double> v = valid_par();
    v.resize(n);
    ParValues p;
    EXPECT_EQ(interpret(v, p).message,
              "Error in par file: Found " + std::to_string(n) +
                  " values, but 15 are needed.");
  }
}

// The time step is the last value checked, so this run fails as late as possible and must still
// have written its notice.
TEST(InterpretParTest, SingleOffsetNoticeComesBeforeLaterChecks) {
  ParValues p;
  std::string notices;
  EXPECT_EQ(interpret(valid_par_file().with("pts=0 time_step=0"), p, &notices)
                .message,
            "Error: Invalid format encountered. Expected non-negative time "
            "step");
  EXPECT_EQ(notices,
            "Simulation running without variation of electron offset \n");
}

// -------------------------------------------------------------- pulse.dat

using reader_cases::kPulseEmpty;
using reader_cases::kPulseFormat;
using reader_cases::kPulseLimits;

// The member order is maximum then minimum for x, then the same for y, unlike the order in
// par.dat. The two ranges differ, so a y amplitude of 5.5 that was checked against the x limits
// would wrongly pass.
const Limits kLimits{10.0, -10.0, 5.0, -5.0};

Status parse_pulse_text(const std::string& text, std::vector<double>& x,
                        std::vector<double>& y, int& length) {
  std::istringstream in(text);
  return parse_pulse(in, kLimits, x, y, length);
}

TEST(ParsePulseTest, ReadsOneElementPerLine) {
  const std::vector<std::string> accepted = {
      "1 2\n-3.5 4e-1\n10 -5\n",      // a limit itself is inside
      "1 2\n-3.5 4e-1\n10 -5",        // no final line feed
      "  1\t\t2\n-3.5    4e-1\n+10 -5\n",  // blanks before and between
  };
  for (const std::string& text : accepted) {
    std::vector<double> x, y;
    // A count the parser cannot produce, so the comparison below proves that length was set.
    int length = -1;
    ASSERT_TRUE(parse_pulse_text(text, x, y, length).ok()) << text;
    EXPECT_EQ(length, 3);
    EXPECT_EQ(x, (std::vector<double>{1, -3.5, 10}));
    EXPECT_EQ(y, (std::vector<double>{2, 0.4, -5}));
  }
}

// Unlike par.dat, a pulse file has neither comments nor empty lines, and a missing number and
// trailing text share one message. A file without any line is reported as empty, while a single
// line feed is already a malformed line.
TEST(ParsePulseTest, RejectsBadFilesWithTheirMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  std::string late_format;  // element 2 out of limits, line 9 malformed
  // Nine lines in the end: the third holds 11, above the x maximum of 10, and the ninth has one
  // number. The format message must win, because amplitudes are compared with the limits only once
  // the whole file has been read.
  for (int i = 0; i < 8; ++i) late_format += (i == 2 ? "11 0\n" : "1 1\n");
  late_format += "1\n";
  const std::vector<Case> cases = {
      {"", kPulseEmpty},
      {"\n", kPulseFormat},
      {"1 2\n\n", kPulseFormat},
      {"1\n", kPulseFormat},
      {"1 2 3\n", kPulseFormat},
      {"1 2 \n", kPulseFormat},
      {"1 2\r\n", kPulseFormat},
      {"#average FOM: 0.5\n", kPulseFormat},
      {"1 2\n#average FOM: 0.5\n", kPulseFormat},
      {"1 nan\n", kPulseFormat},
      {"1,5 2\n", kPulseFormat},
      {late_format, kPulseFormat},
      {"1 2\n10.5 0\n", kPulseLimits},
      {"1 2\n-10.5 0\n", kPulseLimits},
      {"1 5.5\n", kPulseLimits},
      {"1 -5.5\n", kPulseLimits},
  };
  for (const Case& c : cases) {
    std::vector<double> x, y;
    int length = 0;
    EXPECT_EQ(parse_pulse_text(c.text, x, y, length).message, c.message)
        << "input '" << c.text << "'";
  }
}

TEST(ParsePulseTest, AppendsAfterTheEntriesAlreadyThere) {
  // Entries the vectors hold before the call are the caller's: they are
  // neither checked against the limits nor changed, and each channel's new
  // amplitudes are checked, whatever count each vector started with.
  struct Case {
    // Unequal counts show that parse_pulse needs a separate start for each channel. In the third
    // case the new y values stand at indices 2 and 3 but the new x values at 0 and 1, so using the
    // x start for y would miss the 5.5.
    std::size_t x_before, y_before;
    double old;  // value of the entries already there
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0, 2, 99.0, "1 2\n3 4\n", ""},             // old y beyond the limits
      {2, 0, 99.0, "1 2\n3 4\n", ""},             // fewer y than x entries
      {0, 2, 0.5, "1 2\n3 5.5\n", kPulseLimits},  // a new y beyond them
      {3, 1, 0.5, "1 2\n-10.5 4\n", kPulseLimits},
      {1, 1, 99.0, "1 2\n3 4\n", ""},
  };
  for (const Case& c : cases) {
    std::vector<double> x(c.x_before, c.old), y(c.y_before, c.old);
    int length = 0;
    std::istringstream in(c.text);
    const Status s = parse_pulse(in, kLimits, x, y, length);
    const std::string name = std::to_string(c.x_before) + "/" +
                             std::to_string(c.y_before) + " '" + c.text + "'";
    EXPECT_EQ(s.message, c.message) << name;
    // The limits are checked after the amplitudes have been appended, so a refused file leaves its
    // entries in the vectors. Their contents are compared only for accepted files.
    if (!s.ok()) continue;
    std::vector<double> want_x(c.x_before, c.old), want_y(c.y_before, c.old);
    want_x.insert(want_x.end(), {1, 3});
    want_y.insert(want_y.end(), {2, 4});
    EXPECT_EQ(x, want_x) << name;
    EXPECT_EQ(y, want_y) << name;
    EXPECT_EQ(length, 2) << name;
  }
}

// ----------------------------------------------------------- b1_inhom.dat

Status parse_b1_text(const std::string& text, std::vector<double>& val,
                     std::vector<double>& weight, int& length) {
  std::istringstream in(text);
  return parse_b1(in, val, weight, length);
}

TEST(ParseB1Test, NormalizesTheWeights) {
  struct Case {
    std::string text;
    std::vector<double> val, weight;
  };
  const std::vector<Case> cases = {
      {"1 2\n0.5 6\n", {1, 0.5}, {0.25, 0.75}},
      {"0 1\n1 0\n", {0, 1}, {1, 0}},
      {"1 1e308\n2 1e308\n", {1, 2}, {0.5, 0.5}},
      {"  1\t3", {1}, {1}},
  };
  for (const Case& c : cases) {
    std::vector<double> val, weight;
    int length = 0;
    ASSERT_TRUE(parse_b1_text(c.text, val, weight, length).ok()) << c.text;
    EXPECT_EQ(length, static_cast<int>(c.val.size()));
    EXPECT_EQ(val, c.val);
    EXPECT_EQ(weight, c.weight);
  }
}

// This reader tells two faults apart: a line that does not begin with two numbers, and a line with
// anything after the second one, even a blank or a carriage return. A zero weight is accepted on
// its own line; only a sum of zero is refused, after the last line.
TEST(ParseB1Test, RejectsBadFilesWithTheirMessages) {
  const std::string p = "Error in b1_inhom file: ";
  const std::string format =
      p + "File does not have expected format, each line should be "
          "val[space]weight";
  const std::string trailing =
      p + "File contains invalid characters, it should be val[space]weight";
  const std::string negative =
      p + "MW field strength or weight cannot be negative";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", p + "Empty B1 inhomogeneity file"},
      {"\n", format},
      {"1\n", format},
      {"1 x\n", format},
      {"1 inf\n", format},
      {"1 2 3\n", trailing},
      {"1 2 \n", trailing},
      {"1 2\r\n", trailing},
      {"-1 2\n", negative},
      {"1 2\n1 2\n0.5 -1\n", negative},
      {"1 0\n2 0\n",
       p + "The weights sum to zero; at least one weight must be positive"},
  };
  for (const auto& [text, message] : cases) {
    std::vector<double> val, weight;
    int length = 0;
    EXPECT_EQ(parse_b1_text(text, val, weight, length).message, message)
        << "input '" << text << "'";
  }
}

// ------------------------------------------------------ couplings file

TEST(ParseCouplingsTest, ReadsThreeNumbersAndNormalizesTheWeights) {
  struct Case {
    std::string text;
    std::vector<Coupling> want;
  };
  // A and B keep their sign and size; only the third number is scaled, here 1 and 3 to 0.25 and
  // 0.75. A weight of zero is kept as an entry, not dropped.
  const std::vector<Case> cases = {
      {"1.2 2 1\n-0.5 -3 3\n", {{1.2, 2, 0.25}, {-0.5, -3, 0.75}}},
      {"0 0 0\n5 1 2\n", {{0, 0, 0}, {5, 1, 1}}},
      {"1 1 1e308\n2 2 1e308\n", {{1, 1, 0.5}, {2, 2, 0.5}}},
      {"\t1  2\t 4", {{1, 2, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<Coupling> got;
    std::istringstream in(c.text);
    ASSERT_TRUE(parse_couplings(in, got).ok()) << c.text;
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].A, c.want[i].A) << c.text;
      EXPECT_EQ(got[i].B, c.want[i].B) << c.text;
      EXPECT_EQ(got[i].weight, c.want[i].weight) << c.text;
    }
  }
}

// The weight -1e-300 is tiny but within the range of a double, so it stays negative and is refused
// on its line, before any sum is formed.
TEST(ParseCouplingsTest, RejectsBadFilesWithTheirMessages) {
  const std::string p = "Error in couplings file: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", p + "Empty couplings file"},
      {"\n", reader_cases::kCouplingsFormat},
      {"1 2 1\n\n", reader_cases::kCouplingsFormat},
      {"1 2 0\n3 4 0\n",
       p + "The weights sum to zero; at least one weight must be positive"},
      {"1 2 1\n1 2 1\n1 2 -1e-300\n", reader_cases::kCouplingsNegative},
  };
  for (const auto& [text, message] : cases) {
    std::vector<Coupling> got;
    std::istringstream in(text);
    EXPECT_EQ(parse_couplings(in, got).message, message)
        << "input '" << text << "'";
  }
  std::vector<Coupling> got;
  // Three lines meet the maximum exactly and pass. The fourth is read and found well formed, and
  // only then refused, before it is appended.
  std::istringstream three("1 1 1\n2 2 2\n3 3 3\n"),
      four("1 1 1\n2 2 2\n3 3 3\n4 4 4\n");
  EXPECT_TRUE(parse_couplings(three, got, 3).ok());
  got.clear();
  EXPECT_EQ(parse_couplings(four, got, 3).message,
            p + "Too many couplings; at most 3 are allowed");
}

// --------------------------------------------- the shared table of cases

// Parses `text` as the case's file would be parsed at start-up.
Status parse_as(reader_cases::File file, std::istream& in) {
  std::vector<double> a, b;
  int length = 0;
  switch (file) {
    case reader_cases::File::par: {
      // Two steps for par.dat: interpret_par runs only if the text could be read, so a malformed
      // line is reported ahead of a missing or out-of-range value.
      Status s = parse_par(in, a);
      if (!s.ok()) return s;
      ParValues p;
      std::ostringstream notices;
      return interpret_par(a, p, notices);
    }
    case reader_cases::File::pulse:
      return parse_pulse(in, Limits{25, -25, 20, -20}, a, b, length);
    case reader_cases::File::b1:
      return parse_b1(in, a, b, length);
    case reader_cases::File::couplings: {
      std::vector<Coupling> couplings;
      return parse_couplings(in, couplings);
    }
  }
  return {};
}

TEST(ReaderCasesTest, EachLineGetsItsFilesMessage) {
  for (const reader_cases::Case& c : reader_cases::cases()) {
    std::istringstream in(reader_cases::file_with(c));
    EXPECT_EQ(parse_as(c.file, in).message, c.message) << c.name;
  }
}

// next_line looks for the line feed before it looks at the length, so a line of exactly the
// longest allowed size is read, and one more byte makes it too long. The count of 15 and the
// second value show that reading went on correctly at the next line.
TEST(ReaderCasesTest, LineAtTheCapKeepsItsValue) {
  std::vector<double> values;
  std::istringstream in(reader_cases::par_with_first(
      reader_cases::padded("1.5", reader_cases::kLineCap)));
  ASSERT_TRUE(parse_par(in, values).ok());
  ASSERT_EQ(values.size(), 15u);
  EXPECT_EQ(values[0], 1.5);
  EXPECT_EQ(values[1], 2.0);
}

// A stream of `head` and then one character without end, counting the
// characters it hands out.
class EndlessBuffer : public std::streambuf {
 public:
  EndlessBuffer(std::string head, char fill)
      : head_(std::move(head)), block_(4096, fill) {}
  std::size_t handed_out() const { return handed_out_; }

 protected:
  int_type underflow() override {
    // The head is served once, if there is one, and after that the same block again and again, so
    // the stream never ends and needs no more memory.
    std::string& next = head_done_ || head_.empty() ? block_ : head_;
    head_done_ = true;
    // Counts a whole block when it is handed over, not the characters the reader takes from it, so
    // the total can run ahead of what was read.
    handed_out_ += next.size();
    setg(next.data(), next.data(), next.data() + next.size());
    // to_int_type keeps a NUL or any other byte distinct from eof, which the reader would take for
    // the end of the file.
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string head_;
  std::string block_;
  bool head_done_ = false;
  std::size_t handed_out_ = 0;
};

TEST(ReaderCasesTest, EndlessLineIsRefusedWithoutReadingOn) {
  // NUL bytes as from /dev/zero, digits as from a number without end, and
  // blanks after a valid pair.
  struct Endless {
    reader_cases::File file;
    std::string head;
    char fill;
    std::string message;
  };
  // The length is judged before the content. That is why "1 1" followed by endless blanks gets the
  // format message and not the one for trailing characters.
  const std::vector<Endless> cases = {
      {reader_cases::File::par, "", '\0', reader_cases::kParFormat},
      {reader_cases::File::par, "# comment\n", '7', reader_cases::kParFormat},
      {reader_cases::File::pulse, "", '\0', reader_cases::kPulseFormat},
      {reader_cases::File::pulse, "1 2\n1 ", '7', reader_cases::kPulseFormat},
      {reader_cases::File::b1, "", '\0', reader_cases::kB1Format},
      {reader_cases::File::b1, "1 1", ' ', reader_cases::kB1Format},
      {reader_cases::File::couplings, "", '\0',
       reader_cases::kCouplingsFormat},
      {reader_cases::File::couplings, "1 2 1\n3 4 ", '7',
       reader_cases::kCouplingsFormat},
  };
  for (const Endless& c : cases) {
    EndlessBuffer endless(c.head, c.fill);
    std::istream in(&endless);
    // std::to_string prints the character's code, so a NUL fill shows as 0 in a failure message.
    const std::string name = reader_cases::file_name(c.file) +
                             std::string(" fill ") + std::to_string(c.fill);
    EXPECT_EQ(parse_as(c.file, in).message, c.message) << name;
    // kMaxLineBytes is 2^20, or 256 blocks of 4096. The one byte more that reveals a line as too
    // long can open a 257th block, and the second 4096 leaves room for the short head.
    EXPECT_LE(endless.handed_out(), reader_cases::kLineCap + 2 * 4096) << name;
  }
}

// A stream of `head` and then a read error, thrown as a file buffer throws
// it when the read fails (EIO from a failing disk).
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::string head) : head_(std::move(head)) {}

 protected:
  int_type underflow() override {
    // An empty head fails on the first read; otherwise the head is served once and the next
    // request throws.
    if (served_ || head_.empty()) {
      throw std::ios_base::failure("read error");
    }
    served_ = true;
    setg(head_.data(), head_.data(), head_.data() + head_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string head_;
  bool served_ = false;
};

TEST(ReaderCasesTest, AReadErrorIsNotTheEndOfTheFile) {
  // Cut at once, after whole lines that make a valid file of their own,
  // and inside a line: each time the stream is left bad, for the caller to
  // report, and the error does not escape the reader.
  using reader_cases::File;
  const std::string par = ParFile().text();
  const std::vector<std::pair<File, std::string>> cases = {
      {File::par, ""},           {File::par, par},
      {File::par, "1.2\n2.0\n14"}, {File::pulse, ""},
      {File::pulse, "5 -3\n2 1\n"}, {File::pulse, "5 -3\n2"},
      {File::b1, ""},            {File::b1, "0.9 1\n"},
      {File::b1, "0.9 1\n1.1"},   {File::couplings, ""},
      {File::couplings, "1 2 1\n"}, {File::couplings, "1 2 1\n3 4"},
  };
  for (const auto& [file, head] : cases) {
    FailingBuffer failing(head);
    std::istream in(&failing);
    const std::string name = reader_cases::file_name(file) + (" after \"" + head + "\"");
    // The error stays inside because next_char catches it and sets badbit. A stream built like
    // this has no exception mask, so setting the bit does not throw in its turn.
    EXPECT_NO_THROW(parse_as(file, in)) << name;
    // The returned status is not compared, because it can even be ok: after a complete par.dat,
    // parse_par simply stops and reports no fault. Only badbit tells a caller that input was lost.
    // A line cut short by the error is dropped, so the 14 of "1.2\n2.0\n14" is never taken for a
    // value.
    EXPECT_TRUE(in.bad()) << name;
  }
}

TEST(ReaderCasesTest, DevZeroGetsEachFilesFormatMessage) {
  using reader_cases::File;
  for (File f : {File::par, File::pulse, File::b1, File::couplings}) {
    // The device delivers NUL bytes without end and no line feed, so this repeats the endless line
    // through a real file buffer. It needs a system that has /dev/zero, hence the ASSERT on the
    // next line.
    std::ifstream in("/dev/zero", std::ios::binary);
    ASSERT_TRUE(in.is_open());
    const std::string want = f == File::par     ? reader_cases::kParFormat
                             : f == File::pulse ? reader_cases::kPulseFormat
                             : f == File::b1    ? reader_cases::kB1Format
                                                : reader_cases::kCouplingsFormat;
    EXPECT_EQ(parse_as(f, in).message, want) << reader_cases::file_name(f);
  }
}

// The counts are ints: the readers refuse a line beyond the most they can
// count, here lowered to 3, instead of counting on into overflow.
TEST(ReaderCasesTest, CountsStopAtTheirMaximum) {
  std::vector<double> x, y;
  int length = 0;
  std::istringstream three("1 1\n2 2\n3 3\n"), four("1 1\n2 2\n3 3\n4 4\n");
  EXPECT_TRUE(parse_pulse(three, Limits{25, -25, 20, -20}, x, y, length, 3).ok());
  EXPECT_EQ(length, 3);
  // The parsers count the lines of each call from zero, so entries left from the first call would
  // not use up the maximum; clearing just starts the second call afresh.
  x.clear();
  y.clear();
  EXPECT_EQ(parse_pulse(four, Limits{25, -25, 20, -20}, x, y, length, 3).message,
            "Error in pulse file: Too many elements; at most 3 are allowed");
  std::istringstream b1_three("1 1\n2 2\n3 3\n"),
      b1_four("1 1\n2 2\n3 3\n4 4\n");
  std::vector<double> val, weight;
  EXPECT_TRUE(parse_b1(b1_three, val, weight, length, 3).ok());
  val.clear();
  weight.clear();
  EXPECT_EQ(parse_b1(b1_four, val, weight, length, 3).message,
            "Error in b1_inhom file: Too many MW field scalings; at most 3 "
            "are allowed");
  // Half of INT_MAX, rounded down. Twice this is 2147483646, so an int can index both amplitudes
  // of the largest pulse.
  EXPECT_EQ(kMaxPulseElements, 1073741823);  // 2 length still an int
}

}  // namespace
}  // namespace inputs
