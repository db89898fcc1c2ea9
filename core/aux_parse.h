// Parsing and validation of the three input files, free of any process exit.
//
// Each function reads from a stream and either fills its outputs or returns
// the one-line message that the program shows on standard error before it
// ends with status 1. Keeping the exit out of here lets the tests and the
// fuzzers drive every path in-process; `readDataFile` and friends in aux.h
// are the thin print-and-exit layer the programs use.
#ifndef PULSE_CORE_AUX_PARSE_H_
#define PULSE_CORE_AUX_PARSE_H_

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Dense>

namespace inputs {

// Outcome of reading or checking a file: ok, or the message to report.
struct Status {
  std::string message;  // empty when ok
  bool ok() const { return message.empty(); }
};

// Skips blanks (spaces, tabs) at `pos`, then reads one number in decimal
// notation: optional sign, digits with an optional fraction after ".", an
// optional exponent. The point is "." in every locale. Text that continues
// the token with a letter, digit or point ("nan", "0x1p3", "1.2.3") is not a
// number, and neither is a value beyond the range of a double ("1e999");
// values below the smallest subnormal read as zero. On success advances
// `pos` past the number and returns true; otherwise leaves `pos` unchanged.
bool scan_number(std::string_view line, std::size_t& pos, double& value);

// par.dat: appends the value of every value line. Lines that are empty or
// start with "#" in the first column are skipped.
Status parse_par(std::istream& in, std::vector<double>& parameters);

// The parameters of par.dat after validation.
struct ParValues {
  double A = 0, B = 0, nuI = 0, zero_off = 0, e_offS = 0;
  int pts = 0;
  double max_rfx = 0, min_rfx = 0, max_rfy = 0, min_rfy = 0;
  Eigen::Vector3d rho0 = Eigen::Vector3d::Zero();
  int rep_number = 0;
  double time_step = 0;
};

// Checks the values of par.dat in file order and fills `out`. The notice
// that the run uses a single offset goes to `notices` as soon as it is known,
// before the later checks run.
Status interpret_par(const std::vector<double>& v, ParValues& out,
                     std::ostream& notices);

// Amplitude limits in MHz, each channel checked against its own pair.
struct Limits {
  double max_rfx, min_rfx, max_rfy, min_rfy;
};

// pulse.dat: one "nu_x nu_y" line per element. The whole file is parsed
// before any amplitude is compared with the limits.
Status parse_pulse(std::istream& in, const Limits& limits,
                   std::vector<double>& Scx, std::vector<double>& Scy,
                   int& length);

// b1_inhom.dat: one "val weight" line per MW field scaling; the weights are
// normalized to sum 1.
Status parse_b1(std::istream& in, std::vector<double>& val,
                std::vector<double>& weight, int& length);

}  // namespace inputs

#endif  // PULSE_CORE_AUX_PARSE_H_
