// The exit statuses the programs end with, one name for each, and the one
// way a failure ends: its line on standard error, after what standard
// output holds, and its status returned to the edge.
#ifndef PULSE_OPTIMIZE_EXIT_STATUS_H_
#define PULSE_OPTIMIZE_EXIT_STATUS_H_

#include <iostream>
#include <string>

// Bad input, a failed stage, a value that is not a number, a result the
// reference refutes, out of memory.
constexpr int kFailureStatus = 1;
// A command-line error, or one that only the input files reveal.
constexpr int kUsageStatus = 2;
// A result file that cannot be written (its pulse then goes to standard
// error).
constexpr int kUnwritableStatus = 255;

// Prints `line` on standard error after what standard output holds, and
// returns `status`.
inline int fail_with(int status, const std::string& line) {
  std::cout.flush();
  std::cerr << line << std::endl;
  return status;
}

#endif  // PULSE_OPTIMIZE_EXIT_STATUS_H_
