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
// squarings overflow. pulsescan and pulsecheck report such points as "nan";
// pulsetune stops both stages, says why, and writes nothing; so does
// pulsegrape, before its first search.
TEST(HostileFileTest, OverflowingMagnitudesEndInBoundedTime) {
  const std::string kNotANumber =
      "Error: the figure of merit is not a number; amplitudes, offsets, time "
      "step or B1 scalings are too large to propagate\n";
  struct Case {
    std::string name, par, pulse, b1;
    std::vector<int> nan_rows;  // rows of the profile that overflow
    // Stage 1's own reason, when it fails before any evaluation: NLopt's
    // random search needs a box of finite width.
    std::string stage1_reason;
  };
  const ParFile along_z = ParFile().with("rho0_x=0 rho0_z=1");
  const ParFile wide_limits = along_z.with(
      "max_rfx=1e308 max_rfy=1e308 min_rfx=-1e308 min_rfy=-1e308");
  const std::vector<Case> cases = {
      {"amplitude", wide_limits.text(), "1e300 -3\n2 1e300\n", kSmallB1,
       {1, 2, 3}, "finite domain required for global algorithm\n"},
      {"time step", along_z.with("time_step=1e300").text(),
       kSmallPulse, kSmallB1, {1, 2, 3}, ""},
      {"offset span", along_z.with("e_offS=1e300").text(),
       kSmallPulse, kSmallB1, {1, 3}, ""},  // the centre, offset 0, is unharmed
      {"B1 scaling", ParFile().text(), kSmallPulse, "1e300 1\n1 1\n", {},
       ""},  // unscaled scan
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
    EXPECT_EQ(tune.err, c.stage1_reason + kNotANumber) << c.name;
    EXPECT_FALSE(dir.exists("optpulse.dat")) << c.name;

    // pulsegrape meets the figure of merit of the start pulse, and ends as
    // pulsetune does.
    RunOptions g = o;
    g.args = {"--seed", "1", "--starts", "1"};
    const RunResult grape = run_program(PULSEGRAPE_EXE, dir.path(), g);
    ASSERT_FALSE(grape.timed_out) << c.name;
    EXPECT_EQ(grape.status, 1) << c.name;
    EXPECT_EQ(grape.err, kNotANumber) << c.name;
    EXPECT_EQ(grape.out.find("Search "), std::string::npos) << c.name;
    EXPECT_FALSE(dir.exists("optpulse.dat")) << c.name;
  }
}

}  // namespace
}  // namespace testing_support
