#include "core/pair_propagation.h"

#include <cmath>
#include <complex>
#include <limits>

#include <Eigen/Eigenvalues>

namespace {

using C = std::complex<double>;

constexpr double kMinusTwoPi = -6.283185307179586;
// Largest phase 2 pi tau |h| whose rounding stays below 1e-6 rad.
constexpr double kLargestPhase = 1e10;

// The diagonal of R = exp(-i phi Sz): the electron's mS = +1/2 states (0, 1)
// turn by -phi/2, the mS = -1/2 states (2, 3) by +phi/2.
Eigen::Vector4cd rotation(double phi) {
  const C up = std::polar(1.0, -0.5 * phi);
  return {up, up, std::conj(up), std::conj(up)};
}

}  // namespace

PairElement pair_element(const Eigen::Matrix4d& H0, const Eigen::Matrix4d& Sx,
                         double x, double y, double tau) {
  PairElement e;
  const Eigen::Matrix4d H = H0 + std::hypot(x, y) * Sx;
  e.phase = std::atan2(y, x);
  if (!H.allFinite() || !std::isfinite(e.phase)) {
    e.finite = false;
    return e;
  }
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> solver(H);
  e.vectors = solver.eigenvectors();
  e.values = solver.eigenvalues();
  e.finite = solver.info() == Eigen::Success &&
             std::abs(kMinusTwoPi * tau) * e.values.cwiseAbs().maxCoeff() <=
                 kLargestPhase;
  return e;
}

Mat4 pair_eigenvectors(const PairElement& e) {
  return rotation(e.phase).asDiagonal() * e.vectors.cast<C>();
}

Mat4 pair_propagator(const PairElement& e, double tau) {
  if (!e.finite) {
    return Mat4::Constant(C(std::numeric_limits<double>::quiet_NaN(), 0.0));
  }
  Eigen::Vector4cd phases;
  for (int j = 0; j < 4; ++j) {
    phases(j) = std::polar(1.0, kMinusTwoPi * tau * e.values(j));
  }
  const Mat4 V = pair_eigenvectors(e);
  return V * phases.asDiagonal() * V.adjoint();
}
