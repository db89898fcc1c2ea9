// Fuzz target for pulse.dat. The bytes are the file, read against several
// fixed sets of amplitude limits. An input whose first line starts with
// "#limits" carries a set of its own there, "max_x min_x max_y min_y": such a
// line can never begin a valid pulse file, so it is taken off before the rest
// is read, and the fuzzer gets to move the limits along with the amplitudes.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/aux_parse.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::string_view kLimitsTag = "#limits";

// Limits as interpret_par hands them on: finite, and min <= max per channel.
std::vector<inputs::Limits> limit_sets(std::string_view& text) {
  std::vector<inputs::Limits> sets = {
      {25.0, -25.0, 20.0, -20.0},       // the usual symmetric window
      {0.0, 0.0, 0.0, 0.0},             // both channels pinned to zero
      {5.0, 1.0, -1.0, -5.0},           // windows that exclude zero
      {DBL_MAX, -DBL_MAX, DBL_MAX, -DBL_MAX},  // everything finite fits
  };
  if (text.substr(0, kLimitsTag.size()) != kLimitsTag) return sets;
  const std::size_t eol = text.find('\n');
  const std::string_view line =
      text.substr(kLimitsTag.size(), eol == std::string_view::npos
                                         ? std::string_view::npos
                                         : eol - kLimitsTag.size());
  text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  double l[4];
  std::size_t pos = 0;
  for (double& x : l) {
    if (!inputs::scan_number(line, pos, x)) return sets;
  }
  if (l[1] <= l[0] && l[3] <= l[2]) sets.push_back({l[0], l[1], l[2], l[3]});
  return sets;
}

bool within(double a, double lo, double hi) { return a >= lo && a <= hi; }

// Reads `text` with `limits` into vectors that already hold `x_before` and
// `y_before` entries, checks what the reader promises, and says whether the
// file was syntactically sound (every line read).
bool check_one(std::string_view text, const std::vector<std::string>& lines,
               const inputs::Limits& limits, std::size_t x_before,
               std::size_t y_before) {
  const double kSentinel = -7.25;
  std::vector<double> x(x_before, kSentinel), y(y_before, kSentinel);
  int length = -1;
  std::istringstream in{std::string(text)};
  const inputs::Status s = inputs::parse_pulse(in, limits, x, y, length);

  // What was there before stays as it was.
  FUZZ_CHECK(x.size() >= x_before && y.size() >= y_before);
  for (std::size_t i = 0; i < x_before; ++i) FUZZ_CHECK(x[i] == kSentinel);
  for (std::size_t i = 0; i < y_before; ++i) FUZZ_CHECK(y[i] == kSentinel);
  const std::size_t appended = x.size() - x_before;
  FUZZ_CHECK(y.size() - y_before == appended);
  FUZZ_CHECK(appended <= lines.size());

  const bool all_read = appended == lines.size();
  if (!all_read) {
    FUZZ_CHECK(!s.ok());  // a line that was not appended is a format fault
    return false;
  }
  // Every line was read: the file is sound, and its length is known.
  FUZZ_CHECK(length == static_cast<int>(lines.size()));
  bool all_within = true;
  for (std::size_t k = 0; k < appended; ++k) {
    const double ax = x[x_before + k], ay = y[y_before + k];
    FUZZ_CHECK(std::isfinite(ax) && std::isfinite(ay));
    std::vector<double> reference;
    FUZZ_CHECK(fuzz::strtod_numbers(lines[k], reference));
    FUZZ_CHECK(reference.size() == 2);
    FUZZ_CHECK(fuzz::same_double(ax, reference[0]));
    FUZZ_CHECK(fuzz::same_double(ay, reference[1]));
    all_within = all_within && within(ax, limits.min_rfx, limits.max_rfx) &&
                 within(ay, limits.min_rfy, limits.max_rfy);
  }
  // Accepted exactly when there is at least one element and all are inside.
  FUZZ_CHECK(s.ok() == (!lines.empty() && all_within));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  const std::vector<inputs::Limits> sets = limit_sets(text);
  const std::vector<std::string> lines = fuzz::lines_of(text);
  // Whether the file is sound does not depend on the limits: the whole file
  // is read before any amplitude is compared with them. The vectors start
  // empty, as in the programs, or already holding entries of unequal count.
  const bool sound = check_one(text, lines, sets[0], 0, 0);
  for (std::size_t i = 1; i < sets.size(); ++i) {
    const std::size_t x_before = i % 2 ? 2 : 0, y_before = i % 2 ? 1 : 3;
    FUZZ_CHECK(check_one(text, lines, sets[i], x_before, y_before) == sound);
  }
  return 0;
}
