// Inputs at the limits of size, run through the real programs: lines at the
// readers' cap, endless input files, grids whose pair count overflows an
// int or whose offsets would not fit in memory, and running out of memory.
// Each ends with its one-line message and status 1, leaving earlier result
// files as they were, or runs on in bounded memory.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures.h"
#include "tests/process.h"
#include "tests/reader_cases.h"
#include "tests/rejected.h"

namespace testing_support {
namespace {

// Room for the programs, their libraries and two threads, but not for
// memory that grows with the grid.
constexpr long long kAddressSpace = 1LL << 30;

// AddressSanitizer reserves terabytes of address space for its shadow
// memory, so programs built with it cannot start under such a limit.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ADDRESS_SANITIZER() \
  GTEST_SKIP() << "address-space limits do not apply under AddressSanitizer"
#else
#define SKIP_UNDER_ADDRESS_SANITIZER() (void)0
#endif

// The small problem beside the results of an earlier run.
void write_all(const TempDir& dir) {
  write_small(dir);
  write_earlier_results(dir);
}

std::vector<const char*> programs_reading(const std::string& file) {
  if (file == "b1_inhom.dat") return {PULSETUNE_EXE};
  return {PULSETUNE_EXE, PULSESCAN_EXE};
}

// ------------------------------------------------------ lines at the cap

// A line at the cap is read like any other.
TEST(ReaderCaseTest, LineAtTheCapIsAccepted) {
  TempDir dir;
  write_all(dir);
  dir.write("par.dat", reader_cases::par_with_first(
                           reader_cases::padded("1.", reader_cases::kLineCap)));
  dir.write("pulse.dat", reader_cases::pulse_with_first(reader_cases::padded(
                             "5 -3.", reader_cases::kLineCap)));
  const RunResult r = run_program(PULSESCAN_EXE, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(dir.read("FOM_outfile.dat")).size(), 4u);
}

// ---------------------------------------------------------- endless files

// /dev/zero is one endless line of NUL bytes; /dev/urandom lines of random
// length and content, none of them valid.
TEST(EndlessInputTest, DeviceFilesEndWithTheirFilesMessage) {
  struct Input {
    std::string file, zero_message, prefix;
  };
  const std::vector<Input> inputs = {
      {"par.dat", reader_cases::kParFormat, "Error in par file: "},
      {"pulse.dat", reader_cases::kPulseFormat, "Error in pulse file: "},
      {"b1_inhom.dat", reader_cases::kB1Format, "Error in b1_inhom file: "},
  };
  for (const Input& in : inputs) {
    for (const char* exe : programs_reading(in.file)) {
      for (const char* device : {"/dev/zero", "/dev/urandom"}) {
        TempDir dir;
        write_all(dir);
        std::remove(dir.file(in.file).c_str());
        ASSERT_EQ(symlink(device, dir.file(in.file).c_str()), 0);
        RunOptions o;
        o.timeout_s = 20;  // a hang guard; the benchmark times it
        const std::string what = std::string(exe) + " " + in.file + " " + device;
        if (std::string(device) == "/dev/zero") {
          expect_rejected(exe, dir, in.zero_message, o);
          continue;
        }
        const RunResult r = run_program(exe, dir.path(), o);
        ASSERT_FALSE(r.timed_out) << what;
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err.rfind(in.prefix, 0), 0u) << what << ": " << r.err;
        EXPECT_EQ(lines_of(r.err).size(), 1u) << what << ": " << r.err;
      }
    }
  }
}

// ------------------------------------------------------ sizes of the grid

std::string par_with_offsets(const std::string& offsets) {
  return ParFile().with("e_offS=5 pts=" + offsets).text();
}

// Grids far too large to finish here: the programs must get to work on
// them, within an address space that holds no grid-sized memory, and still
// be working when stopped.
TEST(GridSizeTest, HugeGridsRunInBoundedMemory) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  struct Grid {
    std::string name, exe, offsets, b1;
  };
  std::string many_scalings;
  for (int j = 0; j < 65537; ++j) many_scalings += "1 1\n";
  const std::vector<Grid> grids = {
      {"pulsetune 2e9 offsets", PULSETUNE_EXE, "2e9", "1 1\n"},
      {"pulsetune 2147483646 offsets", PULSETUNE_EXE, "2147483646", "1 1\n"},
      // 65537 x 65537 pairs: more than an int counts.
      {"pulsetune 65537 x 65537 pairs", PULSETUNE_EXE, "65536", many_scalings},
      {"pulsescan 2e9 offsets", PULSESCAN_EXE, "2e9", "1 1\n"},
  };
  for (const Grid& g : grids) {
    TempDir dir;
    write_all(dir);
    dir.write("par.dat", par_with_offsets(g.offsets));
    dir.write("pulse.dat", "5 -3\n");
    dir.write("b1_inhom.dat", g.b1);
    RunOptions o;
    o.timeout_s = 4;
    o.address_space_limit = kAddressSpace;
    const RunResult r = run_program(g.exe.c_str(), dir.path(), o);
    EXPECT_TRUE(r.timed_out) << g.name << ": status " << r.status << "\n"
                             << r.err;
    EXPECT_EQ(r.err, "") << g.name;
    if (g.exe == PULSETUNE_EXE) {
      // The starting figure of merit needs every pair: an evaluation that
      // skipped pairs would have shown it long ago.
      EXPECT_NE(r.out.find("Initialization of the non-linear optimization"),
                std::string::npos)
          << g.name;
      EXPECT_EQ(r.out.find("Staring average FOM"), std::string::npos)
          << g.name;
      EXPECT_EQ(dir.read("optpulse.dat"), earlier_results().at("optpulse.dat"))
          << g.name;
    } else {
      const std::vector<std::string> rows =
          lines_of(dir.read("FOM_outfile.dat"));
      ASSERT_GE(rows.size(), 3u) << g.name;
      EXPECT_EQ(rows[1].rfind("-5 ", 0), 0u) << rows[1];
    }
  }
}

// ---------------------------------------------------------- out of memory

TEST(OutOfMemoryTest, EndsWithWhatWasBeingAllocated) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  // 4e6 elements need 64 MB and more as read, beyond an address space of
  // 48 MB; 1e5 elements fit, but not the population of the random search,
  // 10 (n + 1) points of n = 2e5 amplitudes.
  std::string huge_pulse, long_pulse;
  for (int k = 0; k < 4000000; ++k) huge_pulse += "1 1\n";
  for (int k = 0; k < 100000; ++k) long_pulse += "1 1\n";
  struct Case {
    std::string name, pulse;
    long long address_space;
    const char* exe;
    std::string message;
  };
  const std::string oom = "Error: out of memory while allocating ";
  const std::vector<Case> cases = {
      {"pulsescan, pulse.dat", huge_pulse, 48LL << 20, PULSESCAN_EXE,
       oom + "the pulse of pulse.dat"},
      {"pulsetune, pulse.dat", huge_pulse, 48LL << 20, PULSETUNE_EXE,
       oom + "the pulse of pulse.dat"},
      {"pulsegrape, pulse.dat", huge_pulse, 48LL << 20, PULSEGRAPE_EXE,
       oom + "the pulse of pulse.dat"},
      {"pulsecheck, pulse.dat", huge_pulse, 48LL << 20, PULSECHECK_EXE,
       oom + "the pulse of pulse.dat"},
      {"pulsetune, random search", long_pulse, kAddressSpace, PULSETUNE_EXE,
       oom + "the controlled random search"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_all(dir);
    dir.write("par.dat", par_with_offsets("0"));
    dir.write("pulse.dat", c.pulse);
    RunOptions o = threads(1);
    o.address_space_limit = c.address_space;
    SCOPED_TRACE(c.name);
    expect_rejected(c.exe, dir, c.message, o);
  }
}

}  // namespace
}  // namespace testing_support
