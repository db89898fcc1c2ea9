// Fuzz target for par.dat: the bytes are the file. What parse_par accepts is
// handed on to interpret_par, as the programs do at start-up.
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/aux_parse.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

const char kSingleOffsetNotice[] =
    "Simulation running without variation of electron offset \n";

// Every value line gave its value, read exactly as strtod reads it; comment
// and empty lines gave none.
void check_values(std::string_view text, const std::vector<double>& values) {
  std::size_t next = 0;
  for (const std::string& line : fuzz::lines_of(text)) {
    if (line.empty() || line[0] == '#') continue;
    FUZZ_CHECK(next < values.size());
    std::vector<double> reference;
    FUZZ_CHECK(fuzz::strtod_numbers(line, reference));
    FUZZ_CHECK(reference.size() == 1);
    FUZZ_CHECK(std::isfinite(values[next]));
    FUZZ_CHECK(fuzz::same_double(values[next], reference[0]));
    ++next;
  }
  FUZZ_CHECK(next == values.size());
}

// What the simulation relies on once interpret_par has accepted the values.
void check_interpreted(const std::vector<double>& v, const inputs::ParValues& p,
                       const std::string& notices) {
  FUZZ_CHECK(v.size() >= 15);
  FUZZ_CHECK(p.A == v[0] && p.B == v[1] && p.nuI == v[2] &&
             p.zero_off == v[3] && p.e_offS == v[4]);
  FUZZ_CHECK(p.max_rfx == v[6] && p.max_rfy == v[7] && p.min_rfx == v[8] &&
             p.min_rfy == v[9]);
  FUZZ_CHECK(p.e_offS >= 0);
  FUZZ_CHECK(p.min_rfx <= p.max_rfx && p.min_rfy <= p.max_rfy);

  // The offset grid: an odd count, symmetric about zero_off, and the
  // smallest such count above the request.
  FUZZ_CHECK(p.pts >= 1 && p.pts % 2 == 1);
  FUZZ_CHECK(static_cast<double>(p.pts) > v[5]);
  FUZZ_CHECK(static_cast<double>(p.pts) - 2.0 <= v[5]);
  FUZZ_CHECK((notices == kSingleOffsetNotice) == (p.pts == 1));

  FUZZ_CHECK(p.rho0.allFinite());
  FUZZ_CHECK(std::abs(p.rho0.norm() - 1.0) <= 1e-12);

  // Repetitions are the truncated request, at least one.
  FUZZ_CHECK(p.rep_number >= 1);
  FUZZ_CHECK(static_cast<double>(p.rep_number) <= v[13]);
  FUZZ_CHECK(v[13] < static_cast<double>(p.rep_number) + 1.0);

  FUZZ_CHECK(std::isfinite(p.time_step) && p.time_step > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  std::istringstream in{std::string(text)};
  std::vector<double> values;
  const inputs::Status read = inputs::parse_par(in, values);
  if (!read.ok()) return 0;
  check_values(text, values);

  inputs::ParValues p;
  std::ostringstream notices;
  const inputs::Status checked = inputs::interpret_par(values, p, notices);
  if (checked.ok()) {
    check_interpreted(values, p, notices.str());
  } else {
    FUZZ_CHECK(notices.str().empty() || notices.str() == kSingleOffsetNotice);
  }
  return 0;
}
