/*
 * Forwards each lane kernel call to the function pointer that the active instruction set's table
 * holds for it. The table is looked up anew on every call, so a force_isa takes effect from the
 * next call on. Arguments pass through unchanged, and only adjoint_lanes checks its input first.
 */
#include "core/lanes.h"

#include <cstdio>
#include <cstdlib>

#include "core/lane_table.h"
#include "core/pauli.h"

template <int N>
void expm_lanes(const LaneMatrices<N>& A, LaneMatrices<N>& P, int count) {
  active_lane_kernels().sized<N>().expm(A, P, count);
}

// The template bodies are visible in this source file alone, so other files link only against the
// sizes instantiated here, the two that LaneKernels::sized offers.
template void expm_lanes<2>(const LaneMatrices<2>&, LaneMatrices<2>&, int);
template void expm_lanes<4>(const LaneMatrices<4>&, LaneMatrices<4>&, int);

namespace {

// Whether `X` is x ⊗ 1 with x an off-diagonal 2 x 2: the only drive the
// adjoint sweep's kernels know.
template <int N>
bool acts_on_the_electron(const Eigen::Matrix<std::complex<double>, N, N>& X) {
  constexpr int half = N / 2;
  for (int r = 0; r < N; ++r) {
    for (int c = 0; c < N; ++c) {
      std::complex<double> expected = 0.0;
      if (c == r + half) expected = X(0, half);
      if (r == c + half) expected = X(half, 0);
      // The comparison is exact, without tolerance, and a NaN entry fails it because NaN differs
      // even from itself. For N = 4, half is 2: (1, 3) must equal X(0, 2), (3, 1) must equal X(2,
      // 0), and the entries off those two diagonals must be zero.
      if (X(r, c) != expected) return false;
    }
  }
  return true;
}

}  // namespace

template <int N>
void adjoint_lanes(const LaneElement<N>* elements, int length,
                   const LaneMatrices<N>& G_U, const LaneMatrices<N>& U,
                   const Eigen::Matrix<std::complex<double>, N, N>& X,
                   const Eigen::Matrix<std::complex<double>, N, N>& Y,
                   double tau, int count, double (*grad)[kMaxLanes]) {
  // Checked on every call, in builds with NDEBUG too, since the kernels form only the entries such
  // a drive reaches and would return a wrong gradient for another one without any sign of it.
  if (!acts_on_the_electron<N>(X) || !acts_on_the_electron<N>(Y)) {
    std::fputs("adjoint_lanes: a drive that does not act on the electron alone\n",
               stderr);
    std::abort();
  }
  active_lane_kernels().sized<N>().adjoint(elements, length, G_U, U, X, Y,
                                           tau, count, grad);
}

template void adjoint_lanes<2>(const LaneElement<2>*, int,
                               const LaneMatrices<2>&, const LaneMatrices<2>&, const Mat2&,
                               const Mat2&, double, int, double (*)[kMaxLanes]);
template void adjoint_lanes<4>(const LaneElement<4>*, int,
                               const LaneMatrices<4>&, const LaneMatrices<4>&, const Mat4&,
                               const Mat4&, double, int, double (*)[kMaxLanes]);

template <int N>
void unitary_spectra_lanes(const LaneMatrices<N>& U, int count,
                           LaneMatrices<N>& vectors,
                           double (*phases)[kMaxLanes]) {
  active_lane_kernels().sized<N>().unitary_spectra(U, count, vectors, phases);
}

template void unitary_spectra_lanes<2>(const LaneMatrices<2>&, int,
                                       LaneMatrices<2>&, double (*)[kMaxLanes]);
template void unitary_spectra_lanes<4>(const LaneMatrices<4>&, int,
                                       LaneMatrices<4>&, double (*)[kMaxLanes]);

void spin_pass_lanes(const LanePassInput<2>& in, int count, LaneMatrices<2>& U,
                     LaneElement<2>* elements) {
  active_lane_kernels().spin_pass(in, count, U, elements);
}

void pair_pass_lanes(const PairPassInput& in, int count, bool propagate,
                     LaneMatrices<4>& U, PairLaneElement* elements) {
  // A null `elements` is handed on as it is: the kernel, not this wrapper, chooses between
  // decomposing and the Taylor path.
  active_lane_kernels().pair_pass(in, count, propagate, U, elements);
}
