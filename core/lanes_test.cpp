#include "core/lanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/aux_expm_fixed.h"
#include "core/isa.h"
#include "core/pair_propagation.h"
#include "core/pauli.h"
#include "tests/support/each_isa.h"

namespace {

using C = std::complex<double>;

// Every instruction set this processor runs, each forced in turn.
class EachIsa : public testing_support::EachIsa {};

INSTANTIATE_TEST_SUITE_P(Lanes, EachIsa, ::testing::ValuesIn(all_isas()),
                         testing_support::isa_test_name);

template <int N>
using Mat = Eigen::Matrix<C, N, N>;

template <int N>
double max_difference(const Mat<N>& a, const Mat<N>& b) {
  return (a - b).cwiseAbs().maxCoeff();
}

// Lane l's element propagator as the adjoint sweep reads it from what the
// pass kept: D Q diag(e^{-2 pi i tau h}) Q^T D^H, the phases the half turns'
// conjugates squared.
template <int N>
Mat<N> kept_propagator(const LaneElement<N>& el, int l) {
  Eigen::Matrix<double, N, N> Q;
  Mat<N> E = Mat<N>::Zero(), D = Mat<N>::Identity();
  for (int a = 0; a < N * N; ++a) Q(a % N, a / N) = el.vectors[a][l];
  for (int j = 0; j < N; ++j) {
    const std::complex<double> half(el.half_cos[j][l], el.half_sin[j][l]);
    E(j, j) = std::conj(half * half);
  }
  for (int j = N / 2; j < N; ++j) {
    D(j, j) = std::complex<double>(el.cos_phase[l], el.sin_phase[l]);
  }
  const Mat<N> DQ = D * Q.template cast<std::complex<double>>();
  return DQ * E * DQ.adjoint();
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

// A random unitary of `seed`: the Q of a complex Gaussian matrix.
template <int N>
Mat<N> random_unitary(unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> g;
  Mat<N> z;
  for (int r = 0; r < N; ++r) {
    for (int c = 0; c < N; ++c) z(r, c) = C(g(gen), g(gen));
  }
  return Eigen::HouseholderQR<Mat<N>>(z).householderQ();
}

// Distance on the unit circle between two phases.
double circle_distance(double a, double b) {
  return std::abs(std::polar(1.0, a) - std::polar(1.0, b));
}

// Unitaries W diag(e^{i phi}) W^H of the given eigenphases, all in one call
// of unitary_spectra_lanes: Q must be unitary, U Q = Q diag(e^{i phi}) to
// rounding, and the phases those of U, each in [-pi, pi].
template <int N>
void expect_unitary_spectra(const std::vector<std::array<double, N>>& cases) {
  LaneMatrices<N> U, Q;
  double phases[N][kMaxLanes];
  const int count = static_cast<int>(cases.size());
  ASSERT_LE(count, kMaxLanes);
  std::vector<Mat<N>> matrices;
  for (int l = 0; l < count; ++l) {
    const Mat<N> W = random_unitary<N>(100 + l);
    Eigen::Matrix<C, N, 1> turns;
    for (int j = 0; j < N; ++j) turns(j) = std::polar(1.0, cases[l][j]);
    matrices.push_back(W * turns.asDiagonal() * W.adjoint());
    U.set(l, matrices.back());
  }
  U.clear_from(count);
  unitary_spectra_lanes<N>(U, count, Q, phases);
  for (int l = 0; l < count; ++l) {
    const Mat<N> q = Q.get(l);
    Eigen::Matrix<C, N, 1> turns;
    for (int j = 0; j < N; ++j) {
      EXPECT_LE(std::abs(phases[j][l]), 3.141592653589794) << l;
      turns(j) = std::polar(1.0, phases[j][l]);
    }
    EXPECT_LE(max_difference<N>(q.adjoint() * q, Mat<N>::Identity()), 1e-14)
        << "case " << l;
    EXPECT_LE(max_difference<N>(matrices[l] * q, q * turns.asDiagonal()),
              1e-14)
        << "case " << l;
    for (int j = 0; j < N; ++j) {
      double nearest = 10.0;
      for (int i = 0; i < N; ++i) {
        nearest = std::min(nearest, circle_distance(cases[l][j], phases[i][l]));
      }
      EXPECT_LE(nearest, 1e-14) << "case " << l << " phase " << j;
    }
  }
}

// Eigenphases spread out, at and around -1 (the Cayley transform's pole:
// one of five turns must avoid every eigenvalue, even when four of them sit
// at the poles of four turns), coinciding, in +-pairs (equal cosines), and
// nearly coinciding.
TEST_P(EachIsa, UnitarySpectraHoldWhereverTheEigenphasesLie) {
  const double pi = 3.141592653589793;
  const double turn = 2 * pi / 5;
  expect_unitary_spectra<4>({
      {-2.5, -0.7, 0.4, 1.9},
      {pi - 1e-12, -pi + 1e-9, 0.1, -0.2},
      {pi, pi - turn, pi - 2 * turn, pi - 3 * turn},
      {0.5, 0.5, 0.5, 0.5},
      {pi, pi, pi, pi},
      {1.0, -1.0, 2.0, -2.0},
      {0.3, 0.3 + 1e-9, -1.2, -1.2 + 1e-12},
      {0.0, 0.0, 1e-15, -1e-15},
  });
  expect_unitary_spectra<2>({
      {0.4, -2.0}, {pi, pi - 1e-10}, {1.0, 1.0}, {pi / 2, -pi / 2}});
}

// A lane that is not finite is NaN and leaves the others alone.
TEST_P(EachIsa, UnitarySpectraOfANonFiniteLaneLeaveTheOthers) {
  LaneMatrices<4> U, Q;
  double phases[4][kMaxLanes];
  const Mat4 good = random_unitary<4>(7);
  U.set(0, good);
  Mat4 bad = good;
  bad(1, 2) = C(std::numeric_limits<double>::quiet_NaN(), 0.0);
  U.set(1, bad);
  U.set(2, good);
  U.clear_from(3);
  unitary_spectra_lanes<4>(U, 3, Q, phases);
  EXPECT_TRUE(std::isnan(phases[0][1]) || Q.get(1).hasNaN());
  for (int l : {0, 2}) {
    const Mat4 q = Q.get(l);
    Eigen::Vector4cd turns;
    for (int j = 0; j < 4; ++j) turns(j) = std::polar(1.0, phases[j][l]);
    EXPECT_LE(max_difference<4>(good * q, q * turns.asDiagonal()), 1e-14) << l;
  }
}

// Each lane's spectrum is the one it has alone, to the bit, whatever
// shares the call: passes that converge in different numbers of Jacobi
// sweeps side by side. A converged lane that was swept on with the others
// drove its off-diagonal remainder into the subnormal numbers, where the
// rotation's phase lost its modulus: a non-unitary basis and polarizations
// above 1.
TEST_P(EachIsa, UnitarySpectraOfALaneDoNotDependOnItsNeighbours) {
  const double pi = 3.141592653589793;
  const auto with_phases = [](std::uint64_t seed, Eigen::Vector4d phases) {
    const Mat4 q = random_unitary<4>(seed);
    Eigen::Vector4cd turns;
    for (int j = 0; j < 4; ++j) turns(j) = std::polar(1.0, phases(j));
    return Mat4(q * turns.asDiagonal() * q.adjoint());
  };
  // Well separated eigenphases (few sweeps) beside nearly coinciding ones
  // and pairs at +-phi, and random unitaries.
  std::vector<Mat4> passes = {
      with_phases(1, {-2.5, -0.7, 0.4, 1.9}),
      with_phases(2, {0.3, 0.3 + 1e-9, -1.2, -1.2 + 1e-12}),
      with_phases(3, {1.0, -1.0, 2.0, -2.0}),
      with_phases(4, {pi - 1e-12, -pi + 1e-9, 0.1, -0.2}),
      with_phases(5, {0.0, 0.0, 1e-15, -1e-15}),
  };
  for (std::uint64_t seed = 10; passes.size() < 3 * kMaxLanes; ++seed) {
    passes.push_back(random_unitary<4>(seed));
  }
  // Every pass in every lane position, beside every other kind.
  for (std::size_t shift = 0; shift < passes.size(); ++shift) {
    LaneMatrices<4> U, Q;
    double phases[4][kMaxLanes];
    for (int l = 0; l < kMaxLanes; ++l) {
      U.set(l, passes[(shift + l) % passes.size()]);
    }
    unitary_spectra_lanes<4>(U, kMaxLanes, Q, phases);
    for (int l = 0; l < kMaxLanes; ++l) {
      LaneMatrices<4> one, q_one;
      double phases_one[4][kMaxLanes];
      one.set(0, U.get(l));
      one.clear_from(1);
      unitary_spectra_lanes<4>(one, 1, q_one, phases_one);
      EXPECT_EQ(Q.get(l), q_one.get(0)) << "shift " << shift << ", lane " << l;
      for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(phases[j][l], phases_one[j][0])
            << "shift " << shift << ", lane " << l;
      }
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

namespace {

// The pair's static Hamiltonian, real, as exact_pass_propagator forms it.
Eigen::Matrix4d pair_static(double e_off, double nuI, double A, double B) {
  Mat4 Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz;
  pauli_init2spin(Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz);
  return (e_off * Sz + nuI * Iz + A * IzSz + B * IxSz).real();
}

Eigen::Matrix4d pair_sx() {
  Mat4 Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz;
  pauli_init2spin(Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz);
  return Sx.real();
}

struct PairLane {
  const char* name;
  double e_off, nuI, A, B, scaling;
};

// Members that meet the eigen-solver's hard cases: levels that coincide
// in pairs (no couplings, no drive on some elements), that nearly
// coincide, phases beyond the vector reduction's range (1e8 rad) and
// beyond the limit of a finite element (1e10 rad), and no drive at all
// (scaling 0).
const PairLane kPairLanes[] = {
    {"typical", -6.0, 14.8, 1.2, 2.0, 1.0},
    {"strong scaling", 25.0, 14.8, 1.2, 2.0, 1.2},
    {"degenerate levels", 0.0, 0.0, 0.0, 0.0, 1.0},
    {"nearly degenerate", 1e-9, 1e-7, 1e-8, 1e-8, 1e-6},
    {"switched off", 4.0, 14.8, 1.2, 2.0, 0.0},
    {"large phases", 2e10, 14.8, 1.2, 2.0, 1.0},
    {"beyond the phase limit", 1e13, 14.8, 1.2, 2.0, 1.0},
    {"negative couplings", -25.0, -14.8, -3.0, -2.0, 0.8},
};

// The pair's pass input for `lanes` (the last repeated in the lanes
// beyond them) under the pulse `x` of elements of `tau`.
PairPassInput pair_input(const std::vector<PairLane>& lanes,
                         const std::vector<double>& x, double tau) {
  PairPassInput in;
  in.Sx = pair_sx();
  in.x = x.data();
  in.length = static_cast<int>(x.size() / 2);
  in.time_step = tau;
  const int count = static_cast<int>(lanes.size());
  for (int l = 0; l < kMaxLanes; ++l) {
    const PairLane& c = lanes[std::min(l, count - 1)];
    const Eigen::Matrix4d H0 = pair_static(c.e_off, c.nuI, c.A, c.B);
    for (int e = 0; e < 16; ++e) in.H0[e][l] = H0(e % 4, e / 4);
    in.scaling[l] = c.scaling;
  }
  return in;
}

// Element k of lane `c` of the pass of `in` by the scalar reference.
PairElement scalar_pair_element(const PairPassInput& in, const PairLane& c,
                                int k) {
  return pair_element(pair_static(c.e_off, c.nuI, c.A, c.B), in.Sx,
                      c.scaling * in.x[k], c.scaling * in.x[in.length + k],
                      in.time_step);
}

TEST_P(EachIsa, PairLanesMatchTheScalarElements) {
  const int L = 6;
  const double tau = 0.003;
  // Elements with the drive off, along x, along -y, and in between.
  const std::vector<double> x = {0.0, 10.0, 0.0, -7.0, 25.0, 1e-12,
                                 0.0, 0.0, -12.0, 3.0, -25.0, 0.0};
  const PairPassInput in = pair_input(
      std::vector<PairLane>(std::begin(kPairLanes), std::end(kPairLanes)), x,
      tau);
  const int count = static_cast<int>(std::size(kPairLanes));
  LaneMatrices<4> U;
  std::vector<PairLaneElement> elements(L);
  pair_pass_lanes(in, count, true, U, elements.data());
  for (int l = 0; l < count; ++l) {
    const PairLane& c = kPairLanes[l];
    Mat4 product = Mat4::Identity();
    for (int k = 0; k < L; ++k) {
      const PairElement e = scalar_pair_element(in, c, k);
      const Mat4 expected = pair_propagator(e, tau);
      const Mat4 got = kept_propagator<4>(elements[k], l);
      EXPECT_EQ(elements[k].finite[l] == 1.0, e.finite) << c.name << " " << k;
      if (!e.finite) continue;
      // Phases of 2e10 MHz x 0.019 us carry 1e-6 rad of rounding in both.
      const double tol = c.e_off > 1e9 ? 1e-5 : 1e-14;
      EXPECT_LE(max_difference<4>(got, expected), tol) << c.name << " " << k;
      // The decomposition kept for the gradient gives the element's H.
      Eigen::Matrix4d Q;
      Eigen::Vector4d h;
      for (int a = 0; a < 16; ++a) Q(a % 4, a / 4) = elements[k].vectors[a][l];
      for (int j = 0; j < 4; ++j) h(j) = elements[k].values[j][l];
      const Eigen::Matrix4d H =
          e.vectors * e.values.asDiagonal() * e.vectors.transpose();
      EXPECT_LE((Q * h.asDiagonal() * Q.transpose() - H).cwiseAbs().maxCoeff(),
                1e-14 * (1.0 + H.cwiseAbs().maxCoeff()))
          << c.name << " " << k;
      // Orthogonal to rounding: each rotation adds about a unit in the last
      // place, and a decomposition takes twelve to eighteen of them.
      EXPECT_LE((Q.transpose() * Q - Eigen::Matrix4d::Identity()).cwiseAbs().maxCoeff(),
                4e-15)
          << c.name << " " << k;
      product = (expected * product).eval();
    }
    if (c.e_off > 1e12) {
      EXPECT_TRUE(U.get(l).hasNaN()) << c.name;
    } else {
      EXPECT_LE(max_difference<4>(U.get(l), product),
                c.e_off > 1e9 ? 1e-5 : 1e-14)
          << c.name;
    }
  }
}

// The value-only pass (no elements kept) of `lanes`, lanes 0 ... count - 1
// in one call, against the product of the scalar elements' propagators:
// the largest difference of each lane.
std::vector<double> value_pass_errors(const std::vector<PairLane>& lanes,
                                      const std::vector<double>& x,
                                      double tau) {
  const PairPassInput in = pair_input(lanes, x, tau);
  const int count = static_cast<int>(lanes.size());
  LaneMatrices<4> U;
  pair_pass_lanes(in, count, true, U, nullptr);
  std::vector<double> errors;
  for (int l = 0; l < count; ++l) {
    Mat4 product = Mat4::Identity();
    for (int k = 0; k < in.length; ++k) {
      const PairElement e = scalar_pair_element(in, lanes[l], k);
      product = (pair_propagator(e, tau) * product).eval();
    }
    errors.push_back(max_difference<4>(U.get(l), product));
  }
  return errors;
}

// Without elements to keep, the pass takes the Taylor polynomials of cos
// and sin of each element's 2 pi tau H, halved until every lane's norm is
// at most 1/2 and doubled back; a lane that is not finite or whose norm
// passes 64 sends the element through the decomposition. Exponent norms
// from 0 through every number of halvings to the limit (each lane alone
// and all together, where the largest decides the halvings of all), and
// lanes beyond the limit beside ordinary ones, all to rounding.
TEST_P(EachIsa, ValueOnlyPairLanesMatchTheScalarElements) {
  const double tau = 0.003;
  const std::vector<double> x = {0.0, 10.0, 0.0, -7.0, 25.0, 1e-12,
                                 0.0, 0.0, -12.0, 3.0, -25.0, 0.0};
  // |2 pi tau H|_inf is about 0.0094 (|e_off| + 14.8 + 25 scaling).
  const std::vector<PairLane> up_to_the_limit = {
      {"no field", 0.0, 0.0, 0.0, 0.0, 0.0},
      {"nearly degenerate", 1e-9, 1e-7, 1e-8, 1e-8, 1e-6},
      {"typical, no halving", -6.0, 14.8, 1.2, 2.0, 1.0},
      {"one halving", 60.0, 14.8, 1.2, 2.0, 1.2},
      {"three halvings", -300.0, 14.8, -3.0, -2.0, 0.8},
      {"six halvings", 3000.0, 14.8, 1.2, 2.0, 1.0},
      {"at the limit", -6700.0, 14.8, 1.2, 2.0, 1.0},
      {"degenerate levels", 0.0, 0.0, 0.0, 0.0, 1.0},
  };
  const std::vector<PairLane> beyond = {
      {"typical", -6.0, 14.8, 1.2, 2.0, 1.0},
      {"beyond the limit", 2e4, 14.8, 1.2, 2.0, 1.0},
      {"strong scaling", 25.0, 14.8, 1.2, 2.0, 1.2},
  };
  for (const auto* set : {&up_to_the_limit, &beyond}) {
    const std::vector<double> together = value_pass_errors(*set, x, tau);
    for (std::size_t l = 0; l < set->size(); ++l) {
      const PairLane& c = (*set)[l];
      // The exponential's own condition: rounding times the phases.
      const double tol = 5e-15 * (1.0 + 0.02 * std::abs(c.e_off));
      EXPECT_LE(together[l], tol) << c.name << ", all lanes together";
      EXPECT_LE(value_pass_errors({c}, x, tau)[0], tol) << c.name << ", alone";
    }
  }
}

TEST_P(EachIsa, PairLanesOfNonFiniteAmplitudesAreNaN) {
  const std::vector<double> x = {std::nan(""), 1.0, 0.0,
                                 std::numeric_limits<double>::infinity()};
  PairPassInput in;
  in.Sx = pair_sx();
  in.x = x.data();
  in.length = 2;
  in.time_step = 0.01;
  const Eigen::Matrix4d H0 = pair_static(1.0, 14.8, 1.2, 2.0);
  for (int l = 0; l < kMaxLanes; ++l) {
    for (int e = 0; e < 16; ++e) in.H0[e][l] = H0(e % 4, e / 4);
    in.scaling[l] = 1.0;
  }
  LaneMatrices<4> U;
  pair_pass_lanes(in, kMaxLanes, true, U, nullptr);
  for (int l = 0; l < kMaxLanes; ++l) EXPECT_TRUE(U.get(l).hasNaN()) << l;
}

// The electron's pass input for lanes of the given offsets and scalings
// (the rest of the lanes zero) under the pulse `x` of elements of `tau`.
LanePassInput<2> electron_input(
    const std::vector<std::pair<double, double>>& lanes,
    const std::vector<double>& x, double tau) {
  Mat2 Id1, Ix1, Iy1, Iz1;
  pauli_init1spin(Id1, Ix1, Iy1, Iz1);
  LanePassInput<2> in;
  in.X = Ix1;
  in.Y = Iy1;
  in.x = x.data();
  in.length = static_cast<int>(x.size() / 2);
  in.time_step = tau;
  const int count = static_cast<int>(lanes.size());
  for (int l = 0; l < count; ++l) {
    in.H0.set(l, lanes[l].first * Iz1);
    in.scaling[l] = lanes[l].second;
  }
  in.H0.clear_from(count);
  return in;
}

// exp(-2 pi i tau (e_off Iz + x Ix + y Iy)) from its eigen-decomposition.
Mat2 electron_element(double e_off, double x, double y, double tau) {
  Mat2 Id1, Ix1, Iy1, Iz1;
  pauli_init1spin(Id1, Ix1, Iy1, Iz1);
  const Eigen::SelfAdjointEigenSolver<Mat2> es(e_off * Iz1 + x * Ix1 +
                                               y * Iy1);
  Eigen::Vector2cd turns;
  for (int j = 0; j < 2; ++j) {
    turns(j) = std::polar(1.0, -6.283185307179586 * tau * es.eigenvalues()(j));
  }
  return es.eigenvectors() * turns.asDiagonal() * es.eigenvectors().adjoint();
}

// The electron's value-only pass (no elements kept) of lanes with the
// offsets and scalings `lanes`, in one call, against the product of each
// element's exponential: the largest difference of each lane (NaN where
// the pass is NaN).
std::vector<double> electron_value_errors(
    const std::vector<std::pair<double, double>>& lanes,
    const std::vector<double>& x, double tau) {
  const LanePassInput<2> in = electron_input(lanes, x, tau);
  const int L = in.length, count = static_cast<int>(lanes.size());
  LaneMatrices<2> U;
  spin_pass_lanes(in, count, U, nullptr);
  std::vector<double> errors;
  for (int l = 0; l < count; ++l) {
    Mat2 product = Mat2::Identity();
    for (int k = 0; k < L; ++k) {
      const double b = lanes[l].second;
      product = (electron_element(lanes[l].first, b * x[k], b * x[L + k], tau) *
                 product)
                    .eval();
    }
    errors.push_back(U.get(l).hasNaN() ? std::nan("")
                                       : max_difference<2>(U.get(l), product));
  }
  return errors;
}

// Without elements to keep, cos(t w) and sin(t w) / w come from series in
// (t w)^2, quartered until every lane's is at most 1 and doubled back; a
// lane whose t w passes 64 or that is not finite sends the element through
// the square roots and the vector sine. Angles t w from 0 through every
// number of quarterings to the limit and beyond, each lane alone and all
// together (where the largest decides for all), to rounding.
TEST_P(EachIsa, ValueOnlyElectronLanesMatchTheExponentialOfEachElement) {
  const double tau = 0.003;
  const std::vector<double> x = {0.0, 10.0, 0.0, -7.0, 25.0, 1e-12,
                                 0.0, 0.0, -12.0, 3.0, -25.0, 0.0};
  struct Lane {
    const char* name;
    double e_off, scaling;
  };
  // t w is about 0.0094 (|e_off| + 25 scaling).
  const std::vector<Lane> up_to_the_limit = {
      {"no field at all", 0.0, 0.0},
      {"weak drive, zero offset", 0.0, 1e-6},
      {"nearly degenerate", 1e-9, 1e-8},
      {"typical", -6.0, 1.0},
      {"strong scaling", 25.0, 1.2},
      {"two quarterings", 400.0, 1.0},
      {"five quarterings", -3000.0, 0.8},
      {"at the limit", 6700.0, 1.0},
  };
  const std::vector<Lane> beyond = {
      {"typical", -6.0, 1.0},
      {"beyond the limit", 2e4, 1.0},
      {"not finite", 1.0, std::numeric_limits<double>::infinity()},
  };
  for (const auto* set : {&up_to_the_limit, &beyond}) {
    std::vector<std::pair<double, double>> all;
    for (const Lane& c : *set) all.emplace_back(c.e_off, c.scaling);
    const std::vector<double> together = electron_value_errors(all, x, tau);
    for (std::size_t l = 0; l < set->size(); ++l) {
      const Lane& c = (*set)[l];
      const double alone = electron_value_errors({all[l]}, x, tau)[0];
      if (!std::isfinite(c.scaling)) {
        EXPECT_TRUE(std::isnan(together[l]) && std::isnan(alone)) << c.name;
        continue;
      }
      const double tol = 4e-15 * (1.0 + 0.02 * std::abs(c.e_off));
      EXPECT_LE(together[l], tol) << c.name << ", all lanes together";
      EXPECT_LE(alone, tol) << c.name << ", alone";
    }
  }
}

// The electron's pass in closed form against the exponential of each
// element from its eigen-decomposition: no drive at zero offset (H = 0),
// weak drive near zero offset, phases beyond the vector reduction's range
// and beyond the limit of a finite element, amplitudes that are not finite.
TEST_P(EachIsa, ElectronLanesMatchTheExponentialOfEachElement) {
  const int L = 6;
  const double tau = 0.003;
  const std::vector<double> x = {0.0, 10.0, 0.0, -7.0, 25.0, 1e-12,
                                 0.0, 0.0, -12.0, 3.0, -25.0, 0.0};
  struct ElectronLane {
    const char* name;
    double e_off, scaling, tol;
    bool finite;
  };
  const ElectronLane lanes[] = {
      {"typical", -6.0, 1.0, 1e-15, true},
      {"no field at all", 0.0, 0.0, 1e-15, true},
      {"weak drive, zero offset", 0.0, 1e-6, 1e-15, true},
      {"nearly degenerate", 1e-9, 1e-8, 1e-15, true},
      // 2e10 MHz x 0.019 us: phases carry 1e-6 rad of rounding in both.
      {"large phases", 2e10, 1.0, 1e-5, true},
      {"beyond the phase limit", 1e13, 1.0, 0.0, false},
      {"not finite", 1.0, std::numeric_limits<double>::infinity(), 0.0, false},
      {"strong scaling", 25.0, 1.2, 1e-15, true},
  };
  Mat2 Id1, Ix1, Iy1, Iz1;
  pauli_init1spin(Id1, Ix1, Iy1, Iz1);
  std::vector<std::pair<double, double>> offsets_and_scalings;
  for (const ElectronLane& c : lanes) {
    offsets_and_scalings.emplace_back(c.e_off, c.scaling);
  }
  const LanePassInput<2> in = electron_input(offsets_and_scalings, x, tau);
  const int count = static_cast<int>(std::size(lanes));
  LaneMatrices<2> U;
  std::vector<LaneElement<2>> elements(L);
  spin_pass_lanes(in, count, U, elements.data());
  for (int l = 0; l < count; ++l) {
    const ElectronLane& c = lanes[l];
    if (!c.finite) {
      EXPECT_TRUE(U.get(l).hasNaN()) << c.name;
      continue;
    }
    Mat2 product = Mat2::Identity();
    for (int k = 0; k < L; ++k) {
      const double xk = c.scaling * x[k], yk = c.scaling * x[L + k];
      const Mat2 expected = electron_element(c.e_off, xk, yk, tau);
      EXPECT_LE(
          max_difference<2>(kept_propagator<2>(elements[k], l), expected),
          c.tol)
          << c.name << " " << k;
      // The decomposition kept for the gradient: Q diag(h) Q^T is
      // e Iz + r Ix, r the drive's magnitude.
      Eigen::Matrix2d Q, rotated;
      for (int a = 0; a < 4; ++a) Q(a % 2, a / 2) = elements[k].vectors[a][l];
      rotated = (c.e_off * Iz1 + std::hypot(xk, yk) * Ix1).real();
      const Eigen::Vector2d h(elements[k].values[0][l], elements[k].values[1][l]);
      EXPECT_LE((Q * h.asDiagonal() * Q.transpose() - rotated).cwiseAbs().maxCoeff(),
                1e-14 * (1.0 + rotated.cwiseAbs().maxCoeff()))
          << c.name << " " << k;
      product = (expected * product).eval();
    }
    EXPECT_LE(max_difference<2>(U.get(l), product), c.tol > 0 ? 10 * c.tol : 0)
        << c.name;
  }
}


// The adjoint sweep forms only the entries where a drive on the electron is
// non-zero; any other operator would give a wrong gradient silently, so it
// is refused. The nucleus's Ix is such an operator; so is an electron drive
// whose two blocks differ.
TEST(AdjointLanesDeathTest, ADriveNotOnTheElectronAloneAborts) {
  Mat4 Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz;
  pauli_init2spin(Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz);
  Mat4 uneven = Sx;
  uneven(1, 3) *= 2.0;
  std::vector<PairLaneElement> elements(1);
  LaneMatrices<4> G;
  G.clear_from(0);
  double grad[2][kMaxLanes];
  for (const Mat4& X : {Ix, uneven}) {
    EXPECT_DEATH(
        adjoint_lanes<4>(elements.data(), 1, G, G, X, Sy, 0.01, 1, grad),
        "does not act on the electron alone");
  }
}

}  // namespace
