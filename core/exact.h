// Exact evolution of an observable through many passes of a pulse block.
//
// A block of propagator U repeated n times takes rho to U^n rho U^-n. The
// figure of merit models that evolution by two-level problems of the
// effective Hamiltonian; this unit computes it without any model, for every
// n, at a cost that does not grow with n.
//
// Method: U is unitary, hence normal: U = Q diag(lambda) Q^H with a unitary
// Q, also where eigenvalues coincide (an eigen-solver of the general kind
// would return a basis that degenerates there). Q comes from a Hermitian
// matrix with the same eigenvectors, the Cayley transform of U turned away
// from its eigenvalues, by Jacobi rotations, eight U at a time in vector
// lanes (lanes.h, unitary_spectra_lanes); the spectrum of a single U, the
// reference the lanes are held to, comes from its complex Schur form
// instead, which shares nothing with them. With lambda_j = exp(i phi_j),
// R = Q^H rho Q and Z = Q^H D Q for the detector D,
//   s(n) = Tr[U^n rho U^-n D] / Tr[D D]
//        = sum_j c_jj + 2 Re sum_{j<k} c_jk exp(i n (phi_j - phi_k)),
//   c_jk = R_jk Z_kj / Tr[D D],
// that is N(N-1)/2 oscillations (6 for the electron-nucleus pair) whose
// amplitudes and frequencies are computed once per block.
//
// Accuracy: the eigenvalues are taken on the unit circle (their moduli
// differ from 1 only by the rounding in U, about 1e-15 per pulse element;
// keeping them would let s(n) drift as |lambda|^n). Each phase phi_j is the
// argument of the Rayleigh quotient q_j^H U q_j, whose error is quadratic in
// that of q_j, so the phases carry an absolute error delta of a few 1e-16
// beyond that of U itself, and s(n) an error of about n delta, plus that of
// Q (about 1e-15 divided by the eigenphase gap) in the amplitudes.
// The phase n phi is formed without further rounding. With U from the
// spectral element propagators (spin.h), s(n) agrees in the tests with
// plain repeated multiplication of a U computed independently by Eigen's
// matrix exponential to 6e-13 for every n up to 1000 and blocks of up to 20
// elements; the error bound n delta is about 1e-10 at 100,000 passes and
// 1e-6 at 2^31.
#ifndef PULSE_CORE_EXACT_H_
#define PULSE_CORE_EXACT_H_

#include <array>
#include <complex>

#include <Eigen/Dense>

#include "core/lanes.h"

// The block propagator U as Q diag(exp(i phi_j)) Q^H: its eigenvectors and
// eigenphases. `finite` is false for a U that is not finite or not unitary
// within 1e-4 (an overflowing propagation); the rest is then unset.
template <int N>
struct PassSpectrum {
  using Matrix = Eigen::Matrix<std::complex<double>, N, N>;
  PassSpectrum() = default;
  explicit PassSpectrum(const Matrix& U);
  Matrix vectors;                 // Q
  std::array<double, N> phases{};  // phi_j in [-pi, pi], rad
  bool finite = false;
};

// The spectra of lanes 0 ... count - 1 of U at once, each agreeing with
// PassSpectrum(U.get(l)) to rounding (the eigenvectors of a degenerate
// eigenvalue up to a rotation within its eigenspace) and each the same
// bits whatever the lanes beside it.
template <int N>
void pass_spectra(const LaneMatrices<N>& U, int count, PassSpectrum<N>* out);

template <int N>
class PassEvolution {
 public:
  using Matrix = Eigen::Matrix<std::complex<double>, N, N>;

  // The evolution of `rho` under repeated passes of the block propagator
  // `U`, read out along `detect` (a non-zero Hermitian operator). A `U` that
  // is not finite or not unitary within 1e-4 (an overflowing propagation)
  // gives NaN for every n.
  PassEvolution(const Matrix& U, const Matrix& rho, const Matrix& detect);
  PassEvolution(const PassSpectrum<N>& spectrum, const Matrix& rho,
                const Matrix& detect);
  // No evolution: NaN for every n.
  PassEvolution() : finite_(false) {}

  // s(n) after n passes; n = 0 gives the signal of rho itself.
  double at(long long n) const;

  // out[k] = s(first + k) for k = 0 ... count - 1. Walks the oscillations
  // by one multiplication per pass and starts afresh from at()'s exact
  // phases every kAnchor passes, so the walk adds at most about
  // kAnchor * 1e-16 to the error of at().
  void consecutive(long long first, int count, double* out) const;

  static constexpr int kAnchor = 256;

 private:
  static constexpr int kPairs = N * (N - 1) / 2;
  bool finite_ = true;
  double constant_ = 0;                       // sum_j c_jj
  std::array<std::complex<double>, kPairs> amplitude_{};  // 2 c_jk, j < k
  std::array<double, kPairs> frequency_{};    // phi_j - phi_k, rad per pass
};

// The gradient G of s(n) with respect to the block propagator, such that
// ds(n) = Re tr(G^H dU) for every change dU that keeps U unitary.
//
// s(n) = Tr[W rho W^H D] / Tr[D D] with W = U^n gives, for Hermitian rho and
// D, ds = (2 / Tr[D D]) Re tr(D W rho dW^H)^*, that is the gradient
// G_W = 2 D W rho / Tr[D D] with respect to W. The Frechet derivative of
// U -> U^n in U's eigenbasis multiplies entry (a, b) by the divided
// difference (l_a^n - l_b^n) / (l_a - l_b) of l = exp(i phi), which with
// d = phi_a - phi_b wrapped into (-pi, pi] is
//   exp(i (n - 1) (phi_b + d / 2)) sin(n d / 2) / sin(d / 2),
// smooth through d = 0, where it is n l_b^(n-1); G is G_W taken back
// through its adjoint, entry by entry with the conjugate. The phases are
// those of PassEvolution, so the accuracy statement above holds for G too,
// relative to its size (which grows like n).
template <int N>
Eigen::Matrix<std::complex<double>, N, N> signal_gradient(
    const PassSpectrum<N>& spectrum,
    const Eigen::Matrix<std::complex<double>, N, N>& rho,
    const Eigen::Matrix<std::complex<double>, N, N>& detect, long long n);

extern template struct PassSpectrum<2>;
extern template struct PassSpectrum<4>;
extern template class PassEvolution<2>;
extern template class PassEvolution<4>;

#endif  // PULSE_CORE_EXACT_H_
