// Fuzz target of the relaxing pair's vector lanes: the bytes choose a
// relaxing problem (relaxing_differential.h: the pair, its ensemble, the
// pulse, the relaxation and P_steady or P_final), and the term's sums
// through the lanes of every instruction set this processor runs, with and
// without the gradient, must agree with the scalar reference on it. A
// fuzzer steered by the kernels' coverage reaches what a uniform draw
// seldom does: lanes of one group that take different numbers of amplitude
// nodes or none, exponents whose scaling differs by tens of squarings
// between lanes, a pass of one element repeated, amplitudes all off.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <omp.h>

#include "tests/fuzz/byte_draw.h"
#include "tests/support/relaxing_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // One thread: the sums are the same for any number (core/ensemble.h),
  // and under the sanitizers a team's start-up and spinning took as long
  // as the sums of a case themselves.
  static const bool one_thread = [] {
    omp_set_num_threads(1);
    return true;
  }();
  (void)one_thread;
  fuzz::ByteDraw bytes(data, size);
  const testing_support::RelaxingCase c =
      testing_support::draw_relaxing_case([&bytes] { return bytes(); });
  const std::vector<std::string> lines =
      testing_support::relaxing_discrepancies(c);
  if (!lines.empty()) {
    // Every disagreement, then abort, so that libFuzzer (or the corpus
    // replay under ctest) keeps and reports the input.
    for (const std::string& line : lines) {
      std::fprintf(stderr, "relaxing lanes against the reference: %s\n",
                   line.c_str());
    }
    std::abort();
  }
  return 0;
}
