// The relaxing pair end to end: pulsegrape designs for P_steady and for
// P_final with relaxation, pulsecheck finds what the trailers say, and the
// relaxation options' bad values end both programs before any file.
#include <csignal>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures.h"
#include "tests/process.h"

namespace testing_support {
namespace {

// Three elements of 45 ns, three offsets over +-4 MHz, two MW field
// scalings: a problem of a fraction of a second per design.
std::string par_file() {
  return ParFile()
      .with("e_offS=4 max_rfy=25 min_rfy=-25 rho0_x=0 rho0_z=1 "
            "rep_number=20 nuI=14.8 time_step=0.045045045045045036")
      .text();
}
const char kPulse[] = "10 0\n0 10\n-10 0\n";
const char kScalings[] = "0.95 1\n1.05 1\n";
const std::vector<std::string> kRelaxation = {
    "--t2e", "0.5", "--t1e", "50", "--t1n", "2000", "--delay", "20"};

void write_problem(const TempDir& dir, const std::string& pulse = kPulse) {
  dir.write("par.dat", par_file());
  dir.write("pulse.dat", pulse);
  dir.write("b1_inhom.dat", kScalings);
}

std::vector<std::string> with_relaxation(std::vector<std::string> args) {
  args.insert(args.end(), kRelaxation.begin(), kRelaxation.end());
  return args;
}

// optpulse.dat's rows, and its trailer's average of `averaged`.
struct Design {
  std::string rows;
  double average = std::nan("");
};
Design read_design(const std::string& text, const std::string& averaged) {
  Design d;
  const std::string trailer = "#average " + averaged + ": ";
  for (const std::string& line : lines_of(text)) {
    if (line.rfind(trailer, 0) == 0) {
      d.average = std::stod(line.substr(trailer.size()));
    } else {
      d.rows += line + "\n";
    }
  }
  return d;
}

// The design of `objective` under the relaxation, and pulsecheck's console
// for it under the same relaxation.
struct Checked {
  Design design;
  std::string grape_out, check_out;
};
Checked design_and_check(const std::string& objective,
                         const std::string& averaged) {
  Checked c;
  TempDir dir;
  write_problem(dir);
  const RunResult r = run_program(
      PULSEGRAPE_EXE, dir.path(),
      two_threads(with_relaxation(
          {"--objective", objective, "--seed", "1", "--starts", "4"})));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  c.grape_out = r.out;
  c.design = read_design(dir.read("optpulse.dat"), averaged);
  TempDir check;
  write_problem(check, c.design.rows);
  const RunResult k = run_program(PULSECHECK_EXE, check.path(),
                                  two_threads(with_relaxation({})));
  EXPECT_EQ(k.status, 0) << k.err;
  c.check_out = k.out;
  return c;
}

TEST(RelaxationProcess, SteadyDesignIsItsCheckAndBeatsTheOneContactDesign) {
  const Checked steady = design_and_check("steady", "P_steady");
  const Checked exact = design_and_check("exact", "P_final");
  for (const Checked* c : {&steady, &exact}) {
    EXPECT_NE(c->grape_out.find(
                  "\nRelaxation (us): T1e 50, T2e 0.5, T1n 2000, T2n none, "
                  "delay 20; a loop of 22.7027 us (20 passes of 0.135135 us"),
              std::string::npos)
        << c->grape_out;
    EXPECT_NE(c->grape_out.find("\nChecked by the reference evaluation: "),
              std::string::npos);
    EXPECT_NEAR(value_after(c->check_out, "Loop length (us): "),
                20 * 3 * 0.045045045045045036 + 20, 1e-12);
  }
  ASSERT_FALSE(std::isnan(steady.design.average));
  ASSERT_FALSE(std::isnan(exact.design.average));
  EXPECT_NEAR(value_after(steady.check_out, "Mean P_steady: "),
              steady.design.average, 1e-9);
  EXPECT_NEAR(value_after(exact.check_out, "Mean exact P_final: "),
              exact.design.average, 1e-9);
  // Each design is best at what it was designed for.
  EXPECT_GE(steady.design.average,
            value_after(exact.check_out, "Mean P_steady: "));
  EXPECT_GE(exact.design.average,
            value_after(steady.check_out, "Mean exact P_final: "));
}

// Without relaxation options the exact design is what it was before them,
// and with them its P_final is not the lossless one.
TEST(RelaxationProcess, RelaxationChangesTheExactDesignOnlyWhenGiven) {
  TempDir lossless, relaxing;
  write_problem(lossless);
  write_problem(relaxing);
  const std::vector<std::string> args = {"--objective", "exact", "--seed",
                                         "1", "--starts", "1"};
  const RunResult a =
      run_program(PULSEGRAPE_EXE, lossless.path(), two_threads(args));
  const RunResult b = run_program(PULSEGRAPE_EXE, relaxing.path(),
                                  two_threads(with_relaxation(args)));
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out.find("Relaxation (us)"), std::string::npos);
  EXPECT_NE(lossless.read("optpulse.dat"), relaxing.read("optpulse.dat"));
}

// A time that is not a positive finite number, a delay below zero, an
// option given twice, the steady state without T1e or T1n, the figure of
// merit or the lossless build-up with relaxation: one line on standard
// error, status 2, nothing written, and told before any file is read
// (nothing on standard output).
TEST(RelaxationProcess, BadRelaxationEndsBothProgramsWithOneLine) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string says;
  };
  const char* grape = PULSEGRAPE_EXE;
  const char* check = PULSECHECK_EXE;
  const Case cases[] = {
      {grape, {"--objective", "exact", "--t1e", "0"}, "--t1e needs a positive"},
      {grape, {"--objective", "exact", "--t2e", "inf"}, "--t2e needs a positive"},
      {grape, {"--objective", "exact", "--t1n=nan"}, "--t1n needs a positive"},
      {grape, {"--objective", "exact", "--delay", "-1"},
       "--delay needs a non-negative"},
      {grape, {"--objective", "exact", "--t2n", "3", "--t2n", "3"},
       "--t2n given twice"},
      {grape, {"--objective", "steady", "--t1e", "50"}, "T1n is not given"},
      {grape, {"--objective", "steady", "--t1n", "50"}, "T1e is not given"},
      {grape, {"--objective", "steady"}, "T1e and T1n are not given"},
      {grape, {"--t1e", "50"}, "--objective fom does not model relaxation"},
      {check, {"--t1e", "-5"}, "--t1e needs a positive"},
      {check, {"--delay", "1e999"}, "--delay needs a non-negative"},
      {check, {"--t1n", "5", "--t1n", "6"}, "--t1n given twice"},
      {check, {"--loops", "0", "--t1e", "5", "--t1n", "5"},
       "--loops needs a whole number"},
      {check, {"--buildup", "0", "--t2e", "1"},
       "--buildup follows the lossless pair"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_problem(dir);
    const RunResult r = run_program(c.program, dir.path(), two_threads(c.args));
    EXPECT_EQ(r.status, 2) << c.says << r.err;
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    EXPECT_EQ(r.out, "") << c.says;
    for (const char* name : {"optpulse.dat", "check_outfile.dat",
                             "loops_outfile.dat", "buildup_outfile.dat"}) {
      EXPECT_FALSE(dir.exists(name)) << name << " after " << c.says;
    }
  }
}

// The relaxation options are options of the run like the others: the
// search state keeps them, a resume with other values is refused, and one
// with the same goes on to the steady design.
TEST(RelaxationProcess, TheSearchStateKeepsTheRelaxation) {
  TempDir dir;
  // Its hops outlast the first search.
  write_broadband_problem(dir);
  const std::vector<std::string> run = with_relaxation(
      {"--objective", "steady", "--seed", "3", "--starts", "2", "--max-hops",
       "300", "--state-every", "0"});
  RunOptions o = two_threads(run);
  o.after_lines = 1;
  o.after_prefix = "Search ";
  o.signals = {SIGTERM};
  ASSERT_EQ(run_program(PULSEGRAPE_EXE, dir.path(), o).status, 128 + SIGTERM);
  const std::string state = dir.read("pulsegrape.state");
  const RunResult other = run_program(
      PULSEGRAPE_EXE, dir.path(), two_threads({"--resume", "--delay", "30"}));
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.err,
            "pulsegrape: --resume: --delay 30 differs from the state's "
            "--delay 20; see pulsegrape --help\n");
  EXPECT_EQ(dir.read("pulsegrape.state"), state);
  const RunResult same = run_program(PULSEGRAPE_EXE, dir.path(),
                                     two_threads({"--resume", "--t1e", "50"}));
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.out.find("\nRelaxation (us): T1e 50, T2e 0.5, T1n 2000"),
            std::string::npos);
  EXPECT_FALSE(std::isnan(
      read_design(dir.read("optpulse.dat"), "P_steady").average));
}

}  // namespace
}  // namespace testing_support
