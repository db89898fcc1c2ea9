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

#include "tests/fuzz/byte_draw.h"
#include "tests/support/differential.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::ByteDraw bytes(data, size);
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
