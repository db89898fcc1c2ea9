// The console text of the start-up, line by line, for the four programs.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures.h"
#include "tests/process.h"

namespace testing_support {
namespace {

// Lines 1 to 33 for the fixture files; `heading` replaces line 23.
std::vector<std::string> common_lines(const std::vector<std::string>& heading) {
  // The figures depend on each other, so a change to the fixture must be carried through: 3 pulses
  // with an x and a y amplitude each give 6 parameters, 3 steps of 1.5e-05 give the modulation
  // time 4.5e-05, and 20 repetitions of that give 0.0009.
  std::vector<std::string> lines = {
      "Pauli matrices initialized",
      "Simulation paramaters:",
      "Nuclear Zeeman frequency (MHz): 14.8012",  // 6 significant digits
      "A (MHz): 1.2",
      "B (MHz): 2",
      "Offset around which the pulse sequence will be evaluated (MHz): 0.5",
      "Span of electron offsets (MHz): +/-25",
      "Number of electron offset points (inc. 0): 5",
      "Max (x/y) | Min (x/y) MW Amplitude (MHz): 25/-25 | 20/-20",
      "Initial rho0:",
      "0.6*Sx+0*Sy+0.8*Sz",
      "Number of repetitions: 20",
      "",
      kSep,
      "Pulse file was read correctly!",
      "Number of pulses: 3",
      "Number of optimization paramaters: 6",
      "Time step: 1.5e-05",
      "Modulation time (us): 4.5e-05",
      "Total buildup time (us): 0.0009",
      "",
      kSep,
  };
  // The heading may be one line or two, so everything after it is placed relative to its end, not
  // at a fixed index.
  lines.insert(lines.end(), heading.begin(), heading.end());
  // Three x rows, then three y rows, each with the limits of its own axis; -25 and 20 lie exactly
  // on a limit.
  const std::vector<std::string> table = {
      "",
      "x phase | max/min MW (MHz) :",
      "",
      "1.5 | 25/-25",
      "3.25 | 25/-25",
      "-25 | 25/-25",
      "",
      "y phase | max/min MW (MHz) :",
      "",
      "-2 | 20/-20",
      "4.123456789012345 | 20/-20",  // 16 digits from the first row on
      "20 | 20/-20",
      "",
      kSep,
  };
  lines.insert(lines.end(), table.begin(), table.end());
  return lines;
}

// `got` may be longer than `want`: output after the compared part is ignored.
void expect_prefix(const std::vector<std::string>& got,
                   const std::vector<std::string>& want) {
  // Keeps the loop from indexing past the end of `got`. A failure here returns from this helper
  // only, and the calling test goes on.
  ASSERT_GE(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // EXPECT rather than ASSERT, so one run reports every line that differs, counted from 1.
    EXPECT_EQ(got[i], want[i]) << "console line " << i + 1;
  }
}

// The start-up is all these tests look at: the optimizer is stopped once it
// announces itself.
RunOptions until_optimizer() {
  // A run ended this way is cut off on purpose, so the tests using these options do not check its
  // exit status.
  RunOptions o;
  o.stop_after_line = "Initialization of the non-linear optimization algorithm";
  return o;
}

TEST(StartupTest, PulsetunePrintsParameterPulseAndB1Summaries) {
  TempDir dir;
  write_inputs(dir);
  const RunResult r = run_program(PULSETUNE_EXE, dir.path(), until_optimizer());
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> want = common_lines({"Printing initial pulse"});
  const std::vector<std::string> b1 = {
      "",
      kSep,
      "B1 inhomogeneity file was read correctly!",
      "Number of B1 fields: 3",
      "Printing B1 fields/ weights ",
      "",
      "0.9/0.3333333333333333",
      "1/0.3333333333333333",
      "1.1/0.3333333333333333",
      "",
      kSep,
  };
  want.insert(want.end(), b1.begin(), b1.end());
  // Checks the expected list itself: 22 lines before the heading, 1 heading, 14 of table and 11 of
  // B1 fields make 48.
  ASSERT_EQ(want.size(), 48u);  // 42 numbered lines, three rows per table
  expect_prefix(lines_of(r.out), want);
}

// The optimizers head the table as their initial pulse; the programs that
// evaluate the pulse as given say so.
TEST(StartupTest, EachProgramHeadsThePulseTableByWhatItDoes) {
  const std::vector<std::string> initial = {"Printing initial pulse"};
  const std::vector<std::string> given = {
      "Printing pulse",
      "(note that the max/min values are only relevant for the optimization "
      "script)"};
  const struct {
    const char* exe;
    std::vector<std::string> args, heading;
  } cases[] = {
      {PULSESCAN_EXE, {}, given},
      {PULSECHECK_EXE, {}, given},
      {PULSEGRAPE_EXE, {"--starts", "0", "--seed", "1"}, initial},
  };
  // These runs are not stopped early, so status 0 can be required of them.
  for (const auto& c : cases) {
    TempDir dir;
    write_inputs(dir);
    const RunResult r = run_program(c.exe, dir.path(), two_threads(c.args));
    ASSERT_EQ(r.status, 0) << c.exe << ": " << r.err;
    expect_prefix(lines_of(r.out), common_lines(c.heading));
  }
}

TEST(StartupTest, SingleOffsetNoticePrecedesTheSummary) {
  TempDir dir;
  write_inputs(dir);
  // A fractional point count below one: the summary is expected to show 1 point.
  dir.write("par.dat", fixture_par().with("pts=0.9").text());
  for (const char* exe : {PULSETUNE_EXE, PULSESCAN_EXE}) {
    const RunResult r = run_program(exe, dir.path(), until_optimizer());
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 9u) << exe;
    EXPECT_EQ(lines[0],
              "Simulation running without variation of electron offset ");
    EXPECT_EQ(lines[1], "Pauli matrices initialized");
    // The notice moves the summary down by one, so its eighth line is at index 8.
    EXPECT_EQ(lines[8], "Number of electron offset points (inc. 0): 1");
  }
}

}  // namespace
}  // namespace testing_support
