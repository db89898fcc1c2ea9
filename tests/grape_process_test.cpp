// pulsegrape as a process: its result against pulsescan's evaluation of
// it, repeatability by seed, options, and an interrupted run.
#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process.h"
#include "tests/support/par_file.h"

namespace {

using testing_support::lines_of;
using testing_support::ParFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::threads;
using testing_support::two_threads;
using testing_support::value_after;
using testing_support::write_broadband_problem;

// Three elements of 10 ns, three offsets over +-4 MHz, the nominal field
// only: a problem of seconds whose optimum lies well above the start.
std::string par_file() {
  return ParFile()
      .with("e_offS=4 max_rfy=25 min_rfy=-25 rho0_x=0 rho0_z=1 rep_number=20")
      .text();
}
const char kPulse[] = "10 0\n0 10\n-10 0\n";

void write_problem(const TempDir& dir) {
  dir.write("par.dat", par_file());
  dir.write("pulse.dat", kPulse);
  dir.write("b1_inhom.dat", "1 1\n");
}

RunResult grape(const TempDir& dir, std::vector<std::string> args,
                int thread_count = 2) {
  return testing_support::run_program(PULSEGRAPE_EXE, dir.path(),
                                      threads(thread_count, std::move(args)));
}

struct PulseFile {
  std::vector<double> x, y;
  double average = std::nan("");
  std::string rows;
};

// The rows and the trailer's average, of the figure of merit or of the
// exact P_final, named in `averaged`.
PulseFile read_pulse(const std::string& text,
                     const std::string& averaged = "FOM") {
  PulseFile p;
  for (const std::string& line : lines_of(text)) {
    const std::string trailer = "#average " + averaged + ": ";
    if (line.rfind(trailer, 0) == 0) {
      p.average = std::stod(line.substr(trailer.size()));
      continue;
    }
    std::istringstream row(line);
    double a = 0, b = 0;
    row >> a >> b;
    p.x.push_back(a);
    p.y.push_back(b);
    p.rows += line + "\n";
  }
  return p;
}

TEST(PulsegrapeProcess, ImprovesWithinBoundsAndAgreesWithPulsescan) {
  TempDir dir;
  write_problem(dir);
  const RunResult r = grape(dir, {"--seed", "7", "--starts", "3"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Optimized pulse written to optpulse.dat");
  int searches = 0;
  for (const std::string& line : lines) searches += line.rfind("Search ", 0) == 0;
  EXPECT_EQ(searches, 4);  // the start pulse and three corners

  const double start = value_after(r.out, "Start pulse average FOM: ");
  const PulseFile best = read_pulse(dir.read("optpulse.dat"));
  ASSERT_EQ(best.x.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_LE(std::abs(best.x[k]), 25.0);
    EXPECT_LE(std::abs(best.y[k]), 25.0);
  }
  EXPECT_GE(best.average, start);
  EXPECT_GT(best.average, start + 0.1);  // the search did climb
  EXPECT_EQ(best.average, value_after(r.out, "Best average FOM: "));

  // pulsescan scans the nominal field over the same offsets.
  TempDir scan;
  scan.write("par.dat", par_file());
  scan.write("pulse.dat", best.rows);
  const RunResult s = testing_support::run_program(PULSESCAN_EXE, scan.path());
  ASSERT_EQ(s.status, 0) << s.err;
  double sum = 0;
  int n = 0;
  for (const std::string& line : lines_of(scan.read("FOM_outfile.dat"))) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    double offset = 0, fom = 0;
    row >> offset >> fom;
    sum += fom;
    ++n;
  }
  ASSERT_EQ(n, 3);
  // pulsegrape propagates each element exactly; pulsescan's Taylor series
  // drops entries below 1e-12 (8.5e-13 apart here, three elements).
  EXPECT_NEAR(sum / n, best.average, 1e-11);
}

// A block of two nuclear periods: T nuI = 2 folds nuI onto 0, where
// the figure of merit stops predicting the transfer. Designed for the exact
// polarization, the pulse builds more of it than the pulse designed for the
// figure of merit, and pulsecheck finds what the trailer says, also over a
// distribution of couplings.
TEST(PulsegrapeProcess, ExactObjectiveDesignsForTheTransferPulsecheckFinds) {
  const std::string par =
      ParFile()
          .with("e_offS=4 max_rfy=25 min_rfy=-25 rho0_x=0 rho0_z=1 "
                "rep_number=20 nuI=14.8 time_step=0.045045045045045036")
          .text();
  const std::string couplings = "1.2 2 0.5\n0.4 1 0.3\n-0.6 2.6 0.2\n";
  struct Case {
    std::string name, objective, averaged, mean;
    bool with_couplings;
  };
  const Case cases[] = {
      {"fom", "fom", "FOM", "Mean FOM: ", false},
      {"exact", "exact", "P_final", "Mean exact P_final: ", false},
      {"exact over couplings", "exact", "P_final", "Mean exact P_final: ",
       true},
      {"fom over couplings", "fom", "FOM", "Mean FOM: ", true},
  };
  double exact_of_fom_design = 0, exact_of_exact_design = 0;
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("par.dat", par);
    dir.write("pulse.dat", kPulse);
    dir.write("b1_inhom.dat", "0.95 1\n1.05 1\n");
    std::vector<std::string> args = {"--objective", c.objective};
    if (c.with_couplings) {
      dir.write("couplings.dat", couplings);
      args.insert(args.end(), {"--couplings", "couplings.dat"});
    }
    std::vector<std::string> grape_args = args;
    grape_args.insert(grape_args.end(), {"--seed", "1", "--starts", "4"});
    const RunResult r = grape(dir, grape_args);
    ASSERT_EQ(r.status, 0) << c.name << r.out << r.err;
    EXPECT_NE(r.out.find("\nObjective: " + std::string(c.objective == "exact"
                                                            ? "exact P_final"
                                                            : "figure of merit")),
              std::string::npos)
        << c.name;
    const PulseFile best = read_pulse(dir.read("optpulse.dat"), c.averaged);
    ASSERT_FALSE(std::isnan(best.average)) << c.name;
    EXPECT_EQ(best.average,
              value_after(r.out, "Best average " + c.averaged + ": "))
        << c.name;
    EXPECT_NE(r.out.find("\nChecked by the reference evaluation: agrees to "),
              std::string::npos)
        << c.name;
    // pulsecheck under the same ensemble: the scalings and couplings.
    TempDir check;
    check.write("par.dat", par);
    check.write("pulse.dat", best.rows);
    check.write("b1_inhom.dat", "0.95 1\n1.05 1\n");
    std::vector<std::string> check_args;
    if (c.with_couplings) {
      check.write("couplings.dat", couplings);
      check_args = {"--couplings", "couplings.dat"};
    }
    const RunResult k = testing_support::run_program(
        PULSECHECK_EXE, check.path(), two_threads(check_args));
    ASSERT_EQ(k.status, 0) << c.name << k.err;
    // The exact polarization is pulsecheck's own to rounding; its figure of
    // merit takes Taylor exponentials, which drop entries below 1e-12.
    EXPECT_NEAR(value_after(k.out, c.mean), best.average,
                c.objective == "exact" ? 1e-12 : 1e-9)
        << c.name;
    if (!c.with_couplings) {
      (c.objective == "exact" ? exact_of_exact_design : exact_of_fom_design) =
          value_after(k.out, "Mean exact P_final: ");
    }
  }
  EXPECT_GT(exact_of_exact_design, exact_of_fom_design + 0.02);
}

// A broadband pulse whose average P_final the vector lanes once put at 1.17
// on AVX-512 (pulsecheck and an independent propagation: 0.2008518936633517):
// the start value and the trailer are pulsecheck's to rounding.
TEST(PulsegrapeProcess, TheStartAndTheResultArePulsechecksOwn) {
  const std::string par =
      ParFile()
          .with("e_offS=25 pts=10 max_rfx=25 max_rfy=25 min_rfx=-25 "
                "min_rfy=-25 rho0_x=0 rho0_z=1 rep_number=20 nuI=14.8 "
                "time_step=0.002 A=1.2 B=2.0")
          .text();
  const char pulse[] =
      "25 25\n25 25\n25 25\n25 25\n"
      "1.84063465018821 -4.555910090456642\n"
      "-9.807506085392161 -4.264992696289553\n"
      "1.476829993197175 -18.00462276873532\n"
      "4.047517369542522 0.8563493486789914\n"
      "-8.656703577600762 -13.40771007713351\n"
      "4.911828690668978 2.180145481546133\n"
      "-3.939549437780677 4.66863829529694\n"
      "-7.25607217781132 -5.188129202614798\n"
      "-3.725440888909745 -8.553795291460091\n"
      "-2.757557931307808 -2.47513950679809\n"
      "-10.33549587625463 2.663059009085029\n"
      "22.47458868333153 25\n-8.845481579896274 25\n"
      "1.178626438896201 25\n1.35565082271979 25\n25 25\n";
  TempDir dir;
  dir.write("par.dat", par);
  dir.write("pulse.dat", pulse);
  dir.write("b1_inhom.dat", "1 1\n");
  const RunResult r = grape(dir, {"--objective", "exact", "--starts", "0",
                                  "--seed", "1", "--max-time", "5"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NEAR(value_after(r.out, "Start pulse average P_final: "),
              0.2008518936633517, 1e-12);
  const PulseFile best = read_pulse(dir.read("optpulse.dat"), "P_final");
  TempDir check;
  check.write("par.dat", par);
  check.write("pulse.dat", best.rows);
  check.write("b1_inhom.dat", "1 1\n");
  const RunResult k = testing_support::run_program(PULSECHECK_EXE,
                                                   check.path(), two_threads({}));
  ASSERT_EQ(k.status, 0) << k.err;
  EXPECT_NEAR(value_after(k.out, "Mean exact P_final: "), best.average, 1e-12);
}

// What the spectrometer can play: each design keeps its constraint on every
// written element, and pulsecheck under the same options finds the
// trailer's average.
TEST(PulsegrapeProcess, HardwareDesignsKeepTheirLimitsAndPulsecheckAgrees) {
  struct Case {
    std::string name;
    std::vector<std::string> hardware;
    std::string objective;
    double circle, amplitude;  // |x + iy| <= circle; == amplitude if > 0
  };
  const Case cases[] = {
      {"circle", {"--max-amplitude", "20"}, "fom", 20, 0},
      {"phase only", {"--phase-only", "20"}, "fom", 20, 20},
      {"resonator", {"--bandwidth", "60"}, "fom", 1e300, 0},
      {"circle behind a resonator, exact",
       {"--max-amplitude=30", "--bandwidth=80"}, "exact", 30, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_problem(dir);
    std::vector<std::string> args = c.hardware;
    args.insert(args.end(), {"--objective", c.objective, "--seed", "1",
                             "--starts", "2"});
    const RunResult r = grape(dir, args);
    ASSERT_EQ(r.status, 0) << c.name << r.out << r.err;
    const std::string averaged = c.objective == "exact" ? "P_final" : "FOM";
    const PulseFile best = read_pulse(dir.read("optpulse.dat"), averaged);
    ASSERT_EQ(best.x.size(), 3u) << c.name;
    for (std::size_t k = 0; k < 3; ++k) {
      const double amplitude = std::hypot(best.x[k], best.y[k]);
      EXPECT_LE(amplitude, c.circle * (1 + 1e-15)) << c.name << " " << k;
      if (c.amplitude > 0) {
        EXPECT_NEAR(amplitude, c.amplitude, 1e-13) << c.name << " " << k;
      }
      EXPECT_LE(std::abs(best.x[k]), 25.0);
      EXPECT_LE(std::abs(best.y[k]), 25.0);
    }
    TempDir check;
    check.write("par.dat", par_file());
    check.write("pulse.dat", best.rows);
    const RunResult k = testing_support::run_program(
        PULSECHECK_EXE, check.path(), two_threads(c.hardware));
    ASSERT_EQ(k.status, 0) << c.name << k.out << k.err;
    const std::string mean =
        c.objective == "exact" ? "Mean exact P_final: " : "Mean FOM: ";
    EXPECT_NEAR(value_after(k.out, mean), best.average, 1e-9) << c.name;
  }
}

// Hardware that par.dat's limits cannot hold is a usage error of both
// programs, found before any work; a pulse that breaks what the design
// assumed is an error of the pulse file for pulsecheck.
TEST(PulsegrapeProcess, HardwareBeyondTheLimitsIsRefused) {
  struct Case {
    std::string name, par, pulse;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::string limits = ParFile().with("max_rfy=25 min_rfy=-25").text();
  const std::string offset_box =
      ParFile().with("max_rfx=30 min_rfx=10 max_rfy=25 min_rfy=-25").text();
  const Case cases[] = {
      {"phase only beyond the limits", limits, kPulse,
       {"--phase-only", "25.5"}, 2,
       ": --phase-only 25.5 MHz exceeds the amplitude limits of par.dat (25 "
       "MHz in some direction); see "},
      {"circle without the box's centre", offset_box, "15 0\n20 0\n12 1\n",
       {"--max-amplitude", "15"}, 2,
       ": --max-amplitude 15 MHz leaves out the centre of the amplitude "
       "limits of par.dat; see "},
      {"phase only beyond the circle", limits, kPulse,
       {"--phase-only", "20", "--max-amplitude", "10"}, 2,
       ": --phase-only 20 MHz exceeds --max-amplitude 10 MHz; see "},
  };
  for (const Case& c : cases) {
    for (const char* exe : {PULSEGRAPE_EXE, PULSECHECK_EXE}) {
      TempDir dir;
      dir.write("par.dat", c.par);
      dir.write("pulse.dat", c.pulse);
      dir.write("b1_inhom.dat", "1 1\n");
      const RunResult r =
          testing_support::run_program(exe, dir.path(), two_threads(c.args));
      EXPECT_EQ(r.status, c.status) << c.name << " " << exe;
      EXPECT_EQ(lines_of(r.err).size(), 1u) << c.name << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << r.err;
      EXPECT_FALSE(dir.exists("optpulse.dat"));
      EXPECT_FALSE(dir.exists("check_outfile.dat"));
    }
  }
  // pulsecheck: an element beyond the circle, or not of the phase-only
  // amplitude.
  const std::vector<std::pair<std::vector<std::string>, std::string>> faults = {
      {{"--max-amplitude", "12"},
       "Error in pulse file: element 1 has amplitude 14.14213562373095 MHz, "
       "beyond the 12 MHz of --max-amplitude\n"},
      {{"--phase-only", "10"},
       "Error in pulse file: element 2 has amplitude 14.14213562373095 MHz, "
       "not the 10 MHz of --phase-only\n"},
  };
  for (const auto& [args, message] : faults) {
    TempDir dir;
    dir.write("par.dat", limits);
    dir.write("pulse.dat", args[0] == "--phase-only" ? "10 0\n10 10\n"
                                                     : "10 10\n1 0\n");
    const RunResult r = testing_support::run_program(PULSECHECK_EXE, dir.path(),
                                                     two_threads(args));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, message);
    EXPECT_FALSE(dir.exists("check_outfile.dat"));
  }
}

TEST(PulsegrapeProcess, SameSeedSameFileWhateverTheThreads) {
  TempDir one, two, other;
  write_problem(one);
  write_problem(two);
  write_problem(other);
  ASSERT_EQ(grape(one, {"--seed", "11", "--starts", "2"}, 1).status, 0);
  ASSERT_EQ(grape(two, {"--seed=11", "--starts=2"}, 2).status, 0);
  EXPECT_EQ(one.read("optpulse.dat"), two.read("optpulse.dat"));
  // The seed is told, and another one starts elsewhere.
  const RunResult r = grape(other, {"--starts", "2"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nSeed: "), std::string::npos);
}

TEST(PulsegrapeProcess, BadOptionsEndWithStatusTwoBeforeAnyWork) {
  const std::vector<std::vector<std::string>> cases = {
      {"--starts", "many"},
      {"--seed", " -5"},  // not a seed of 2^64 - 5
      {"--starts", "1", "--starts", "2"},
  };
  for (const auto& args : cases) {
    TempDir dir;
    write_problem(dir);
    const RunResult bad = grape(dir, args);
    EXPECT_EQ(bad.status, 2) << args[1];
    EXPECT_EQ(bad.out, "") << args[1];
    EXPECT_EQ(lines_of(bad.err).size(), 1u) << bad.err;
    EXPECT_EQ(bad.err.rfind("pulsegrape: ", 0), 0u) << bad.err;
    EXPECT_FALSE(dir.exists("optpulse.dat"));
  }
  TempDir dir;
  write_problem(dir);
  const RunResult help = grape(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: pulsegrape", 0), 0u);
  EXPECT_FALSE(dir.exists("optpulse.dat"));
}

// A limit beyond what the clock can count is no limit: the run is the one
// without a limit, searches and file alike.
TEST(PulsegrapeProcess, ATimeLimitBeyondTheClockIsNoLimit) {
  TempDir unlimited;
  write_problem(unlimited);
  ASSERT_EQ(grape(unlimited, {"--seed", "5", "--starts", "2"}).status, 0);
  const struct {
    const char* limit;
    const char* shown;  // as the console shows it, 16 digits
  } cases[] = {
      {"1e10", "10000000000"}, {"9.3e9", "9300000000"}, {"1e300", "1e+300"}};
  for (const auto& [limit, shown] : cases) {
    TempDir dir;
    write_problem(dir);
    const RunResult r =
        grape(dir, {"--seed", "5", "--starts", "2", "--max-time", limit});
    ASSERT_EQ(r.status, 0) << limit << ": " << r.err;
    EXPECT_NE(r.out.find(std::string("\nTime limit (s): ") + shown +
                         ", beyond what the clock can count: no limit\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Time limit reached"), std::string::npos) << limit;
    EXPECT_EQ(dir.read("optpulse.dat"), unlimited.read("optpulse.dat"))
        << limit;
  }
}

// A million starts of a pulse of 100 elements would take 1.6 GB as start
// points made up front; made as the searches begin they cost nothing, the
// searches run until the limit, and the run says which never began.
TEST(PulsegrapeProcess, ARunCutByItsTimeLimitSaysWhatNeverRan) {
  TempDir dir;
  write_problem(dir);
  std::string pulse;
  for (int k = 0; k < 100; ++k) pulse += k % 2 == 0 ? "10 0\n" : "0 10\n";
  dir.write("pulse.dat", pulse);
  RunOptions o = two_threads(
      {"--seed", "2", "--starts", "1000000", "--max-time", "2"});
  // AddressSanitizer reserves its shadow memory beyond any such limit.
#if !defined(__SANITIZE_ADDRESS__)
  o.address_space_limit = 1LL << 30;
#endif
  const RunResult r = testing_support::run_program(PULSEGRAPE_EXE, dir.path(), o);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::regex reached(
      "\nTime limit reached after ([0-9]+) of 1000001 searches\n"
      "Searches never run: (.*)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, reached)) << r.out;
  const int ran = std::stoi(m[1]);
  EXPECT_GE(ran, 1);
  EXPECT_LT(ran, 1000001);
  // The searches never run end with the last one.
  const std::string never = m[2];
  EXPECT_EQ(never.substr(never.rfind(' ') + 1).find("-1000000"),
            never.substr(never.rfind(' ') + 1).size() - 8)
      << never;
  const PulseFile best = read_pulse(dir.read("optpulse.dat"));
  EXPECT_EQ(best.x.size(), 100u);
  EXPECT_EQ(best.average, value_after(r.out, "Best average FOM: "));
}

// The time limit is also looked at inside an evaluation, between its blocks
// of members, and the evaluation in progress is dropped: an evaluation far
// longer than the limit does not carry the run past it. The start pulse's
// own evaluation, made before the limit begins, measures how long one
// takes on this machine: the time from it to the line that reports the
// cut must stay well below another one. (Timing with and without sanitizers differs too much for a
// sanitized build to say anything here.)
TEST(PulsegrapeProcess, ATimeLimitCutsAnEvaluationShort) {
  if (testing_support::kDeadlineScale > 1) GTEST_SKIP() << "sanitized build";
  TempDir dir;
  dir.write("par.dat", ParFile()
                           .with("e_offS=20 pts=150000 max_rfy=25 min_rfy=-25 "
                                 "time_step=0.0003")
                           .text());
  std::string pulse;
  for (int k = 0; k < 100; ++k) pulse += k % 2 == 0 ? "10 0\n" : "0 10\n";
  dir.write("pulse.dat", pulse);
  dir.write("b1_inhom.dat", "1 1\n");
  using Clock = std::chrono::steady_clock;
  const std::string start_line = "Start pulse average FOM: ";
  const std::string limit_line = "Time limit reached after ";
  const Clock::time_point begun = Clock::now();
  RunOptions o = two_threads({"--seed", "1", "--max-time", "0.5"});
  o.timed_lines = {start_line, limit_line};
  const RunResult r = testing_support::run_program(PULSEGRAPE_EXE, dir.path(), o);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.seen_at.count(start_line), 1u) << r.out;
  ASSERT_EQ(r.seen_at.count(limit_line), 1u) << r.out;
  const Clock::time_point started = r.seen_at.at(start_line);
  const double one = std::chrono::duration<double>(started - begun).count();
  // Up to the line that reports the cut: the reference's check of the
  // result that follows it is a whole evaluation by the scalar path.
  const double after =
      std::chrono::duration<double>(r.seen_at.at(limit_line) - started).count();
  ASSERT_GT(one, 1.0) << "one evaluation must take far longer than the limit";
  EXPECT_LT(after, 0.5 + 0.5 * one) << "one evaluation took " << one << " s";
  EXPECT_NE(r.out.find("\nChecked by the reference evaluation: agrees to "),
            std::string::npos);
  EXPECT_NE(r.out.find("\nTime limit reached after "), std::string::npos);
  EXPECT_EQ(read_pulse(dir.read("optpulse.dat")).x.size(), 100u);
}

// A broadband problem (an offset window of four times the amplitude
// limit): the hops run until the time limit, the best pulse is written,
// and the run says where it stands. Without --max-time the limit is ten
// minutes, and the plan says so.
TEST(PulsegrapeProcess, ABroadbandRunHopsUntilItsTimeLimit) {
  TempDir dir;
  write_broadband_problem(dir);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point begun = Clock::now();
  // Long enough for the three searches and some hops, also sanitized.
  const double limit = 3 * testing_support::kDeadlineScale;
  std::ostringstream limit_text;
  limit_text << limit;
  const RunResult r = grape(
      dir, {"--seed", "3", "--starts", "2", "--max-time", limit_text.str()});
  const double seconds =
      std::chrono::duration<double>(Clock::now() - begun).count();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(seconds, limit + 30 * testing_support::kDeadlineScale);
  EXPECT_NE(r.out.find(", then hops between optima (broadband problem)\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\nTime limit (s): " + limit_text.str() + "\n"),
            std::string::npos);
  const std::regex reached(
      "\nTime limit reached after 3 of 3 searches and ([0-9]+) hops\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, reached)) << r.out;
  EXPECT_GT(std::stoi(m[1]), 0);
  const std::regex optima(
      "\nOptima: ([0-9]+) distinct among ([0-9]+) searches; the best reached "
      "by ([0-9]+), in ([0-9]+) of ([0-9]+) chains of hops\n");
  ASSERT_TRUE(std::regex_search(r.out, m, optima)) << r.out;
  EXPECT_LE(std::stoi(m[1]), std::stoi(m[2]));
  EXPECT_GE(std::stoi(m[4]), 1);
  EXPECT_LE(std::stoi(m[4]), std::stoi(m[5]));
  // Every chain that reached the best ended a search there.
  EXPECT_LE(std::stoi(m[4]), std::stoi(m[3]));
  const bool once = std::stoi(m[3]) == 1;
  const bool one_chain = !once && std::stoi(m[4]) == 1 && std::stoi(m[5]) > 1;
  EXPECT_EQ(r.out.find("\nHint: the best was reached by one search only") !=
                std::string::npos,
            once);
  EXPECT_EQ(r.out.find("\nHint: the best was reached by one chain of hops "
                       "only") != std::string::npos,
            one_chain);
  const PulseFile best = read_pulse(dir.read("optpulse.dat"));
  EXPECT_EQ(best.x.size(), 4u);
  EXPECT_EQ(best.average, value_after(r.out, "Best average FOM: "));
  EXPECT_GE(best.average, value_after(r.out, "Start pulse average FOM: "));

  TempDir other;
  write_broadband_problem(other);
  RunOptions o = two_threads({"--seed", "3"});
  o.after_lines = 1;
  o.after_prefix = "Start pulse average FOM: ";
  o.signals = {SIGINT};
  const RunResult d = testing_support::run_program(PULSEGRAPE_EXE, other.path(), o);
  EXPECT_EQ(d.status, 128 + SIGINT);
  EXPECT_NE(d.out.find("\nTime limit (s): 600 (the default for a broadband "
                       "problem; --max-time sets another)\n"),
            std::string::npos)
      << d.out;
}

// A budget of hops instead of time: the run ends after that many hops,
// without the broadband default of ten minutes, says so, and gives one
// pulse whatever the number of threads, on a broadband problem and on one
// that is not.
TEST(PulsegrapeProcess, AHopBudgetGivesOnePulseWhateverTheThreads) {
  std::string files[2];
  for (int threads : {1, 2}) {
    TempDir dir;
    write_broadband_problem(dir);
    const RunResult r = grape(
        dir, {"--seed", "3", "--starts", "2", "--max-hops", "7"}, threads);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nHop limit: 7 hops\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Time limit"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nHop limit reached after 7 hops\n"),
              std::string::npos)
        << r.out;
    files[threads - 1] = dir.read("optpulse.dat");
  }
  EXPECT_EQ(files[0], files[1]);

  // A problem that is not broadband hops too, within the same budget, to
  // one pulse whatever the threads; its hops may end sooner on evidence.
  std::string narrow_files[2];
  for (int threads : {1, 2}) {
    TempDir narrow;
    write_problem(narrow);
    const RunResult r = grape(
        narrow, {"--seed", "3", "--starts", "1", "--max-hops", "7"}, threads);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nHop limit: 7 hops\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Time limit"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.find("\nHop limit reached after 7 hops\n") !=
                    std::string::npos ||
                r.out.find("\nStopped on evidence: ") != std::string::npos)
        << r.out;
    narrow_files[threads - 1] = narrow.read("optpulse.dat");
  }
  EXPECT_EQ(narrow_files[0], narrow_files[1]);
}

// A broadband run without a time limit (one beyond the clock) hops until
// it is stopped: no rule of its own ends it after a few hops without gain,
// so its progress line, printed after five seconds of hops at the soonest,
// comes, and a signal ends the run with the best pulse.
TEST(PulsegrapeProcess, ABroadbandRunWithoutALimitHopsUntilStopped) {
  TempDir dir;
  write_broadband_problem(dir);
  RunOptions o = two_threads({"--seed", "3", "--starts", "2", "--max-time",
                              "1e10"});
  o.after_lines = 1;
  o.after_prefix = "Hops: ";
  o.signals = {SIGTERM};
  const RunResult r =
      testing_support::run_program(PULSEGRAPE_EXE, dir.path(), o);
  EXPECT_TRUE(r.reached) << r.out;
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.out << r.err;
  EXPECT_NE(r.out.find("\nHop limit: none, the hops go on until stopped "
                       "(Ctrl-C, SIGTERM, SIGHUP) or --max-hops\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_pulse(dir.read("optpulse.dat")).x.size(), 4u);
}

// Searches that find no point do not end the hops. At every corner of the
// box each element turns the electron by 2 pi on resonance (25 sqrt(2) MHz
// for 1 / (25 sqrt(2)) us), so three of them make the electron's pass -1
// at offset 0, its eigenphases on the branch cut of the logarithm: a
// search from a corner has no derivative at its start and finds no point.
// The first chain hops from the start pulse's optimum and ends after 60
// hops without gain; every chain after it starts from random corners, so
// from then on the hops find nothing, and the run goes on until its time
// limit all the same.
TEST(PulsegrapeProcess, HopsThatFindNoPointGoOnUntilTheTimeLimit) {
  const std::string par =
      ParFile()
          .with("e_offS=60 pts=2 max_rfx=25 min_rfx=-25 max_rfy=25 "
                "min_rfy=-25 time_step=0.028284271247461901")
          .text();
  TempDir dir;
  dir.write("par.dat", par);
  dir.write("pulse.dat", "10 0\n0 10\n-10 0\n");
  dir.write("b1_inhom.dat", "1 1\n");
  const double limit = 4 * testing_support::kDeadlineScale;
  std::ostringstream limit_text;
  limit_text << limit;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point begun = Clock::now();
  const RunResult r = grape(
      dir, {"--seed", "1", "--starts", "2", "--max-time", limit_text.str()});
  const double seconds =
      std::chrono::duration<double>(Clock::now() - begun).count();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GE(seconds, limit);
  // Only the start pulse's search finds a point.
  EXPECT_NE(r.out.find("\nSearch 0: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\nSearch 1: "), std::string::npos) << r.out;
  const std::regex reached(
      "\nTime limit reached after 3 of 3 searches and ([0-9]+) hops\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, reached)) << r.out;
  EXPECT_GT(std::stoi(m[1]), 60);
  const PulseFile best = read_pulse(dir.read("optpulse.dat"));
  EXPECT_EQ(best.average, value_after(r.out, "Best average FOM: "));
}

TEST(PulsegrapeProcess, InterruptWritesTheBestPulseSoFar) {
  TempDir dir;
  write_problem(dir);
  RunOptions o = two_threads({"--seed", "3", "--starts", "100000"});
  o.after_lines = 1;  // once the first search has ended
  o.after_prefix = "Search ";
  o.signals = {SIGINT};
  const RunResult r = testing_support::run_program(PULSEGRAPE_EXE, dir.path(), o);
  ASSERT_TRUE(r.reached);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 128 + SIGINT) << r.out << r.err;
  EXPECT_EQ(lines_of(r.out).back(),
            "Interrupted by SIGINT: the best pulse so far was written to "
            "optpulse.dat");
  const PulseFile best = read_pulse(dir.read("optpulse.dat"));
  EXPECT_EQ(best.x.size(), 3u);
  EXPECT_GE(best.average, value_after(r.out, "Start pulse average FOM: "));
}

TEST(PulsegrapeProcess, UnwritableResultEndsBeforeTheSearch) {
  TempDir dir;
  write_problem(dir);
  std::filesystem::create_directory(dir.file("optpulse.dat"));  // in the way
  const RunResult r = grape(dir, {"--seed", "1"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Error: Could not open file.\n");
  EXPECT_EQ(r.out.find("Search "), std::string::npos);
}

}  // namespace

// The exact objective on a block of two nuclear periods (three elements,
// T nuI = 2, ten passes, offsets +-5 MHz): the figure of merit stops
// predicting the transfer there, and searches from the start pulse and the
// corners all end at or below 0.36. A search guided by the figure of merit
// from the start pulse leads into the basin of 0.679, and the console says
// that a guided search found it; with a budget of hops the run is the same
// on any machine.
TEST(PulsegrapeProcess, TheExactObjectiveNearTheNuclearPeriodFindsTheGoodBasin) {
  TempDir dir;
  dir.write("par.dat", ParFile()
                           .with("e_offS=5 pts=10 max_rfy=25 min_rfy=-25 "
                                 "rho0_x=0 rho0_z=1 rep_number=10 nuI=14.8 "
                                 "time_step=0.04504504504504504")
                           .text());
  dir.write("pulse.dat", "10 0\n0 10\n-10 0\n");
  dir.write("b1_inhom.dat", "1 1\n");
  const RunResult r = grape(
      dir, {"--seed", "1", "--objective", "exact", "--max-hops", "100"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GE(value_after(r.out, "Best average P_final: "), 0.66) << r.out;
  EXPECT_NE(r.out.find("(Guided "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("refined from an optimum of FOM"), std::string::npos)
      << r.out;
  for (const std::string& line : lines_of(r.out)) {
    if (line.rfind("Search ", 0) == 0) {
      EXPECT_LT(value_after(line, line.substr(0, line.find("P_final ") + 8)),
                0.66)
          << line;
    }
  }
}

// A problem that is not broadband gets the default time limit, said as
// such, and hops until the evidence says the best is found: here the
// first round's searches agree, the run says so, gives no hint to run
// more seeds and ends in well under its limit. Another seed searches from
// other points.
TEST(PulsegrapeProcess, ANarrowRunEndsOnEvidenceAndSaysWhich) {
  std::string logs[2];
  for (int seed : {1, 2}) {
    TempDir dir;
    write_problem(dir);
    const RunResult r = grape(dir, {"--seed", std::to_string(seed)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nTime limit (s): 60 (the default, unless the "
                         "evidence says the best is found sooner"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("random points inside it"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nStopped on evidence: "), std::string::npos)
        << r.out;
    const bool agreed =
        r.out.find("\nStopped on evidence: the best reached independently") !=
        std::string::npos;
    if (agreed) {
      EXPECT_EQ(r.out.find("\nHint: "), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("Time limit reached"), std::string::npos) << r.out;
    for (const std::string& line : lines_of(r.out)) {
      if (line.rfind("Search ", 0) == 0) {
        logs[seed - 1] += line.substr(0, line.find(','));
      }
    }
  }
  EXPECT_NE(logs[0], logs[1]);
}
