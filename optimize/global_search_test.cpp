#include "optimize/global_search.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(SameOptimumTest, TellsOptimaApartBeyondARelativeMillionth) {
  EXPECT_TRUE(same_optimum(0.25, 0.25 + 2e-7));
  EXPECT_FALSE(same_optimum(0.25, 0.25 + 5e-7));
  EXPECT_TRUE(same_optimum(0.0, 5e-10));  // near zero: 1e-3 sets the scale
  EXPECT_FALSE(same_optimum(0.0, 5e-9));
  EXPECT_TRUE(same_optimum(-0.75, -0.75 - 5e-7));
}

TEST(OptimaTallyTest, CountsDistinctEndsAndHowOftenTheBestWasReached) {
  OptimaTally t;
  EXPECT_EQ(t.distinct(), 0);
  EXPECT_EQ(t.hits_of_best(), 0);
  for (double v : {0.1, 0.25, 0.1 + 1e-9, 0.25 - 1e-8, 0.05,
                   std::nan("")}) {
    t.add(v);
  }
  EXPECT_EQ(t.searches(), 5);  // the NaN is no end
  EXPECT_EQ(t.distinct(), 3);
  EXPECT_EQ(t.hits_of_best(), 2);
}

TEST(ElitePoolTest, KeepsTheBestDistinctOptimaBestFirst) {
  ElitePool pool(3);
  EXPECT_TRUE(pool.offer({1}, 0.2));
  EXPECT_FALSE(pool.offer({2}, 0.1));
  EXPECT_TRUE(pool.offer({3}, 0.3));
  // The same optimum found again, higher by a trace: replaces, no new best
  // for a trace above the worst, and a true new best.
  EXPECT_FALSE(pool.offer({4}, 0.1 + 1e-9));
  ASSERT_EQ(pool.size(), 3);
  EXPECT_EQ(pool.x(2), std::vector<double>{4});
  EXPECT_FALSE(pool.offer({5}, 0.05));  // full, below the worst
  EXPECT_FALSE(pool.offer({6}, 0.15));  // full, beats the worst
  ASSERT_EQ(pool.size(), 3);
  EXPECT_EQ(pool.value(0), 0.3);
  EXPECT_EQ(pool.value(1), 0.2);
  EXPECT_EQ(pool.value(2), 0.15);
  EXPECT_FALSE(pool.offer({7}, std::nan("")));
  // The best is picked most often, every elite now and then.
  std::mt19937_64 rng(1);
  int picked[3] = {0, 0, 0};
  for (int i = 0; i < 3000; ++i) ++picked[pool.pick(rng)];
  EXPECT_GT(picked[0], picked[1]);
  EXPECT_GT(picked[1], picked[2]);
  EXPECT_GT(picked[2], 300);
}

// How many amplitudes of `a` differ from those of `b`.
int moved(const std::vector<double>& a, const std::vector<double>& b) {
  int n = 0;
  for (std::size_t k = 0; k < a.size(); ++k) n += a[k] != b[k];
  return n;
}

// A hop moves about `fraction` of the amplitudes, each to a point of its
// own range, and never none: a hop that moved nothing would search its own
// optimum again.
TEST(PerturbedTest, MovesAboutTheFractionAndAtLeastOne) {
  const std::vector<double> lb{-1, 0, 10}, ub{1, 2, 20}, from{0.5, 1.5, 12};
  struct Case {
    double fraction;
    int hops;
    double mean_moved;  // amplitudes moved per hop, on average
  };
  // Of three amplitudes 3 f move on average, and one more in the (1 - f)^3
  // of hops where none did.
  for (const Case& c : {Case{0.05, 20000, 0.15 + 0.857},
                        Case{0.5, 20000, 1.5 + 0.125}, Case{1e-12, 200, 1.0}}) {
    std::mt19937_64 rng(3);
    long total = 0;
    for (int h = 0; h < c.hops; ++h) {
      const std::vector<double> x = perturbed(from, lb, ub, c.fraction, rng);
      for (std::size_t k = 0; k < x.size(); ++k) {
        EXPECT_GE(x[k], lb[k]);
        EXPECT_LE(x[k], ub[k]);
      }
      const int n = moved(x, from);
      ASSERT_GE(n, 1) << c.fraction;
      total += n;
    }
    EXPECT_NEAR(static_cast<double>(total) / c.hops, c.mean_moved, 0.03)
        << c.fraction;
  }
}

TEST(HopStepTest, GrowsAfterHopsWithoutGainAndFallsBackAfterOne) {
  HopStep step(0.2, 0.5);
  step.after(false, HopStep::kPatient - 2);
  EXPECT_EQ(step.fraction(), 0.2);
  step.after(false, 2);
  EXPECT_NEAR(step.fraction(), 0.3, 1e-15);
  for (int i = 0; i < 10; ++i) step.after(false, HopStep::kPatient);
  EXPECT_EQ(step.fraction(), 0.5);
  step.after(true, 1);
  EXPECT_EQ(step.fraction(), 0.2);
}

// An analytic landscape of many optima: the negated Rastrigin function on
// [-5.12, 5.12]^n, whose local maxima sit near the integer points and whose
// global maximum is 0 at the origin; a local search climbs by projected
// gradient steps to the top of its basin.
constexpr int kDims = 3;
double rastrigin(const std::vector<double>& x) {
  double f = -10.0 * static_cast<double>(x.size());
  for (double v : x) f -= v * v - 10 * std::cos(2 * kPi * v);
  return f;
}
SearchEnd climb(std::vector<double> x) {
  for (int it = 0; it < 400; ++it) {
    for (double& v : x) {
      const double slope = -2 * v - 20 * kPi * std::sin(2 * kPi * v);
      v = std::clamp(v + 0.002 * slope, -5.12, 5.12);
    }
  }
  return {x, rastrigin(x), true};
}

// A round computed last search first: the order in which threads finish
// must not change anything.
SearchRound backwards(int* rounds) {
  return [rounds](int count, int, const std::function<std::vector<double>(int)>&
                                      point_at) {
    ++*rounds;
    std::vector<SearchEnd> ends(count);
    for (int k = count - 1; k >= 0; --k) ends[k] = climb(point_at(k));
    return ends;
  };
}

struct Outcome {
  HopSummary summary;
  double best;
  int distinct, rounds = 0;
};

Outcome run_hops(const HopPlan& plan, std::uint64_t seed, int elites,
                 int max_rounds) {
  const std::vector<double> lb(kDims, -5.12), ub(kDims, 5.12);
  ElitePool pool(elites);
  OptimaTally tally;
  // The multistart before the hops: two corners.
  for (double corner : {-5.12, 5.12}) {
    const SearchEnd e = climb(std::vector<double>(kDims, corner));
    tally.add(e.value);
    pool.offer(e.x, e.value);
  }
  Outcome out;
  out.summary = hop_phase(
      plan, pool, tally, lb, ub, seed, backwards(&out.rounds),
      [&] { return out.rounds >= max_rounds; },
      [](const HopSummary&, double) {});
  out.best = pool.value(0);
  out.distinct = tally.distinct();
  return out;
}

// The default plan on a single funnel: two corners end far down, the hops
// reach the top within 300 hops for nearly every seed.
TEST(HopPhaseTest, TheDefaultPlanClimbsAFunnelToItsTop) {
  HopPlan plan;
  plan.until_stopped = true;
  int found = 0;
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    const Outcome o = run_hops(plan, seed, plan.elites, 150);
    found += o.best > -1e-9;
    EXPECT_GT(o.distinct, 5) << seed;
  }
  EXPECT_GE(found, 9);
}

TEST(HopPhaseTest, ASeedGivesOneRunAndPatienceEndsIt) {
  HopPlan plan;
  plan.patience = 10;
  const Outcome a = run_hops(plan, 7, 3, 1000);
  const Outcome b = run_hops(plan, 7, 3, 1000);
  EXPECT_EQ(a.best, b.best);
  EXPECT_EQ(a.summary.hops, b.summary.hops);
  EXPECT_EQ(a.summary.last_gain, b.summary.last_gain);
  // Ended by patience: the last 10 hops (at least) brought nothing.
  EXPECT_LT(a.rounds, 1000);
  EXPECT_GE(a.summary.hops - a.summary.last_gain, 10);
  // A stop ends the phase before its next round.
  plan.until_stopped = true;
  EXPECT_EQ(run_hops(plan, 7, 3, 3).summary.hops, 3 * plan.round);
}

// A chain whose hops bring nothing for plan.restart_after hops ends; the
// next round starts a fresh chain from uniform points (every amplitude
// drawn anew), the hops after it start from the fresh chain's best, and the
// pool keeps the best of all chains.
TEST(HopPhaseTest, AChainWithoutGainRestartsFromUniformPoints) {
  constexpr int kAmplitudes = 40;
  const std::vector<double> lb(kAmplitudes, -5), ub(kAmplitudes, 5);
  HopPlan plan;
  plan.step = plan.largest_step = 0.05;
  plan.restart_after = 6;
  plan.until_stopped = true;
  ElitePool pool(1);
  pool.offer(std::vector<double>(kAmplitudes, 0.0), 1.0);
  OptimaTally tally;
  std::vector<std::vector<std::vector<double>>> rounds;
  // Every search ends where it starts, lower than the pool's best.
  const SearchRound stay = [&rounds](int count, int,
                                     const std::function<std::vector<double>(
                                         int)>& point_at) {
    rounds.emplace_back();
    std::vector<SearchEnd> ends;
    for (int k = 0; k < count; ++k) {
      rounds.back().push_back(point_at(k));
      ends.push_back({rounds.back().back(), 0.0, true});
    }
    return ends;
  };
  const HopSummary s = hop_phase(
      plan, pool, tally, lb, ub, 5, stay, [&] { return rounds.size() >= 10; },
      [](const HopSummary&, double) {});
  const std::vector<double> origin(kAmplitudes, 0.0);
  // Rounds 0-2: six hops from the pool's best; round 3 a fresh chain;
  // rounds 4-6 hop from its best and bring nothing; round 7 the next chain.
  for (int r : {0, 1, 2}) EXPECT_LT(moved(rounds[r][0], origin), 10) << r;
  for (int r : {3, 7}) {
    for (const auto& x : rounds[r]) EXPECT_EQ(moved(x, origin), kAmplitudes);
  }
  int near_fresh = 0;
  for (const auto& x : rounds[4]) {
    near_fresh += std::min(moved(x, rounds[3][0]), moved(x, rounds[3][1])) < 10;
  }
  EXPECT_EQ(near_fresh, 2);
  EXPECT_EQ(s.chains, 3);
  EXPECT_EQ(s.gains, 0);
  EXPECT_EQ(pool.value(0), 1.0);
  EXPECT_EQ(s.hops, 20);
}

}  // namespace
