/*
 * Forks a child that redirects its output, applies the requested environment, signals and limits,
 * and then becomes the program under test, while the parent polls it until it ends or has to be
 * killed. Output is captured in files in a second temporary folder, so the folder the program runs
 * in gains nothing from the capture. The parent rereads the captured standard output while it
 * waits, and that text drives the line-triggered actions. The remaining helpers build run options
 * and input folders and take printed text apart.
 */
#include "tests/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/par_file.h"

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so the template has to be a writable string.
  std::string tmpl = (fs::temp_directory_path() / "pulse_test_XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would terminate the test runner.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  std::ofstream f(file(name), std::ios::binary);
  f << content;
}

// A file that cannot be opened reads as an empty string; exists() tells the two cases apart.
std::string TempDir::read(const std::string& name) const {
  std::ifstream f(file(name), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool TempDir::exists(const std::string& name) const {
  return fs::exists(file(name));
}

namespace {

// The number of lines of `text` that begin with `prefix`.
int count_lines(const std::string& text, const std::string& prefix) {
  int n = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // an unfinished line does not count
    // An empty prefix matches at every line start, so "a\nb\nc" counts 2: both finished lines.
    if (text.compare(start, prefix.size(), prefix) == 0) ++n;
    start = end + 1;
  }
  return n;
}

// In the child: the signal dispositions a shell gives a program, whatever
// the test runner set for itself (ignored signals stay ignored across exec).
void default_signals() {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
  // The mask of blocked signals also survives exec, so it is emptied too.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

RunResult run_program(const std::string& exe, const std::string& dir,
                      const RunOptions& options) {
  TempDir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stdio buffers copied from the test runner. Status 127
    // marks a failed setup here and a failed exec below.
    if (out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
    default_signals();
    if (options.file_size_limit >= 0) {
      // Has to follow default_signals(), which would set SIGXFSZ back to its default action.
      if (options.ignore_sigxfsz) signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.address_space_limit >= 0) {
      // Allocations beyond the limit fail as they would on a full machine.
      const rlimit limit{static_cast<rlim_t>(options.address_space_limit),
                         static_cast<rlim_t>(options.address_space_limit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : options.args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // Runs after chdir, so a relative `exe` would be looked up from `dir`.
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  RunResult r;
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration<double>(options.timeout_s *
                                                       kDeadlineScale);
  // The leading line feed, also put before the output when searching, lets the very first line
  // match and demands a whole line: "b" is found in "a\nb\n" but not in "ab\n".
  const std::string marker = "\n" + options.stop_after_line + "\n";
  rusage usage{};
  // With WNOHANG, wait4 returns 0 while the child still runs; once it has ended, the same call
  // reaps it and fills in `wstatus` and `usage`.
  while (wait4(pid, &wstatus, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends and reaps the child; the result then
      // normally shows signal 9 and status -1.
      wait4(pid, &wstatus, 0, &usage);
      r.timed_out = true;
      break;
    }
    // Stops rereading the output once every distinct prefix has its time.
    if (r.seen_at.size() < options.timed_lines.size()) {
      const std::string out = read_file(out_path);
      for (const std::string& prefix : options.timed_lines) {
        if (r.seen_at.count(prefix) == 0 && count_lines(out, prefix) > 0) {
          r.seen_at[prefix] = std::chrono::steady_clock::now();
        }
      }
    }
    if (options.after_lines > 0 && !r.reached &&
        count_lines(read_file(out_path), options.after_prefix) >=
            options.after_lines) {
      // Set first so that the callback and the signals happen once per run.
      r.reached = true;
      if (options.at_lines) options.at_lines();
      for (int s : options.signals) kill(pid, s);
    }
    if (!options.stop_after_line.empty() &&
        ("\n" + read_file(out_path)).find(marker) != std::string::npos) {
      kill(pid, SIGKILL);
      wait4(pid, &wstatus, 0, &usage);
      r.stopped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.max_rss_kb = usage.ru_maxrss;
  // At most one of these two tests holds, so the other field keeps its default.
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

RunOptions threads(int n, std::vector<std::string> args) {
  RunOptions o;
  o.args = std::move(args);
  o.env["OMP_NUM_THREADS"] = std::to_string(n);
  return o;
}

RunOptions two_threads(std::vector<std::string> args) {
  return threads(2, std::move(args));
}

void write_broadband_problem(const TempDir& dir) {
  dir.write("par.dat", ParFile()
                           .with("e_offS=50 pts=4 max_rfy=25 min_rfy=-25 "
                                 "time_step=0.002")
                           .text());
  dir.write("pulse.dat", "10 0\n0 10\n-10 0\n0 -10\n");
  dir.write("b1_inhom.dat", "1 1\n");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

double value_after(const std::string& text, const std::string& prefix) {
  for (const std::string& line : lines_of(text)) {
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size()));
  }
  // ADD_FAILURE does not leave the function, so a value must still be returned; NaN compares
  // unequal to everything.
  ADD_FAILURE() << "no line beginning with " << prefix;
  return std::nan("");
}

}  // namespace testing_support
