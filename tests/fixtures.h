// Small, valid input files shared by the process tests.
#ifndef PULSE_TESTS_FIXTURES_H_
#define PULSE_TESTS_FIXTURES_H_

#include <map>
#include <string>

#include "tests/process.h"
#include "tests/support/par_file.h"

namespace testing_support {

// par.dat with every value given once after a comment line naming it: five
// offsets about 0.5 MHz, a nuclear Zeeman frequency with more digits than
// the console shows, elements of 15 ps.
inline ParFile fixture_par() {
  ParFile par = ParFile().with(
      "nuI=14.80123456 zero_off=0.5 e_offS=25 pts=3 rep_number=20 "
      "time_step=1.5e-05");
  par.commented = true;
  return par;
}

inline const char* pulse_file() {
  return "1.5 -2\n3.25 4.123456789012345\n-25 20\n";
}

inline const char* b1_file() { return "0.9 1\n1 1\n1.1 1\n"; }

// The line that separates the sections of the programs' console, written
// out here rather than taken from the programs, so that a changed console
// fails the tests.
inline const std::string kSep = "*******************************************";

// Writes the three files into `dir`.
inline void write_inputs(const TempDir& dir) {
  dir.write("par.dat", fixture_par().text());
  dir.write("pulse.dat", pulse_file());
  dir.write("b1_inhom.dat", b1_file());
}

// The small problem: ParFile's defaults, two elements and two B1 scalings,
// an optimization of four parameters that converges in a second or so.
inline const char kSmallPulse[] = "5 -3\n2 1\n";
inline const char kSmallB1[] = "0.9 1\n1.1 1\n";

// Writes the small problem's three files into `dir`.
inline void write_small(const TempDir& dir) {
  dir.write("par.dat", ParFile().text());
  dir.write("pulse.dat", kSmallPulse);
  dir.write("b1_inhom.dat", kSmallB1);
}

// Result files of an earlier run, by name: a run that rejects its input
// must leave them as they were.
inline std::map<std::string, std::string> earlier_results() {
  return {
      {"optpulse.dat", "1 2\n#average FOM: 0.25\n"},
      {"FOM_outfile.dat", "#Electron offset frequency (MHz), FOM\n0 0.25\n"},
      {"check_outfile.dat", "#old check\n0 0.25 0.2 0.3 7\n"},
  };
}

inline void write_earlier_results(const TempDir& dir) {
  for (const auto& [name, content] : earlier_results()) {
    dir.write(name, content);
  }
}

}  // namespace testing_support

#endif  // PULSE_TESTS_FIXTURES_H_
