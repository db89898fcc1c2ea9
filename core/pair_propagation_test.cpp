/*
 * Compares the element propagator with an independent matrix exponential in long double, and
 * checks that unusable elements give NaN. Each case passes a real H0, Sx and two amplitudes to
 * pair_element and hands the result to pair_propagator with the same tau. The Hamiltonian for
 * comparison is summed directly from Sx and Sy, without the rotation R, so a wrong sign or angle
 * of the phase shows as a difference.
 */
#include "core/pair_propagation.h"

#include <cmath>
#include <complex>
#include <limits>

#include <gtest/gtest.h>
#include <unsupported/Eigen/MatrixFunctions>

#include "core/pauli.h"

namespace {

using LD = long double;
using CL = std::complex<LD>;
using Mat4L = Eigen::Matrix<CL, 4, 4>;

struct Operators {
  Mat4 Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz;
  Operators() { pauli_init2spin(Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz); }
};

// exp(-2 pi i tau H) in long double by Eigen's Pade exponential: the
// reference, about three digits beyond what a double can hold.
Mat4 reference(const Mat4& H, double tau) {
  // H is widened before it is scaled, so the product with 2 pi tau and the exponential both round
  // in long double.
  const Mat4L Hl = H.cast<CL>();
  const LD two_pi = 6.283185307179586476925286766559L;
  const Mat4L U = (CL(0, -two_pi * tau) * Hl).exp();
  return U.cast<std::complex<double>>();
}

TEST(PairPropagatorTest, MatchesALongDoubleExponential) {
  struct Case {
    const char* name;
    double e_off, nuI, A, B, x, y, tau;
  };
  const Case cases[] = {
      {"drive along x", 3.0, 14.8, 1.2, 2.0, 25.0, 0.0, 0.002},
      {"drive along y", -7.0, 14.8, 1.2, 2.0, 0.0, 18.0, 0.01},
      {"drive along -x (phase pi)", 1.0, 14.8, 1.2, 2.0, -20.0, 0.0, 0.01},
      {"oblique drive", 40.0, -14.8, -0.5, 3.0, -13.0, 21.5, 0.003},
      {"no drive", 5.0, 14.8, 1.2, 2.0, 0.0, 0.0, 0.02},
      {"no drive, degenerate levels", 0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.05},
      {"drive of 1e-9 MHz", 0.0, 14.8, 0.0, 0.0, 1e-9, -1e-9, 0.02},
      {"long element, strong drive", 60.0, 14.8, 1.2, 2.0, 100.0, 100.0, 1.0},
  };
  const Operators op;
  for (const Case& c : cases) {
    const Mat4 H0 = c.e_off * op.Sz + c.nuI * op.Iz + c.A * op.IzSz +
                    c.B * op.IxSz;
    const PairElement e =
        pair_element(H0.real(), op.Sx.real(), c.x, c.y, c.tau);
    ASSERT_TRUE(e.finite) << c.name;
    const Mat4 U = pair_propagator(e, c.tau);
    const Mat4 H = H0 + c.x * op.Sx + c.y * op.Sy;
    // Phases of up to 2 pi tau |H| rad carry its rounding.
    const double tolerance =
        2e-15 * (1 + 6.3 * c.tau * H.cwiseAbs().maxCoeff());
    // For the long element the largest entry of H is |50 - 50i| = 70.7 MHz, so the tolerance is
    // 2e-15 (1 + 6.3 * 70.7), about 8.9e-13.
    EXPECT_LT((U - reference(H, c.tau)).cwiseAbs().maxCoeff(), tolerance)
        << c.name;
    // This bound does not grow with tau |H|: an error in a phase still leaves a factor of modulus
    // 1.
    EXPECT_LT((U.adjoint() * U - Mat4::Identity()).cwiseAbs().maxCoeff(),
              2e-15)
        << c.name;
    // The eigenvectors diagonalize the element's own Hamiltonian.
    const Mat4 V = pair_eigenvectors(e);
    const Mat4 D = V.adjoint() * H * V;
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(D(j, j).real(), e.values(j),
                  1e-14 * (1 + H.cwiseAbs().maxCoeff()))
          << c.name;
    }
  }
}

TEST(PairPropagatorTest, NonFiniteOrAbsurdElementsAreNaN) {
  const Operators op;
  const Eigen::Matrix4d H0 = (2.0 * op.Sz + 14.8 * op.Iz).real();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double x, y, tau;
  };
  // The last two cases are finite matrices refused by the phase limit: 1e12 MHz gives eigenvalues
  // near 5e11 MHz, and 2 pi * 0.01 * 5e11 is 3.1e10 rad, above 1e10.
  const Case cases[] = {
      {"infinite amplitude", inf, 0.0, 0.01},
      {"NaN amplitude", 1.0, nan, 0.01},
      {"overflowing amplitude", 1e308, 1e308, 0.01},
      {"phases beyond 1e10 rad", 1e12, 0.0, 0.01},
  };
  for (const Case& c : cases) {
    const PairElement e = pair_element(H0, op.Sx.real(), c.x, c.y, c.tau);
    EXPECT_FALSE(e.finite) << c.name;
    EXPECT_TRUE(pair_propagator(e, c.tau).hasNaN()) << c.name;
  }
}

}  // namespace
