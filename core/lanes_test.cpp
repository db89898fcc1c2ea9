#include "core/lanes.h"

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/aux_expm_fixed.h"
#include "core/isa.h"
#include "core/pauli.h"

namespace {

using C = std::complex<double>;

// Every instruction set this processor runs, each forced in turn; the
// processor's own is restored at the end.
class EachIsa : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (!isa_supported(GetParam())) GTEST_SKIP() << "not on this processor";
    force_isa(GetParam());
  }
  void TearDown() override { force_isa(best_isa()); }
};

INSTANTIATE_TEST_SUITE_P(Lanes, EachIsa,
                         ::testing::Values(Isa::sse2, Isa::avx2, Isa::avx512),
                         [](const ::testing::TestParamInfo<Isa>& info) {
                           return std::string(isa_name(info.param));
                         });

template <int N>
using Mat = Eigen::Matrix<C, N, N>;

template <int N>
double max_difference(const Mat<N>& a, const Mat<N>& b) {
  return (a - b).cwiseAbs().maxCoeff();
}

// Exponents of every kind the programs meet, and beyond: element exponents
// -2 pi i tau H of Hermitian H from small to absurd norms (no squaring up
// to hundreds of squarings), general complex matrices, zero.
template <int N>
std::vector<Mat<N>> exponents(unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<Mat<N>> out;
  for (double norm : {0.0, 1e-9, 1e-3, 0.3, 1.0, 3.0, 40.0, 1e3}) {
    for (int k = 0; k < 5; ++k) {
      Mat<N> h;
      for (int r = 0; r < N; ++r) {
        for (int c = 0; c < N; ++c) h(r, c) = C(u(gen), u(gen));
      }
      const Mat<N> hermitian = 0.5 * (h + h.adjoint());
      out.push_back(C(0.0, -norm) * hermitian);
      if (k == 0 && norm <= 40) out.push_back(norm * h);  // not anti-Hermitian
    }
  }
  return out;
}

template <int N>
void expect_taylor_lanes_match_the_scalar_kernel() {
  const std::vector<Mat<N>> all = exponents<N>(N);
  for (std::size_t first = 0; first < all.size(); first += kMaxLanes) {
    LaneMatrices<N> A, P;
    const int count =
        static_cast<int>(std::min<std::size_t>(kMaxLanes, all.size() - first));
    for (int l = 0; l < count; ++l) A.set(l, all[first + l]);
    A.clear_from(count);
    expm_lanes<N>(A, P, count);
    for (int l = 0; l < count; ++l) {
      ExpmStats stats;
      const Mat<N> expected = expm_fixed<N>(all[first + l], stats);
      // Each squaring doubles the relative rounding of what it squares.
      const double scale = std::max(1.0, expected.cwiseAbs().maxCoeff()) *
                           std::ldexp(1.0, stats.squarings);
      EXPECT_LE(max_difference<N>(P.get(l), expected), 1e-14 * scale)
          << "exponent " << first + l << "\n" << all[first + l];
      // Alone in its call, a lane gives the same bits.
      LaneMatrices<N> one, alone;
      one.set(0, all[first + l]);
      one.clear_from(1);
      expm_lanes<N>(one, alone, 1);
      EXPECT_EQ(alone.get(0), P.get(l)) << "exponent " << first + l;
    }
  }
}

TEST_P(EachIsa, TaylorLanesMatchTheScalarKernel) {
  expect_taylor_lanes_match_the_scalar_kernel<2>();
  expect_taylor_lanes_match_the_scalar_kernel<4>();
}

TEST_P(EachIsa, NonFiniteLanesAreNaNAndLeaveTheOthersAlone) {
  const double inf = std::numeric_limits<double>::infinity();
  Mat4 H = Mat4::Zero();
  H(0, 2) = H(2, 0) = 0.3;
  const Mat4 exponent = C(0.0, -1.0) * H;
  LaneMatrices<4> A, P;
  A.set(0, exponent);
  Mat4 bad = exponent;
  bad(1, 1) = C(std::nan(""), 0.0);
  A.set(1, bad);
  bad(1, 1) = C(0.0, inf);
  A.set(2, bad);
  bad(1, 1) = C(1e300, 1e300);  // the norm overflows
  A.set(3, bad);
  A.clear_from(4);
  expm_lanes<4>(A, P, 4);
  EXPECT_LE(max_difference<4>(P.get(0), expm_fixed<4>(exponent)), 1e-15);
  for (int l = 1; l < 4; ++l) EXPECT_TRUE(P.get(l).hasNaN()) << "lane " << l;
}

}  // namespace
