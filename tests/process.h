// Runs one of the programs as a child process in a folder of its own and
// collects what it printed and how it ended. Shared by the process tests.
#ifndef PULSE_TESTS_PROCESS_H_
#define PULSE_TESTS_PROCESS_H_

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/text.h"

namespace testing_support {

struct RunResult {
  std::string out;        // standard output
  std::string err;        // standard error
  int status = -1;        // exit status, or -1 when ended by a signal
  int signal = 0;         // the signal that ended it, if any
  bool timed_out = false; // killed after the deadline
  bool stopped = false;   // ended after printing RunOptions::stop_after_line
  long max_rss_kb = 0;    // peak resident memory of the child, in KiB
  bool reached = false;   // printed RunOptions::after_lines lines
  // When each of RunOptions::timed_lines was first seen on standard output
  // (polled every 5 ms); absent for a line never printed.
  std::map<std::string, std::chrono::steady_clock::time_point> seen_at;
};

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

struct RunOptions {
  std::vector<std::string> args;             // command-line arguments
  std::map<std::string, std::string> env;    // added to the environment
  // Killed after this long; a guard against hangs, not a measure of speed.
  // Under AddressSanitizer the deadline is kDeadlineScale times as long.
  double timeout_s = 120.0;
  long long file_size_limit = -1;            // RLIMIT_FSIZE in bytes, if >= 0
  long long address_space_limit = -1;        // RLIMIT_AS in bytes, if >= 0
  // With a file size limit: a write beyond it fails with EFBIG instead of
  // raising SIGXFSZ. false leaves SIGXFSZ at its default action (the
  // process ends), to see how the program itself meets the limit.
  bool ignore_sigxfsz = true;
  // When not empty: the child is ended as soon as it has printed this line
  // on standard output, for tests that need only the beginning of a run.
  std::string stop_after_line;
  // When `after_lines` > 0: once the child has printed that many lines
  // beginning with `after_prefix` on standard output (every line counts
  // when it is empty), `at_lines` is called, if set, and then `signals` are
  // sent to the child one after another, for tests of what a program does
  // when its folder changes or it is interrupted part-way through a run.
  int after_lines = 0;
  std::string after_prefix;
  std::function<void()> at_lines;
  std::vector<int> signals;
  // Prefixes of lines whose first appearance on standard output is timed
  // (RunResult::seen_at), for tests of how long one phase of a run takes.
  std::vector<std::string> timed_lines;
};

// How much longer a sanitized build may take than the deadlines above allow.
// Under AddressSanitizer at -O1 the programs run about fifteen times slower:
// an unseeded pulsetune run on the small problem that meets a creeping
// Subplex run (about 1 run in 14) spends a hundred thousand evaluations
// before its restart, 5 s in the Release build and 72 s sanitized on an idle
// machine, and more while another test keeps both cores busy.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr double kDeadlineScale = 15.0;
#else
inline constexpr double kDeadlineScale = 1.0;
#endif

// Options for a run with `args` on `n` OpenMP threads, whatever the machine
// has: the tests run programs side by side on few cores, and some compare
// runs on different counts.
RunOptions threads(int n, std::vector<std::string> args = {});

// The usual run: two threads, enough for the parallel paths.
RunOptions two_threads(std::vector<std::string> args = {});

// Runs `exe` in `dir` and waits for it to end.
RunResult run_program(const std::string& exe, const std::string& dir,
                      const RunOptions& options = {});

// A broadband problem of four elements in `dir` (par.dat, pulse.dat,
// b1_inhom.dat): an offset window of four times the amplitude limit, whose
// hops go on to their budget or time limit, a run of about a second in
// which most of the time goes to hops.
void write_broadband_problem(const TempDir& dir);

// Splits text into lines at line feeds; a final line feed ends the last line.
std::vector<std::string> lines_of(const std::string& text);

// The number after `prefix` on the first line of `text` that begins with
// it; a failure of the test and NaN when no line does.
double value_after(const std::string& text, const std::string& prefix);

}  // namespace testing_support

#endif  // PULSE_TESTS_PROCESS_H_
