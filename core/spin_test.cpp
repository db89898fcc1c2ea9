#include "core/spin.h"

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <unsupported/Eigen/MatrixFunctions>

#include "core/pauli.h"

namespace {

using C = std::complex<double>;
const C I(0.0, 1.0);
const double kPi = 3.14159265358979323846;

class SpinTest : public ::testing::Test {
 protected:
  SpinTest() {
    pauli_init2spin(Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz);
    pauli_init1spin(Id1, Ix1, Iy1, Iz1);
    Ip = 0.5 * (Ix + I * Iy);
    Im = 0.5 * (Ix - I * Iy);
  }

  Mat4 heff(double e_off, const Mat4& Izmat, const Mat4& IzSzmat,
            const Mat4& IxSzmat, int length, double tau, double T,
            const std::vector<double>& x) const {
    return Heff_gen(Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id, e_off, length,
                    tau, T, x);
  }
  Mat2 heff1(double e_off, int length, double tau, double T,
             const std::vector<double>& x) const {
    return Heff_gen1spin(Ix1, Iy1, Iz1, Id1, e_off, length, tau, T, x);
  }
  double fom(const Mat4& H, const Mat2& H1, const Eigen::Vector3d& rho0,
             double T, int reps) const {
    return FOM(H, H1, Ix1, Iy1, Iz1, Sx, Sy, Sz, Ip, Im, Iz, rho0, T, reps);
  }

  Mat4 Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz, Ip, Im;
  Mat2 Id1, Ix1, Iy1, Iz1;
};

double max_abs_diff(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
  return (a - b).cwiseAbs().maxCoeff();
}

// ------------------------------------------------ effective Hamiltonians

TEST_F(SpinTest, EmptyPulseGivesZeroHamiltonian) {
  const Mat4 H = heff(3.0, 2.0 * Iz, 1.2 * IzSz, 0.8 * IxSz, 0, 0.01, 1.0, {});
  EXPECT_EQ(H, Mat4::Zero());
  EXPECT_EQ(heff1(3.0, 0, 0.01, 1.0, {}), Mat2::Zero());
}

TEST_F(SpinTest, ZeroPulseReturnsTheStaticHamiltonianWithinTheBand) {
  const int length = 4;
  const double tau = 0.01, T = length * tau;  // band +/- 12.5 MHz
  const std::vector<double> zero(2 * length, 0.0);
  const double e_off = 3.0;
  const Mat4 Izmat = 2.0 * Iz, IzSzmat = 1.2 * IzSz, IxSzmat = 0.8 * IxSz;
  const Mat4 H0 = e_off * Sz + Izmat + IzSzmat + IxSzmat;
  EXPECT_LT(max_abs_diff(heff(e_off, Izmat, IzSzmat, IxSzmat, length, tau, T,
                              zero),
                         H0),
            1e-10);
  EXPECT_LT(max_abs_diff(heff1(e_off, length, tau, T, zero), e_off * Iz1),
            1e-10);
  EXPECT_LT(max_abs_diff(heff1(-11.0, length, tau, T, zero), -11.0 * Iz1),
            1e-10);
}

TEST_F(SpinTest, EigenvaluesOutsideTheBandAreFoldedBack) {
  // Offset 30 MHz over T = 0.04 us: eigenvalues +/-15 MHz lie outside
  // +/- 1/(2T) = 12.5 MHz and return shifted by 1/T = 25 MHz.
  const std::vector<double> zero(8, 0.0);
  EXPECT_LT(max_abs_diff(heff1(30.0, 4, 0.01, 0.04, zero), -20.0 * Iz1),
            1e-9);
}

TEST_F(SpinTest, ElementZeroActsFirst) {
  // Element 0 drives x only, element 1 y only: they do not commute.
  const double tau = 0.05, T = 0.1, e_off = 1.5;
  const std::vector<double> x = {4.0, 0.0, 0.0, 3.0};
  const Mat4 Izmat = 2.0 * Iz, IzSzmat = 1.2 * IzSz, IxSzmat = 0.8 * IxSz;
  const Mat4 H0 = e_off * Sz + Izmat + IzSzmat + IxSzmat;
  const C step(0.0, -2.0 * kPi * tau);
  const Mat4 U0 = (step * (H0 + 4.0 * Sx)).exp();
  const Mat4 U1 = (step * (H0 + 3.0 * Sy)).exp();
  const C scale = I / (2.0 * kPi * T);
  const Mat4 forward = scale * Mat4((U1 * U0).log());
  const Mat4 backward = scale * Mat4((U0 * U1).log());
  const Mat4 H = heff(e_off, Izmat, IzSzmat, IxSzmat, 2, tau, T, x);
  EXPECT_LT(max_abs_diff(H, forward), 1e-9);
  EXPECT_GT(max_abs_diff(H, backward), 0.1);

  const Mat2 u0 = (step * (e_off * Iz1 + 4.0 * Ix1)).exp();
  const Mat2 u1 = (step * (e_off * Iz1 + 3.0 * Iy1)).exp();
  const Mat2 h1 = heff1(e_off, 2, tau, T, x);
  EXPECT_LT(max_abs_diff(h1, scale * Mat2((u1 * u0).log())), 1e-9);
  EXPECT_GT(max_abs_diff(h1, scale * Mat2((u0 * u1).log())), 0.1);
}

TEST_F(SpinTest, TimeLengthIsUsedAsPassed) {
  const std::vector<double> x = {4.0, -2.0, 1.0, 3.0};
  const Mat4 a = heff(1.0, 2.0 * Iz, 1.2 * IzSz, 0.8 * IxSz, 2, 0.05, 0.1, x);
  const Mat4 b = heff(1.0, 2.0 * Iz, 1.2 * IzSz, 0.8 * IxSz, 2, 0.05, 0.2, x);
  EXPECT_LT(max_abs_diff(b, 0.5 * a), 1e-14);
  EXPECT_GT(a.cwiseAbs().maxCoeff(), 0.1);
}

TEST_F(SpinTest, AHugeBlockKeepsItsTinyHamiltonian) {
  // A weak x drive over one very long element: rotation angle 2 pi a T =
  // 0.4 pi, so H = a Sx (a Ix for the electron alone), about 1e-155 MHz.
  // The logarithm is divided by -2 pi i T, whose square (1.6e310) overflows
  // a double: a division through the squared modulus returns 0 instead.
  const double a = 1e-155, T = 0.2 / a;
  const std::vector<double> x = {a, 0.0};
  const Mat4 zero = Mat4::Zero();
  const Mat4 H = heff(0.0, zero, zero, zero, 1, T, T, x);
  EXPECT_LT(max_abs_diff(H / a, Sx), 1e-12) << H;
  EXPECT_LT(max_abs_diff(heff1(0.0, 1, T, T, x) / a, Ix1), 1e-12);
}

TEST_F(SpinTest, OverflowingPulseGivesNaNNotAHang) {
  for (double amplitude : {1e300, 1e200, 1e20}) {
    const std::vector<double> x = {amplitude, 0.0};
    const Mat4 H = heff(1.0, 2.0 * Iz, 1.2 * IzSz, 0.8 * IxSz, 1, 0.002,
                        0.002, x);
    const Mat2 H1 = heff1(1.0, 1, 0.002, 0.002, x);
    if (!H.allFinite()) {
      EXPECT_TRUE(H.array().isNaN().all()) << amplitude;
      EXPECT_TRUE(std::isnan(fom(H, H1, Eigen::Vector3d(0, 0, 1), 0.002, 1)));
    }
    if (!H1.allFinite()) {
      EXPECT_TRUE(H1.array().isNaN().all()) << amplitude;
    }
  }
  // The largest ones certainly overflow.
  const std::vector<double> x = {1e300, 0.0};
  EXPECT_TRUE(
      heff1(1.0, 1, 0.002, 0.002, x).array().isNaN().all());
}

// -------------------------------------------------------- figure of merit

// Closed-form two-level transfer: Heff_1spin = w Iz, Heff = w Sz + nu Iz
// + g (S+ I- + S- I+) for zero quantum, + g (S+ I+ + S- I-) for double
// quantum. The transfer is +/- rz a sin^2(phi) with a = 4g^2/(4g^2 + d^2),
// phi = pi reps T sqrt(4g^2 + d^2), d = nu - w (ZQ) or nu + w (DQ).
struct TwoLevelCase {
  double w, nu, g, T;
  int reps;
  bool zero_quantum;
  double rz;
};

double two_level_transfer(const TwoLevelCase& c) {
  const double d = c.zero_quantum ? c.nu - c.w : c.nu + c.w;
  const double r2 = 4 * c.g * c.g + d * d;
  const double s = std::sin(kPi * c.reps * c.T * std::sqrt(r2));
  return (c.zero_quantum ? 1.0 : -1.0) * c.rz * 4 * c.g * c.g / r2 * s * s;
}

TEST_F(SpinTest, FigureOfMeritMatchesTwoLevelClosedForm) {
  const std::vector<TwoLevelCase> cases = {
      {2.0, 2.0, 0.25, 1.0, 1, true, 1.0},     // full ZQ transfer: 1
      {2.0, 2.0, 0.25, 0.5, 1, true, 1.0},     // half way: 0.5
      {2.0, -2.0, 0.25, 1.0, 1, false, 1.0},   // full DQ transfer: -1
      {3.0, 2.2, 0.4, 0.7, 3, true, 1.0},      // off resonance
      {3.0, 2.2, 0.4, 0.7, 6, true, 1.0},      // doubled repetitions
      {1.0, -1.3, 0.1, 2.0, 5, false, 0.6},    // DQ, partial rho0 on z
      {5.0, 5.0, 0.05, 1.0, 20, true, -0.8},
  };
  for (const TwoLevelCase& c : cases) {
    const Mat4 Sp = Sx + I * Sy, Sm = Sx - I * Sy;
    const Mat4 Ipl = Ix + I * Iy, Imi = Ix - I * Iy;
    const Mat4 coupling = c.zero_quantum ? Mat4(Sp * Imi + Sm * Ipl)
                                         : Mat4(Sp * Ipl + Sm * Imi);
    const Mat4 H = c.w * Sz + c.nu * Iz + c.g * coupling;
    const Mat2 H1 = c.w * Iz1;
    const Eigen::Vector3d rho0(std::sqrt(1 - c.rz * c.rz), 0.0, c.rz);
    EXPECT_NEAR(fom(H, H1, rho0, c.T, c.reps), two_level_transfer(c), 1e-12)
        << "w " << c.w << " nu " << c.nu << " reps " << c.reps;
  }
}

TEST_F(SpinTest, NoTransferWithoutAPartOfRho0AlongTheField) {
  const Mat4 Sp = Sx + I * Sy, Sm = Sx - I * Sy;
  const Mat4 H = 2.0 * Sz + 2.0 * Iz + 0.25 * (Sp * (Ix - I * Iy) +
                                               Sm * (Ix + I * Iy));
  EXPECT_EQ(fom(H, 2.0 * Iz1, Eigen::Vector3d(1, 0, 0), 1.0, 1), 0.0);
}

TEST_F(SpinTest, UncoupledTransitionsTransferNothingRatherThanNaN) {
  // No ZQ or DQ element and eii = ess: both amplitudes would be 0/0.
  const Mat4 H = 2.0 * Sz + 2.0 * Iz;
  EXPECT_EQ(fom(H, 2.0 * Iz1, Eigen::Vector3d(0, 0, 1), 1.0, 3), 0.0);
  // Along -z with the nucleus at -w: the DQ side degenerates.
  const Mat4 H2 = -2.0 * Sz - 2.0 * Iz;
  EXPECT_EQ(fom(H2, -2.0 * Iz1, Eigen::Vector3d(0, 0, 1), 1.0, 3), 0.0);
}

// The same problem turned by a half turn about x on the electron: the field
// near -z goes to near +z, where the frame formulas are well conditioned.
// The figure of merit does not change under a rotation of the electron.
TEST_F(SpinTest, ContinuousThroughMinusZ) {
  const Mat4 R = -2.0 * I * Sx;   // exp(-i pi Sx)
  const Mat2 R1 = -2.0 * I * Ix1;  // exp(-i pi Ix1)
  const Mat4 K = 4.0 * (0.3 * Sx * Ix + 0.2 * Sy * Iy + 0.1 * Sz * Ix) +
                 1.7 * Iz;
  const double w = 2.5;
  for (double tilt : {1e-3, 1e-6, 1e-9, 0.0}) {
    for (double azimuth : {0.0, 1.0}) {
      const double nx = std::sin(tilt) * std::cos(azimuth);
      const double ny = std::sin(tilt) * std::sin(azimuth);
      const double nz = -std::cos(tilt);
      const Mat2 H1 = w * (nx * Ix1 + ny * Iy1 + nz * Iz1);
      const Mat4 H = w * (nx * Sx + ny * Sy + nz * Sz) + K;
      const Eigen::Vector3d rho0(0.6, 0.0, -0.8);
      const double near_minus_z = fom(H, H1, rho0, 0.9, 4);
      const Mat4 Hr = R * H * R.adjoint();
      const Mat2 H1r = R1 * H1 * R1.adjoint();
      const Eigen::Vector3d rho0r(rho0(0), -rho0(1), -rho0(2));
      const double near_plus_z = fom(Hr, H1r, rho0r, 0.9, 4);
      ASSERT_TRUE(std::isfinite(near_minus_z)) << tilt;
      EXPECT_GT(std::abs(near_plus_z), 1e-3);  // a case with real transfer
      EXPECT_NEAR(near_minus_z, near_plus_z, 1e-12)
          << "tilt " << tilt << " azimuth " << azimuth;
    }
  }
}

TEST_F(SpinTest, ZeroPulseAtNegativeOffsetHasAFiniteFigureOfMerit) {
  // A free evolution puts the electron field exactly along -z.
  const std::vector<double> zero(6, 0.0);
  const Mat4 Izmat = 14.8 * Iz, IzSzmat = 1.2 * IzSz, IxSzmat = 2.0 * IxSz;
  for (double e_off : {-5.0, -0.1}) {
    const Mat4 H = heff(e_off, Izmat, IzSzmat, IxSzmat, 3, 0.002, 0.006, zero);
    const Mat2 H1 = heff1(e_off, 3, 0.002, 0.006, zero);
    const double f = fom(H, H1, Eigen::Vector3d(0, 0, 1), 0.006, 200);
    EXPECT_TRUE(std::isfinite(f)) << e_off;
    // Mirror check: the half turn about x maps the problem at -z to +z.
    const Mat4 R = -2.0 * I * Sx;
    const Mat2 R1 = -2.0 * I * Ix1;
    const double mirrored = fom(R * H * R.adjoint(), R1 * H1 * R1.adjoint(),
                                Eigen::Vector3d(0, 0, -1), 0.006, 200);
    EXPECT_NEAR(f, mirrored, 1e-12) << e_off;
  }
}

TEST_F(SpinTest, ZeroEffectiveFieldEndsTheProcess) {
  const Mat4 H = 2.0 * Iz;
  EXPECT_EXIT(fom(H, Mat2::Zero(), Eigen::Vector3d(0, 0, 1), 1.0, 1),
              ::testing::ExitedWithCode(1), "");
  // Components so small that their squares sum to zero count as no field.
  EXPECT_EXIT(fom(H, 1e-170 * Iz1, Eigen::Vector3d(0, 0, 1), 1.0, 1),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
