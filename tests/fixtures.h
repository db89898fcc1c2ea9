// Small, valid input files shared by the process tests.
#ifndef PULSE_TESTS_FIXTURES_H_
#define PULSE_TESTS_FIXTURES_H_

#include <string>

#include "tests/process.h"

namespace testing_support {

// par.dat with every value given once, comments in the first column.
inline std::string par_file(const std::string& zero_off = "0.5",
                            const std::string& e_offS = "25",
                            const std::string& offsets = "3",
                            const std::string& rep_number = "20",
                            const std::string& time_step = "1.5e-05") {
  return "# A (MHz)\n1.2\n# B (MHz)\n2.0\n# nuI (MHz)\n14.80123456\n"
         "# zero_off, e_offS (MHz), offsets\n" +
         zero_off + "\n" + e_offS + "\n" + offsets +
         "\n"
         "# max x, max y, min x, min y (MHz)\n25\n20\n-25\n-20\n"
         "# rho0\n0.6\n0\n0.8\n"
         "# repetitions, time step (us)\n" +
         rep_number + "\n" + time_step + "\n";
}

inline const char* pulse_file() {
  return "1.5 -2\n3.25 4.123456789012345\n-25 20\n";
}

inline const char* b1_file() { return "0.9 1\n1 1\n1.1 1\n"; }

// Writes the three files into `dir`.
inline void write_inputs(const TempDir& dir) {
  dir.write("par.dat", par_file());
  dir.write("pulse.dat", pulse_file());
  dir.write("b1_inhom.dat", b1_file());
}

}  // namespace testing_support

#endif  // PULSE_TESTS_FIXTURES_H_
