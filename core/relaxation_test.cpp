#include "core/relaxation.h"

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unsupported/Eigen/KroneckerProduct>
#include <unsupported/Eigen/MatrixFunctions>

#include "core/gradient.h"
#include "core/real_expm.h"
#include "core/relaxation_elements.h"
#include "core/resonator.h"
#include "core/term_exact.h"
#include "tests/support/pair_system.h"

namespace {

using C = std::complex<double>;
using CMat = Eigen::MatrixXcd;
using CVec = Eigen::VectorXcd;
using testing_support::pair_system;
using testing_support::random_pulse;
constexpr double kPi = 3.14159265358979323846;

// The reference: the pair in the vec form of its 4 x 4 operators (columns
// stacked), the commutator by Kronecker products, the relaxation carried
// from the product-operator basis by a change of basis, the affine drive
// towards Sz as a 17th, constant coordinate, and every exponential by
// Eigen's MatrixFunctions. It shares nothing with relaxation.cpp but the
// model.
struct Reference {
  CMat sx, sy, sz, one;
  CMat Sx, Sy, Sz, Ix, Iz, IzSz, IxSz;
  CMat basis;  // column p: vec(B_p), B_ab = sigma_a (x) sigma_b / 2
  CMat gamma;  // the relaxation in vec form

  explicit Reference(const Relaxation& r) {
    const C i(0.0, 1.0);
    one = CMat::Identity(2, 2);
    sx = CMat(2, 2);
    sx << 0, 1, 1, 0;
    sy = CMat(2, 2);
    sy << 0, -i, i, 0;
    sz = CMat(2, 2);
    sz << 1, 0, 0, -1;
    Sx = 0.5 * kron(sx, one);
    Sy = 0.5 * kron(sy, one);
    Sz = 0.5 * kron(sz, one);
    Ix = 0.5 * kron(one, sx);
    Iz = 0.5 * kron(one, sz);
    IzSz = 0.25 * kron(sz, sz);
    IxSz = 0.25 * kron(sz, sx);
    const CMat sigma[4] = {one, sx, sy, sz};
    const auto rate = [](const std::optional<double>& t) {
      return t ? 1.0 / *t : 0.0;
    };
    const double re[4] = {0, rate(r.t2e), rate(r.t2e), rate(r.t1e)};
    const double rn[4] = {0, rate(r.t2n), rate(r.t2n), rate(r.t1n)};
    basis = CMat(16, 16);
    Eigen::VectorXd rates(16);
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        const CMat B = 0.5 * kron(sigma[a], sigma[b]);
        basis.col(4 * a + b) = Eigen::Map<const CVec>(B.data(), 16);
        rates(4 * a + b) = re[a] + rn[b];
      }
    }
    gamma = basis * rates.cast<C>().asDiagonal() * basis.adjoint();
  }
  static CMat kron(const CMat& a, const CMat& b) {
    return Eigen::kroneckerProduct(a, b).eval();
  }
  static CVec vec(const CMat& m) { return Eigen::Map<const CVec>(m.data(), 16); }

  // The 17 x 17 generator of Hamiltonian H (MHz).
  CMat generator(const CMat& H) const {
    const CMat I4 = CMat::Identity(4, 4);
    CMat G = CMat::Zero(17, 17);
    G.topLeftCorner(16, 16) =
        C(0, -2 * kPi) * (kron(I4, H) - kron(H.transpose(), I4)) - gamma;
    G.topRightCorner(16, 1) = gamma * vec(Sz);
    return G;
  }
  CMat static_hamiltonian(const Member& m, double nuI) const {
    return m.offset * Sz + nuI * Iz + m.A * IzSz + m.B * IxSz;
  }
  CMat pass(const FomSystem& s, const Member& m, double nuI,
            const std::vector<double>& x) const {
    const int L = s.length;
    CMat P = CMat::Identity(17, 17);
    for (int k = 0; k < L; ++k) {
      const CMat H = static_hamiltonian(m, nuI) +
                     m.scaling * (x[k] * Sx + x[L + k] * Sy);
      P = ((s.time_step * generator(H)).exp() * P).eval();
    }
    return P;
  }
  CMat loop(const FomSystem& s, const Relaxation& r, const Member& m,
            double nuI, const std::vector<double>& x) const {
    const CMat contact = pass(s, m, nuI, x).pow(s.rep_number);
    const CMat delay = (r.delay * generator(static_hamiltonian(m, nuI))).exp();
    return delay * contact;
  }
  CVec state(const CMat& rho) const {
    CVec v(17);
    v.head(16) = vec(rho);
    v(16) = 1;
    return v;
  }
  double polarization(const CVec& v) const {
    return (vec(Iz).dot(v.head(16))).real() / (Iz * Iz).trace().real();
  }
  CVec fixed_point(const CMat& M) const {
    CVec v(17);
    v.head(16) = (CMat::Identity(16, 16) - M.topLeftCorner(16, 16))
                     .fullPivLu()
                     .solve(M.topRightCorner(16, 1));
    v(16) = 1;
    return v;
  }
};

// A problem of the tables: the pair, a member, a pulse and the relaxation.
struct Case {
  std::string name;
  double A, B, nuI;
  int length;
  double tau;
  int reps;
  Member member;
  Relaxation relaxation;
  double limit;  // MHz of the random pulse
};

Member member(double offset, double A, double B, double scaling) {
  Member m;
  m.offset = offset;
  m.A = A;
  m.B = B;
  m.scaling = scaling;
  return m;
}

Relaxation relaxation(std::optional<double> t1e, std::optional<double> t2e,
                      std::optional<double> t1n, std::optional<double> t2n,
                      double delay) {
  Relaxation r;
  r.t1e = t1e;
  r.t2e = t2e;
  r.t1n = t1n;
  r.t2n = t2n;
  r.delay = delay;
  return r;
}

FomSystem system_of(const Case& c) {
  return pair_system(c.A, c.B, c.nuI, Eigen::Vector3d::UnitZ(), c.length,
                     c.tau, c.reps);
}

const std::vector<Case>& reference_cases() {
  static const std::vector<Case> cases = {
      {"short_T2e_no_delay", 1.2, 2.0, 14.8, 6, 0.004, 20,
       member(0.0, 1.2, 2.0, 1.0), relaxation(50, 0.05, 2000, {}, 0), 25},
      {"long_T2e_long_delay", 1.2, 2.0, 14.8, 5, 0.005, 30,
       member(3.0, 1.2, 2.0, 1.1), relaxation(50, 5, 2000, 100, 40), 25},
      {"other_coupling_every_rate", 1.2, 2.0, 14.8, 4, 0.01, 12,
       member(-6.0, -0.7, 3.5, 0.9), relaxation(20, 0.5, 300, 2, 5), 20},
      {"long_elements", 0.5, 1.5, 14.8, 3, 0.04, 10,
       member(1.5, 0.5, 1.5, 1.0), relaxation(30, 0.5, 500, {}, 20), 10},
      // The benchmark's problem: 100 elements, 200 passes, slow T1e and
      // T1n, so that the build-up takes many loops and the fixed point
      // multiplies the loop's rounding most.
      {"benchmark_problem", 1.2, 2.0, 14.8, 100, 0.002, 200,
       member(5.0, 1.2, 2.0, 1.2), relaxation(500, 2, 1e5, {}, 500), 25},
  };
  return cases;
}

// Measured differences stay below 1e-12 (the benchmark's problem, whose
// fixed point is the worst conditioned); the figures need 1e-9.
constexpr double kAgreement = 1e-11;

class ReferenceTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReferenceTest, EveryFigureAgreesWithTheLiouvilleSpaceReference) {
  const Case& c = GetParam();
  const FomSystem s = system_of(c);
  const std::vector<double> x = random_pulse(c.length, c.limit, 7);
  const Reference ref(c.relaxation);
  const CMat contact = ref.pass(s, c.member, c.nuI, x).pow(s.rep_number);
  const CVec rho0 = ref.state(ref.Sz);
  EXPECT_NEAR(relaxing_p_final(s, c.relaxation, c.member, x),
              ref.polarization(contact * rho0), kAgreement);
  const CMat loop = ref.loop(s, c.relaxation, c.member, c.nuI, x);
  const double steady = ref.polarization(ref.fixed_point(loop));
  EXPECT_NEAR(p_steady(s, c.relaxation, c.member, x), steady, kAgreement);
  // The loops from the thermal start, for two members of unequal weight.
  Member other = c.member;
  other.offset += 4.0;
  other.weight = 0.25;
  const LoopCurve curve = loop_curve(s, c.relaxation, {c.member, other}, x, 6);
  const CMat loop2 = ref.loop(s, c.relaxation, other, c.nuI, x);
  CVec v1 = ref.state(ref.Sz), v2 = v1;
  for (int k = 0; k < 6; ++k) {
    v1 = loop * v1;
    v2 = loop2 * v2;
    const double mean =
        (ref.polarization(v1) + 0.25 * ref.polarization(v2)) / 1.25;
    EXPECT_NEAR(curve.polarization[k], mean, kAgreement) << "loop " << k + 1;
  }
  const double steady2 = ref.polarization(ref.fixed_point(loop2));
  EXPECT_NEAR(curve.steady, (steady + 0.25 * steady2) / 1.25, kAgreement);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceTest,
                         ::testing::ValuesIn(reference_cases()),
                         [](const auto& info) { return info.param.name; });

// Long pulses take their element propagators from the Chebyshev
// interpolant in the amplitude and the rotation by the phase: they agree
// with each element's own exponential to rounding, at zero amplitude, at
// the largest (a node) and between, for short and long elements.
TEST(InterpolatedElements, AgreeWithEachElementsExponential) {
  const Relaxation r = relaxation(50, 0.3, 2000, 20, 0);
  for (double tau : {0.001, 0.004, 0.02}) {
    const FomSystem s =
        pair_system(1.2, 2.0, 14.8, Eigen::Vector3d::UnitZ(), 90, tau, 1);
    std::vector<double> x = random_pulse(90, 25, 13);
    x[4] = x[90 + 4] = 0;  // no field
    x[7] = -40;            // the largest amplitude, along -x
    x[90 + 7] = 0;
    for (const Member& m : {member(0, 1.2, 2.0, 1.0), member(-9, 3, -1, 1.2)}) {
      const MemberGenerators g = member_generators(s, r, m);
      ASSERT_GT(relaxation_elements::amplitude_nodes(s, g, x).count, 0) << tau;
      Liouville direct = Liouville::Identity();
      for (int k = 0; k < 90; ++k) {
        direct = (real_expm::expm<16>(element_exponent(s, g, x, k)) * direct)
                     .eval();
      }
      EXPECT_LT((relaxing_pass(s, g, x) - direct).cwiseAbs().maxCoeff(), 1e-13)
          << tau;
    }
  }
}

// With every coordinate of the state: the evolution of `start` through
// `passes` passes of `length` elements without microwaves.
LiouvilleVector free_evolution(const Relaxation& r,
                               const Eigen::Vector3d& start, int passes) {
  FomSystem s = pair_system(0, 0, 0, start, 10, 0.01, passes);
  s.rho0 = start;  // not normalized away: -Sz stays -Sz
  const MemberGenerators g = member_generators(s, r, member(0, 0, 0, 1));
  const std::vector<double> off(20, 0.0);
  return matrix_power(relaxing_pass(s, g, off), passes) * initial_state(s);
}

TEST(ClosedForms, FreeRelaxationOfTheElectron) {
  const Relaxation r = relaxation(7.0, 0.3, {}, {}, 0);
  for (int passes : {1, 13, 250}) {
    const double t = passes * 10 * 0.01;
    const LiouvilleVector sx = free_evolution(r, Eigen::Vector3d::UnitX(), passes);
    EXPECT_NEAR(sx(product_index(1, 0)), std::exp(-t / 0.3), 1e-13) << t;
    const LiouvilleVector sz =
        free_evolution(r, -Eigen::Vector3d::UnitZ(), passes);
    EXPECT_NEAR(sz(kElectronZ), 1 - 2 * std::exp(-t / 7.0), 1e-13) << t;
    EXPECT_NEAR(sz(kNuclearZ), 0.0, 1e-15);
  }
}

// Times of 1e12 us, and none at all, give the coherent P_final of
// gradient.h, also for many passes.
TEST(ClosedForms, VanishingRelaxationGivesTheCoherentPFinal) {
  const Relaxation none;
  const Relaxation faint = relaxation(1e12, 1e12, 1e12, 1e12, 0);
  for (int reps : {1, 40, 2000}) {
    FomSystem s = pair_system(1.2, 2.0, 14.8, Eigen::Vector3d(0.3, -0.2, 1),
                              8, 0.005, reps);
    const Member m = member(2.5, -0.8, 2.6, 1.1);
    const std::vector<double> x = random_pulse(8, 25, 3);
    std::vector<double> scaled = x;
    for (double& v : scaled) v *= m.scaling;
    const double coherent =
        exact_p_final(with_coupling(s, m.A, m.B), m.offset, scaled);
    EXPECT_NEAR(relaxing_p_final(s, none, m, x), coherent, 1e-9) << reps;
    EXPECT_NEAR(relaxing_p_final(s, faint, m, x), coherent, 1e-9) << reps;
  }
}

// Sz commutes with the static Hamiltonian, so without microwaves the
// thermal state is the loop's fixed point and the nucleus stays at 0.
TEST(ClosedForms, NoMicrowavesGiveNoSteadyPolarization) {
  const FomSystem s =
      pair_system(1.2, 2.0, 14.8, Eigen::Vector3d::UnitZ(), 5, 0.01, 20);
  const std::vector<double> off(10, 0.0);
  const Relaxation r = relaxation(50, 0.5, 2000, 10, 30);
  for (const Member& m : {member(0, 1.2, 2.0, 1), member(7, -3, 4, 1)}) {
    EXPECT_NEAR(p_steady(s, r, m, off), 0.0, 1e-13);
  }
}

TEST(ClosedForms, TheSteadyStateIsTheLimitOfTheLoops) {
  const FomSystem s =
      pair_system(1.2, 2.0, 14.8, Eigen::Vector3d::UnitZ(), 6, 0.004, 25);
  const std::vector<double> x = random_pulse(6, 25, 11);
  const Relaxation r = relaxation(5, 0.2, 400, {}, 2);
  const LoopCurve curve = loop_curve(s, r, {member(0.5, 1.2, 2.0, 1.0)}, x, 3000);
  EXPECT_GT(std::abs(curve.steady), 1e-3);
  // Far from it after one loop, so that the limit is not reached at once.
  EXPECT_GT(std::abs(curve.polarization[0] - curve.steady),
            0.5 * std::abs(curve.steady));
  EXPECT_NEAR(curve.polarization.back(), curve.steady, 1e-12);
  // The build-up time is the first loop that reaches 1 - 1/e of it.
  const double t = buildup_time(s, r, {member(0.5, 1.2, 2.0, 1.0)}, x, 3000);
  const double loop_us = loop_length(s, r);
  const int k = static_cast<int>(std::lround(t / loop_us));
  ASSERT_GE(k, 2);
  const double target = (1 - std::exp(-1.0)) * curve.steady;
  EXPECT_GE(curve.polarization[k - 1] / target, 1.0);
  EXPECT_LT(curve.polarization[k - 2] / target, 1.0);
  EXPECT_TRUE(std::isnan(buildup_time(s, r, {member(0.5, 1.2, 2.0, 1.0)}, x,
                                      k - 1)));
}

// The gradients against central differences.
struct GradientCase {
  std::string name;
  Case problem;
  bool steady;
  int substeps;  // > 0: the pulse on a resonator's grid of that many
};

std::vector<GradientCase> gradient_cases() {
  const Case base{"", 1.2, 2.0, 14.8, 5, 0.004, 20,
                  member(0.5, 1.2, 2.0, 1.1), relaxation(50, 0.05, 2000, {}, 0),
                  25};
  std::vector<GradientCase> cases;
  for (bool steady : {false, true}) {
    const std::string kind = steady ? "steady_" : "final_";
    Case c = base;
    cases.push_back({kind + "short_T2e_no_delay", c, steady, 0});
    c.relaxation = relaxation(50, 5, 2000, 300, 60);
    cases.push_back({kind + "long_T2e_long_delay", c, steady, 0});
    c.member = member(-4, -0.6, 3.1, 0.9);
    cases.push_back({kind + "other_coupling", c, steady, 0});
    c.reps = 1;
    cases.push_back({kind + "one_pass", c, steady, 0});
    c.reps = 100000;
    c.relaxation = relaxation(50, 0.5, 2000, {}, 10);
    cases.push_back({kind + "many_passes", c, steady, 0});
    c = base;
    c.length = 3;
    c.tau = 0.01;
    cases.push_back({kind + "resonator_grid", c, steady, 2});
    // Long enough for the interpolated element propagators.
    c = base;
    c.length = 40;
    c.tau = 0.002;
    c.relaxation = relaxation(50, 2, 2000, {}, 30);
    cases.push_back({kind + "interpolated_elements", c, steady, 0});
    c.length = 8;
    cases.push_back({kind + "interpolated_resonator_grid", c, steady, 6});
  }
  return cases;
}

class GradientTest : public ::testing::TestWithParam<GradientCase> {};

TEST_P(GradientTest, AgreesWithCentralDifferences) {
  const GradientCase& g = GetParam();
  const Case& c = g.problem;
  FomSystem s = system_of(c);
  std::vector<double> x = random_pulse(c.length, c.limit, 5);
  if (g.substeps > 0) {
    const Resonator resonator(20.0, c.tau, g.substeps);
    x = resonator.field(x);
    s.length *= resonator.steps();
    s.time_step /= resonator.steps();
  }
  if (g.name.find("interpolated") != std::string::npos) {
    ASSERT_GT(relaxation_elements::amplitude_nodes(
                  s, member_generators(s, c.relaxation, c.member), x)
                  .count,
              0);
  }
  const auto value = [&](const std::vector<double>& y) {
    return g.steady ? p_steady(s, c.relaxation, c.member, y)
                    : relaxing_p_final(s, c.relaxation, c.member, y);
  };
  double p = 0;
  std::vector<double> grad(x.size(), 0.0);
  ASSERT_EQ(relaxing_gradient(s, c.relaxation, c.member, x, g.steady, 2.0, p,
                              grad),
            Differentiability::differentiable);
  EXPECT_NEAR(p, value(x), 1e-13);
  double largest = 0;
  for (double v : grad) largest = std::max(largest, std::abs(v));
  ASSERT_GT(largest, 1e-6);
  // The five-point rule: its error falls as h^4, where the function's
  // derivatives grow with the passes.
  const double h = 3e-4;  // smaller: the values' rounding at 1e5 passes
  for (std::size_t k = 0; k < x.size(); ++k) {
    const auto at = [&](double d) {
      std::vector<double> y = x;
      y[k] += d;
      return value(y);
    };
    const double difference =
        (8 * (at(h) - at(-h)) - (at(2 * h) - at(-2 * h))) / (12 * h);
    EXPECT_NEAR(grad[k], 2.0 * difference, 1e-6 * largest + 1e-9)
        << "amplitude " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GradientTest,
                         ::testing::ValuesIn(gradient_cases()),
                         [](const auto& info) { return info.param.name; });

struct StatusCase {
  std::string name;
  Relaxation relaxation;
  std::string relaxation_message, steady_message;  // empty: ok
};

TEST(RelaxationStatus, NamesWhatIsWrongOrMissing) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string need = "the steady state needs T1e and T1n; ";
  const std::vector<StatusCase> cases = {
      {"all", relaxation(50, 1, 2000, 10, 20), "", ""},
      {"none", relaxation({}, {}, {}, {}, 0), "", need + "T1e and T1n are not given"},
      {"no_T1n", relaxation(50, 1, {}, {}, 0), "", need + "T1n is not given"},
      {"no_T1e", relaxation({}, 1, 9, {}, 0), "", need + "T1e is not given"},
      {"zero_T2e", relaxation(50, 0, 9, {}, 0),
       "T2e must be a positive finite time in us, not 0", ""},
      {"negative_T1n", relaxation(50, 1, -3, {}, 0),
       "T1n must be a positive finite time in us, not -3", ""},
      {"infinite_T1e", relaxation(inf, 1, 9, {}, 0),
       "T1e must be a positive finite time in us, not inf", ""},
      {"nan_T2n", relaxation(50, 1, 9, nan, 0),
       "T2n must be a positive finite time in us, not nan", ""},
      {"negative_delay", relaxation(50, 1, 9, {}, -1),
       "the delay must be a non-negative finite time in us, not -1", ""},
      {"infinite_delay", relaxation(50, 1, 9, {}, inf),
       "the delay must be a non-negative finite time in us, not inf", ""},
  };
  for (const StatusCase& c : cases) {
    EXPECT_EQ(relaxation_status(c.relaxation).message, c.relaxation_message)
        << c.name;
    const std::string steady = c.relaxation_message.empty()
                                   ? c.steady_message
                                   : c.relaxation_message;
    EXPECT_EQ(steady_state_status(c.relaxation).message, steady) << c.name;
  }
}

}  // namespace
