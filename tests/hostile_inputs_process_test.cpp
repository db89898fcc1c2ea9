// Input files that the readers accept but that are far from the usual, run
// through the real programs: unusual spellings run normally, and absurd
// magnitudes end in bounded time with a defined result. Files the readers
// refuse are the cases of inputs_process_test.cpp.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures.h"
#include "tests/process.h"

namespace testing_support {
namespace {

// Unusual but valid spellings: no final line feed, a leading plus, exponents.
TEST(HostileFileTest, UnusualButValidFilesRunNormally) {
  std::string text =
      ParFile()
          .with("A=+1.2 B=2E0 nuI=1.48e+1 e_offS=+1 max_rfx=2.5e1 "
                "min_rfy=-2.0E+01 rho0_x=6e-1 rho0_z=+.8 time_step=1e-2")
          .text();
  text.pop_back();  // no final line feed
  TempDir dir;
  dir.write("par.dat", text);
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
// squarings overflow. pulsescan reports such points as "nan"; pulsetune
// stops both stages, says why, and writes nothing; pulsecheck and
// pulsegrape refuse the problem before any evaluation, naming the term
// that turns the elements' phases beyond what they propagate.
TEST(HostileFileTest, OverflowingMagnitudesEndInBoundedTime) {
  const std::string kNotANumber =
      "Error: the figure of merit is not a number; amplitudes, offsets, time "
      "step or B1 scalings are too large to propagate\n";
  struct Case {
    std::string name, par, pulse, b1;
    std::vector<int> nan_rows;  // rows of the profile that overflow
    std::string cause;  // what pulsecheck's and pulsegrape's line names
    // Stage 1's own reason, when it fails before any evaluation: NLopt's
    // random search needs a box of finite width.
    std::string stage1_reason;
  };
  const ParFile along_z = ParFile().with("rho0_x=0 rho0_z=1");
  const ParFile wide_limits = along_z.with(
      "max_rfx=1e308 max_rfy=1e308 min_rfx=-1e308 min_rfy=-1e308");
  const std::vector<Case> cases = {
      {"amplitude", wide_limits.text(), "1e300 -3\n2 1e300\n", kSmallB1,
       {1, 2, 3}, "most of it by the MW field", "finite domain required for global "
       "algorithm\n"},
      {"time step", along_z.with("time_step=1e300").text(),
       kSmallPulse, kSmallB1, {1, 2, 3}, "one element of 1e+300 us (time_step)",
       ""},
      {"offset span", along_z.with("e_offS=1e300").text(),
       kSmallPulse, kSmallB1, {1, 3}, "most of it by the electron offsets", ""},
      {"B1 scaling", ParFile().text(), kSmallPulse, "1e300 1\n1 1\n", {},
       "most of it by the MW field", ""},  // unscaled scan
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

    // pulsecheck reads the scalings too; it refuses every case.
    const RunResult check = run_program(PULSECHECK_EXE, dir.path(), o);
    ASSERT_FALSE(check.timed_out) << c.name;
    EXPECT_EQ(check.status, 1) << c.name;
    EXPECT_EQ(lines_of(check.err).size(), 1u) << c.name << ": " << check.err;
    EXPECT_NE(check.err.find(c.cause), std::string::npos)
        << c.name << ": " << check.err;
    EXPECT_FALSE(dir.exists("check_outfile.dat")) << c.name;

    const RunResult tune = run_program(PULSETUNE_EXE, dir.path(), o);
    ASSERT_FALSE(tune.timed_out) << c.name;
    EXPECT_EQ(tune.signal, 0) << c.name;
    EXPECT_EQ(tune.status, 1) << c.name;
    EXPECT_EQ(tune.err, c.stage1_reason + kNotANumber) << c.name;
    EXPECT_FALSE(dir.exists("optpulse.dat")) << c.name;

    // pulsegrape refuses the problem as pulsecheck does, before it
    // evaluates the start pulse.
    RunOptions g = o;
    g.args = {"--seed", "1", "--starts", "1"};
    const RunResult grape = run_program(PULSEGRAPE_EXE, dir.path(), g);
    ASSERT_FALSE(grape.timed_out) << c.name;
    EXPECT_EQ(grape.status, 1) << c.name;
    EXPECT_EQ(lines_of(grape.err).size(), 1u) << c.name << ": " << grape.err;
    EXPECT_NE(grape.err.find(c.cause), std::string::npos)
        << c.name << ": " << grape.err;
    EXPECT_EQ(grape.out.find("Search "), std::string::npos) << c.name;
    EXPECT_FALSE(dir.exists("optpulse.dat")) << c.name;
  }
}

// Within the phase limit the propagation can still leave the range of a
// double: couplings of 1e170 MHz over elements of 1e-170 us turn small
// phases, but their Hamiltonian's products overflow. pulsegrape's start
// pulse then has an average that is not a number, and the run ends as
// pulsetune's does, with nothing written, its line naming the objective
// and the couplings among the causes.
TEST(HostileFileTest, AStartPulseWhoseFomIsNotANumberEndsTheDesign) {
  TempDir dir;
  write_small(dir);
  dir.write("par.dat",
            ParFile().with("A=1e170 zero_off=1e170 time_step=1e-170").text());
  RunOptions o = two_threads({"--seed", "1", "--starts", "1"});
  o.timeout_s = 60;
  const RunResult grape = run_program(PULSEGRAPE_EXE, dir.path(), o);
  ASSERT_FALSE(grape.timed_out);
  EXPECT_EQ(grape.status, 1);
  EXPECT_EQ(grape.err,
            "Error: the start pulse's average FOM is not a number; "
            "amplitudes, offsets, time step, B1 scalings or couplings are too "
            "large to propagate\n");
  EXPECT_EQ(grape.out.find("Search "), std::string::npos);
  EXPECT_FALSE(dir.exists("optpulse.dat"));
}

// What double precision cannot propagate is refused by pulsecheck and
// pulsegrape alike before any evaluation, with one line that names the
// cause: element phases beyond kMostElementPhase (status 1: elements of a
// second, couplings typed a million times too large or overflowing), and a
// --bandwidth that cannot be modelled (status 2: a resonator typed in Hz,
// whose sub-steps no memory holds, or one so narrow that its time constant
// overflows). Before, pulsecheck wrote rows of nan with status 0 and
// pulsegrape reported an average FOM of a problem it could not propagate.
TEST(UnpropagatableTest, BothProgramsRefuseBeforeAnyEvaluation) {
  const struct {
    const char* name;
    std::string par, couplings;
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {"elements of a second", ParFile().with("time_step=1e6").text(), "",
       {}, 1,
       "Error: one element of 1e+06 us (time_step) turns the spins through "
       "up to "},
      {"couplings 1e12 MHz", ParFile().text(), "1e12 1e12 1\n", {}, 1,
       "most of it by the hyperfine couplings (|A| + |B| up to 2e+12 MHz)"},
      {"a-iso 1e308", ParFile().text(), "1e308 0.5 1\n1.2 2 1\n", {}, 1,
       "most of it by the hyperfine couplings (|A| + |B| up to 1e+308 MHz)"},
      {"bandwidth in Hz", ParFile().text(), "", {"--bandwidth", "6e7"}, 2,
       "--bandwidth 6e+07 MHz would take 7.54e+06 sub-steps per element of "
       "0.01 us"},
      {"bandwidth of 1e300", ParFile().text(), "", {"--bandwidth", "1e300"},
       2, "is the bandwidth in kHz or Hz? It is in MHz (nu0 / Q)"},
      {"bandwidth 4.9e-324", ParFile().text(), "",
       {"--bandwidth", "4.9e-324"}, 2,
       "--bandwidth 4.94e-324 MHz has a time constant 1 / (pi BW) beyond "
       "what a double holds"},
  };
  for (const auto& c : cases) {
    for (const char* exe : {PULSECHECK_EXE, PULSEGRAPE_EXE}) {
      const std::string program =
          exe == std::string(PULSECHECK_EXE) ? "pulsecheck" : "pulsegrape";
      SCOPED_TRACE(std::string(c.name) + ", " + program);
      TempDir dir;
      write_small(dir);
      dir.write("par.dat", c.par);
      write_earlier_results(dir);
      std::vector<std::string> args = c.args;
      if (!c.couplings.empty()) {
        dir.write("couplings.dat", c.couplings);
        args.insert(args.end(), {"--couplings", "couplings.dat"});
      }
      if (program == "pulsegrape") {
        args.insert(args.end(), {"--seed", "1", "--starts", "1"});
      }
      RunOptions o = two_threads(args);
      o.timeout_s = 30;
      const RunResult r = run_program(exe, dir.path(), o);
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, c.status);
      const std::vector<std::string> lines = lines_of(r.err);
      ASSERT_EQ(lines.size(), 1u) << r.err;
      EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
      if (c.status == 2) {
        EXPECT_EQ(lines[0].rfind(program + ": --bandwidth ", 0), 0u);
      } else {
        EXPECT_NE(lines[0].find(", beyond the 1e+06 rad within which "
                                "double precision propagates an element to "
                                "1e-6"),
                  std::string::npos)
            << lines[0];
      }
      EXPECT_EQ(r.out.find("Results will be printed"), std::string::npos);
      EXPECT_EQ(r.out.find("Start pulse average"), std::string::npos);
      for (const auto& [name, content] : earlier_results()) {
        EXPECT_EQ(dir.read(name), content) << name;
      }
    }
  }
}

}  // namespace
}  // namespace testing_support
