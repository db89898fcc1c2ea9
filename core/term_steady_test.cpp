// The relaxing term against the functions of relaxation.h it stands for:
// the sums by its lanes and by its reference, member by member against
// p_steady, relaxing_p_final and relaxing_gradient, over an ensemble of
// offsets, MW field scalings and couplings.
#include "core/term_steady.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/isa.h"
#include "core/objective_term.h"
#include "tests/support/each_isa.h"
#include "tests/support/pair_system.h"
#include "tests/support/relaxing_differential.h"

namespace {

using testing_support::pair_system;
using testing_support::random_pulse;

Ensemble small_ensemble() {
  Ensemble e;
  e.offsets = 3;
  e.offset = [](int i) { return -2.0 + 2.0 * i; };
  e.scalings = {0.9, 1.1};
  e.scaling_weights = {0.25, 0.75};
  e.couplings = {{1.2, 2.0, 0.5}, {-0.7, 3.1, 0.5}};
  return e;
}

struct Case {
  const char* name;
  Relaxation relaxation;
  bool steady;
};

std::vector<Case> cases() {
  Relaxation short_t2e, long_t2e, no_delay;
  short_t2e.t1e = 50, short_t2e.t2e = 0.5, short_t2e.t1n = 2000,
  short_t2e.delay = 20;
  long_t2e.t1e = 500, long_t2e.t2e = 5, long_t2e.t1n = 1e5,
  long_t2e.t2n = 300, long_t2e.delay = 500;
  no_delay.t1e = 20, no_delay.t2e = 1, no_delay.t1n = 800;
  Relaxation t2e_only;
  t2e_only.t2e = 0.8;
  return {{"steady, short T2e and a delay", short_t2e, true},
          {"steady, long T2e, T2n and delay", long_t2e, true},
          {"steady, no delay", no_delay, true},
          {"P_final, short T2e", short_t2e, false},
          {"P_final, T2e alone", t2e_only, false}};
}

// The sum of weight * the core's figure for each member, and the gradient
// by relaxing_gradient, member by member.
double core_sum(const FomSystem& s, const Ensemble& e, const Case& c,
                const std::vector<double>& x, std::vector<double>& grad) {
  grad.assign(x.size(), 0.0);
  double total = 0;
  for (std::int64_t i = 0; i < e.size(); ++i) {
    const Member m = member_at(e, i);
    const double p = c.steady ? p_steady(s, c.relaxation, m, x)
                              : relaxing_p_final(s, c.relaxation, m, x);
    double q = 0;
    EXPECT_EQ(relaxing_gradient(s, c.relaxation, m, x, c.steady, m.weight, q,
                                grad),
              Differentiability::differentiable);
    EXPECT_EQ(q, p) << c.name;
    total += m.weight * p;
  }
  return total;
}

// Every instruction set this processor runs, each forced in turn.
class RelaxingTermLanes : public testing_support::EachIsa {};

INSTANTIATE_TEST_SUITE_P(EachIsa, RelaxingTermLanes, ::testing::ValuesIn(all_isas()),
                         testing_support::isa_test_name);

TEST_P(RelaxingTermLanes, SumTheCoreFiguresAndGradients) {
  const FomSystem s =
      pair_system(1.2, 2.0, 14.8, Eigen::Vector3d::UnitZ(), 6, 0.005, 12);
  const Ensemble e = small_ensemble();
  const std::vector<double> x = random_pulse(6, 20, 7);
  for (const Case& c : cases()) {
    const RelaxingTerm term(c.relaxation, c.steady);
    std::vector<double> core_grad, lane_grad, reference_grad;
    const double core = core_sum(s, e, c, x, core_grad);
    const ObjectiveSum lanes = weighted_objective(s, e, term, x, &lane_grad);
    const ObjectiveSum values = weighted_objective(s, e, term, x, nullptr);
    const ObjectiveSum reference =
        reference_objective(s, e, term, x, &reference_grad);
    ASSERT_EQ(lanes.verdict, Differentiability::differentiable) << c.name;
    ASSERT_EQ(reference.verdict, Differentiability::differentiable) << c.name;
    EXPECT_NE(core, 0.0) << c.name;
    // The lanes agree with the core's functions to rounding, with and
    // without the gradient.
    EXPECT_NEAR(lanes.total, core, 1e-11) << c.name;
    EXPECT_NEAR(values.total, lanes.total, 1e-11) << c.name;
    // The reference scales the pulse instead of the drive: rounding apart.
    EXPECT_NEAR(reference.total, core, 1e-12) << c.name;
    double largest = 0;
    for (double g : core_grad) largest = std::max(largest, std::abs(g));
    ASSERT_GT(largest, 1e-6) << c.name;
    for (std::size_t k = 0; k < x.size(); ++k) {
      EXPECT_NEAR(lane_grad[k], core_grad[k], 1e-11 * largest) << c.name << k;
      EXPECT_NEAR(reference_grad[k], core_grad[k], 1e-11 * largest)
          << c.name << " " << k;
    }
  }
}

// The fuzz target's draw (tests/support/relaxing_differential.h) from a
// seeded generator: values with and without the gradient and the gradient,
// every instruction set against the reference, on passes with and without
// amplitude nodes, times from a hundredth of the pulse to 1e12 us and up to
// 1e5 passes; a few milliseconds a problem.
TEST(RelaxingLanesAgainstTheReference, RandomProblemsOnEveryInstructionSet) {
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const testing_support::RelaxingCase c =
        testing_support::draw_relaxing_case([&] { return u(rng); });
    for (const std::string& line : testing_support::relaxing_discrepancies(c)) {
      ADD_FAILURE() << "seed " << seed << ": " << line;
    }
  }
}

// The member a coupled system stands for has the coupling's A and B to the
// bit, whatever their size and sign: the reference's generators are those
// of the member the lanes see.
TEST(RelaxingTermTest, TheCoupledMemberReadsBackTheCouplingExactly) {
  const FomSystem s =
      pair_system(0, 0, 14.8, Eigen::Vector3d::UnitZ(), 4, 0.01, 3);
  for (const auto& [A, B] : {std::pair{1.2, 2.0}, std::pair{-0.3, 7e-5},
                             std::pair{3.7e3, -1.1}, std::pair{0.0, 0.0}}) {
    const Member m = coupled_member(with_coupling(s, A, B), 0.75);
    EXPECT_EQ(m.A, A);
    EXPECT_EQ(m.B, B);
    EXPECT_EQ(m.offset, 0.75);
    EXPECT_EQ(m.scaling, 1.0);
  }
}

}  // namespace
