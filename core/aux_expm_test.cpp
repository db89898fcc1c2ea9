#include <chrono>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <unsupported/Eigen/MatrixFunctions>

#include "core/aux.h"

namespace {

using C = std::complex<double>;
using Eigen::MatrixXcd;

double max_abs_diff(const MatrixXcd& a, const MatrixXcd& b) {
  return (a - b).cwiseAbs().maxCoeff();
}

TEST(ExpmTest, ZeroMatrixGivesTheIdentity) {
  for (int n : {2, 3, 4}) {
    ExpmStats stats;
    const MatrixXcd E = expm(MatrixXcd::Zero(n, n), stats);
    EXPECT_EQ(E, MatrixXcd::Identity(n, n)) << n;
    EXPECT_EQ(stats.squarings, 0);
    EXPECT_EQ(stats.terms, 1);  // the first term is empty and ends the series
  }
}

TEST(ExpmTest, OneByOneStopsAtTheIdentityTerm) {
  for (C a : {C(0.0), C(0.3, -0.2), C(5.0), C(-100.0, 7.0)}) {
    ExpmStats stats;
    const MatrixXcd E = expm(MatrixXcd::Constant(1, 1, a), stats);
    EXPECT_EQ(E(0, 0), C(1.0)) << a;
    EXPECT_EQ(stats.terms, 0) << a;
  }
}

TEST(ExpmTest, SingleDiagonalEntryStopsAfterTheFirstTerm) {
  for (int pos : {0, 1}) {
    MatrixXcd A = MatrixXcd::Zero(2, 2);
    A(pos, pos) = C(0.5, 0.25);
    MatrixXcd want = MatrixXcd::Identity(2, 2);
    want(pos, pos) += A(pos, pos);
    EXPECT_EQ(expm(A), want);
  }
}

TEST(ExpmTest, SquaringsFollowTheEntrywiseOneNorm) {
  struct Case {
    MatrixXcd A;
    int squarings;
  };
  MatrixXcd norm1(2, 2), norm2(2, 2), norm25(2, 2), half(2, 2), tiny(2, 2);
  norm1 << 0.25, C(0, 0.25), C(0, -0.25), 0.25;
  norm2 << 0.5, C(0, 0.5), C(0, -0.5), 0.5;
  norm25 << 0.5, C(0, 0.75), C(0, -0.75), 0.5;
  half << 0.5, 0.5, 0.5, 0.5;  // largest column sum 1, entrywise norm 2
  tiny << 1e-3, 0, 0, -1e-3;
  MatrixXcd big = MatrixXcd::Zero(4, 4);
  big(0, 1) = big(1, 0) = C(0, -600.0);  // norm 1200: 2^10 < 1200 <= 2^11
  const std::vector<Case> cases = {{norm1, 0}, {norm2, 1}, {norm25, 2},
                                   {half, 1},  {tiny, 0},  {big, 11}};
  for (const Case& c : cases) {
    ExpmStats stats;
    const MatrixXcd E = expm(c.A, stats);
    EXPECT_EQ(stats.squarings, c.squarings) << c.A;
    EXPECT_LT(max_abs_diff(E, c.A.exp()), 1e-10) << c.A;
  }
}

TEST(ExpmTest, TermEntriesAtTheThresholdArePruned) {
  // T_1 = A; its (0,1) entry is pruned at exactly 1e-12, which leaves one
  // stored entry and ends the series; just above it survives.
  MatrixXcd A(2, 2);
  A << 0, 1e-12, 0.5, 0;
  ExpmStats stats;
  MatrixXcd E = expm(A, stats);
  EXPECT_EQ(E(0, 1), C(0.0));
  EXPECT_EQ(E(1, 0), C(0.5));
  EXPECT_EQ(stats.terms, 1);

  A(0, 1) = 1.0000001e-12;
  E = expm(A, stats);
  EXPECT_EQ(E(0, 1), C(1.0000001e-12));
  EXPECT_EQ(stats.terms, 2);
}

// Exponents -i 2 pi tau H of random Hermitian H, as the propagators of this
// system are, over the range of norms its parameters produce.
MatrixXcd random_exponent(int n, double norm, std::mt19937& rng) {
  std::normal_distribution<double> g;
  MatrixXcd H(n, n);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) H(r, c) = C(g(rng), g(rng));
  H = (H + H.adjoint()).eval();
  H -= (H.trace() / double(n)) * MatrixXcd::Identity(n, n);  // traceless
  const MatrixXcd A = C(0, -1) * H;
  return A * (norm / A.cwiseAbs().sum());
}

TEST(ExpmTest, AgreesWithPadeReferenceOverTheSystemsRangeOfNorms) {
  // Up to norm 20 (a 0.1 us element at 100 MHz) within 1e-10; beyond, the
  // 1e-12 pruning threshold is amplified by the s squarings.
  std::mt19937 rng(20261216);
  for (int n : {2, 4}) {
    for (double norm : {1e-3, 1e-1, 0.7, 1.0, 3.0, 20.0, 150.0, 1e3}) {
      const double s = std::max(0.0, std::ceil(std::log2(norm)));
      const double tol = norm <= 20.0 ? 1e-10 : std::ldexp(2e-12, int(s));
      for (int k = 0; k < 20; ++k) {
        const MatrixXcd A = random_exponent(n, norm, rng);
        const MatrixXcd E = expm(A);
        const MatrixXcd ref = A.exp();
        EXPECT_LT(max_abs_diff(E, ref), tol) << "n " << n << " norm " << norm;
        // A unitary propagator stays unitary.
        EXPECT_LT(max_abs_diff(E.adjoint() * E, MatrixXcd::Identity(n, n)),
                  tol);
      }
    }
  }
}

TEST(ExpmTest, NonFiniteExponentGivesNaNAtOnce) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (C bad : {C(inf, 0), C(0, -inf), C(nan, 0), C(1, nan)}) {
    MatrixXcd A = MatrixXcd::Zero(4, 4);
    A(1, 2) = bad;
    const MatrixXcd E = expm(A);
    ASSERT_EQ(E.rows(), 4);
    EXPECT_TRUE(E.array().isNaN().all()) << bad;
  }
}

TEST(ExpmTest, HugeFiniteExponentEndsAfterItsSquarings) {
  MatrixXcd A = MatrixXcd::Zero(2, 2);
  A(0, 1) = A(1, 0) = C(0, -1e300);
  ExpmStats stats;
  expm(A, stats);  // garbage is expected; ending is what matters
  EXPECT_EQ(stats.squarings, 998);  // 2^997 < 2e300 <= 2^998
}

}  // namespace
