// The lane kernels (lane_kernels.inc) for AVX2 with FMA (x86-64-v3): 4
// doubles per register.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/lane_table.h"
#include "core/pauli.h"
#include "core/x86_levels.h"

namespace lanes_avx2 {
// Asked on the baseline, before the target below applies.
bool runs_here() { return x86_64_v3(); }
}  // namespace lanes_avx2

// Everything from here on is compiled for x86-64-v3: g++ by its level name,
// clang (the fuzzing build) by the same level's features.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx,avx2,fma,bmi,bmi2,f16c,lzcnt,movbe,popcnt,sse4.2"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("arch=x86-64-v3")
#endif

namespace lanes_avx2 {

typedef double V __attribute__((vector_size(32)));
typedef long long Mask __attribute__((vector_size(32)));
constexpr int W = 4;
inline V vsqrt(V x) { return _mm256_sqrt_pd(x); }
// Correctly rounded: the divider keeps up with this width.
inline V vrsqrt(V x) { return 1.0 / vsqrt(x); }
inline V vrecip(V x) { return 1.0 / x; }

#include "core/lane_kernels.inc"
#include "core/relaxation_kernels.inc"

}  // namespace lanes_avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
