// Exact evolution through repeated passes; the method and its accuracy are
// stated in exact.h.
#include "core/exact.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>

#include "core/spin.h"

namespace {

// exp(i n f), with n f taken exactly as the sum of its rounded product p
// and the rounding error e (fma gives e exactly): at a billion passes the
// rounding of p alone would shift the phase by 1e-7 rad. |e| < 1e-6, so
// exp(i e) = 1 - e^2/2 + i e to within 1e-19.
std::complex<double> turn(long long n, double f) {
  const double m = static_cast<double>(n);  // exact below 2^53
  const double p = m * f;
  const double e = std::fma(m, f, -p);
  return std::polar(1.0, p) * std::complex<double>(1.0 - 0.5 * e * e, e);
}

}  // namespace

template <int N>
PassEvolution<N>::PassEvolution(const Matrix& U, const Matrix& rho,
                                const Matrix& detect) {
  if (!is_unitary<N>(U)) {
    finite_ = false;
    return;
  }
  const Eigen::ComplexSchur<Matrix> schur(U);
  const Matrix& Q = schur.matrixU();
  const Matrix R = Q.adjoint() * rho * Q;
  const Matrix Z = Q.adjoint() * detect * Q;
  const double norm = (detect.adjoint() * detect).trace().real();
  std::array<double, N> phase;
  for (int j = 0; j < N; ++j) phase[j] = std::arg(schur.matrixT()(j, j));
  constant_ = 0;
  for (int j = 0; j < N; ++j) constant_ += (R(j, j) * Z(j, j)).real() / norm;
  int pair = 0;
  for (int j = 0; j < N; ++j) {
    for (int k = j + 1; k < N; ++k, ++pair) {
      amplitude_[pair] = 2.0 * R(j, k) * Z(k, j) / norm;
      frequency_[pair] = phase[j] - phase[k];
    }
  }
}

template <int N>
double PassEvolution<N>::at(long long n) const {
  if (!finite_) return std::numeric_limits<double>::quiet_NaN();
  double s = constant_;
  for (int p = 0; p < kPairs; ++p) {
    s += (amplitude_[p] * turn(n, frequency_[p])).real();
  }
  return s;
}

template <int N>
void PassEvolution<N>::consecutive(long long first, int count,
                                   double* out) const {
  if (!finite_) {
    std::fill(out, out + count, std::numeric_limits<double>::quiet_NaN());
    return;
  }
  std::array<std::complex<double>, kPairs> step, term;
  for (int p = 0; p < kPairs; ++p) step[p] = std::polar(1.0, frequency_[p]);
  for (int k = 0; k < count; ++k) {
    const long long n = first + k;
    double s = constant_;
    for (int p = 0; p < kPairs; ++p) {
      if (k % kAnchor == 0) {
        term[p] = amplitude_[p] * turn(n, frequency_[p]);
      } else {
        term[p] *= step[p];
      }
      s += term[p].real();
    }
    out[k] = s;
  }
}

template class PassEvolution<2>;
template class PassEvolution<4>;
