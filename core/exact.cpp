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
void pass_spectra(const LaneMatrices<N>& U, int count, PassSpectrum<N>* out) {
  LaneMatrices<N> vectors;
  double phases[N][kMaxLanes];
  unitary_spectra_lanes<N>(U, count, vectors, phases);
  for (int l = 0; l < count; ++l) {
    PassSpectrum<N>& s = out[l];
    s.finite = is_unitary<N>(U.get(l));
    if (!s.finite) continue;
    s.vectors = vectors.get(l);
    for (int j = 0; j < N; ++j) s.phases[j] = phases[j][l];
  }
}

// The reference: a method that shares nothing with the lanes' Cayley
// transform and Jacobi rotations, so that the tests and pulsegrape's check
// of its result compare two independent computations. The complex Schur
// form U = Q T Q^H (Eigen's ComplexSchur: Hessenberg reduction and shifted
// QR steps, backward stable) has a unitary Q whatever the eigenvalues; for
// a normal U, T is diagonal to rounding, so Q's columns are eigenvectors
// to about 1e-16 / gap, as the lanes' are, and the phases are again the
// arguments of the Rayleigh quotients.
template <int N>
PassSpectrum<N>::PassSpectrum(const Matrix& U) {
  finite = is_unitary<N>(U);
  if (!finite) return;
  const Eigen::ComplexSchur<Matrix> schur(U);
  if (schur.info() != Eigen::Success) {
    finite = false;
    return;
  }
  vectors = schur.matrixU();
  const Matrix UQ = U * vectors;
  for (int j = 0; j < N; ++j) {
    phases[j] = std::arg(vectors.col(j).dot(UQ.col(j)));
  }
}

template <int N>
PassEvolution<N>::PassEvolution(const Matrix& U, const Matrix& rho,
                                const Matrix& detect)
    : PassEvolution(PassSpectrum<N>(U), rho, detect) {}

template <int N>
PassEvolution<N>::PassEvolution(const PassSpectrum<N>& spectrum,
                                const Matrix& rho, const Matrix& detect) {
  if (!spectrum.finite) {
    finite_ = false;
    return;
  }
  const Matrix& Q = spectrum.vectors;
  const Matrix R = Q.adjoint() * rho * Q;
  const Matrix Z = Q.adjoint() * detect * Q;
  const double norm = (detect.adjoint() * detect).trace().real();
  const std::array<double, N>& phase = spectrum.phases;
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

namespace {

constexpr double kPi = 3.14159265358979323846;

// sin(n d / 2) / sin(d / 2) for |d| <= pi: n where n d is small enough that
// the two sines would lose digits to the cancellation in their ratio, with
// the next term of the series (error below (n d)^4 / 2000).
double dirichlet(long long n, double d) {
  const double m = static_cast<double>(n);
  if (std::abs(m * d) < 1e-4) return m * (1.0 - (m * m - 1.0) * d * d / 24.0);
  return std::sin(0.5 * m * d) / std::sin(0.5 * d);
}

}  // namespace

template <int N>
Eigen::Matrix<std::complex<double>, N, N> signal_gradient(
    const PassSpectrum<N>& spectrum,
    const Eigen::Matrix<std::complex<double>, N, N>& rho,
    const Eigen::Matrix<std::complex<double>, N, N>& detect, long long n) {
  using Matrix = Eigen::Matrix<std::complex<double>, N, N>;
  const Matrix& Q = spectrum.vectors;
  const std::array<double, N>& phi = spectrum.phases;
  Eigen::Matrix<std::complex<double>, N, 1> power;  // l_j^n
  for (int j = 0; j < N; ++j) power(j) = turn(n, phi[j]);
  const Matrix W = Q * power.asDiagonal() * Q.adjoint();
  const double norm = (detect.adjoint() * detect).trace().real();
  Matrix G = Q.adjoint() * ((2.0 / norm) * detect * W * rho) * Q;
  for (int a = 0; a < N; ++a) {
    for (int b = 0; b < N; ++b) {
      const double d = std::remainder(phi[a] - phi[b], 2 * kPi);
      const std::complex<double> divided =
          turn(n - 1, phi[b] + 0.5 * d) * dirichlet(n, d);
      G(a, b) *= std::conj(divided);
    }
  }
  return Q * G * Q.adjoint();
}

template struct PassSpectrum<2>;
template struct PassSpectrum<4>;
template void pass_spectra<2>(const LaneMatrices<2>&, int, PassSpectrum<2>*);
template void pass_spectra<4>(const LaneMatrices<4>&, int, PassSpectrum<4>*);
template Eigen::Matrix<std::complex<double>, 2, 2> signal_gradient<2>(
    const PassSpectrum<2>&, const Eigen::Matrix<std::complex<double>, 2, 2>&,
    const Eigen::Matrix<std::complex<double>, 2, 2>&, long long);
template Eigen::Matrix<std::complex<double>, 4, 4> signal_gradient<4>(
    const PassSpectrum<4>&, const Eigen::Matrix<std::complex<double>, 4, 4>&,
    const Eigen::Matrix<std::complex<double>, 4, 4>&, long long);
template class PassEvolution<2>;
template class PassEvolution<4>;
