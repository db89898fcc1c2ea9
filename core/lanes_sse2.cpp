// The lane kernels (lane_kernels.inc) for sse2: 2 doubles per register.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/lanes_isa.h"
#include "core/pauli.h"

namespace lanes_sse2 {

typedef double V __attribute__((vector_size(16)));
typedef long long Mask __attribute__((vector_size(16)));
constexpr int W = 2;
inline V vsqrt(V x) { return _mm_sqrt_pd(x); }
// Correctly rounded: the divider keeps up with this width.
inline V vrsqrt(V x) { return 1.0 / vsqrt(x); }
inline V vrecip(V x) { return 1.0 / x; }

#include "core/lane_kernels.inc"

}  // namespace lanes_sse2

template <int N>
void expm_lanes_sse2(const LaneMatrices<N>& A, LaneMatrices<N>& P, int count) {
  lanes_sse2::expm_all<N>(A, P, count);
}
template void expm_lanes_sse2<2>(const LaneMatrices<2>&, LaneMatrices<2>&, int);
template void expm_lanes_sse2<4>(const LaneMatrices<4>&, LaneMatrices<4>&, int);

template <int N>
void adjoint_lanes_sse2(const LaneElement<N>* elements, int length,
    const LaneMatrices<N>& G_U, const LaneMatrices<N>& U,
    const Eigen::Matrix<std::complex<double>, N, N>& X,
    const Eigen::Matrix<std::complex<double>, N, N>& Y, double tau, int count,
    double (*grad)[kMaxLanes]) {
  lanes_sse2::adjoint_all<N>(elements, length, G_U, U, X, Y, tau, count,
                              grad);
}
template void adjoint_lanes_sse2<2>(const LaneElement<2>*, int,
    const LaneMatrices<2>&, const LaneMatrices<2>&, const Mat2&,
                                const Mat2&, double, int, double (*)[kMaxLanes]);
template void adjoint_lanes_sse2<4>(const LaneElement<4>*, int,
    const LaneMatrices<4>&, const LaneMatrices<4>&, const Mat4&,
                                const Mat4&, double, int, double (*)[kMaxLanes]);

template <int N>
void unitary_spectra_lanes_sse2(const LaneMatrices<N>& U, int count,
                                LaneMatrices<N>& vectors,
                                double (*phases)[kMaxLanes]) {
  lanes_sse2::unitary_spectra_all<N>(U, count, vectors, phases);
}
template void unitary_spectra_lanes_sse2<2>(const LaneMatrices<2>&, int,
                                            LaneMatrices<2>&,
                                            double (*)[kMaxLanes]);
template void unitary_spectra_lanes_sse2<4>(const LaneMatrices<4>&, int,
                                            LaneMatrices<4>&,
                                            double (*)[kMaxLanes]);

void spin_pass_lanes_sse2(const LanePassInput<2>& in, int count,
                       LaneMatrices<2>& U, LaneElement<2>* elements) {
  lanes_sse2::spin_pass_all(in, count, U, elements);
}

void pair_pass_lanes_sse2(const PairPassInput& in, int count, bool propagate,
                      LaneMatrices<4>& U, PairLaneElement* elements) {
  lanes_sse2::pair_pass_all(in, count, propagate, U, elements);
}
