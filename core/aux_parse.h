// Parsing and validation of the three input files, free of any process exit.
//
// Each function reads from a stream and either fills its outputs or returns
// the one-line message that the program shows on standard error before it
// ends with status 1. A line longer than kMaxLineBytes gets its file's
// format message. Keeping the exit out of here lets the tests and the
// fuzzers drive every path in-process; `readDataFile` and friends in aux.h
// are the thin print-and-exit layer the programs use.
#ifndef PULSE_CORE_AUX_PARSE_H_
#define PULSE_CORE_AUX_PARSE_H_

#include <climits>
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

// Longest line of an input file, in bytes without its line feed. A longer
// line is a format error of its file, found after reading this many bytes
// and one more: an endless line (/dev/zero) costs no more than that.
constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// Most pulse elements: the pulse vector of 2 length amplitudes is indexed
// by int.
constexpr int kMaxPulseElements = INT_MAX / 2;

// Most MW field scalings, counted by int.
constexpr int kMaxB1Lines = INT_MAX;

// Most couplings of a couplings file, counted by int.
constexpr int kMaxCouplingLines = INT_MAX;

// Skips blanks (spaces, tabs) at `pos`, then reads the longest number in
// decimal notation there: optional sign, digits with an optional fraction
// after ".", an optional exponent (e or E, optional sign, digits). The point
// is "." in every locale. Whatever follows is left for the caller: "1.2abc"
// reads 1.2, "1.2.3" reads 1.2, "1e" reads 1, "0x10" reads 0. Not a number
// at all: text without a digit before any other character ("nan", "inf",
// "#5"), a hexadecimal float ("0x1p3", "0x1.8P-2"), and a value beyond the
// range of a double ("1e999"); values below the smallest subnormal read as
// zero. On success advances `pos` past the number and returns true;
// otherwise leaves `pos` unchanged.
bool scan_number(std::string_view line, std::size_t& pos, double& value);

// par.dat: appends the value of every value line. Lines that are empty or
// start with "#" in the first column are skipped. A value line that does not
// begin with a number is a format error; one whose number is followed by
// anything at all holds invalid characters.
Status parse_par(std::istream& in, std::vector<double>& parameters);

}  // namespace inputs

// The thirteen parameters that the fifteen values of par.dat become (rho0
// takes three), each as X(type, name, value before the file is read), in
// the order define_pars (aux.h) hands them out; interpret_par says which
// value of the file each comes from. MHz and us. The one list of them:
// inputs::ParValues below and the process-wide variables of the simulation
// state (optimize/state.h) are both spelled out from it.
#define PULSE_PAR_VALUES(X)                          \
  X(double, A, 0)                                    \
  X(double, B, 0)                                    \
  X(double, nuI, 0)                                  \
  X(double, zero_off, 0)                             \
  X(double, e_offS, 0)                               \
  X(int, pts, 0)                                     \
  X(double, max_rfx, 0)                              \
  X(double, min_rfx, 0)                              \
  X(double, max_rfy, 0)                              \
  X(double, min_rfy, 0)                              \
  X(Eigen::Vector3d, rho0, Eigen::Vector3d::Zero())  \
  X(int, rep_number, 0)                              \
  X(double, time_step, 0)

namespace inputs {

// The parameters of par.dat after validation (PULSE_PAR_VALUES).
struct ParValues {
#define PULSE_PAR_FIELD(type, name, zero) type name = zero;
  PULSE_PAR_VALUES(PULSE_PAR_FIELD)
#undef PULSE_PAR_FIELD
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

// pulse.dat: one "nu_x nu_y" line per element, at most `max_elements`. The
// whole file is parsed before any amplitude is compared with the limits.
Status parse_pulse(std::istream& in, const Limits& limits,
                   std::vector<double>& Scx, std::vector<double>& Scy,
                   int& length, int max_elements = kMaxPulseElements);

// b1_inhom.dat: one "val weight" line per MW field scaling, at most
// `max_lines`; the weights are normalized to sum 1.
Status parse_b1(std::istream& in, std::vector<double>& val,
                std::vector<double>& weight, int& length,
                int max_lines = kMaxB1Lines);

// One hyperfine coupling of the electron-nucleus pair: its secular part A
// and pseudo-secular part B (MHz), and its weight in a distribution of
// couplings (a powder, a spread of distances).
struct Coupling {
  double A = 0, B = 0, weight = 1;
};

// A couplings file: one "A B weight" line per coupling, at most `max_lines`,
// appended to `couplings`; A and B of either sign, weights not negative and
// normalized to sum 1. The rules of b1_inhom.dat with a third number.
Status parse_couplings(std::istream& in, std::vector<Coupling>& couplings,
                       int max_lines = kMaxCouplingLines);

}  // namespace inputs

#endif  // PULSE_CORE_AUX_PARSE_H_
