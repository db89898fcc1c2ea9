// The tables of reader cases, run in-process by core/aux_parse_test.cpp and
// through the programs by tests/inputs_process_test.cpp: a line put into an
// otherwise valid input file, and par.dat's values out of range, each with
// the message it must give.
#ifndef PULSE_TESTS_READER_CASES_H_
#define PULSE_TESTS_READER_CASES_H_

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/par_file.h"

namespace reader_cases {

const char kParFormat[] =
    "Error in par file: Invalid format encountered. Expected a double "
    "precision number.";
const char kParTrailing[] =
    "Error in par file: Invalid characters encountered. A value line must "
    "hold one number and nothing besides it.";
const char kPulseFormat[] =
    "Error in pulse file: File contains invalid characters, it should be "
    "nu_x[space]nu_y";
const char kPulseEmpty[] = "Error in pulse file: Empty pulse file";
const char kPulseLimits[] =
    "Error in pulse file: Initial guess MW field exceeds MW field limits";
const char kB1Format[] =
    "Error in b1_inhom file: File does not have expected format, each line "
    "should be val[space]weight";
const char kB1Trailing[] =
    "Error in b1_inhom file: File contains invalid characters, it should be "
    "val[space]weight";

const char kCouplingsFormat[] =
    "Error in couplings file: File does not have expected format, each line "
    "should be A[space]B[space]weight";
const char kCouplingsTrailing[] =
    "Error in couplings file: File contains invalid characters, it should be "
    "A[space]B[space]weight";
const char kCouplingsNegative[] =
    "Error in couplings file: Weights cannot be negative";

// Longest line the readers take, in bytes without the line feed.
constexpr std::size_t kLineCap = std::size_t{1} << 20;

// `head` padded with zeros to `bytes` bytes: "1 1." grows into a valid line
// of any length, "7" into a number of that many digits.
inline std::string padded(const std::string& head, std::size_t bytes) {
  return head + std::string(bytes - head.size(), '0');
}

enum class File { par, pulse, b1, couplings };

struct Case {
  std::string name;
  File file;
  std::string line;     // replaces the first line of values
  std::string message;  // empty: the file is accepted
};

inline std::vector<Case> cases() {
  const File par = File::par, pulse = File::pulse, b1 = File::b1,
             couplings = File::couplings;
  return {
      // par.dat: a number with anything after it holds invalid characters;
      // a line that does not begin with a number is a format error.
      {"par_letters_after_number", par, "1.2abc", kParTrailing},
      {"par_second_point", par, "1.2.3", kParTrailing},
      {"par_exponent_without_digits", par, "1e", kParTrailing},
      {"par_hex_integer", par, "0x10", kParTrailing},
      {"par_decimal_comma", par, "1,2", kParTrailing},
      {"par_nan", par, "nan", kParFormat},
      {"par_inf", par, "-inf", kParFormat},
      {"par_hex_float", par, "0x1p3", kParFormat},
      {"par_signed_hex_float", par, "-0X1.8P-1", kParFormat},
      {"par_word", par, "abc", kParFormat},
      {"par_beyond_double", par, "1e999", kParFormat},
      {"par_line_at_cap", par, padded("1.", kLineCap), ""},
      {"par_line_over_cap", par, padded("1.", kLineCap + 1), kParFormat},
      // pulse.dat: anything but two numbers is its one format message.
      {"pulse_letters_after_number", pulse, "1 2abc", kPulseFormat},
      {"pulse_hex_integer", pulse, "1 0x5", kPulseFormat},
      {"pulse_hex_float", pulse, "0x1p3 1", kPulseFormat},
      {"pulse_second_point_in_first", pulse, "5.5.5", kPulseFormat},
      {"pulse_line_at_cap", pulse, padded("1 2.", kLineCap), ""},
      {"pulse_line_over_cap", pulse, padded("1 2.", kLineCap + 1),
       kPulseFormat},
      // b1_inhom.dat: two numbers and anything after them hold invalid
      // characters; a line that does not begin with two numbers is a format
      // error.
      {"b1_letters_after_numbers", b1, "1 2abc", kB1Trailing},
      {"b1_hex_integer", b1, "1 0x5", kB1Trailing},
      {"b1_exponent_without_digits", b1, "1 2e", kB1Trailing},
      {"b1_second_point", b1, "1 2.3.4", kB1Trailing},
      {"b1_third_number", b1, "1 2 3", kB1Trailing},
      {"b1_nan", b1, "1 nan", kB1Format},
      {"b1_inf", b1, "inf 1", kB1Format},
      {"b1_hex_float", b1, "1 0x1p3", kB1Format},
      {"b1_letters_after_first", b1, "1abc 2", kB1Format},
      {"b1_second_point_in_first", b1, "1.2.3", kB1Format},
      {"b1_word", b1, "1 x", kB1Format},
      {"b1_line_at_cap", b1, padded("1 1.", kLineCap), ""},
      {"b1_line_over_cap", b1, padded("1 1.", kLineCap + 1), kB1Format},
      // A couplings file: b1_inhom.dat's rules with three numbers; A and B
      // may be negative, a weight may not.
      {"couplings_negative_couplings", couplings, "-1.5 -2e-1 0.5", ""},
      {"couplings_letters_after_numbers", couplings, "1 2 3abc",
       kCouplingsTrailing},
      {"couplings_fourth_number", couplings, "1 2 3 4", kCouplingsTrailing},
      {"couplings_trailing_blank", couplings, "1 2 3 ", kCouplingsTrailing},
      {"couplings_carriage_return", couplings, "1 2 3\r",
       kCouplingsTrailing},
      {"couplings_two_numbers", couplings, "1 2", kCouplingsFormat},
      {"couplings_nan", couplings, "1 nan 1", kCouplingsFormat},
      {"couplings_inf", couplings, "1 2 inf", kCouplingsFormat},
      {"couplings_beyond_double", couplings, "1e999 2 1", kCouplingsFormat},
      {"couplings_hex_float", couplings, "0x1p3 2 1", kCouplingsFormat},
      {"couplings_glued", couplings, "1.2.3 4 5", kCouplingsFormat},
      {"couplings_letters_after_second", couplings, "1 2x 3",
       kCouplingsFormat},
      {"couplings_word", couplings, "A B weight", kCouplingsFormat},
      {"couplings_negative_weight", couplings, "1 2 -0.5",
       kCouplingsNegative},
      {"couplings_line_at_cap", couplings, padded("1 2 1.", kLineCap), ""},
      {"couplings_line_over_cap", couplings, padded("1 2 1.", kLineCap + 1),
       kCouplingsFormat},
  };
}

// par.dat's values out of range: the small problem of ParFile with fields
// set by `edits`, and the message. Run in-process on interpret_par and
// through the programs like the line cases.
struct ParEdit {
  std::string name;
  std::string edits;
  std::string message;
};

inline std::vector<ParEdit> out_of_range() {
  const std::string fmt = "Error: Invalid format encountered. ";
  const std::string span = fmt + "Expected non-negative electron offset span.",
                    offsets = fmt + "Number of electron offsets is too large.",
                    limits = fmt + "Expected max mw to be larger than min",
                    rho0 = fmt + "Expected a normalized rho0 vector",
                    reps = fmt + "Expected non-negative repetition number",
                    too_many_reps = fmt + "Repetition number is too large.",
                    step = fmt + "Expected non-negative time step";
  return {
      {"negative_span", "e_offS=-1", span},
      {"slightly_negative_span", "e_offS=-0.1", span},
      {"negative_offsets", "pts=-0.5",
       fmt + "Expected non-negative number of electron offsets."},
      {"offsets_too_many", "pts=5e9", offsets},
      {"offsets_one_too_many", "pts=2147483647", offsets},
      {"offsets_1e300", "pts=1e300", offsets},
      {"limits", "min_rfx=26", limits},
      {"limits_by_half", "min_rfx=25.5", limits},
      {"limits_of_y", "min_rfy=20.5", limits},
      {"rho0", "rho0_z=1.01", rho0},
      {"rho0_zero", "rho0_x=0 rho0_z=0", rho0},
      {"rho0_1e300", "rho0_z=1e300", rho0},
      {"repetitions", "rep_number=0.9", reps},
      {"repetitions_zero", "rep_number=0", reps},
      {"repetitions_minus_1e300", "rep_number=-1e300", reps},
      {"repetitions_too_many", "rep_number=3e9", too_many_reps},
      {"repetitions_one_too_many", "rep_number=2147483648", too_many_reps},
      {"time_step", "time_step=0", step},
      {"negative_time_step", "time_step=-1", step},
      // Several faults: the earliest check decides.
      {"span_before_time_step", "time_step=0 e_offS=-1", span},
      {"rho0_before_repetitions", "rep_number=0 rho0_z=2", rho0},
  };
}

// Valid files whose first line of values is `first`.
inline std::string par_with_first(const std::string& first) {
  testing_support::ParFile par;
  par.commented = true;
  par.A = first;
  return par.text();
}
inline std::string pulse_with_first(const std::string& first) {
  return first + "\n2 1\n";
}
inline std::string b1_with_first(const std::string& first) {
  return first + "\n1.1 1\n";
}
inline std::string couplings_with_first(const std::string& first) {
  return first + "\n1.2 2 1\n";
}

inline std::string file_with(const Case& c) {
  switch (c.file) {
    case File::par: return par_with_first(c.line);
    case File::pulse: return pulse_with_first(c.line);
    case File::b1: return b1_with_first(c.line);
    case File::couplings: return couplings_with_first(c.line);
  }
  return {};
}

inline const char* file_name(File f) {
  switch (f) {
    case File::par: return "par.dat";
    case File::pulse: return "pulse.dat";
    case File::b1: return "b1_inhom.dat";
    case File::couplings: return "couplings.dat";
  }
  return "";
}

}  // namespace reader_cases

#endif  // PULSE_TESTS_READER_CASES_H_
