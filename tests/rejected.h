// What a run that rejects its input must do: end by itself, in time, with
// status 1 and its one-line message on standard error, and leave its folder
// as it was; and how a run ends on a pulse that leaves the electron without
// effective field. Shared by the process tests.
#ifndef PULSE_TESTS_REJECTED_H_
#define PULSE_TESTS_REJECTED_H_

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process.h"

namespace testing_support {

// Every entry of `dir` but the three input files, with its content (a
// folder as "<dir>"): the result files a run left or wrote.
inline std::map<std::string, std::string> results_in(const TempDir& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "par.dat" || name == "pulse.dat" || name == "b1_inhom.dat") {
      continue;
    }
    out[name] = entry.is_directory() ? "<dir>" : dir.read(name);
  }
  return out;
}

// Runs `exe` in `dir` and checks that it rejected its input with `message`,
// and that the result files in `dir` are the ones it found there: none
// written, none changed, no temporary file left. Returns the run.
inline RunResult expect_rejected(const std::string& exe, const TempDir& dir,
                                 const std::string& message,
                                 const RunOptions& options = {}) {
  const std::map<std::string, std::string> before = results_in(dir);
  const RunResult r = run_program(exe, dir.path(), options);
  EXPECT_FALSE(r.timed_out) << exe;
  EXPECT_EQ(r.signal, 0) << exe;
  EXPECT_EQ(r.status, 1) << exe;
  EXPECT_EQ(r.err, message + "\n") << exe;
  EXPECT_EQ(results_in(dir), before) << exe;
  return r;
}

// The last console line of a run whose pulse leaves the electron without
// effective field at some offset.
inline const char kNoField[] =
    "No effective field for this pulse/offset combination. Restart "
    "optimization";

// Checks that `r` ended as a run on such a pulse ends: status 1, kNoField
// the last line on standard output.
inline void expect_ended_without_field(const RunResult& r) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), kNoField);
}

}  // namespace testing_support

#endif  // PULSE_TESTS_REJECTED_H_
