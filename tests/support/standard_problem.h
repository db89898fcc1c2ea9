// The standard problem of the benchmarks (bench/standard: 100 elements of
// 2 ns, 21 offsets, 5 B1 scalings), for the unit tests and the benchmark
// that load it in-process. The start-up reads its files from the working
// folder and reports on std::cout, so a load runs in that folder with the
// console silenced; both are put back however the load ends. Header-only,
// so that the benchmark shares it without linking any test code.
#ifndef PULSE_TESTS_SUPPORT_STANDARD_PROBLEM_H_
#define PULSE_TESTS_SUPPORT_STANDARD_PROBLEM_H_

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testing_support {

// The folder of the standard problem's three input files.
inline std::string standard_dir() { return PULSE_STANDARD_DIR; }

// Runs `load` in the standard problem's folder with std::cout silenced and
// returns what it returns. Throws when the folder cannot be entered.
template <typename Load>
auto in_standard_folder(Load load) -> decltype(load()) {
  struct Restore {
    std::string folder;
    std::streambuf* console;
    ~Restore() {
      std::cout.rdbuf(console);
      // Going on in the wrong folder would let later tests read and write
      // where they must not.
      if (chdir(folder.c_str()) != 0) std::abort();
    }
  };
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) {
    throw std::runtime_error("cannot name the working folder");
  }
  if (chdir(PULSE_STANDARD_DIR) != 0) {
    throw std::runtime_error("cannot enter " + standard_dir());
  }
  std::ostringstream sink;
  const Restore restore{here, std::cout.rdbuf(sink.rdbuf())};
  return load();
}

}  // namespace testing_support

#endif  // PULSE_TESTS_SUPPORT_STANDARD_PROBLEM_H_
