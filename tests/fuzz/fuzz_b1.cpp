// Fuzz target for b1_inhom.dat: the bytes are the file.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/aux_parse.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Reads `text` into vectors that already hold `val_before` and
// `weight_before` entries and checks what the reader promises on success.
void check_one(std::string_view text, const std::vector<std::string>& lines,
               std::size_t val_before, std::size_t weight_before) {
  const double kSentinel = 3.5;
  std::vector<double> val(val_before, kSentinel),
      weight(weight_before, kSentinel);
  int length = -1;
  std::istringstream in{std::string(text)};
  const inputs::Status s = inputs::parse_b1(in, val, weight, length);

  FUZZ_CHECK(val.size() >= val_before && weight.size() >= weight_before);
  for (std::size_t i = 0; i < val_before; ++i) FUZZ_CHECK(val[i] == kSentinel);
  for (std::size_t i = 0; i < weight_before; ++i) {
    FUZZ_CHECK(weight[i] == kSentinel);
  }
  FUZZ_CHECK(val.size() - val_before == weight.size() - weight_before);
  if (!s.ok()) return;

  const std::size_t n = val.size() - val_before;
  FUZZ_CHECK(n >= 1 && n == lines.size());
  FUZZ_CHECK(length == static_cast<int>(n));

  // The scalings as written; the weights proportional to those written,
  // summing to one. The reference sum is taken in long double, whose range
  // holds the sum of any number of finite doubles met here.
  std::vector<double> written(n);
  long double total = 0.0L;
  for (std::size_t k = 0; k < n; ++k) {
    std::vector<double> reference;
    FUZZ_CHECK(fuzz::strtod_numbers(lines[k], reference));
    FUZZ_CHECK(reference.size() == 2);
    const double v = val[val_before + k];
    FUZZ_CHECK(std::isfinite(v) && v >= 0);
    FUZZ_CHECK(fuzz::same_double(v, reference[0]));
    FUZZ_CHECK(reference[1] >= 0);
    written[k] = reference[1];
    total += reference[1];
  }
  FUZZ_CHECK(total > 0);
  double sum = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double w = weight[weight_before + k];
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
  // As in the programs, and appending to vectors of unequal length.
  check_one(text, lines, 0, 0);
  check_one(text, lines, 1, 2);
  return 0;
}
