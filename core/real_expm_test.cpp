/*
 * Checks the real exponential and its Frechet derivative against Eigen's MatrixFunctions on seeded
 * random 16 x 16 matrices. The derivative's reference is a block of a 32 x 32 exponential, so
 * neither reference runs real_expm's own code. Infinite input must give NaN from both.
 */
#include "core/real_expm.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>
#include <unsupported/Eigen/MatrixFunctions>

namespace {

using M16 = Eigen::Matrix<double, 16, 16>;

// A random generator of the relaxing pair's kind: antisymmetric (the
// commutator) minus a non-negative diagonal (the relaxation), of 1-norm
// `norm`.
M16 generator(double norm, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  M16 A;
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) A(i, j) = u(rng);
  }
  // eval() is needed because the transpose would otherwise read entries already overwritten. The
  // difference has a zero diagonal, so the decay is set afterwards.
  A = (A - A.transpose()).eval();
  for (int i = 0; i < 16; ++i) A(i, i) = -0.3 * std::abs(u(rng));
  return norm * A / A.cwiseAbs().colwise().sum().maxCoeff();
}

// Norms of every degree (3, 5, 7, 9, 13) and of degree 13 with squarings.
TEST(RealExpm, AgreesWithMatrixFunctionsAtEveryDegree) {
  unsigned seed = 0;
  // Against theta_13 of about 5.37, 5.0 takes no squaring, 40 takes 3 and 3000 takes 10.
  for (double norm : {0.01, 0.2, 0.9, 2.0, 5.0, 40.0, 3000.0}) {
    const M16 A = generator(norm, ++seed);
    const M16 E = generator(1.0, ++seed);
    const M16 reference = A.exp();
    const double scale = std::max(1.0, reference.cwiseAbs().maxCoeff());
    // The relative tolerance is 1e-14 up to norm 5, then grows with the norm, to 6e-12 at 3000.
    EXPECT_LT((real_expm::expm<16>(A) - reference).cwiseAbs().maxCoeff(),
              1e-14 * scale * std::max(1.0, norm / 5))
        << norm;
    Eigen::Matrix<double, 32, 32> block = Eigen::Matrix<double, 32, 32>::Zero();
    block.topLeftCorner<16, 16>() = A;
    block.bottomRightCorner<16, 16>() = A;
    block.topRightCorner<16, 16>() = E;
    const M16 frechet = block.exp().topRightCorner<16, 16>();
    const double fscale = std::max(1.0, frechet.cwiseAbs().maxCoeff());
    EXPECT_LT((real_expm::expm_frechet<16>(A, E) - frechet).cwiseAbs().maxCoeff(),
              1e-14 * fscale * std::max(1.0, norm / 5))
        << norm;
  }
}

TEST(RealExpm, NotFiniteGivesNaN) {
  M16 A = M16::Zero();
  // One infinite entry makes the 1-norm infinite, and the early return fills the whole matrix with
  // NaN, so checking (0, 0) suffices.
  A(3, 4) = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(real_expm::expm<16>(A)(0, 0)));
  EXPECT_TRUE(std::isnan(real_expm::expm_frechet<16>(A, M16::Identity())(0, 0)));
}

}  // namespace
