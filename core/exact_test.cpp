#include "core/exact.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>
#include <complex>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <unsupported/Eigen/MatrixFunctions>

#include "core/pauli.h"
#include "core/spin.h"

namespace {

using C = std::complex<double>;
const C I(0.0, 1.0);
const double kPi = 3.14159265358979323846;

struct Operators {
  Operators() {
    pauli_init2spin(Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz);
    pauli_init1spin(Id1, Ix1, Iy1, Iz1);
  }
  Mat4 Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz;
  Mat2 Id1, Ix1, Iy1, Iz1;
};

// Tr[U^n rho U^-n D] / Tr[D D] for n = 0 ... passes, by plain repeated
// multiplication.
template <int N>
std::vector<double> repeated(const Eigen::Matrix<C, N, N>& U,
                             Eigen::Matrix<C, N, N> rho,
                             const Eigen::Matrix<C, N, N>& D, int passes) {
  const double norm = (D.adjoint() * D).trace().real();
  std::vector<double> s;
  for (int n = 0; n <= passes; ++n) {
    s.push_back((rho * D).trace().real() / norm);
    rho = (U * rho * U.adjoint()).eval();
  }
  return s;
}

Mat4 random_unitary(std::mt19937& rng) {
  std::normal_distribution<double> g;
  Mat4 M;
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 4; ++k) M(j, k) = C(g(rng), g(rng));
  return Eigen::HouseholderQR<Mat4>(M).householderQ();
}

// Random blocks of 1-20 elements at several offsets, field scalings,
// couplings and rho0 directions. The reference propagates with Eigen's own
// matrix exponential (not the one of the programs) and multiplies pass after
// pass; the evolution under test takes the programs' block propagator.
TEST(PassEvolutionTest, AgreesWithRepeatedMultiplicationOfAnIndependentPropagator) {
  const Operators op;
  std::mt19937 rng(20261216);
  std::uniform_real_distribution<double> amplitude(-25, 25), unit(-1, 1);
  std::uniform_int_distribution<int> elements(1, 20);
  const double offsets[] = {-20.0, 0.0, 7.3};
  const double scalings[] = {0.8, 1.0, 1.2};
  const double nuIs[] = {14.8, -14.8, 3.1};
  const int passes[] = {1, 7, 1000};
  int case_number = 0;
  double worst = 0;
  for (double offset : offsets) {
    for (double scaling : scalings) {
      const int length = elements(rng);
      const double tau = 0.002 * (1 + case_number % 4);
      const double nuI = nuIs[case_number % 3];
      const double A = 1.5 * unit(rng), B = 2.0 * unit(rng);
      std::vector<double> x(2 * length);
      for (double& v : x) v = scaling * amplitude(rng);
      Eigen::Vector3d r(unit(rng), unit(rng), unit(rng));
      r.normalize();
      const Mat4 rho = r(0) * op.Sx + r(1) * op.Sy + r(2) * op.Sz;

      const Mat4 H0 = offset * op.Sz + nuI * op.Iz + A * op.IzSz + B * op.IxSz;
      Mat4 U_ref = Mat4::Identity();
      for (int k = 0; k < length; ++k) {
        const Mat4 H = H0 + x[k] * op.Sx + x[length + k] * op.Sy;
        const Mat4 exponent = C(0.0, -2 * kPi * tau) * H;
        U_ref = (exponent.exp() * U_ref).eval();
      }
      const Mat4 U = block_propagator<Propagation::spectral>(
          op.Sx, op.Sy, op.Sz, nuI * op.Iz, A * op.IzSz, B * op.IxSz, op.Id,
          offset, length, tau, x);
      const PassEvolution<4> evolution(U, rho, op.Iz);
      const int most = 1000;
      const std::vector<double> want = repeated<4>(U_ref, rho, op.Iz, most);
      std::vector<double> walked(most);
      evolution.consecutive(1, most, walked.data());
      for (int n : passes) {
        EXPECT_NEAR(evolution.at(n), want[n], 1e-10)
            << "case " << case_number << " n " << n;
      }
      for (int n = 1; n <= most; ++n) {
        ASSERT_NEAR(walked[n - 1], want[n], 1e-10)
            << "case " << case_number << " n " << n;
        worst = std::max(worst, std::abs(walked[n - 1] - want[n]));
      }
      ++case_number;
    }
  }
  RecordProperty("largest_difference", std::to_string(worst));
}

// A swap of the two spins takes Sz to Iz in one pass: complete transfer,
// +1; a second pass takes it back. Its eigenvalues are +1 (three times) and
// -1, so the decomposition must stay orthonormal on a degenerate space.
TEST(PassEvolutionTest, PerfectSwapGivesCompleteTransfer) {
  const Operators op;
  Mat4 swap = Mat4::Zero();
  swap(0, 0) = swap(1, 2) = swap(2, 1) = swap(3, 3) = 1.0;
  const PassEvolution<4> by_swap(swap, op.Sz, op.Iz);
  EXPECT_NEAR(by_swap.at(1), 1.0, 1e-14);
  EXPECT_NEAR(by_swap.at(2), 0.0, 1e-14);
  EXPECT_NEAR(by_swap.at(1001), 1.0, 1e-12);

  // The same by a flip-flop g (S+ I- + S- I+) acting for a quarter period.
  const Mat4 Sp = op.Sx + I * op.Sy, Sm = op.Sx - I * op.Sy;
  const Mat4 Ip = op.Ix + I * op.Iy, Im = op.Ix - I * op.Iy;
  const double g = 0.25, t = 1 / (4 * g);
  const Mat4 flip_flop = g * (Sp * Im + Sm * Ip);
  const Mat4 U = (C(0.0, -2 * kPi * t) * flip_flop).exp();
  const PassEvolution<4> by_flip_flop(U, op.Sz, op.Iz);
  EXPECT_NEAR(by_flip_flop.at(1), 1.0, 1e-12);
  // Electron x polarization is no zero-quantum coherence to move.
  EXPECT_NEAR(PassEvolution<4>(U, op.Sx, op.Iz).at(1), 0.0, 1e-12);
}

TEST(PassEvolutionTest, DegenerateEigenvaluesKeepTheEvolutionExact) {
  const Operators op;
  std::mt19937 rng(7);
  const Mat4 V = random_unitary(rng);
  const std::vector<Eigen::Vector4d> phase_sets = {
      {0.3, 0.3, -1.1, -1.1}, {2.0, 2.0, 2.0, -0.4}, {0.0, 0.0, 0.0, 0.0}};
  const Mat4 rho = 0.6 * op.Sx + 0.8 * op.Sz;
  for (const Eigen::Vector4d& phases : phase_sets) {
    Mat4 D = Mat4::Zero();
    for (int j = 0; j < 4; ++j) D(j, j) = std::polar(1.0, phases(j));
    const Mat4 U = V * D * V.adjoint();
    const PassEvolution<4> evolution(U, rho, op.Iz);
    const std::vector<double> want = repeated<4>(U, rho, op.Iz, 1000);
    std::vector<double> walked(1001);
    evolution.consecutive(0, 1001, walked.data());
    for (int n = 0; n <= 1000; ++n) {
      ASSERT_NEAR(walked[n], want[n], 1e-11) << phases.transpose() << " n " << n;
    }
  }
}

// A lone spin nutating by theta per pass about x: Iz -> cos(n theta) Iz.
TEST(PassEvolutionTest, LoneSpinNutationFollowsItsClosedForm) {
  const Operators op;
  const double theta = 0.7;
  const Mat2 U = (C(0.0, -theta) * op.Ix1).exp();
  const PassEvolution<2> evolution(U, op.Iz1, op.Iz1);
  for (long long n : {0LL, 1LL, 5LL, 999LL, 123456LL}) {
    EXPECT_NEAR(evolution.at(n), std::cos(theta * static_cast<double>(n)),
                1e-10)
        << n;
  }
}

// The walk restarts from exact phases every kAnchor passes, so a long walk
// far out stays with at() to within the rounding of a few hundred steps.
TEST(PassEvolutionTest, LongWalksStayWithTheExactPhases) {
  const Operators op;
  std::mt19937 rng(3);
  const Mat4 U = random_unitary(rng);
  const PassEvolution<4> evolution(U, op.Sz, op.Iz);
  const long long first = 2000000000LL;
  const int count = 5 * PassEvolution<4>::kAnchor + 17;
  std::vector<double> walked(count);
  evolution.consecutive(first, count, walked.data());
  for (int k = 0; k < count; ++k) {
    ASSERT_NEAR(walked[k], evolution.at(first + k), 1e-12) << k;
  }
}

TEST(PassEvolutionTest, PropagatorThatIsNoUnitaryGivesNotANumber) {
  const Operators op;
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Mat4> broken = {
      Mat4::Constant(C(inf, 0.0)),
      2.0 * Mat4::Identity(),
      Mat4::Constant(C(std::nan(""), 0.0)),
  };
  for (const Mat4& U : broken) {
    const PassEvolution<4> evolution(U, op.Sz, op.Iz);
    EXPECT_TRUE(std::isnan(evolution.at(3)));
    double walked[3];
    evolution.consecutive(1, 3, walked);
    for (double v : walked) EXPECT_TRUE(std::isnan(v));
  }
}

}  // namespace
