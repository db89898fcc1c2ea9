// Kernels that work on several independent problems at once, one per lane
// of a vector register: the element exponentials of a pass, or the members
// of an ensemble at one element. Data are laid out as structures of arrays,
// so that lane l of every entry sits in one register; the instruction set
// and its width are chosen at run time (isa.h).
#ifndef PULSE_CORE_LANES_H_
#define PULSE_CORE_LANES_H_

#include <complex>

#include <Eigen/Dense>

// Lanes of one call, whatever the instruction set: an AVX-512 register
// holds 8 doubles, AVX2 works through them 4 at a time, SSE2 2 at a time.
constexpr int kMaxLanes = 8;

// kMaxLanes complex N x N matrices: entry (r, c) of lane l is
// (re[r + N c][l], im[r + N c][l]).
template <int N>
struct LaneMatrices {
  using Matrix = Eigen::Matrix<std::complex<double>, N, N>;
  alignas(64) double re[N * N][kMaxLanes];
  alignas(64) double im[N * N][kMaxLanes];

  void set(int lane, const Matrix& m) {
    for (int e = 0; e < N * N; ++e) {
      re[e][lane] = m(e % N, e / N).real();
      im[e][lane] = m(e % N, e / N).imag();
    }
  }
  Matrix get(int lane) const {
    Matrix m;
    for (int e = 0; e < N * N; ++e) {
      m(e % N, e / N) = std::complex<double>(re[e][lane], im[e][lane]);
    }
    return m;
  }
  // Lanes first ... kMaxLanes - 1 set to zero, so that a partly filled
  // call computes on defined numbers.
  void clear_from(int first) {
    for (int e = 0; e < N * N; ++e) {
      for (int l = first; l < kMaxLanes; ++l) re[e][l] = im[e][l] = 0.0;
    }
  }
};

// The Taylor exponential of aux_expm_fixed.h, P = exp(A), of lanes
// 0 ... count - 1, lane by lane the same algorithm: the entrywise 1-norm
// decides the squarings, Taylor terms are formed one from the previous with
// entries of squared magnitude at or below 1e-24 dropped, the series stops
// after the first term that keeps at most one entry, then the squarings.
// A lane whose norm is not finite is NaN. A lane's result does not depend
// on the other lanes; it agrees with expm_fixed to a few units of rounding
// (the order of the additions differs, and FMA contracts products into
// sums on AVX2 and AVX-512).
template <int N>
void expm_lanes(const LaneMatrices<N>& A, LaneMatrices<N>& P, int count);

// One pass of a pulse for kMaxLanes ensemble members at once: lane l
// propagates under H0_l + scaling_l (x_k X + y_k Y) through elements
// k = 0 ... length - 1 of time_step each, x_k = x[k], y_k = x[length + k].
template <int N>
struct LanePassInput {
  using Matrix = Eigen::Matrix<std::complex<double>, N, N>;
  LaneMatrices<N> H0;  // each lane's static Hamiltonian, MHz
  Matrix X, Y;         // the drive's operators, the same for every lane
  alignas(64) double scaling[kMaxLanes];  // each lane's factor on the pulse
  const double* x = nullptr;
  int length = 0;
  double time_step = 0;  // us
};

// U = U_{L-1} ... U_0 of lanes 0 ... count - 1, with
// U_k = exp(-2 pi i time_step (H0 + scaling x_k X + scaling y_k Y)) by the
// Taylor exponential of expm_lanes; the product is taken as the element
// exponentials come, in registers. With `propagators` and `before` (arrays
// of `length`), U_k and U_{k-1} ... U_0 are kept for every k. Each lane
// agrees with the pass of Heff_gen's fixed-size path for its member to
// rounding: the same exponentials, products summed in another order.
template <int N>
void pass_lanes(const LanePassInput<N>& in, int count, LaneMatrices<N>& U,
                LaneMatrices<N>* propagators = nullptr,
                LaneMatrices<N>* before = nullptr);

#endif  // PULSE_CORE_LANES_H_
