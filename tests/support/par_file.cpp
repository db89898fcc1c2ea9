/*
 * Converts named text fields to the text of par.dat and back, driven by one table of member
 * pointers. Writing walks the table in order and reading pairs the i-th parsed number with the
 * i-th entry, so moving an entry shifts both. Edits look names up in the same table and change a
 * copy.
 */
#include "tests/support/par_file.h"

#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/aux_parse.h"

namespace testing_support {

const std::array<ParField, 15> kParFields = {{
    {"A", &ParFile::A},
    {"B", &ParFile::B},
    {"nuI", &ParFile::nuI},
    {"zero_off", &ParFile::zero_off},
    {"e_offS", &ParFile::e_offS},
    {"pts", &ParFile::pts},
    {"max_rfx", &ParFile::max_rfx},
    {"max_rfy", &ParFile::max_rfy},
    {"min_rfx", &ParFile::min_rfx},
    {"min_rfy", &ParFile::min_rfy},
    {"rho0_x", &ParFile::rho0_x},
    {"rho0_y", &ParFile::rho0_y},
    {"rho0_z", &ParFile::rho0_z},
    {"rep_number", &ParFile::rep_number},
    {"time_step", &ParFile::time_step},
}};

ParFile ParFile::with(const std::string& assignments) const {
  ParFile copy = *this;
  std::istringstream in(assignments);
  for (std::string a; in >> a;) {
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    bool found = false;
    for (const ParField& f : kParFields) {
      // A token without '=' matches no field and so reaches the throw below, while "A=" is
      // accepted and empties A.
      if (eq == std::string::npos || name != f.name) continue;
      // The split is at the first '=', so "A=1=2" stores "1=2"; a repeated name keeps its last
      // value.
      copy.*f.member = a.substr(eq + 1);
      found = true;
    }
    if (!found) {
      throw std::invalid_argument("'" + a + "' sets no field of par.dat");
    }
  }
  return copy;
}

std::string ParFile::text() const {
  std::string out;
  for (const ParField& f : kParFields) {
    if (commented) out += std::string("# ") + f.name + "\n";
    out += this->*f.member + "\n";
  }
  return out;
}

ParFile ParFile::read(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> values;
  const inputs::Status s = inputs::parse_par(in, values);
  if (!s.ok()) throw std::runtime_error(s.message);
  // The loop below indexes values by table position, so the counts must agree first.
  if (values.size() != kParFields.size()) {
    throw std::runtime_error("par.dat holds " + std::to_string(values.size()) +
                             " values, not 15");
  }
  ParFile par;
  for (std::size_t i = 0; i < kParFields.size(); ++i) {
    par.*kParFields[i].member = exact_text(values[i]);
  }
  return par;
}

std::string exact_text(double value) {
  std::ostringstream s;
  // For example, 0.1 becomes 0.10000000000000001.
  s.precision(17);
  s << value;
  return s.str();
}

}  // namespace testing_support
