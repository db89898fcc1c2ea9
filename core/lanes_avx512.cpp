// The lane kernels (lane_kernels.inc) for avx512: 8 doubles per register.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/lanes_isa.h"
#include "core/pauli.h"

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

}  // namespace lanes_avx512

template <int N>
void expm_lanes_avx512(const LaneMatrices<N>& A, LaneMatrices<N>& P, int count) {
  lanes_avx512::expm_all<N>(A, P, count);
}
template void expm_lanes_avx512<2>(const LaneMatrices<2>&, LaneMatrices<2>&, int);
template void expm_lanes_avx512<4>(const LaneMatrices<4>&, LaneMatrices<4>&, int);

template <int N>
void adjoint_lanes_avx512(const LaneElement<N>* elements, int length,
    const LaneMatrices<N>& G_U, const LaneMatrices<N>& U,
    const Eigen::Matrix<std::complex<double>, N, N>& X,
    const Eigen::Matrix<std::complex<double>, N, N>& Y, double tau, int count,
    double (*grad)[kMaxLanes]) {
  lanes_avx512::adjoint_all<N>(elements, length, G_U, U, X, Y, tau, count,
                              grad);
}
template void adjoint_lanes_avx512<2>(const LaneElement<2>*, int,
    const LaneMatrices<2>&, const LaneMatrices<2>&, const Mat2&,
                                const Mat2&, double, int, double (*)[kMaxLanes]);
template void adjoint_lanes_avx512<4>(const LaneElement<4>*, int,
    const LaneMatrices<4>&, const LaneMatrices<4>&, const Mat4&,
                                const Mat4&, double, int, double (*)[kMaxLanes]);

template <int N>
void unitary_spectra_lanes_avx512(const LaneMatrices<N>& U, int count,
                                LaneMatrices<N>& vectors,
                                double (*phases)[kMaxLanes]) {
  lanes_avx512::unitary_spectra_all<N>(U, count, vectors, phases);
}
template void unitary_spectra_lanes_avx512<2>(const LaneMatrices<2>&, int,
                                            LaneMatrices<2>&,
                                            double (*)[kMaxLanes]);
template void unitary_spectra_lanes_avx512<4>(const LaneMatrices<4>&, int,
                                            LaneMatrices<4>&,
                                            double (*)[kMaxLanes]);

void spin_pass_lanes_avx512(const LanePassInput<2>& in, int count,
                       LaneMatrices<2>& U, LaneElement<2>* elements) {
  lanes_avx512::spin_pass_all(in, count, U, elements);
}

void pair_pass_lanes_avx512(const PairPassInput& in, int count, bool propagate,
                      LaneMatrices<4>& U, PairLaneElement* elements) {
  lanes_avx512::pair_pass_all(in, count, propagate, U, elements);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
