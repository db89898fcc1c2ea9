// Input files as they arrive from spreadsheets, editors of other systems,
// other programs and accidents, run through the real programs. Each file is
// either rejected with its one-line message and status 1, leaving earlier
// result files as they were, or accepted for a normal run; absurd magnitudes
// end in bounded time with a defined result.
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process.h"

namespace testing_support {
namespace {

const char kPar[] =
    "1.2\n2.0\n14.8\n0\n1\n2\n25\n20\n-25\n-20\n0.6\n0\n0.8\n30\n0.01\n";
const char kPulse[] = "5 -3\n2 1\n";
const char kB1[] = "0.9 1\n1.1 1\n";

const std::string kParNumber =
    "Error in par file: Invalid format encountered. Expected a double "
    "precision number.";
const std::string kParTrailing =
    "Error in par file: Invalid characters encountered. A value line must "
    "hold one number and nothing besides it.";
const std::string kParNone = "Error in par file: Found 0 values, but 15 are needed.";
const std::string kParOpen = "Error in par file: Failed to open par file: par.dat";
const std::string kPulseFormat =
    "Error in pulse file: File contains invalid characters, it should be "
    "nu_x[space]nu_y";
const std::string kPulseEmpty = "Error in pulse file: Empty pulse file";
const std::string kPulseOpen = "Error in pulse file: Failed to open pulse file";
const std::string kB1Format =
    "Error in b1_inhom file: File does not have expected format, each line "
    "should be val[space]weight";
const std::string kB1Trailing =
    "Error in b1_inhom file: File contains invalid characters, it should be "
    "val[space]weight";
const std::string kB1Empty = "Error in b1_inhom file: Empty B1 inhomogeneity file";
const std::string kB1Open =
    "Error in b1_inhom file: Failed to open B1 inhomogeneity file";

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string binary() {
  std::mt19937 rng(99);
  std::string out(4096, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  out[0] = '\xFF';  // not a digit, a sign or a blank
  return out;
}

const std::string kBom = "\xEF\xBB\xBF";

struct Hostile {
  std::string name;
  std::string file;
  // The file's content; "<dir>" puts a folder in its place, and "<100MB>"
  // stands for a single line of 100 MB of digits, made only when needed.
  std::string content;
  std::string message;
};

std::string expand(const std::string& content) {
  const std::string big = "<100MB>";
  const std::size_t at = content.find(big);
  if (at == std::string::npos) return content;
  return content.substr(0, at) + std::string(100u << 20, '7') +
         content.substr(at + big.size());
}

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

std::vector<Hostile> hostile_files() {
  const std::string p = "par.dat", u = "pulse.dat", b = "b1_inhom.dat";
  return {
      {"par_crlf", p, crlf(kPar), kParTrailing},
      {"par_bom", p, kBom + kPar, kParNumber},
      {"par_nul", p, std::string("1.2\0\n", 5) + kPar, kParTrailing},
      {"par_100MB_line", p, "<100MB>\n", kParNumber},
      {"par_binary", p, binary(), kParNumber},
      {"par_directory", p, "<dir>", kParOpen},
      {"par_empty", p, "", kParNone},
      {"par_one_empty_line", p, "\n", kParNone},
      {"par_nan", p, "nan\n", kParNumber},
      {"par_inf", p, "inf\n", kParNumber},
      {"par_1e999", p, "1e999\n", kParNumber},
      {"par_hex", p, "0x1p3\n", kParNumber},
      {"par_decimal_comma", p, "1,2\n", kParTrailing},
      {"pulse_crlf", u, crlf(kPulse), kPulseFormat},
      {"pulse_bom", u, kBom + kPulse, kPulseFormat},
      {"pulse_nul", u, std::string("5 -3\0\n", 6), kPulseFormat},
      {"pulse_100MB_line", u, "1 <100MB>\n", kPulseFormat},
      {"pulse_binary", u, binary(), kPulseFormat},
      {"pulse_directory", u, "<dir>", kPulseOpen},
      {"pulse_empty", u, "", kPulseEmpty},
      {"pulse_one_empty_line", u, "\n", kPulseFormat},
      {"pulse_nan", u, "5 nan\n", kPulseFormat},
      {"pulse_inf", u, "inf 1\n", kPulseFormat},
      {"pulse_1e999", u, "1e999 1\n", kPulseFormat},
      {"pulse_hex", u, "0x1p3 1\n", kPulseFormat},
      {"pulse_decimal_comma", u, "5,5 1,0\n", kPulseFormat},
      {"b1_crlf", b, crlf(kB1), kB1Trailing},
      {"b1_bom", b, kBom + kB1, kB1Format},
      {"b1_nul", b, std::string("1 1\0\n", 5), kB1Trailing},
      {"b1_binary", b, binary(), kB1Format},
      {"b1_directory", b, "<dir>", kB1Open},
      {"b1_empty", b, "", kB1Empty},
      {"b1_one_empty_line", b, "\n", kB1Format},
      {"b1_nan", b, "nan 1\n", kB1Format},
      {"b1_inf", b, "1 inf\n", kB1Format},
      {"b1_1e999", b, "1e999 1\n", kB1Format},
      {"b1_hex", b, "0x1p3 1\n", kB1Format},
      {"b1_decimal_comma", b, "1,0 1\n", kB1Format},
  };
}

// Earlier results that a rejected run must leave alone.
const char kOldPulse[] = "1 2\n#average FOM: 0.25\n";
const char kOldProfile[] = "#Electron offset frequency (MHz), FOM\n0 0.25\n";
const char kOldCheck[] = "#old check\n0 0.25 0.2 0.3 7\n";

class HostileFileTest : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileFileTest, IsRejectedWithItsMessage) {
  const Hostile& h = GetParam();
  // pulsecheck reads b1_inhom.dat when there is one, by pulsetune's rules.
  for (const char* exe : {PULSETUNE_EXE, PULSESCAN_EXE, PULSECHECK_EXE}) {
    const bool scan = std::string(exe) == PULSESCAN_EXE;
    if (scan && h.file == "b1_inhom.dat") continue;  // pulsescan never reads it
    TempDir dir;
    dir.write("par.dat", kPar);
    dir.write("pulse.dat", kPulse);
    dir.write("b1_inhom.dat", kB1);
    dir.write("optpulse.dat", kOldPulse);
    dir.write("FOM_outfile.dat", kOldProfile);
    dir.write("check_outfile.dat", kOldCheck);
    std::remove(dir.file(h.file).c_str());
    if (h.content == "<dir>") {
      mkdir(dir.file(h.file).c_str(), 0755);
    } else {
      dir.write(h.file, expand(h.content));
    }
    const RunResult r = run_program(exe, dir.path());
    ASSERT_FALSE(r.timed_out) << exe;
    EXPECT_EQ(r.signal, 0) << exe;
    EXPECT_EQ(r.status, 1) << exe;
    EXPECT_EQ(r.err, h.message + "\n") << exe;
    EXPECT_EQ(dir.read("optpulse.dat"), kOldPulse) << exe;
    EXPECT_EQ(dir.read("FOM_outfile.dat"), kOldProfile) << exe;
    EXPECT_EQ(dir.read("check_outfile.dat"), kOldCheck) << exe;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileFileTest, ::testing::ValuesIn(hostile_files()),
    [](const ::testing::TestParamInfo<Hostile>& info) {
      return info.param.name;
    });

// Unusual but valid spellings: no final line feed, a leading plus, exponents.
TEST(HostileFileTest, UnusualButValidFilesRunNormally) {
  TempDir dir;
  dir.write("par.dat",
            "+1.2\n2E0\n1.48e+1\n0\n+1\n2\n2.5e1\n20\n-25\n-2.0E+01\n6e-1\n"
            "0\n+.8\n30\n1e-2");
  dir.write("pulse.dat", "+5 -3e0\n2E0 +1");
  dir.write("b1_inhom.dat", "9e-1 1\n+1.1 1E0");
  const RunResult scan = run_program(PULSESCAN_EXE, dir.path());
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(lines_of(dir.read("FOM_outfile.dat")).size(), 4u);
  const RunResult tune = run_program(PULSETUNE_EXE, dir.path());
  ASSERT_EQ(tune.status, 0) << tune.err;
  EXPECT_EQ(lines_of(dir.read("optpulse.dat")).size(), 3u);
}

// Magnitudes beyond any physical sense: the element exponents or their
// squarings overflow. pulsescan and pulsecheck report such points as "nan";
// pulsetune stops both stages, says why, and writes nothing.
TEST(HostileFileTest, OverflowingMagnitudesEndInBoundedTime) {
  struct Case {
    std::string name, par, pulse, b1;
    std::vector<int> nan_rows;  // rows of the profile that overflow
    // Stage 1's own reason, when it fails before any evaluation: NLopt's
    // random search needs a box of finite width.
    std::string stage1_reason;
  };
  const std::string wide_limits = "1e308\n1e308\n-1e308\n-1e308\n";
  const std::vector<Case> cases = {
      {"amplitude", "1.2\n2.0\n14.8\n0\n1\n2\n" + wide_limits +
                        "0\n0\n1\n30\n0.01\n",
       "1e300 -3\n2 1e300\n", kB1, {1, 2, 3},
       "finite domain required for global algorithm\n"},
      {"time step", std::string("1.2\n2.0\n14.8\n0\n1\n2\n25\n20\n-25\n-20\n") +
                        "0\n0\n1\n30\n1e300\n",
       kPulse, kB1, {1, 2, 3}, ""},
      {"offset span", std::string("1.2\n2.0\n14.8\n0\n1e300\n2\n25\n20\n-25\n") +
                          "-20\n0\n0\n1\n30\n0.01\n",
       kPulse, kB1, {1, 3}, ""},  // the centre, offset 0, is unharmed
      {"B1 scaling", kPar, kPulse, "1e300 1\n1 1\n", {}, ""},  // unscaled scan
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("par.dat", c.par);
    dir.write("pulse.dat", c.pulse);
    dir.write("b1_inhom.dat", c.b1);
    RunOptions o;
    o.timeout_s = 60;
    const RunResult scan = run_program(PULSESCAN_EXE, dir.path(), o);
    ASSERT_FALSE(scan.timed_out) << c.name;
    EXPECT_EQ(scan.signal, 0) << c.name;
    EXPECT_EQ(scan.status, 0) << c.name << ": " << scan.err;
    const std::vector<std::string> rows = lines_of(dir.read("FOM_outfile.dat"));
    ASSERT_EQ(rows.size(), 4u) << c.name;
    for (int k = 1; k <= 3; ++k) {
      const bool nan = rows[k].find("nan") != std::string::npos;
      const bool want = std::find(c.nan_rows.begin(), c.nan_rows.end(), k) !=
                        c.nan_rows.end();
      EXPECT_EQ(nan, want) << c.name << " row " << k << ": " << rows[k];
    }

    // pulsecheck reads the scalings too: the B1 case fails in every row.
    const RunResult check = run_program(PULSECHECK_EXE, dir.path(), o);
    ASSERT_FALSE(check.timed_out) << c.name;
    EXPECT_EQ(check.status, 0) << c.name << ": " << check.err;
    const std::vector<std::string> checked =
        lines_of(dir.read("check_outfile.dat"));
    ASSERT_EQ(checked.size(), 4u) << c.name;
    for (int k = 1; k <= 3; ++k) {
      const bool nan = checked[k].find("nan nan nan") != std::string::npos;
      const bool want = c.name == "B1 scaling" ||
                        std::find(c.nan_rows.begin(), c.nan_rows.end(), k) !=
                            c.nan_rows.end();
      EXPECT_EQ(nan, want) << c.name << " row " << k << ": " << checked[k];
    }

    const RunResult tune = run_program(PULSETUNE_EXE, dir.path(), o);
    ASSERT_FALSE(tune.timed_out) << c.name;
    EXPECT_EQ(tune.signal, 0) << c.name;
    EXPECT_EQ(tune.status, 1) << c.name;
    EXPECT_EQ(tune.err,
              c.stage1_reason +
              "Error: the figure of merit is not a number; amplitudes, "
              "offsets, time step or B1 scalings are too large to "
              "propagate\n")
        << c.name;
    EXPECT_FALSE(dir.exists("optpulse.dat")) << c.name;
  }
}

}  // namespace
}  // namespace testing_support
