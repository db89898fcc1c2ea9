// The programs with more than one thread: the offset profile does not
// depend on the number of threads, and a zero effective field met by
// parallel workers ends the run exactly as a one-thread run ends it.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process.h"
#include "tests/rejected.h"
#include "tests/support/par_file.h"

namespace testing_support {
namespace {

const std::string kHeader = "#Electron offset frequency (MHz), FOM\n";

void copy_standard_problem(const TempDir& dir) {
  for (const char* name : {"par.dat", "pulse.dat", "b1_inhom.dat"}) {
    std::filesystem::copy_file(std::string(PULSE_STANDARD_DIR) + "/" + name,
                               dir.file(name));
  }
}

TEST(ParallelTest, ProfileIsTheSameWithOneOrTwoThreads) {
  TempDir one, two;
  copy_standard_problem(one);
  copy_standard_problem(two);
  const RunResult r1 = run_program(PULSESCAN_EXE, one.path(), threads(1));
  const RunResult r2 = run_program(PULSESCAN_EXE, two.path(), threads(2));
  ASSERT_EQ(r1.status, 0) << r1.err;
  ASSERT_EQ(r2.status, 0) << r2.err;
  const std::string profile = one.read("FOM_outfile.dat");
  EXPECT_EQ(lines_of(profile).size(), 22u);  // header and 21 offsets
  EXPECT_EQ(two.read("FOM_outfile.dat"), profile);
  EXPECT_EQ(r2.out, r1.out);
}

// par.dat with a pulse-free problem whose offset grid is given; the
// electron has no effective field exactly where the offset is zero.
std::string free_par(const std::string& zero_off, const std::string& span,
                     const std::string& offsets) {
  return ParFile()
      .with("zero_off=" + zero_off + " e_offS=" + span + " pts=" + offsets +
            " max_rfy=25 min_rfy=-25 rho0_x=0 rho0_z=1 rep_number=20"
            " time_step=0.002")
      .text();
}

TEST(ParallelTest, ZeroFieldAtALaterPointKeepsTheRowsBeforeIt) {
  // Offsets -4, -3, -2, -1, 0: only the last point has no field. However the
  // points are shared out, rows 0 to 3 are written before the run ends.
  for (int run = 0; run < 20; ++run) {
    TempDir dir;
    dir.write("par.dat", free_par("-2", "2", "4"));
    dir.write("pulse.dat", "0 0\n0 0\n0 0\n");
    const RunResult r = run_program(PULSESCAN_EXE, dir.path(), threads(2));
    ASSERT_EQ(r.status, 1) << r.err;
    ASSERT_EQ(lines_of(r.out).back(), kNoField);
    const std::vector<std::string> rows = lines_of(dir.read("FOM_outfile.dat"));
    ASSERT_EQ(rows.size(), 5u) << "run " << run;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(rows[k + 1].substr(0, rows[k + 1].find(' ')),
                std::to_string(k - 4))
          << "run " << run;
    }
  }
}

// Every worker meets the zero field at once: several offsets all equal to
// zero. Each run prints the line once and ends with status 1, whatever the
// race between the workers.
TEST(ParallelTest, SimultaneousZeroFieldsEndTheRunOnce) {
  const int runs = 200;
  for (const char* exe : {PULSETUNE_EXE, PULSESCAN_EXE}) {
    for (int run = 0; run < runs; ++run) {
      TempDir dir;
      dir.write("par.dat", free_par("0", "0", "6"));
      dir.write("pulse.dat", "0 0\n0 0\n");
      dir.write("b1_inhom.dat", "1 1\n0.5 1\n");
      const RunResult r = run_program(exe, dir.path(), threads(2));
      ASSERT_FALSE(r.timed_out) << exe << " run " << run;
      ASSERT_EQ(r.signal, 0) << exe << " run " << run;
      ASSERT_EQ(r.status, 1) << exe << " run " << run;
      std::size_t count = 0;
      for (std::size_t at = r.out.find(kNoField); at != std::string::npos;
           at = r.out.find(kNoField, at + 1)) {
        ++count;
      }
      ASSERT_EQ(count, 1u) << exe << " run " << run;
      ASSERT_EQ(lines_of(r.out).back(), kNoField) << exe << " run " << run;
      if (std::string(exe) == PULSESCAN_EXE) {
        ASSERT_EQ(dir.read("FOM_outfile.dat"), kHeader) << "run " << run;
      }
    }
  }
}

}  // namespace
}  // namespace testing_support
