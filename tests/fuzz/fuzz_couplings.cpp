// Fuzz target for a couplings file (--couplings): the bytes are the file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/aux_parse.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Reads `text` into a list that already holds `before` couplings and checks
// what the reader promises on success: the couplings as written, the
// weights proportional to those written and summing to one.
void check_one(std::string_view text, const std::vector<std::string>& lines,
               std::size_t before) {
  const inputs::Coupling sentinel{3.5, -2.5, 0.25};
  std::vector<inputs::Coupling> couplings(before, sentinel);
  std::istringstream in{std::string(text)};
  const inputs::Status s = inputs::parse_couplings(in, couplings);

  FUZZ_CHECK(couplings.size() >= before);
  for (std::size_t i = 0; i < before; ++i) {
    FUZZ_CHECK(couplings[i].A == sentinel.A && couplings[i].B == sentinel.B &&
               couplings[i].weight == sentinel.weight);
  }
  if (!s.ok()) return;

  const std::size_t n = couplings.size() - before;
  FUZZ_CHECK(n >= 1 && n == lines.size());
  std::vector<double> written(n);
  long double total = 0.0L;
  for (std::size_t k = 0; k < n; ++k) {
    std::vector<double> reference;
    FUZZ_CHECK(fuzz::strtod_numbers(lines[k], reference));
    FUZZ_CHECK(reference.size() == 3);
    const inputs::Coupling& c = couplings[before + k];
    FUZZ_CHECK(std::isfinite(c.A) && std::isfinite(c.B));
    FUZZ_CHECK(fuzz::same_double(c.A, reference[0]));
    FUZZ_CHECK(fuzz::same_double(c.B, reference[1]));
    FUZZ_CHECK(reference[2] >= 0);
    written[k] = reference[2];
    total += reference[2];
  }
  FUZZ_CHECK(total > 0);
  double sum = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double w = couplings[before + k].weight;
    FUZZ_CHECK(std::isfinite(w) && w >= 0 && w <= 1);
    const long double expected = written[k] / total;
    FUZZ_CHECK(std::fabs(static_cast<long double>(w) - expected) <= 1e-12L);
    if (written[k] == 0) FUZZ_CHECK(w == 0);
    sum += w;
  }
  FUZZ_CHECK(std::abs(sum - 1.0) <= 1e-12);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::vector<std::string> lines = fuzz::lines_of(text);
  check_one(text, lines, 0);
  check_one(text, lines, 2);
  return 0;
}
