#include "core/aux_expm_fixed.h"

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/aux.h"
#include "core/pauli.h"
#include "tests/support/text.h"

namespace {

using testing_support::scientific;

using C = std::complex<double>;

// The fixed-size path against the sparse reference on one exponent: the
// same work, and the same result to within rounding.
template <int N>
void expect_same_as_reference(const Eigen::Matrix<C, N, N>& A,
                              double& worst_ratio) {
  ExpmStats fast, reference;
  const Eigen::Matrix<C, N, N> E = expm_fixed<N>(A, fast);
  const Eigen::MatrixXcd R = expm(Eigen::MatrixXcd(A), reference);
  ASSERT_EQ(fast.terms, reference.terms) << A;
  ASSERT_EQ(fast.squarings, reference.squarings) << A;
  const double diff = (Eigen::MatrixXcd(E) - R).cwiseAbs().maxCoeff();
  const double ratio = diff / R.norm();
  worst_ratio = std::max(worst_ratio, ratio);
  EXPECT_LE(ratio, 1e-14) << A;
}

TEST(ExpmFixedTest, MatchesTheSparseReferenceOnTheSystemsExponents) {
  // Element exponents -2 pi i tau (H0 + x Sx + y Sy) with random couplings,
  // offsets and amplitudes, tau chosen so that the entrywise norms spread
  // log-uniformly over 1e-3 ... 1e3.
  Mat4 Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz;
  pauli_init2spin(Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz);
  Mat2 Id1, Ix1, Iy1, Iz1;
  pauli_init1spin(Id1, Ix1, Iy1, Iz1);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> freq(-50.0, 50.0), lognorm(-3, 3);
  double worst4 = 0, worst2 = 0;
  for (int k = 0; k < 10000; ++k) {
    const double e = freq(rng), x = freq(rng), y = freq(rng);
    const Mat4 H = e * Sz + 0.3 * freq(rng) * Iz + 0.1 * freq(rng) * IzSz +
                   0.1 * freq(rng) * IxSz + x * Sx + y * Sy;
    const Mat2 H1 = e * Iz1 + x * Ix1 + y * Iy1;
    const double target = std::pow(10.0, lognorm(rng));
    const Mat4 A = C(0, -1) * H * (target / H.cwiseAbs().sum());
    const Mat2 A1 = C(0, -1) * H1 * (target / H1.cwiseAbs().sum());
    expect_same_as_reference<4>(A, worst4);
    expect_same_as_reference<2>(A1, worst2);
    if (HasFatalFailure() || HasFailure()) return;
  }
  RecordProperty("worst_ratio_4x4", scientific(worst4));
  RecordProperty("worst_ratio_2x2", scientific(worst2));
}

TEST(ExpmFixedTest, SharesTheReferenceEdgeCases) {
  std::vector<Mat2> cases(6, Mat2::Zero());
  cases[1](1, 1) = C(0.5, 0.25);                   // one diagonal entry
  cases[2] << 0.25, C(0, 0.25), C(0, -0.25), 0.25;  // norm exactly 1
  cases[3] << 0.5, C(0, 0.5), C(0, -0.5), 0.5;      // norm exactly 2
  cases[4] << 0.5, 0.5, 0.5, 0.5;                   // entrywise norm 2
  cases[5] << 0, 1e-12, 0.5, 0;                     // pruning threshold
  double worst = 0;
  for (const Mat2& A : cases) expect_same_as_reference<2>(A, worst);
  Mat2 just_above;
  just_above << 0, 1.0000001e-12, 0.5, 0;
  expect_same_as_reference<2>(just_above, worst);
}

TEST(ExpmFixedTest, NonFiniteOrOverflowingNormGivesNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Mat4> cases(3, Mat4::Zero());
  cases[0](0, 1) = C(inf, 0);
  cases[1](2, 3) = C(0, std::nan(""));
  cases[2].setConstant(C(0, 1e308));  // finite entries, infinite norm
  for (const Mat4& A : cases) {
    EXPECT_TRUE(expm_fixed<4>(A).array().isNaN().all()) << A;
    EXPECT_TRUE(expm(Eigen::MatrixXcd(A)).array().isNaN().all()) << A;
  }
}

}  // namespace
