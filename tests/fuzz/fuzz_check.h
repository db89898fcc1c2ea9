// Shared by the fuzz targets of the input readers: a check that stops the
// run so libFuzzer keeps the input, and a reference reading of the numbers
// of a line with the C library's strtod.
#ifndef PULSE_TESTS_FUZZ_FUZZ_CHECK_H_
#define PULSE_TESTS_FUZZ_FUZZ_CHECK_H_

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// A broken promise of a reader: print it and abort, which libFuzzer (and the
// corpus replay under ctest) reports as a crash together with the input.
#define FUZZ_CHECK(cond)                                                   \
  do {                                                                     \
    if (!(cond)) {                                                         \
      std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__,        \
                   __LINE__, #cond);                                       \
      std::abort();                                                        \
    }                                                                      \
  } while (0)

namespace fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The lines std::getline hands out for `text`: split at line feeds, a final
// line feed ends the last line rather than starting an empty one.
inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Reads every number of `line` with strtod, one after the other, and says
// whether that consumed the whole line. Used only on lines a reader accepted:
// those hold nothing but blanks and decimal numbers, which strtod in the "C"
// locale reads to the correctly rounded double, the value the reader owes.
inline bool strtod_numbers(const std::string& line, std::vector<double>& out) {
  const char* p = line.c_str();
  const char* const end_of_line = p + line.size();
  while (p < end_of_line) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) break;
    out.push_back(v);
    p = end;
  }
  return p == end_of_line;
}

// Equal as the readers promise: same value and same sign, also for zero.
inline bool same_double(double a, double b) {
  return a == b && std::signbit(a) == std::signbit(b);
}

}  // namespace fuzz

#endif  // PULSE_TESTS_FUZZ_FUZZ_CHECK_H_
