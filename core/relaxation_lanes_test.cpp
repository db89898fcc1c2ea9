#include "core/relaxation_lanes.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/isa.h"
#include "core/relaxation.h"
#include "tests/support/pair_system.h"

namespace {

using testing_support::pair_system;
using testing_support::random_pulse;

// Every instruction set this processor runs, each forced in turn.
class RelaxingLanes : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (!isa_supported(GetParam())) GTEST_SKIP() << "not on this processor";
    force_isa(GetParam());
  }
  void TearDown() override { force_isa(best_isa()); }
};

INSTANTIATE_TEST_SUITE_P(EachIsa, RelaxingLanes,
                         ::testing::ValuesIn(all_isas()),
                         [](const ::testing::TestParamInfo<Isa>& info) {
                           return std::string(isa_name(info.param));
                         });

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

// The lanes' figures on random problems against the scalar reference, the
// lanes full and partly filled. Measured differences stay below 1e-13;
// the reference is itself within 1e-12 of the Liouville-space computation
// (relaxation_test.cpp), and the figures need 1e-9.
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
        EXPECT_NEAR(got[l], expected, 1e-12)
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
    EXPECT_NEAR(got[l], p_steady(s, r, members[l], x), 1e-12) << l;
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
