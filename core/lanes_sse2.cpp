// The lane kernels (lane_kernels.inc) for SSE2, the x86-64 baseline: 2
// doubles per register.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/lane_table.h"
#include "core/pauli.h"

namespace lanes_sse2 {

typedef double V __attribute__((vector_size(16)));
typedef long long Mask __attribute__((vector_size(16)));
constexpr int W = 2;
inline V vsqrt(V x) { return _mm_sqrt_pd(x); }
// Correctly rounded: the divider keeps up with this width.
inline V vrsqrt(V x) { return 1.0 / vsqrt(x); }
inline V vrecip(V x) { return 1.0 / x; }
// Every x86-64 processor.
bool runs_here() { return true; }

#include "core/lane_kernels.inc"
#include "core/relaxation_kernels.inc"

}  // namespace lanes_sse2
