#include "core/relaxation_lanes.h"

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/isa.h"
#include "core/relaxation.h"
#include "core/relaxation_elements.h"
#include "tests/support/each_isa.h"
#include "tests/support/pair_system.h"

namespace {

using testing_support::pair_system;
using testing_support::random_pulse;

// Every instruction set this processor runs, each forced in turn.
class RelaxingLanes : public testing_support::EachIsa {};

INSTANTIATE_TEST_SUITE_P(EachIsa, RelaxingLanes, ::testing::ValuesIn(all_isas()),
                         testing_support::isa_test_name);

// A random problem: the pair, its relaxation and a group of members of
// random offsets, scalings and couplings, some sharing offset and coupling
// as the ensemble's consecutive members do.
struct Problem {
  FomSystem system;
  Relaxation relaxation;
  std::vector<Member> members;
  std::vector<double> x;
};

Problem random_problem(unsigned seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const auto between = [&](double a, double b) { return a + (b - a) * u(rng); };
  Problem p;
  const int length = 3 + static_cast<int>(between(0, 60));
  p.system = pair_system(1.2, 2.0, 14.8, Eigen::Vector3d::UnitZ(), length,
                         between(0.001, 0.02), 1 + static_cast<int>(between(0, 80)));
  p.relaxation.t1e = between(10, 600);
  p.relaxation.t1n = between(300, 1e5);
  if (u(rng) < 0.8) p.relaxation.t2e = between(0.05, 5);
  if (u(rng) < 0.3) p.relaxation.t2n = between(1, 200);
  p.relaxation.delay = u(rng) < 0.2 ? 0.0 : between(0, 500);
  for (int l = 0; l < count; ++l) {
    Member m;
    if (l % 2 == 1 && u(rng) < 0.7) {
      m = p.members.back();  // the same offset and coupling
    } else {
      m.offset = between(-12, 12);
      m.A = between(-3, 3);
      m.B = between(-3, 3);
    }
    m.scaling = between(0.7, 1.3);
    p.members.push_back(m);
  }
  p.x = random_pulse(length, between(5, 30), seed + 1000);
  return p;
}

// The bound the lanes' figures are held to against the scalar reference,
// the one the reference is held to against the Liouville-space computation
// (relaxation_test.cpp): measured differences reach 1e-12 where the fixed
// point is ill conditioned (T1n 1e5 us), the exponentials' rounding times
// the loops of the build-up, as there; the figures need 1e-9.
constexpr double kValues = 1e-11;

// The lanes' figures on random problems against the scalar reference, the
// lanes full and partly filled.
TEST_P(RelaxingLanes, AgreeWithTheScalarReferenceOnRandomProblems) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    const int count = 1 + static_cast<int>(seed * 5 % kMaxLanes);
    const Problem p = random_problem(seed, count);
    for (bool steady : {false, true}) {
      double got[kMaxLanes];
      relaxing_values_lanes(p.system, p.relaxation, p.members.data(), count,
                            p.x, steady, got);
      for (int l = 0; l < count; ++l) {
        const Member& m = p.members[l];
        const double expected =
            steady ? p_steady(p.system, p.relaxation, m, p.x)
                   : relaxing_p_final(p.system, p.relaxation, m, p.x);
        EXPECT_NEAR(got[l], expected, kValues)
            << "seed " << seed << " lane " << l << (steady ? " steady" : " final");
      }
    }
  }
}

// The benchmark's problem, whose fixed point is the worst conditioned:
// 100 elements, 200 passes, slow T1e and T1n, a long delay.
TEST_P(RelaxingLanes, AgreeWithTheScalarReferenceOnTheBenchmarksProblem) {
  const FomSystem s =
      pair_system(1.2, 2.0, 14.8, Eigen::Vector3d::UnitZ(), 100, 0.002, 200);
  Relaxation r;
  r.t2e = 2;
  r.t1e = 500;
  r.t1n = 1e5;
  r.delay = 500;
  const std::vector<double> x = random_pulse(100, 25, 7);
  std::vector<Member> members(kMaxLanes);
  for (int l = 0; l < kMaxLanes; ++l) {
    members[l].offset = -10.0 + 2.5 * (l / 2);
    members[l].A = 1.2;
    members[l].B = 2.0;
    members[l].scaling = l % 2 ? 1.2 : 0.8;
  }
  double got[kMaxLanes];
  relaxing_values_lanes(s, r, members.data(), kMaxLanes, x, true, got);
  for (int l = 0; l < kMaxLanes; ++l) {
    EXPECT_NEAR(got[l], p_steady(s, r, members[l], x), kValues) << l;
  }
}

// A lane's figures are those it has alone in a call, to the bit, whatever
// its neighbours: other offsets, couplings and scalings (and so other
// numbers of amplitude nodes and of squarings), a neighbour whose pulse
// scaling takes it past interpolation, and a neighbour that is not finite.
TEST_P(RelaxingLanes, ALaneIsWhatItIsAlone) {
  for (unsigned seed = 20; seed < 24; ++seed) {
    Problem p = random_problem(seed, kMaxLanes);
    p.members[3].scaling = 40.0;  // its nodes would reach the elements
    p.members[5].offset = std::nan("");
    for (bool steady : {false, true}) {
      double together[kMaxLanes];
      relaxing_values_lanes(p.system, p.relaxation, p.members.data(), kMaxLanes,
                            p.x, steady, together);
      for (int l = 0; l < kMaxLanes; ++l) {
        double alone;
        relaxing_values_lanes(p.system, p.relaxation, &p.members[l], 1, p.x,
                              steady, &alone);
        if (l == 5) {
          EXPECT_TRUE(std::isnan(together[l]) && std::isnan(alone));
          continue;
        }
        EXPECT_EQ(together[l], alone) << "seed " << seed << " lane " << l;
        EXPECT_TRUE(std::isfinite(alone)) << "seed " << seed << " lane " << l;
      }
    }
  }
}

// Each lane's value and gradient by the lanes, for `count` members.
struct LaneGradients {
  double p[kMaxLanes];
  Differentiability status[kMaxLanes];
  std::vector<std::array<double, kMaxLanes>> grad;
};

LaneGradients lane_gradients(const Problem& p, const Member* members,
                             int count, bool steady) {
  LaneGradients out;
  out.grad.resize(2 * static_cast<std::size_t>(p.system.length));
  relaxing_gradients_lanes(
      p.system, p.relaxation, members, count, p.x, steady, out.p, out.status,
      reinterpret_cast<double(*)[kMaxLanes]>(out.grad.data()));
  return out;
}

// Values and gradients on random problems against relaxing_gradient, the
// lanes full and partly filled, pulses short enough to exponentiate each
// element and long enough to interpolate. The gradient is held to 1e-11
// relative to its largest entry (or absolute where that is below 1), as
// the values; measured differences reach a few 1e-12.
TEST_P(RelaxingLanes, GradientsAgreeWithTheScalarReference) {
  for (unsigned seed = 31; seed <= 40; ++seed) {
    const int count = 1 + static_cast<int>(seed * 3 % kMaxLanes);
    const Problem p = random_problem(seed, count);
    for (bool steady : {false, true}) {
      const LaneGradients got = lane_gradients(p, p.members.data(), count, steady);
      for (int l = 0; l < count; ++l) {
        std::vector<double> expected(p.x.size(), 0.0);
        double value = 0;
        ASSERT_EQ(relaxing_gradient(p.system, p.relaxation, p.members[l], p.x,
                                    steady, 1.0, value, expected),
                  Differentiability::differentiable);
        EXPECT_EQ(got.status[l], Differentiability::differentiable);
        EXPECT_NEAR(got.p[l], value, kValues) << "seed " << seed << " lane " << l;
        double largest = 0;
        for (double g : expected) largest = std::max(largest, std::abs(g));
        for (std::size_t k = 0; k < p.x.size(); ++k) {
          EXPECT_NEAR(got.grad[k][l], expected[k], 1e-11 * (1.0 + largest))
              << "seed " << seed << " lane " << l << " amplitude " << k
              << (steady ? " steady" : " final");
        }
      }
    }
  }
}

// The benchmark's problem, whose elements are all interpolated: values and
// gradients of members of two offsets and four scalings.
TEST_P(RelaxingLanes, GradientsOfInterpolatedElementsAgreeWithTheReference) {
  Problem p;
  p.system =
      pair_system(1.2, 2.0, 14.8, Eigen::Vector3d::UnitZ(), 100, 0.002, 200);
  p.relaxation.t2e = 2;
  p.relaxation.t1e = 500;
  p.relaxation.t1n = 1e5;
  p.relaxation.delay = 500;
  p.x = random_pulse(100, 25, 9);
  for (int l = 0; l < kMaxLanes; ++l) {
    Member m;
    m.offset = l < 4 ? -3.0 : 6.0;
    m.A = 1.2;
    m.B = 2.0;
    m.scaling = 0.8 + 0.1 * (l % 4);
    p.members.push_back(m);
    const MemberGenerators g = member_generators(p.system, p.relaxation, m);
    ASSERT_GT(relaxation_elements::amplitude_nodes(p.system, g, p.x).count, 0);
  }
  for (bool steady : {false, true}) {
    const LaneGradients got =
        lane_gradients(p, p.members.data(), kMaxLanes, steady);
    for (int l = 0; l < kMaxLanes; ++l) {
      std::vector<double> expected(p.x.size(), 0.0);
      double value = 0;
      relaxing_gradient(p.system, p.relaxation, p.members[l], p.x, steady, 1.0,
                        value, expected);
      EXPECT_NEAR(got.p[l], value, kValues) << l;
      double largest = 0;
      for (double g : expected) largest = std::max(largest, std::abs(g));
      for (std::size_t k = 0; k < p.x.size(); ++k) {
        EXPECT_NEAR(got.grad[k][l], expected[k], 1e-11 * (1.0 + largest))
            << "lane " << l << " amplitude " << k;
      }
    }
  }
}

// As the values: a lane's gradient is what it has alone, to the bit, and a
// lane that is not finite is not_finite with a zero gradient, leaving the
// others alone.
TEST_P(RelaxingLanes, ALanesGradientIsWhatItIsAlone) {
  for (unsigned seed = 50; seed < 53; ++seed) {
    Problem p = random_problem(seed, kMaxLanes);
    p.members[2].scaling = 40.0;
    p.members[6].offset = std::nan("");
    for (bool steady : {false, true}) {
      const LaneGradients together =
          lane_gradients(p, p.members.data(), kMaxLanes, steady);
      for (int l = 0; l < kMaxLanes; ++l) {
        const LaneGradients alone = lane_gradients(p, &p.members[l], 1, steady);
        EXPECT_EQ(together.status[l], alone.status[0]);
        if (l == 6) {
          EXPECT_EQ(alone.status[0], Differentiability::not_finite);
        }
        for (std::size_t k = 0; k < p.x.size(); ++k) {
          EXPECT_EQ(together.grad[k][l], alone.grad[k][0])
              << "seed " << seed << " lane " << l << " amplitude " << k;
        }
        if (l != 6) {
          EXPECT_EQ(together.p[l], alone.p[0]) << "lane " << l;
        }
      }
    }
  }
}

// Without microwaves nothing polarizes the nucleus, in any lane.
TEST_P(RelaxingLanes, NoMicrowavesGiveNoPolarization) {
  Problem p = random_problem(3, kMaxLanes);
  std::fill(p.x.begin(), p.x.end(), 0.0);
  for (bool steady : {false, true}) {
    double got[kMaxLanes];
    relaxing_values_lanes(p.system, p.relaxation, p.members.data(), kMaxLanes,
                          p.x, steady, got);
    for (int l = 0; l < kMaxLanes; ++l) EXPECT_NEAR(got[l], 0.0, 1e-15) << l;
  }
}

}  // namespace
