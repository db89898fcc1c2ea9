// The lane kernels (lane_kernels.inc) for AVX-512 (x86-64-v4): 8 doubles
// per register.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/lane_table.h"
#include "core/pauli.h"
#include "core/x86_levels.h"

namespace lanes_avx512 {
// Asked on the baseline, before the target below applies.
bool runs_here() { return x86_64_v4(); }
}  // namespace lanes_avx512

// Everything from here on is compiled for x86-64-v4: g++ by its level name,
// clang (the fuzzing build) by the same level's features.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx,avx2,fma,bmi,bmi2,f16c,lzcnt,movbe,popcnt,sse4.2,avx512f,avx512dq,avx512vl,avx512bw,avx512cd"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("arch=x86-64-v4")
#endif

namespace lanes_avx512 {

typedef double V __attribute__((vector_size(64)));
typedef long long Mask __attribute__((vector_size(64)));
constexpr int W = 8;
#if defined(__clang__)
inline V vsqrt(V x) { return _mm512_sqrt_pd(x); }
#else
// The builtin beneath _mm512_sqrt_pd, whose undefined pass-through operand
// g++ 12 reports as uninitialized.
inline V vsqrt(V x) { return __builtin_ia32_sqrtpd512_mask(x, x, 0xff, 4); }
#endif

// 1 / sqrt(x) and 1 / x from the 14-bit estimates and two Newton steps
// each (14, 28, 56 bits): within 2 units in the last place, and on this
// width several times the throughput of the divider, which the Jacobi
// rotations would otherwise queue on. x > 0 and finite.
#if defined(__clang__)
inline V rsqrt14(V x) { return _mm512_rsqrt14_pd(x); }
inline V rcp14(V x) { return _mm512_rcp14_pd(x); }
#else
// As vsqrt: the builtins, with a defined pass-through operand.
inline V rsqrt14(V x) { return __builtin_ia32_rsqrt14pd512_mask(x, V{}, 0xff); }
inline V rcp14(V x) { return __builtin_ia32_rcp14pd512_mask(x, V{}, 0xff); }
#endif
inline V vrsqrt(V x) {
  V y = rsqrt14(x);
  const V half = 0.5 * x;
  y = y * (1.5 - half * y * y);
  return y * (1.5 - half * y * y);
}
inline V vrecip(V x) {
  V y = rcp14(x);
  y = y * (2.0 - x * y);
  return y * (2.0 - x * y);
}

#include "core/lane_kernels.inc"
#include "core/relaxation_kernels.inc"

}  // namespace lanes_avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
