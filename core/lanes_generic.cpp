// The lane kernels (lane_kernels.inc) in the compiler's portable vector
// types alone, for any processor: no target of their own, no intrinsics.
// Two doubles to a vector, the width of the 128-bit registers that
// processors with vector units have at the least (SSE2, NEON, VSX); the
// compiler splits wider vectors where it must.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/lane_table.h"
#include "core/pauli.h"

namespace lanes_generic {

typedef double V __attribute__((vector_size(16)));
typedef long long Mask __attribute__((vector_size(16)));
constexpr int W = 2;
// Lane by lane: IEEE square root, correctly rounded, as every other
// instruction set's.
inline V vsqrt(V x) {
  V r;
  for (int l = 0; l < W; ++l) r[l] = std::sqrt(x[l]);
  return r;
}
inline V vrsqrt(V x) { return 1.0 / vsqrt(x); }
inline V vrecip(V x) { return 1.0 / x; }
// Compiled for the processor the build targets.
bool runs_here() { return true; }

#include "core/lane_kernels.inc"
#include "core/relaxation_kernels.inc"

}  // namespace lanes_generic
