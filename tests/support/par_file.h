// par.dat for the tests, built from named fields: a test says which values
// it changes (`ParFile().with("rho0_x=0 rho0_z=1.01")`) instead of counting
// lines. The names are those of the reader's inputs::ParValues,
// with rho0 split into its three components; kParFields puts them in file
// order, and core/aux_parse_test.cpp holds that order against the reader.
#ifndef PULSE_TESTS_SUPPORT_PAR_FILE_H_
#define PULSE_TESTS_SUPPORT_PAR_FILE_H_

#include <array>
#include <stdexcept>
#include <string>

namespace testing_support {

struct ParFile {
  // Each field is the text of its value line, so that a test can put there
  // what the reader must refuse ("1.2abc") or what no int holds ("5e9").
  // The defaults are a small problem that runs in a blink: three offsets
  // (-1, 0, 1 MHz), amplitude limits of 25 MHz on x and 20 MHz on y, and
  // rho0 with parts along and across z, so that transfer is possible
  // whichever way the effective field points.
  std::string A = "1.2", B = "2.0", nuI = "14.8";
  std::string zero_off = "0", e_offS = "1", pts = "2";
  std::string max_rfx = "25", max_rfy = "20", min_rfx = "-25", min_rfy = "-20";
  std::string rho0_x = "0.6", rho0_y = "0", rho0_z = "0.8";
  std::string rep_number = "30", time_step = "0.01";
  // Each value line follows a comment line that names it.
  bool commented = false;

  using Field = std::string ParFile::*;

  // A copy with fields set by `assignments`, "name=value" separated by
  // blanks, each value one token. Throws std::invalid_argument on a name
  // that is no field's.
  ParFile with(const std::string& assignments) const;
  // The file: one line a value, in file order, each ended by a line feed.
  std::string text() const;
  // The values of `text` as the programs' reader takes them, each written
  // back with 17 significant digits, so that a test can change some and
  // keep the rest exactly. Throws std::runtime_error with the reader's
  // message when it refuses the text, and when the text holds other than
  // fifteen values (the reader ignores any beyond; a file the tests read,
  // a bundled example above all, has none).
  static ParFile read(const std::string& text);
};

// The text of a value with 17 significant digits: it reads back exactly.
std::string exact_text(double value);

// One field of par.dat: the name its comment line gives, and its member.
struct ParField {
  const char* name;
  ParFile::Field member;
};

// The fifteen fields in file order.
extern const std::array<ParField, 15> kParFields;

}  // namespace testing_support

#endif  // PULSE_TESTS_SUPPORT_PAR_FILE_H_
