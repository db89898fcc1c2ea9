// pulsecheck end to end: its rows beside pulsescan's, the console around
// them, the build-up file, the command line and the failures.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures.h"
#include "tests/process.h"
#include "tests/rejected.h"

namespace testing_support {
namespace {

const std::string kUsage =
    "Usage: pulsecheck [--buildup OFFSET] [--loops N] [--couplings FILE]";

std::vector<std::string> fields_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

// The data rows of a result file, split into fields, after its header.
std::vector<std::vector<std::string>> rows_of(const std::string& text,
                                              std::string& header) {
  std::vector<std::string> lines = lines_of(text);
  header = lines.empty() ? "" : lines[0];
  std::vector<std::vector<std::string>> rows;
  for (std::size_t k = 1; k < lines.size(); ++k) rows.push_back(fields_of(lines[k]));
  return rows;
}

double value_after(const std::vector<std::string>& lines,
                   const std::string& prefix) {
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size()));
  }
  ADD_FAILURE() << "no line " << prefix;
  return NAN;
}

// The FOM column is pulsescan's, character for character, on a small
// problem and on the standard one (100 elements, 21 offsets); the console
// ends with the summary of what the file holds.
TEST(PulsecheckTest, FomColumnIsPulsescansAndTheSummaryItsMeans) {
  for (const std::string& problem : {std::string("small"), std::string("standard")}) {
    TempDir dir;
    if (problem == "small") {
      dir.write("par.dat", fixture_par().text());
      dir.write("pulse.dat", pulse_file());
    } else {
      for (const char* name : {"par.dat", "pulse.dat"}) {
        dir.write(name,
                  read_file(std::string(PULSE_STANDARD_DIR) + "/" + name));
      }
    }
    const RunResult scan = run_program(PULSESCAN_EXE, dir.path(), two_threads());
    ASSERT_EQ(scan.status, 0) << scan.err;
    const RunResult check = run_program(PULSECHECK_EXE, dir.path(), two_threads());
    ASSERT_EQ(check.status, 0) << check.err;
    // The standard block of 0.2 us makes T nuI = 2.96: nuI folds to -0.2 MHz.
    EXPECT_EQ(check.err,
              problem == "small"
                  ? ""
                  : "Warning: the figure of merit is unreliable for this "
                    "block length: nuI folded into +-1/(2T) is "
                    "-0.2 MHz, close to zero compared with "
                    "|B| = 2 MHz\n");

    std::string scan_header, header;
    const auto scanned = rows_of(dir.read("FOM_outfile.dat"), scan_header);
    const auto checked = rows_of(dir.read("check_outfile.dat"), header);
    EXPECT_EQ(header.rfind("#Electron offset frequency (MHz), FOM, P_final, "
                           "P_max, n_max; exact P(n) at every pass n = 1 ... ",
                           0),
              0u)
        << header;
    EXPECT_EQ(header.find("b1_inhom"), std::string::npos);
    ASSERT_EQ(checked.size(), scanned.size());
    double fom_sum = 0, p_sum = 0, worst = 0;
    for (std::size_t k = 0; k < checked.size(); ++k) {
      ASSERT_EQ(checked[k].size(), 5u);
      EXPECT_EQ(checked[k][0], scanned[k][0]) << problem << " row " << k;
      EXPECT_EQ(checked[k][1], scanned[k][1]) << problem << " row " << k;
      const double fom = std::stod(checked[k][1]);
      const double p = std::stod(checked[k][2]), p_max = std::stod(checked[k][3]);
      const long long n_max = std::stoll(checked[k][4]);
      EXPECT_GE(std::abs(p_max), std::abs(p));
      EXPECT_GE(n_max, 1);
      fom_sum += fom;
      p_sum += p;
      worst = std::max(worst, std::abs(fom - p));
    }
    const std::vector<std::string> lines = lines_of(check.out);
    const double rows = static_cast<double>(checked.size());
    EXPECT_NEAR(value_after(lines, "Mean FOM: "), fom_sum / rows, 1e-14);
    EXPECT_NEAR(value_after(lines, "Mean exact P_final: "), p_sum / rows, 1e-14);
    EXPECT_NEAR(value_after(lines, "Largest |FOM - P_final|: "), worst, 1e-14);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[lines.size() - 4], kSep);
    EXPECT_EQ(lines[lines.size() - 5], "");
    const std::string last_progress = "Offsets checked: " +
                                      std::to_string(checked.size()) + " of " +
                                      std::to_string(checked.size());
    EXPECT_EQ(lines[lines.size() - 6], last_progress);
  }
}

// The start-up is pulsescan's, line for line, with the one line that
// announces the result file changed; a b1_inhom.dat adds pulsetune's summary
// of it and turns every column into a weighted mean.
TEST(PulsecheckTest, SharesTheStartUpAndReadsScalingsWhenPresent) {
  TempDir dir;
  dir.write("par.dat", fixture_par().text());
  dir.write("pulse.dat", pulse_file());
  const RunResult scan = run_program(PULSESCAN_EXE, dir.path(), two_threads());
  const RunResult nominal = run_program(PULSECHECK_EXE, dir.path(), two_threads());
  ASSERT_EQ(nominal.status, 0) << nominal.err;
  const std::string scan_text = scan.out.substr(
      0, scan.out.find("Results will be printed in FOM_outfile.dat"));
  EXPECT_EQ(nominal.out.rfind(scan_text + "Results will be printed in "
                                          "check_outfile.dat\n",
                              0),
            0u);
  const std::string nominal_rows = dir.read("check_outfile.dat");

  dir.write("b1_inhom.dat", "1 1\n");
  const RunResult one = run_program(PULSECHECK_EXE, dir.path(), two_threads());
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("B1 inhomogeneity file was read correctly!\n"
                         "Number of B1 fields: 1\n"),
            std::string::npos);
  std::string header, nominal_header;
  const auto single = rows_of(dir.read("check_outfile.dat"), header);
  EXPECT_NE(header.find("weighted means over the MW field scalings of "
                        "b1_inhom.dat"),
            std::string::npos);
  EXPECT_EQ(single, rows_of(nominal_rows, nominal_header));  // 1 x the pulse

  dir.write("b1_inhom.dat", b1_file());
  const RunResult three = run_program(PULSECHECK_EXE, dir.path(), two_threads());
  ASSERT_EQ(three.status, 0) << three.err;
  EXPECT_NE(three.out.find("Number of B1 fields: 3\n"), std::string::npos);
  const auto weighted = rows_of(dir.read("check_outfile.dat"), header);
  ASSERT_EQ(weighted.size(), single.size());
  EXPECT_NE(weighted[0][1], single[0][1]);
}

TEST(PulsecheckTest, BuildUpHoldsEveryPassAndEndsOnItsRow) {
  TempDir dir;
  dir.write("par.dat", fixture_par().with("pts=2").text());
  dir.write("pulse.dat", pulse_file());
  const RunResult r = run_program(PULSECHECK_EXE, dir.path(),
                                  two_threads({"--buildup", "0.5"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Build-up at offset 0.5 MHz written to "
                       "buildup_outfile.dat\n"),
            std::string::npos);
  std::string header;
  const auto rows = rows_of(dir.read("check_outfile.dat"), header);
  const auto passes = rows_of(dir.read("buildup_outfile.dat"), header);
  EXPECT_EQ(header.rfind("#Passes n, exact P(n), model p (ZQ - DQ transfer "
                         "after n passes) at electron offset 0.5 MHz",
                         0),
            0u)
      << header;
  ASSERT_EQ(passes.size(), 20u);
  for (std::size_t k = 0; k < passes.size(); ++k) {
    ASSERT_EQ(passes[k].size(), 3u);
    EXPECT_EQ(passes[k][0], std::to_string(k + 1));
  }
  // The offsets are -24.5, 0.5, 25.5: the build-up is the middle row's.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][0], "0.5");
  EXPECT_EQ(passes.back()[2], rows[1][1]);  // the model ends at the FOM
  EXPECT_NEAR(std::stod(passes.back()[1]), std::stod(rows[1][2]), 1e-14);
  const long long n_max = std::stoll(rows[1][4]);
  EXPECT_NEAR(std::stod(passes[n_max - 1][1]), std::stod(rows[1][3]), 1e-14);
}

TEST(PulsecheckTest, CommandLineErrorsGiveOneUsageLineAndStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--buildup"},         {"--buildup", "nan"}, {"--buildup", "-inf"},
      {"--buildup", "1e999"}, {"--buildup", "zero"}, {"--buildup", "2x"},
      {"--frequency", "2"},  {"extra"},             {"--buildup", " 1"},
      {"--buildup", "1", "--buildup", "1"},
  };
  for (const auto& args : cases) {
    TempDir dir;
    dir.write("par.dat", fixture_par().text());
    dir.write("pulse.dat", pulse_file());
    const RunResult r = run_program(PULSECHECK_EXE, dir.path(), two_threads(args));
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("pulsecheck: ", 0), 0u) << lines[0];
    const std::string see = "; see pulsecheck --help";
    EXPECT_EQ(lines[0].find(see), lines[0].size() - see.size()) << lines[0];
    EXPECT_FALSE(dir.exists("check_outfile.dat"));
    EXPECT_FALSE(dir.exists("buildup_outfile.dat"));
  }
}

// A --buildup offset the pulse cannot be used at ends the run before any
// file is written: one where the propagation overflows is a usage error, one
// without effective field says so.
TEST(PulsecheckTest, ABuildupOffsetWithoutUsableValuesEndsBeforeAnyFile) {
  const std::string unusable =
      "pulsecheck: the pulse cannot be propagated at the --buildup offset ";
  const std::string see =
      " MHz (numbers out of range); see pulsecheck --help\n";
  const struct {
    const char* offset;
    const char* pulse;
    int status;
    std::string err;
  } cases[] = {
      {"1e10", "5 -3\n2 1\n", 2, unusable + "1e+10" + see},
      // Elements of 0.01 us turn 6e6 rad there, beyond what the grid may.
      {"1e8", "5 -3\n2 1\n", 2, unusable + "1e+08" + see},
      {"-1e308", "5 -3\n2 1\n", 2, unusable + "-1e+308" + see},
      // No pulse at all: no effective field on resonance, but on the grid
      // of offsets 4 ... 6.
      {"0", "0 0\n0 0\n", 1,
       "Error: the --buildup offset 0 MHz has no effective field for this "
       "pulse: the build-up there is undefined\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("par.dat", ParFile().with("zero_off=5").text());
    dir.write("pulse.dat", c.pulse);
    const RunResult r = run_program(PULSECHECK_EXE, dir.path(),
                                    two_threads({"--buildup", c.offset}));
    EXPECT_EQ(r.status, c.status) << c.offset;
    EXPECT_EQ(r.err, c.err) << c.offset;
    EXPECT_EQ(r.out.find("Results will be printed"), std::string::npos)
        << c.offset;
    EXPECT_FALSE(dir.exists("check_outfile.dat")) << c.offset;
    EXPECT_FALSE(dir.exists("buildup_outfile.dat")) << c.offset;
  }
}

TEST(PulsecheckTest, HelpNeedsNoInputFiles) {
  TempDir empty;
  const RunResult r = run_program(PULSECHECK_EXE, empty.path(), two_threads({"--help"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines_of(r.out).at(0), kUsage);
  for (const char* part : {"--buildup OFFSET", "--couplings FILE",
                           "--max-amplitude R", "--phase-only R",
                           "--bandwidth BW"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
  }
}

TEST(PulsecheckTest, ZeroFieldEndsTheCheckLikeTheScan) {
  TempDir dir;
  dir.write("par.dat", ParFile().text());
  dir.write("pulse.dat", "0 0\n0 0\n");
  expect_ended_without_field(
      run_program(PULSECHECK_EXE, dir.path(), two_threads()));
  // Offsets -1, 0, 1: the first row is written, the zero field at 0 ends it.
  std::string header;
  const auto rows = rows_of(dir.read("check_outfile.dat"), header);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "-1");
}

TEST(PulsecheckTest, UnwritableResultsAreErrors) {
  TempDir dir;
  dir.write("par.dat",
            fixture_par().with("zero_off=0 e_offS=1 pts=40").text());
  dir.write("pulse.dat", pulse_file());
  RunOptions o = two_threads();
  o.file_size_limit = 400;  // the header and a few of the 41 rows
  RunResult r = run_program(PULSECHECK_EXE, dir.path(), o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error writing to check_outfile.dat\n");

  TempDir other;
  other.write("par.dat", fixture_par().text());
  other.write("pulse.dat", pulse_file());
  mkdir(other.file("buildup_outfile.dat").c_str(), 0755);  // in the way
  r = run_program(PULSECHECK_EXE, other.path(), two_threads({"--buildup", "0"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error opening buildup_outfile.dat for writing\n");
}

// check_outfile.dat and buildup_outfile.dat are written whole, as
// optpulse.dat is: a FIFO in their place is refused before any row is
// computed (a write into it would wait for a reader for ever), and a write
// that fails leaves the earlier file as it was, not a part of the new one.
TEST(PulsecheckTest, ResultFilesAreReplacedWholeOrNotAtAll) {
  const struct {
    const char* name;
    const char* fifo;  // made in place of this file, if not null
    std::vector<std::string> args;
    long long file_size_limit;
    std::string err;
  } cases[] = {
      {"FIFO check_outfile.dat", "check_outfile.dat", {}, -1,
       "Error opening check_outfile.dat for writing\n"},
      {"FIFO buildup_outfile.dat", "buildup_outfile.dat", {"--buildup", "0"},
       -1, "Error opening buildup_outfile.dat for writing\n"},
      {"a write cut short", nullptr, {}, 400,
       "Error writing to check_outfile.dat\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("par.dat",
              fixture_par().with("zero_off=0 e_offS=1 pts=40").text());
    dir.write("pulse.dat", pulse_file());
    write_earlier_results(dir);
    if (c.fifo) {
      dir.write(c.fifo, "");
      std::remove(dir.file(c.fifo).c_str());
      ASSERT_EQ(mkfifo(dir.file(c.fifo).c_str(), 0644), 0) << c.name;
    }
    RunOptions o = two_threads(c.args);
    o.timeout_s = 20;
    o.file_size_limit = c.file_size_limit;
    const RunResult r = run_program(PULSECHECK_EXE, dir.path(), o);
    ASSERT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    // (A FIFO is not read: that would wait for a writer.)
    if (!c.fifo || std::string(c.fifo) != "check_outfile.dat") {
      EXPECT_EQ(dir.read("check_outfile.dat"),
                earlier_results().at("check_outfile.dat"))
          << c.name;
    }
    if (c.fifo) {
      struct stat st;
      ASSERT_EQ(stat(dir.file(c.fifo).c_str(), &st), 0) << c.name;
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.name;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp"),
                std::string::npos)
          << c.name << ": " << entry.path();
    }
  }
}

// Two checks in one folder, one of them behind a resonator, leave the
// rows of one of them whole: never rows of both, never a torn line. (Written
// in place, the later run truncated the file under the earlier one, which
// went on writing at its own position.)
TEST(PulsecheckTest, TwoChecksInOneFolderLeaveOneWholeFile) {
  TempDir dir;
  dir.write("par.dat", fixture_par().with("pts=300 rep_number=400").text());
  dir.write("pulse.dat", pulse_file());
  const std::vector<std::string> resonator = {"--bandwidth", "60"};
  ASSERT_EQ(run_program(PULSECHECK_EXE, dir.path(), two_threads()).status, 0);
  const std::string ideal = dir.read("check_outfile.dat");
  ASSERT_EQ(
      run_program(PULSECHECK_EXE, dir.path(), two_threads(resonator)).status,
      0);
  const std::string behind = dir.read("check_outfile.dat");
  ASSERT_NE(ideal, behind);
  for (int round = 0; round < 3; ++round) {
    RunResult a, b;
    std::thread first(
        [&] { a = run_program(PULSECHECK_EXE, dir.path(), threads(1)); });
    std::thread second([&] {
      b = run_program(PULSECHECK_EXE, dir.path(), threads(1, resonator));
    });
    first.join();
    second.join();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    const std::string rows = dir.read("check_outfile.dat");
    EXPECT_TRUE(rows == ideal || rows == behind) << "round " << round;
  }
}

// A check whose values are not numbers never ends with status 0: its rows
// are written as they are, and one line says where and what most likely
// took the propagation out of range. Elements of 1e-170 us keep the phases
// small while the Hamiltonian's entries overflow when multiplied.
TEST(PulsecheckTest, RowsThatAreNotNumbersEndWithStatusOne) {
  const struct {
    const char* name;
    std::string par;
    std::string cause;
  } cases[] = {
      {"couplings", ParFile().with("A=1e170 zero_off=1e170 time_step=1e-170")
                        .text(),
       "the hyperfine couplings (|A| + |B| up to 1e+170 MHz)"},
      {"offsets",
       ParFile().with("zero_off=1e200 e_offS=1e199 time_step=1e-200").text(),
       "the electron offsets (up to 1.1e+200 MHz)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("par.dat", c.par);
    dir.write("pulse.dat", kSmallPulse);
    const RunResult r = run_program(PULSECHECK_EXE, dir.path(), two_threads());
    EXPECT_EQ(r.status, 1) << c.name;
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << c.name << ": " << r.err;
    EXPECT_EQ(lines[0].rfind("Error: the check is not a number at 3 of 3 "
                             "offsets (the first at ",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find("whose largest frequency is that of " + c.cause),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(r.out.find("Mean FOM"), std::string::npos) << c.name;
    std::string header;
    EXPECT_EQ(rows_of(dir.read("check_outfile.dat"), header).size(), 3u)
        << c.name;
  }
}

}  // namespace
}  // namespace testing_support
