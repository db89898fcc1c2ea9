// The matrix exponential of aux_expm.cpp on fixed-size matrices, for the 2x2
// and 4x4 element propagators that dominate the run time. The programs run
// the same algorithm on eight matrices at once (expm_lanes, lanes.h); this
// one-matrix form is the reference the tests hold that kernel to.
//
// The algorithm is the same step for step: entrywise 1-norm, the same number
// of squarings, Taylor terms built one from the previous, entries of each
// term at or below 1e-12 in magnitude dropped as it is formed, the series
// stopped once a term has at most one entry left, then the squarings. What
// the sparse version stores is here the set of non-zero entries: an entry
// that is not stored is an exact zero, so dense products give the same sums
// (up to the order of the additions) and the count of entries above the
// threshold is the count of stored entries. Results agree with the sparse
// reference to within a few units of rounding; no heap memory is touched.
#ifndef PULSE_CORE_AUX_EXPM_FIXED_H_
#define PULSE_CORE_AUX_EXPM_FIXED_H_

#include <cmath>
#include <complex>
#include <limits>

#include <Eigen/Dense>

#include "core/aux.h"

template <int N>
Eigen::Matrix<std::complex<double>, N, N> expm_fixed(
    const Eigen::Matrix<std::complex<double>, N, N>& A, ExpmStats& stats) {
  using M = Eigen::Matrix<std::complex<double>, N, N>;
  const double mat_norm = A.cwiseAbs().sum();
  if (!std::isfinite(mat_norm)) {
    stats = ExpmStats{};
    return M::Constant(std::numeric_limits<double>::quiet_NaN());
  }
  const double tol = 1e-12;
  const double tol2 = tol * tol;  // entries are compared by squared magnitude
  const double n_squarings = std::max(0.0, std::ceil(std::log2(mat_norm)));
  const double scaling_factor = std::pow(2.0, n_squarings);
  M AA = A;
  // Multiplying by the exact reciprocal of the power of two gives the same
  // bits as dividing by it; Eigen's packet division of complex matrices
  // would square the divisor and overflow for large norms.
  if (scaling_factor > 1) AA *= 1.0 / scaling_factor;

  M P = M::Identity();
  M next_term = P;
  int stored = N;
  int n = 1;
  while (stored > 1) {
    next_term *= 1.0 / n;
    next_term = (next_term * AA).eval();
    stored = 0;
    for (int c = 0; c < N; ++c) {
      for (int r = 0; r < N; ++r) {
        std::complex<double>& v = next_term(r, c);
        if (v.real() * v.real() + v.imag() * v.imag() <= tol2) {
          v = 0.0;
        } else {
          ++stored;
        }
      }
    }
    P += next_term;
    ++n;
  }
  stats.terms = n - 1;
  stats.squarings = static_cast<int>(n_squarings);
  for (n = 1; n <= n_squarings; ++n) P = (P * P).eval();
  return P;
}

template <int N>
Eigen::Matrix<std::complex<double>, N, N> expm_fixed(
    const Eigen::Matrix<std::complex<double>, N, N>& A) {
  ExpmStats ignored;
  return expm_fixed<N>(A, ignored);
}

#endif  // PULSE_CORE_AUX_EXPM_FIXED_H_
