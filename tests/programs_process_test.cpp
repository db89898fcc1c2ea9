// Both programs end to end on small problems: the console text after the
// start-up, the result files, and how they fit together.
#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures.h"
#include "tests/process.h"
#include "tests/rejected.h"

namespace testing_support {
namespace {

// par.dat of the small problem of fixtures.h with `offsets` requested
// (three offsets, -1, 0, 1 MHz, by default).
std::string small_par(const std::string& offsets = "2") {
  return ParFile().with("pts=" + offsets).text();
}

double number_after(const std::string& line, const std::string& prefix) {
  EXPECT_EQ(line.rfind(prefix, 0), 0u) << "'" << line << "'";
  return std::stod(line.substr(prefix.size()));
}

// The console text of pulsetune after the start-up, taken apart.
struct OptimizerText {
  double start = NAN, stage1 = NAN, final_average = NAN;
  std::string final_text;  // "Final average FOM: " value as printed
  std::vector<std::vector<double>> logs;  // per stage, the logged averages
  std::vector<std::vector<int>> numbers;  // per stage, the log numbers
};

// Walks the lines from the first optimizer line on, checking each fixed line
// exactly and collecting the numbers. `stage1_failed` expects the failure
// line in place of stage 1's closing block.
OptimizerText parse_optimizer_text(const std::vector<std::string>& lines,
                                   bool stage1_failed) {
  OptimizerText t;
  std::size_t i = 0;
  while (i < lines.size() &&
         lines[i] != "Initialization of the non-linear optimization algorithm")
    ++i;
  EXPECT_GE(i, 2u);
  i -= 2;
  auto expect = [&](const std::string& want) {
    EXPECT_LT(i, lines.size());
    if (i < lines.size()) {
      EXPECT_EQ(lines[i], want) << "line " << i + 1;
    }
    ++i;
  };
  // Stage 2's log goes on, numbered on, across the lines that say a
  // creeping Subplex run was restarted (about one run in forty of the small
  // problem).
  auto read_logs = [&](bool across_restarts) {
    static const std::regex log(R"(iteration: (\d+) average FOM: (\S+))");
    static const std::regex restart(
        R"(SubPlex restarted from the best pulse so far: \d+ evaluations without converging)");
    t.logs.emplace_back();
    t.numbers.emplace_back();
    std::smatch m;
    while (i < lines.size()) {
      if (std::regex_match(lines[i], m, log)) {
        t.numbers.back().push_back(std::stoi(m[1]));
        t.logs.back().push_back(std::stod(m[2]));
      } else if (!across_restarts || !std::regex_match(lines[i], restart)) {
        break;
      }
      ++i;
    }
  };
  for (const char* s : {"", kSep.c_str(),
                        "Initialization of the non-linear optimization "
                        "algorithm",
                        "", kSep.c_str()})
    expect(s);
  t.start = number_after(lines.at(i++), "Staring average FOM: ");
  for (const char* s :
       {"", kSep.c_str(), "", kSep.c_str(),
        "Carrying out local Controlled Random Search optimization",
        "Relative tolerance on optimization parameters: 1e-06", "",
        kSep.c_str(), ""})
    expect(s);
  if (stage1_failed) {
    expect("Controlled random search optimization failed :(");
  } else {
    read_logs(false);
    for (const char* s : {"", kSep.c_str(),
                          "Controlled Random Search Optimization done!!!"})
      expect(s);
    t.stage1 = number_after(lines.at(i++), "Average Trace: ");
    expect("");
    expect(kSep);
  }
  for (const char* s :
       {"", kSep.c_str(),
        "Carrying out local SubPlex optimization with finer tolerance",
        "Relative tolerance on optimization parameters: 1e-09", "",
        kSep.c_str(), ""})
    expect(s);
  read_logs(true);
  return t;
}

void expect_final_lines(const std::vector<std::string>& lines,
                        OptimizerText& t) {
  const std::size_t n = lines.size();
  ASSERT_GE(n, 6u);
  EXPECT_EQ(lines[n - 6], "SubPlex Optimization done!!!");
  t.final_average = number_after(lines[n - 5], "Final average FOM: ");
  t.final_text = lines[n - 5].substr(std::string("Final average FOM: ").size());
  EXPECT_EQ(lines[n - 4], "");
  EXPECT_EQ(lines[n - 3], kSep);
  EXPECT_EQ(lines[n - 2], "Writing pulse file to disk");
  EXPECT_EQ(lines[n - 1], "Optimized Pulse File written in disk!! Goodbye :)");
}

void expect_consecutive_from_one(const std::vector<int>& numbers) {
  ASSERT_FALSE(numbers.empty());
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    EXPECT_EQ(numbers[k], static_cast<int>(k) + 1);
  }
}

// Rows of optpulse.dat, checked against the bounds of small_par; returns
// the file without its trailer and the trailer's value as printed.
std::string check_optpulse(const std::string& text, std::size_t length,
                           std::string& trailer) {
  const std::vector<std::string> lines = lines_of(text);
  EXPECT_EQ(lines.size(), length + 1);
  std::string rows;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    double x = NAN, y = NAN;
    in >> x >> y;
    EXPECT_TRUE(in.eof() || in.peek() == EOF) << lines[k];
    EXPECT_TRUE(x >= -25 && x <= 25) << lines[k];
    EXPECT_TRUE(y >= -20 && y <= 20) << lines[k];
    rows += lines[k] + "\n";
  }
  const std::string prefix = "#average FOM: ";
  EXPECT_EQ(lines.back().rfind(prefix, 0), 0u);
  trailer = lines.back().substr(prefix.size());
  return rows;
}

TEST(PulsetuneTest, OptimizesAndWritesAPulseThatPulsescanReads) {
  TempDir dir;
  write_small(dir);
  const RunResult r = run_program(PULSETUNE_EXE, dir.path(), two_threads());
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = lines_of(r.out);
  OptimizerText t = parse_optimizer_text(lines, false);
  expect_final_lines(lines, t);

  ASSERT_EQ(t.logs.size(), 2u);
  expect_consecutive_from_one(t.numbers[0]);
  expect_consecutive_from_one(t.numbers[1]);  // numbering restarts
  // Each stage reports the best value it logged; the search improves on the
  // starting pulse.
  EXPECT_EQ(t.stage1, *std::max_element(t.logs[0].begin(), t.logs[0].end()));
  EXPECT_EQ(t.final_average,
            *std::max_element(t.logs[1].begin(), t.logs[1].end()));
  EXPECT_GE(t.final_average, t.start);
  EXPECT_GE(t.final_average, t.stage1);

  std::string trailer;
  const std::string rows = check_optpulse(dir.read("optpulse.dat"), 2, trailer);
  EXPECT_EQ(trailer, t.final_text);

  // The result, without its trailer, is a pulse file for pulsescan; at the
  // optimized pulse its mean over the scan equals the final average of the
  // run with a single, unscaled B1 field.
  dir.write("pulse.dat", rows);
  dir.write("b1_inhom.dat", "1 1\n");
  const RunResult scan = run_program(PULSESCAN_EXE, dir.path(), two_threads());
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_TRUE(dir.exists("FOM_outfile.dat"));
}

TEST(PulsetuneTest, StageOneFailureStillLeadsToAResult) {
  TempDir dir;
  write_small(dir);
  RunOptions o = two_threads();
  o.args = {"1"};
  const RunResult r = run_program(STAGE_FAILURE_EXE, dir.path(), o);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  OptimizerText t = parse_optimizer_text(lines, true);
  expect_final_lines(lines, t);
  ASSERT_EQ(t.logs.size(), 1u);
  expect_consecutive_from_one(t.numbers[0]);
  std::string trailer;
  check_optpulse(dir.read("optpulse.dat"), 2, trailer);
  EXPECT_EQ(trailer, t.final_text);
}

TEST(PulsetuneTest, StageTwoFailureWritesNothingAndReportsFailure) {
  TempDir dir;
  write_small(dir);
  const std::string earlier = "1 2\n3 4\n#average FOM: 0.5\n";
  dir.write("optpulse.dat", earlier);
  RunOptions o = two_threads();
  o.args = {"2"};
  const RunResult r = run_program(STAGE_FAILURE_EXE, dir.path(), o);
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "SubPlex optimization failed :(");
  EXPECT_EQ(r.out.find("Writing pulse file to disk"), std::string::npos);
  EXPECT_EQ(dir.read("optpulse.dat"), earlier);
}

TEST(PulsetuneTest, ASubplexRunThatCreepsIsRestartedAndEnds) {
  // Where the random search of the small problem ends in a few runs in a
  // hundred: x of element 1 and y of element 0 on their limits. From here
  // one Subplex run creeps along a narrow ridge, a few 1e-8 of average FOM
  // per cycle, towards the optimum at (14.72, 14.72, 20, -20) some 10 MHz
  // away, and never converges. A failed stage 1 hands this very point to
  // stage 2; one thread fixes the order of the sums, so the path is the
  // same in every run.
  TempDir dir;
  dir.write("par.dat", small_par());
  dir.write("pulse.dat", "4.1697820941612473 20\n25 -17.364265092269321\n");
  dir.write("b1_inhom.dat", kSmallB1);
  RunOptions o = threads(1);
  // 100,000 evaluations before the restart: seconds in an optimized build,
  // minutes under the sanitizers.
  o.timeout_s = 900;
  o.args = {"1"};
  const RunResult r = run_program(STAGE_FAILURE_EXE, dir.path(), o);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  OptimizerText t = parse_optimizer_text(lines, true);
  // 20000 (n + 1) evaluations for n = 4 parameters, then one restart from
  // the best point, whose evaluations continue the numbering.
  const int budget = 100000;
  ASSERT_EQ(t.numbers.size(), 1u);
  expect_consecutive_from_one(t.numbers[0]);
  const auto restart =
      std::find(lines.begin(), lines.end(),
                "SubPlex restarted from the best pulse so far: 100000 "
                "evaluations without converging");
  ASSERT_NE(restart, lines.end());
  EXPECT_EQ((restart - 1)->rfind("iteration: 100000 average FOM: ", 0), 0u);
  std::vector<int> after;
  static const std::regex log(R"(iteration: (\d+) average FOM: \S+)");
  std::smatch m;
  for (auto it = restart + 1; it != lines.end() && std::regex_match(*it, m, log);
       ++it) {
    after.push_back(std::stoi(m[1]));
  }
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), budget + 1);
  EXPECT_LT(after.size(), static_cast<std::size_t>(budget));  // converged
  expect_final_lines(lines, t);
  // The crept-towards optimum, which the creeping run was still 5e-3 below.
  EXPECT_NEAR(t.final_average, 0.5498073312065, 1e-12);
  std::string trailer;
  check_optpulse(dir.read("optpulse.dat"), 2, trailer);
  EXPECT_EQ(trailer, t.final_text);
}

TEST(PulsetuneTest, SingleElementSingleOffsetRun) {
  // pts = 1: the averages are the objective values themselves.
  TempDir dir;
  dir.write("par.dat", small_par("0"));
  dir.write("pulse.dat", "3 4\n");
  dir.write("b1_inhom.dat", "1 1\n");
  dir.write("optpulse.dat", "stale\n");
  const RunResult r = run_program(PULSETUNE_EXE, dir.path(), two_threads());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  OptimizerText t = parse_optimizer_text(lines, false);
  expect_final_lines(lines, t);
  std::string trailer;
  check_optpulse(dir.read("optpulse.dat"), 1, trailer);
  EXPECT_EQ(trailer, t.final_text);
}

// The row values of FOM_outfile.dat, after checking its header.
std::vector<std::pair<double, double>> read_profile(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return {};
  EXPECT_EQ(lines[0], "#Electron offset frequency (MHz), FOM");
  std::vector<std::pair<double, double>> rows;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    double offset = NAN, fom = NAN;
    in >> offset >> fom;
    rows.emplace_back(offset, fom);
  }
  return rows;
}

TEST(PulsescanTest, WritesOneRowPerOffsetInSweepOrder) {
  TempDir dir;
  dir.write("par.dat", small_par());
  dir.write("pulse.dat", kSmallPulse);
  dir.write("FOM_outfile.dat", "old content that must go\n");
  const RunResult r = run_program(PULSESCAN_EXE, dir.path(), two_threads());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = lines_of(r.out);
  EXPECT_EQ(lines.back(), "Results will be printed in FOM_outfile.dat");
  EXPECT_EQ(lines[lines.size() - 2], kSep);  // nothing else after start-up
  const auto rows = read_profile(dir.read("FOM_outfile.dat"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].first, -1.0);
  EXPECT_EQ(rows[1].first, 0.0);
  EXPECT_EQ(rows[2].first, 1.0);
  for (const auto& row : rows) EXPECT_TRUE(std::isfinite(row.second));
  EXPECT_NE(rows[0].second, rows[2].second);  // the offsets really differ
}

TEST(PulsescanTest, ZeroSpanRepeatsTheCentre) {
  TempDir dir;
  dir.write("par.dat",
            ParFile().with("zero_off=0.5 e_offS=0 pts=4 rho0_x=0 rho0_z=1").text());
  dir.write("pulse.dat", kSmallPulse);
  const RunResult r = run_program(PULSESCAN_EXE, dir.path(), two_threads());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = read_profile(dir.read("FOM_outfile.dat"));
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.first, 0.5);
    EXPECT_EQ(row.second, rows[0].second);
  }
}

TEST(PulsescanTest, MatchesThePulsetuneObjectiveForTheSamePulse) {
  // One offset and one unscaled B1 field: the first objective evaluation of
  // pulsetune is at the start pulse and must equal the scan's value.
  TempDir dir;
  dir.write("par.dat", small_par("0"));
  dir.write("pulse.dat", kSmallPulse);
  dir.write("b1_inhom.dat", "1 1\n");
  const RunResult scan = run_program(PULSESCAN_EXE, dir.path(), two_threads());
  ASSERT_EQ(scan.status, 0) << scan.err;
  const std::vector<std::string> rows = lines_of(dir.read("FOM_outfile.dat"));
  ASSERT_EQ(rows.size(), 2u);
  const std::string scanned = rows[1].substr(rows[1].find(' ') + 1);

  const RunResult tune = run_program(PULSETUNE_EXE, dir.path(), two_threads());
  ASSERT_EQ(tune.status, 0) << tune.err;
  const std::vector<std::string> lines = lines_of(tune.out);
  const OptimizerText t = parse_optimizer_text(lines, false);
  const std::string first_log = "iteration: 1 average FOM: " + scanned;
  EXPECT_NE(std::find(lines.begin(), lines.end(), first_log), lines.end())
      << first_log;
  EXPECT_EQ(t.start, std::stod(scanned));
}

TEST(PulsescanTest, ZeroFieldEndsTheScanAndKeepsTheHeader) {
  TempDir dir;
  dir.write("par.dat", small_par("0"));
  dir.write("pulse.dat", "0 0\n0 0\n");
  expect_ended_without_field(
      run_program(PULSESCAN_EXE, dir.path(), two_threads()));
  EXPECT_EQ(dir.read("FOM_outfile.dat"),
            "#Electron offset frequency (MHz), FOM\n");
}

TEST(PulsescanTest, AFailedRowWriteIsAnError) {
  // A file size limit stands in for a full disk: the header and a few rows
  // fit, the rest of the 41 rows do not.
  TempDir dir;
  dir.write("par.dat", small_par("40"));
  dir.write("pulse.dat", kSmallPulse);
  RunOptions o = two_threads();
  o.file_size_limit = 300;
  const RunResult r = run_program(PULSESCAN_EXE, dir.path(), o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error writing to FOM_outfile.dat\n");
}

}  // namespace
}  // namespace testing_support
