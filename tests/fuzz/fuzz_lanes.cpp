// Fuzz target of the vector lanes: the bytes choose a design problem (the
// same draw as the randomized differential test's, fed by the bytes instead
// of a seeded generator), and the objectives and gradients of the lanes of
// every instruction set this processor runs must agree with the scalar
// reference on it. A fuzzer steering the draw by the kernels' coverage
// reaches the branches a uniform draw seldom does: eigenphases near the
// logarithm's branch cut, degenerate spectra of repeated elements, lanes
// that converge at different sweeps.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/differential.h"

namespace {

// The bytes as numbers in [0, 1): eight at a time, little-endian, the top
// 53 bits of each word as the fraction. Once the bytes run out every draw
// is 0, the lower end of each range, so that every input, the empty one
// too, is a whole problem and a short input a small one.
class ByteDraw {
 public:
  ByteDraw(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}

  double operator()() {
    if (next_ >= size_) return 0.0;
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) {
      const std::size_t at = next_ + static_cast<std::size_t>(k);
      const std::uint64_t byte = at < size_ ? data_[at] : 0;
      v |= byte << (8 * k);
    }
    next_ += 8;
    return static_cast<double>(v >> 11) * 0x1.0p-53;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  ByteDraw bytes(data, size);
  const testing_support::DifferentialCase c =
      testing_support::draw_case([&bytes] { return bytes(); });
  const std::vector<std::string> lines = testing_support::lane_discrepancies(c);
  if (!lines.empty()) {
    // A lane kernel that parts from the reference: print every disagreement
    // and abort, so that libFuzzer (or the corpus replay under ctest) keeps
    // and reports the input.
    for (const std::string& line : lines) {
      std::fprintf(stderr, "lanes against the reference: %s\n", line.c_str());
    }
    std::abort();
  }
  return 0;
}
