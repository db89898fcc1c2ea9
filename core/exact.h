// Exact evolution of an observable through many passes of a pulse block.
//
// A block of propagator U repeated n times takes rho to U^n rho U^-n. The
// figure of merit models that evolution by two-level problems of the
// effective Hamiltonian; this unit computes it without any model, for every
// n, at a cost that does not grow with n.
//
// Method: U is unitary, hence normal, so its complex Schur form
// U = Q T Q^H has a diagonal T up to rounding and a unitary Q, also when
// eigenvalues coincide (an eigen-solver of the general kind would return a
// basis that degenerates there). With lambda_j = exp(i phi_j) the diagonal
// of T, R = Q^H rho Q and Z = Q^H D Q for the detector D,
//   s(n) = Tr[U^n rho U^-n D] / Tr[D D]
//        = sum_j c_jj + 2 Re sum_{j<k} c_jk exp(i n (phi_j - phi_k)),
//   c_jk = R_jk Z_kj / Tr[D D],
// that is N(N-1)/2 oscillations (6 for the electron-nucleus pair) whose
// amplitudes and frequencies are computed once per block.
//
// Accuracy: the eigenvalues are taken on the unit circle (their moduli
// differ from 1 only by the rounding in U, about 1e-15 per pulse element;
// keeping them would let s(n) drift as |lambda|^n). The Schur form is
// backward stable, so the phases phi_j carry an absolute error delta of a
// few 1e-16 beyond that of U itself, and s(n) an error of about n delta,
// plus the neglected off-diagonal of T (of the size of the rounding of U).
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

template <int N>
class PassEvolution {
 public:
  using Matrix = Eigen::Matrix<std::complex<double>, N, N>;

  // The evolution of `rho` under repeated passes of the block propagator
  // `U`, read out along `detect` (a non-zero Hermitian operator). A `U` that
  // is not finite or not unitary within 1e-4 (an overflowing propagation)
  // gives NaN for every n.
  PassEvolution(const Matrix& U, const Matrix& rho, const Matrix& detect);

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

extern template class PassEvolution<2>;
extern template class PassEvolution<4>;

#endif  // PULSE_CORE_EXACT_H_
