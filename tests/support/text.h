// Small text helpers shared by the unit tests and the process tests.
#ifndef PULSE_TESTS_SUPPORT_TEXT_H_
#define PULSE_TESTS_SUPPORT_TEXT_H_

#include <string>

namespace testing_support {

// The whole content of a file, byte for byte; empty when it cannot be read.
std::string read_file(const std::string& path);

// A figure for the test report (RecordProperty), in scientific notation.
std::string scientific(double v);

}  // namespace testing_support

#endif  // PULSE_TESTS_SUPPORT_TEXT_H_
