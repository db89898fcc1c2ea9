// What a long pulsetune run keeps when it is interrupted, when its log or
// result file cannot be written, and when its objective is degenerate; and
// how both programs treat result files that are links or not writable.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures.h"
#include "tests/process.h"
#include "tests/rejected.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

const char kCouldNotOpen[] = "Error: Could not open file.\n";
const char kZeroFieldWarning[] =
    "Warning: a trial pulse has no effective field at offset ";
// Standard error without the one-time warning of a trial pulse without
// effective field: the random search meets such a pulse in some runs and not
// in others, before or after what a test looks for.
std::string err_without_zero_field_warning(const std::string& err) {
  std::string kept;
  for (const std::string& line : lines_of(err)) {
    if (line.rfind(kZeroFieldWarning, 0) != 0) kept += line + "\n";
  }
  return kept;
}

const char kFlatNotice[] =
    "Controlled Random Search ended: the figure of merit does not depend on "
    "the pulse for these parameters";

// The quick start of the examples with a single unscaled B1 field, so that
// a pulsescan of the result reproduces the trailer: 3 elements, 11
// offsets; thousands of evaluations, a few seconds on two threads.
void write_quickstart(const TempDir& dir) {
  dir.write("par.dat", read_file(std::string(QUICKSTART_DIR) + "/par.dat"));
  dir.write("pulse.dat", read_file(std::string(QUICKSTART_DIR) + "/pulse.dat"));
  dir.write("b1_inhom.dat", "1 1\n");
}

// The small problem of fixtures.h (two elements, three offsets) with
// amplitudes within +/-40: the whole run takes about a second. (With its
// limits of +/-25 and +/-20 the first Subplex run of a few runs in a
// hundred creeps along a ridge and is restarted after 100,000 evaluations;
// with these none was in 140.)
const double kSmallLimit = 40;
std::string small_par() {
  return ParFile()
      .with("max_rfx=40 max_rfy=40 min_rfx=-40 min_rfy=-40")
      .text();
}
void write_wide_small(const TempDir& dir, const std::string& b1 = kSmallB1) {
  dir.write("par.dat", small_par());
  dir.write("pulse.dat", kSmallPulse);
  dir.write("b1_inhom.dat", b1);
}

// Offsets over +-5 MHz, limits of 25 MHz on both channels, rho0 along z,
// 20 repetitions.
ParFile square_par() {
  return ParFile().with(
      "e_offS=5 max_rfy=25 min_rfy=-25 rho0_x=0 rho0_z=1 rep_number=20");
}

// optpulse.dat taken apart: rows, the trailer's value, and whether every
// amplitude lies within +/-`x_limit` and +/-`y_limit`.
struct Result {
  std::string rows;
  std::string trailer;
  std::size_t elements = 0;
  bool within_bounds = true;
};

Result parse_result(const std::string& text, double x_limit, double y_limit) {
  Result r;
  for (const std::string& line : lines_of(text)) {
    const std::string prefix = "#average FOM: ";
    if (line.rfind(prefix, 0) == 0) {
      r.trailer = line.substr(prefix.size());
      continue;
    }
    std::istringstream in(line);
    double x = NAN, y = NAN;
    in >> x >> y;
    r.within_bounds = r.within_bounds && std::fabs(x) <= x_limit &&
                      std::fabs(y) <= y_limit;
    r.rows += line + "\n";
    ++r.elements;
  }
  return r;
}

// The mean figure of merit of `rows` over the offsets of the par.dat in
// `dir`, as pulsescan computes it (in a folder of its own).
double scanned_average(const TempDir& dir, const std::string& rows) {
  TempDir scan;
  scan.write("par.dat", dir.read("par.dat"));
  scan.write("pulse.dat", rows);
  const RunResult r = run_program(PULSESCAN_EXE, scan.path(), two_threads());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(scan.read("FOM_outfile.dat"));
  double sum = 0.0;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    sum += std::strtod(lines[k].c_str() + lines[k].find(' '), nullptr);
  }
  return lines.size() > 1 ? sum / static_cast<double>(lines.size() - 1) : NAN;
}

// The names in `dir`, sorted: a temporary file left behind shows here.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string> kTuneFolder = {"b1_inhom.dat", "optpulse.dat",
                                              "par.dat", "pulse.dat"};

// The largest average of the log lines and the start line.
double best_logged(const std::string& out) {
  static const std::regex log(R"((?:iteration: \d+ average FOM|Staring average FOM): (\S+))");
  double best = -INFINITY;
  for (const std::string& line : lines_of(out)) {
    std::smatch m;
    if (std::regex_match(line, m, log)) best = std::max(best, std::stod(m[1]));
  }
  return best;
}

double start_fom(const std::string& out) {
  const std::string prefix = "Staring average FOM: ";
  for (const std::string& line : lines_of(out)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size()));
  }
  ADD_FAILURE() << "no start line";
  return NAN;
}

// The name pulsetune gives `signal` in its last line.
std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGHUP";
  }
}

TEST(InterruptTest, AnInterruptWritesTheBestPulseSoFar) {
  struct Case {
    const char* name;
    std::vector<int> signals;
  };
  const std::vector<Case> cases = {
      {"SIGINT", {SIGINT}},
      {"SIGTERM", {SIGTERM}},
      {"SIGHUP", {SIGHUP}},
      // Two signals at once, the second perhaps during the write: the one
      // recorded first decides (either may be, since they can reach two
      // threads together), and the file stays whole.
      {"SIGINT and SIGTERM", {SIGINT, SIGTERM}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_quickstart(dir);
    RunOptions o = two_threads();
    o.after_lines = 300;
    o.after_prefix = "iteration: ";
    o.signals = c.signals;
    const RunResult r = run_program(PULSETUNE_EXE, dir.path(), o);
    ASSERT_TRUE(r.reached) << c.name << ": the run ended early\n" << r.out;
    ASSERT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.signal, 0) << c.name;
    const int signal = r.status - 128;
    EXPECT_NE(std::find(c.signals.begin(), c.signals.end(), signal),
              c.signals.end())
        << c.name << ": status " << r.status << " " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Interrupted by " + signal_name(signal) +
                                ": the best pulse so far was written to "
                                "optpulse.dat")
        << c.name;
    EXPECT_EQ(r.out.find("failed :("), std::string::npos) << c.name;
    EXPECT_EQ(r.out.find("SubPlex Optimization done!!!"), std::string::npos);
    EXPECT_EQ(names_in(dir.path()), kTuneFolder) << c.name;

    const Result res = parse_result(dir.read("optpulse.dat"), 25, 25);
    EXPECT_EQ(res.elements, 3u) << c.name;
    EXPECT_TRUE(res.within_bounds) << c.name << "\n" << res.rows;
    const double trailer = std::stod(res.trailer);
    // The best of everything evaluated, start pulse included, and its own
    // figure of merit.
    EXPECT_EQ(trailer, best_logged(r.out)) << c.name;
    EXPECT_GE(trailer, start_fom(r.out)) << c.name;
    EXPECT_NEAR(scanned_average(dir, res.rows), trailer, 1e-12) << c.name;
  }
}

TEST(InterruptTest, ASignalBeforeTheSearchEndsTheProgramAsBefore) {
  // 4001 offsets make the start pulse's figure of merit take seconds; the
  // signal arrives while it is computed, before the search begins.
  TempDir dir;
  dir.write("par.dat", square_par().with("pts=4000").text());
  dir.write("pulse.dat", "10 0\n0 10\n-10 0\n");
  dir.write("b1_inhom.dat", "1 1\n");
  RunOptions o = two_threads();
  o.after_lines = 1;
  o.after_prefix = "Initialization of the non-linear optimization algorithm";
  o.signals = {SIGINT};
  const RunResult r = run_program(PULSETUNE_EXE, dir.path(), o);
  ASSERT_TRUE(r.reached);
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_EQ(r.out.find("Staring average FOM"), std::string::npos)
      << "the start pulse was evaluated before the signal came";
  EXPECT_FALSE(dir.exists("optpulse.dat"));
}

TEST(WriteFailureTest, AClosedLogPipeDropsLinesAndTheRunFinishes) {
  TempDir dir;
  write_wide_small(dir);
  RunOptions o = two_threads();
  o.args = {"-c", "set -o pipefail; \"$0\" | head -n 50 > head.txt",
            PULSETUNE_EXE};
  const RunResult r = run_program("/bin/bash", dir.path(), o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(dir.read("head.txt")).size(), 50u);
  const Result res = parse_result(dir.read("optpulse.dat"), kSmallLimit, kSmallLimit);
  EXPECT_EQ(res.elements, 2u);
  EXPECT_TRUE(res.within_bounds);
  EXPECT_FALSE(res.trailer.empty());
}

TEST(WriteFailureTest, AFullLogDropsLinesAndTheRunFinishes) {
  // The file size limit with SIGXFSZ at its default action, as a shell
  // leaves it: the log stops at the limit, the small result still fits.
  TempDir dir;
  write_wide_small(dir);
  RunOptions o = two_threads();
  o.file_size_limit = 4000;
  o.ignore_sigxfsz = false;
  const RunResult r = run_program(PULSETUNE_EXE, dir.path(), o);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LE(r.out.size(), 4000u);
  EXPECT_EQ(r.out.find("Optimized Pulse File written"), std::string::npos)
      << "the log did not reach the limit: the test shows nothing";
  EXPECT_EQ(parse_result(dir.read("optpulse.dat"), kSmallLimit, kSmallLimit).elements, 2u);
  EXPECT_EQ(names_in(dir.path()), kTuneFolder);
}

TEST(WriteFailureTest, AResultThatCannotBeWrittenGoesToStandardError) {
  // The folder changes during the run: a directory takes the result's name.
  TempDir dir;
  write_wide_small(dir);
  RunOptions o = two_threads();
  o.after_lines = 5;
  o.after_prefix = "iteration: ";
  o.at_lines = [&dir] { fs::create_directory(dir.file("optpulse.dat")); };
  const RunResult r = run_program(PULSETUNE_EXE, dir.path(), o);
  ASSERT_TRUE(r.reached);
  EXPECT_EQ(r.status, 255);
  const std::string err = err_without_zero_field_warning(r.err);
  ASSERT_EQ(err.rfind(kCouldNotOpen, 0), 0u) << r.err;
  const Result shown = parse_result(err.substr(sizeof kCouldNotOpen - 1),
                                    kSmallLimit, kSmallLimit);
  EXPECT_EQ(shown.elements, 2u) << r.err;
  EXPECT_TRUE(shown.within_bounds) << r.err;
  const std::string final_line = "Final average FOM: " + shown.trailer + "\n";
  EXPECT_NE(r.out.find(final_line), std::string::npos) << r.err;
  EXPECT_EQ(names_in(dir.path()), kTuneFolder);  // no temporary file
}

// Only a regular file, or none, may be replaced by the result: anything
// else in its place, or at the end of its link, is refused before the
// optimization begins and left as it was.
TEST(WriteFailureTest, AnUnwritableResultFailsBeforeTheFirstEvaluation) {
  struct Case {
    const char* name;
    void (*prepare)(const TempDir& dir);
  };
  const std::vector<Case> cases = {
      {"a directory named optpulse.dat",
       [](const TempDir& d) { fs::create_directory(d.file("optpulse.dat")); }},
      {"a link to a directory",
       [](const TempDir& d) {
         fs::create_directory(d.file("results"));
         fs::create_symlink("results", d.file("optpulse.dat"));
       }},
      {"a link into a folder that does not exist",
       [](const TempDir& d) {
         fs::create_symlink("missing/optpulse.dat", d.file("optpulse.dat"));
       }},
      {"a link under a regular file",
       [](const TempDir& d) {
         d.write("plain", "not a folder\n");
         fs::create_symlink("plain/optpulse.dat", d.file("optpulse.dat"));
       }},
      {"a link to a FIFO",
       [](const TempDir& d) {
         ASSERT_EQ(mkfifo(d.file("fifo").c_str(), 0644), 0);
         fs::create_symlink("fifo", d.file("optpulse.dat"));
       }},
      {"a FIFO named optpulse.dat",
       [](const TempDir& d) {
         ASSERT_EQ(mkfifo(d.file("optpulse.dat").c_str(), 0644), 0);
       }},
  };
  struct Program {
    const char* exe;
    std::vector<std::string> args;
    const char* optimization;  // a line that only the optimization prints
  };
  const Program programs[] = {
      {PULSETUNE_EXE, {}, "iteration: "},
      {PULSEGRAPE_EXE, {"--seed", "1"}, "Start pulse average FOM"},
  };
  for (const Program& p : programs) {
    for (const Case& c : cases) {
      TempDir dir;
      write_wide_small(dir);
      c.prepare(dir);
      const std::vector<std::string> before = names_in(dir.path());
      const RunResult r = run_program(p.exe, dir.path(), two_threads(p.args));
      EXPECT_EQ(r.status, 255) << p.exe << ", " << c.name;
      EXPECT_EQ(r.err, kCouldNotOpen) << p.exe << ", " << c.name;
      EXPECT_EQ(r.out.find("Initialization of the non-linear"),
                std::string::npos)
          << c.name;
      EXPECT_EQ(r.out.find(p.optimization), std::string::npos)
          << p.exe << ", " << c.name;
      EXPECT_EQ(names_in(dir.path()), before) << p.exe << ", " << c.name;
      if (std::string(c.name).find("FIFO") != std::string::npos) {
        EXPECT_TRUE(fs::is_fifo(dir.file("optpulse.dat")))  // or its target
            << p.exe << ", " << c.name;
      }
    }
  }
}

// Both programs write their result through a symbolic link, atomically at
// its target for pulsetune, and leave the link a link.
TEST(ResultFileTest, ALinkedResultIsReplacedAtItsTarget) {
  struct Case {
    const char* exe;
    const char* result;
  };
  for (const Case& c : {Case{PULSETUNE_EXE, "optpulse.dat"},
                        Case{PULSESCAN_EXE, "FOM_outfile.dat"}}) {
    TempDir dir;
    write_wide_small(dir);
    fs::create_directory(dir.file("results"));
    dir.write("results/kept.dat", "an earlier result\n");
    fs::create_symlink("results/kept.dat", dir.file(c.result));
    const RunResult r = run_program(c.exe, dir.path(), two_threads());
    EXPECT_EQ(r.status, 0) << c.result << ": " << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.file(c.result))) << c.result;
    const std::string written = dir.read("results/kept.dat");
    EXPECT_NE(written, "an earlier result\n") << c.result;
    EXPECT_NE(written.find('#'), std::string::npos) << c.result;
    EXPECT_EQ(names_in(dir.file("results")),
              std::vector<std::string>{"kept.dat"})
        << c.result;
  }
}

TEST(ResultFileTest, AResultFileTheUserMayNotWriteIsRefused) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root may write any file; run as another user to check";
  }
  struct Case {
    const char* exe;
    const char* result;
    const char* error;
  };
  for (const Case& c :
       {Case{PULSETUNE_EXE, "optpulse.dat", kCouldNotOpen},
        Case{PULSESCAN_EXE, "FOM_outfile.dat",
             "Error opening file for writing\n"}}) {
    TempDir dir;
    write_wide_small(dir);
    dir.write(c.result, "kept\n");
    fs::permissions(dir.file(c.result), fs::perms::owner_read);
    const RunResult r = run_program(c.exe, dir.path(), two_threads());
    EXPECT_NE(r.status, 0) << c.result;
    EXPECT_EQ(r.err, c.error) << c.result;
    EXPECT_EQ(dir.read(c.result), "kept\n") << c.result;
  }
}

// Problems whose search never ended, or ended the program, before: each
// now ends with a pulse, in well under the time given.
TEST(DegenerateObjectiveTest, EveryRunEndsWithAPulse) {
  struct Case {
    const char* name;
    std::string par, pulse;
    double x_limit, y_limit;
    bool flat;  // the flat notice ends stage 1
  };
  const std::string quick_pulse = "10 0\n0 10\n-10 0\n";
  const ParFile base = square_par().with("pts=10");
  const ParFile clamped = base.with(
      "nuI=-14.8 max_rfy=0 min_rfx=0 min_rfy=0 rho0_x=1 rho0_z=0");
  const std::vector<Case> cases = {
      {"no hyperfine coupling",
       base.with("A=0 B=0").text(), quick_pulse, 25, 25, true},
      {"no nuclear Zeeman frequency", base.with("nuI=0").text(),
       quick_pulse, 25, 25, true},
      {"one element, rho0 along z, one offset",
       base.with("pts=0").text(), "10 0\n", 25, 25, true},
      // Amplitudes clamped onto x in [0, 25], y = 0 often reach the zero
      // pulse, which leaves no effective field on resonance.
      {"a trial pulse without effective field", clamped.text(),
       "10 0\n10 0\n10 0\n", 25, 0, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("par.dat", c.par);
    dir.write("pulse.dat", c.pulse);
    dir.write("b1_inhom.dat", "1 1\n");
    RunOptions o = two_threads();
    o.timeout_s = 60;
    const RunResult r = run_program(PULSETUNE_EXE, dir.path(), o);
    ASSERT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    const bool noticed =
        std::find(lines.begin(), lines.end(), kFlatNotice) != lines.end();
    EXPECT_EQ(noticed, c.flat) << c.name;
    EXPECT_EQ(r.out.find("Controlled Random Search Optimization done!!!") ==
                  std::string::npos,
              c.flat)
        << c.name;
    // A trial pulse may or may not meet a zero field: the search is random.
    EXPECT_TRUE(r.err.empty() || r.err.rfind(kZeroFieldWarning, 0) == 0)
        << c.name << ": " << r.err;
    EXPECT_LE(lines_of(r.err).size(), 1u) << c.name << ": " << r.err;
    const Result res =
        parse_result(dir.read("optpulse.dat"), c.x_limit, c.y_limit);
    EXPECT_EQ(res.elements, lines_of(c.pulse).size()) << c.name;
    EXPECT_TRUE(res.within_bounds) << c.name;
  }
}

TEST(DegenerateObjectiveTest, TheStartPulseWithoutFieldStillEndsTheRun) {
  TempDir dir;
  dir.write("par.dat", small_par());
  dir.write("pulse.dat", "0 0\n0 0\n");
  dir.write("b1_inhom.dat", "1 1\n");
  expect_ended_without_field(
      run_program(PULSETUNE_EXE, dir.path(), two_threads()));
  EXPECT_FALSE(dir.exists("optpulse.dat"));
}

// A B1 line of weight 0 changes nothing, whatever its scaling: 0 would
// leave no effective field, 1e14 would overflow the propagators.
TEST(DegenerateObjectiveTest, ZeroWeightScalingsChangeNothing) {
  std::string reference_start;
  for (const char* b1 : {"1 1\n", "0 0\n1 1\n", "1e14 0\n1 1\n"}) {
    TempDir dir;
    write_wide_small(dir, b1);
    const RunResult r = run_program(PULSETUNE_EXE, dir.path(), two_threads());
    ASSERT_EQ(r.status, 0) << b1 << r.err;
    EXPECT_TRUE(r.err.empty() || r.err.rfind(kZeroFieldWarning, 0) == 0)
        << b1 << r.err;
    const std::string start =
        r.out.substr(r.out.find("Staring average FOM: "));
    const std::string start_line = start.substr(0, start.find('\n'));
    if (reference_start.empty()) reference_start = start_line;
    EXPECT_EQ(start_line, reference_start) << b1;
    const Result res = parse_result(dir.read("optpulse.dat"), kSmallLimit, kSmallLimit);
    EXPECT_NEAR(scanned_average(dir, res.rows), std::stod(res.trailer), 1e-12)
        << b1;
  }
}

TEST(StageFailureTest, AFailedStageSaysWhy) {
  // The test program gives the stage crossing bounds: NLopt says which.
  for (const char* stage : {"1", "2"}) {
    TempDir dir;
    write_wide_small(dir);
    RunOptions o = two_threads();
    o.args = {stage};
    const RunResult r = run_program(STAGE_FAILURE_EXE, dir.path(), o);
    EXPECT_EQ(r.status, std::string(stage) == "1" ? 0 : 1) << stage;
    const std::vector<std::string> err =
        lines_of(err_without_zero_field_warning(r.err));
    ASSERT_EQ(err.size(), 1u) << stage << ": " << r.err;
    EXPECT_EQ(err[0].rfind("bounds 0 fail 41 <= ", 0), 0u) << err[0];
  }
}

}  // namespace
}  // namespace testing_support
