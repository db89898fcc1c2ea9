#include "optimize/global_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(SameOptimumTest, TellsOptimaApartBeyondARelativeHundredThousandth) {
  EXPECT_TRUE(same_optimum(0.25, 0.25 + 2e-6));
  EXPECT_FALSE(same_optimum(0.25, 0.25 + 5e-6));
  EXPECT_TRUE(same_optimum(0.0, 5e-9));  // near zero: 1e-3 sets the scale
  EXPECT_FALSE(same_optimum(0.0, 5e-8));
  EXPECT_TRUE(same_optimum(-0.75, -0.75 - 5e-6));
}

// Gradient ascent on 2 - (x - 1)^2 that records each climb: steps that
// shrink the distance to the top by a factor 0.8 until the value changes
// by less than `tolerance`, relatively.
struct RecordedClimbs {
  struct Call {
    double from, tolerance;
  };
  std::vector<Call> calls;
  Climb climb() {
    return [this](const std::vector<double>& from, double tolerance) {
      calls.push_back({from[0], tolerance});
      double x = from[0], f = 2 - (x - 1) * (x - 1);
      for (;;) {
        x -= 0.2 * (x - 1);
        const double next = 2 - (x - 1) * (x - 1);
        const bool done = std::abs(next - f) < tolerance * std::abs(next);
        f = next;
        if (done) break;
      }
      return SearchEnd{{x}, f, true};
    };
  }
};

TEST(ScreenedSearchTest, ConvergesOnlyTheEndsThatCanBecomeTheBest) {
  constexpr double kScreen = 1e-3, kConverged = 1e-12;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double screen, to_beat;
    int climbs;
  } cases[] = {
      {"no screening: one converged climb", 0, -inf, 1},
      {"no best yet: converged", kScreen, -inf, 2},
      {"above the best: converged from its end", kScreen, 1.5, 2},
      // The screened end is 1.99668 (below the top by 3e-3).
      {"just below the best: may climb above it, converged", kScreen, 1.998,
       2},
      {"far below the best: left screened", kScreen, 2.1, 1},
      {"the best's own optimum again: left screened", kScreen,
       1.9966769300105378 + 5e-6, 1},
  };
  for (const Case& c : cases) {
    RecordedClimbs r;
    const SearchEnd end =
        screened_search(r.climb(), {-3.0}, c.screen, kConverged, c.to_beat);
    ASSERT_EQ(static_cast<int>(r.calls.size()), c.climbs) << c.name;
    EXPECT_EQ(r.calls[0].from, -3.0) << c.name;
    EXPECT_EQ(r.calls[0].tolerance, c.screen > 0 ? kScreen : kConverged)
        << c.name;
    const bool converged = c.climbs == 2 || c.screen == 0;
    // Screened, the end stays visibly below the top; converged, it is
    // there to the last digits.
    if (converged) {
      EXPECT_NEAR(end.value, 2.0, 1e-11) << c.name;
    } else {
      EXPECT_LT(end.value, 2.0 - 1e-5) << c.name;
    }
    if (c.climbs == 2) {
      EXPECT_GT(r.calls[1].from, -3.0) << c.name;  // from the screened end
      EXPECT_EQ(r.calls[1].tolerance, kConverged) << c.name;
    }
  }
}

TEST(ScreenedSearchTest, CouldBeatTellsWhichScreenedEndsToConverge) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double screened, best;
    bool converge;
  } cases[] = {
      {0.3, 0.2, true},                // above
      {0.19985, 0.2, true},            // below by less than the margin
      {0.1997, 0.2, false},            // below by more
      {0.2 - 1e-7, 0.2, false},        // the best's optimum again
      {-5e-7, 0.0, true},              // near zero the margin is 1e-6,
      {-5e-6, 0.0, false},
      {-5e-9, 0.0, false},             // the best's own optimum 1e-8
      {0.1, -inf, true},               // no best yet
      {0.1, inf, false},
      {-inf, 0.2, false},              // no end
      {std::nan(""), 0.2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(could_beat(c.screened, c.best), c.converge)
        << c.screened << " against " << c.best;
  }
}

// A climb that never began (a stop came first) is not carried on.
TEST(ScreenedSearchTest, AClimbThatNeverRanIsNotConverged) {
  int calls = 0;
  const Climb stopped = [&calls](const std::vector<double>&, double) {
    ++calls;
    return SearchEnd{};
  };
  EXPECT_FALSE(screened_search(stopped, {0.0}, 1e-6, 1e-10, -1e300).ran);
  EXPECT_EQ(calls, 1);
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
      const std::vector<double> x = perturbed(from, lb, ub, c.fraction, 0, rng);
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

// A moved amplitude lands on a limit of its range with odds to_limit, the
// lower and the upper one alike, and otherwise inside; how many move does
// not depend on where they land.
TEST(PerturbedTest, LandsOnALimitWithItsOdds) {
  const std::vector<double> lb{-1, 0, 10}, ub{1, 2, 20}, from{0.5, 1.5, 12};
  for (double to_limit : {0.0, 0.3, 1.0}) {
    std::mt19937_64 rng(11);
    int total = 0, lower = 0, upper = 0;
    for (int h = 0; h < 20000; ++h) {
      const std::vector<double> x =
          perturbed(from, lb, ub, 0.5, to_limit, rng);
      for (std::size_t k = 0; k < x.size(); ++k) {
        if (x[k] == from[k]) continue;
        ++total;
        lower += x[k] == lb[k];
        upper += x[k] == ub[k];
        EXPECT_GE(x[k], lb[k]);
        EXPECT_LE(x[k], ub[k]);
      }
    }
    EXPECT_NEAR(static_cast<double>(total) / 20000, 1.5 + 0.125, 0.03)
        << to_limit;
    EXPECT_NEAR(static_cast<double>(lower + upper) / total, to_limit, 0.01)
        << to_limit;
    EXPECT_NEAR(lower, upper, 0.05 * total + 1) << to_limit;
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

// An analytic landscape of many optima: the negated Rastrigin function
// about a centre c on [-5.12, 5.12]^n, whose local maxima sit near c plus
// the integer points and whose global maximum is 0 at c; a local search
// climbs by projected gradient steps to the top of its basin. Centred at
// the origin its best optimum is the middle of the box; centred at +-5 in
// each coordinate it lies next to a corner, where the best pulses of
// broadband problems lie.
constexpr int kDims = 3;
using Centre = std::vector<double>;
const Centre kMiddle(kDims, 0.0);
const Centre kNearACorner{5, -5, 5};

double rastrigin(const std::vector<double>& x, const Centre& c) {
  double f = -10.0 * static_cast<double>(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double v = x[k] - c[k];
    f -= v * v - 10 * std::cos(2 * kPi * v);
  }
  return f;
}
SearchEnd climb(std::vector<double> x, const Centre& c) {
  for (int it = 0; it < 400; ++it) {
    for (std::size_t k = 0; k < x.size(); ++k) {
      const double v = x[k] - c[k];
      const double slope = -2 * v - 20 * kPi * std::sin(2 * kPi * v);
      x[k] = std::clamp(x[k] + 0.002 * slope, -5.12, 5.12);
    }
  }
  return {x, rastrigin(x, c), true};
}

// A round computed last search first: the order in which threads finish
// must not change anything.
SearchRound backwards(int* rounds, const Centre& c) {
  return [rounds, &c](int count, int,
                      const std::function<std::vector<double>(int)>&
                          point_at) {
    ++*rounds;
    std::vector<SearchEnd> ends(count);
    for (int k = count - 1; k >= 0; --k) ends[k] = climb(point_at(k), c);
    return ends;
  };
}

struct Outcome {
  HopSummary summary;
  double best;
  int distinct, rounds = 0;
};

Outcome run_hops(const HopPlan& plan, std::uint64_t seed, int elites,
                 int max_rounds, const Centre& c = kMiddle) {
  const std::vector<double> lb(kDims, -5.12), ub(kDims, 5.12);
  ElitePool pool(elites);
  OptimaTally tally;
  // The multistart before the hops: two corners.
  for (double corner : {-5.12, 5.12}) {
    const SearchEnd e = climb(std::vector<double>(kDims, corner), c);
    tally.add(e.value);
    pool.offer(e.x, e.value);
  }
  Outcome out;
  out.summary = hop_phase(
      plan, pool, tally, lb, ub, seed, backwards(&out.rounds, c),
      [&] { return out.rounds >= max_rounds; },
      [](const HopSummary&, double) {});
  out.best = pool.value(0);
  out.distinct = tally.distinct();
  return out;
}

// A single funnel: two corners end far down, the hops reach the top within
// 300 hops for nearly every seed: hops inside the range when the top is in
// the middle of the box, the default plan's hops to the limits when it
// lies next to a corner (they find it sooner there than hops inside the
// range, which only a funnel leads to it). In a single funnel the default
// plan's hops from the best, every other hop, cost a little: 8 seeds of
// ten reach the top within 10 rounds (all ten with the chains alone).
TEST(HopPhaseTest, PlansClimbAFunnelToItsTop) {
  HopPlan inside;
  inside.to_limit = 0;
  const HopPlan default_plan;
  struct Case {
    const char* name;
    HopPlan plan;
    const Centre& centre;
    int rounds;
    int fewest, most;  // seeds of ten that reach the top
    int distinct;      // optima every seed meets at least
  };
  for (const Case& c :
       {Case{"inside, middle", inside, kMiddle, 150, 9, 10, 6},
        Case{"default, corner", default_plan, kNearACorner, 150, 10, 10, 2},
        Case{"default, corner, soon", default_plan, kNearACorner, 10, 8, 10,
             2},
        Case{"inside, corner, soon", inside, kNearACorner, 10, 0, 3, 2}}) {
    HopPlan plan = c.plan;
    plan.until_stopped = true;
    int found = 0;
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
      const Outcome o = run_hops(plan, seed, plan.elites, c.rounds, c.centre);
      found += o.best > -1e-9;
      EXPECT_GE(o.distinct, c.distinct) << c.name << ", seed " << seed;
    }
    EXPECT_GE(found, c.fewest) << c.name;
    EXPECT_LE(found, c.most) << c.name;
  }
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

// A hop budget ends the phase at that many hops, the last round cut to fit
// (an odd budget with rounds of two), whatever else would have gone on; the
// hops it runs are those of an unbudgeted run's first rounds, and a stop
// before the budget still ends the phase first.
TEST(HopPhaseTest, AHopBudgetEndsThePhaseAtItsCount) {
  HopPlan plan;
  plan.until_stopped = true;
  const Outcome unbudgeted = run_hops(plan, 5, 1, 40);
  struct Case {
    int max_hops, max_rounds;
    int hops, rounds;
  };
  for (const Case& c : {Case{5, 1000, 5, 3}, Case{6, 1000, 6, 3},
                        Case{1, 1000, 1, 1}, Case{80, 1000, 80, 40},
                        Case{80, 4, 8, 4}}) {
    plan.max_hops = c.max_hops;
    const Outcome o = run_hops(plan, 5, 1, c.max_rounds);
    EXPECT_EQ(o.summary.hops, c.hops) << "budget " << c.max_hops;
    EXPECT_EQ(o.rounds, c.rounds) << "budget " << c.max_hops;
    if (c.hops == unbudgeted.summary.hops) {
      EXPECT_EQ(o.best, unbudgeted.best) << "budget " << c.max_hops;
      EXPECT_EQ(o.summary.last_gain, unbudgeted.summary.last_gain);
    }
  }
  // Without until_stopped the budget holds too, and patience may end the
  // phase sooner.
  plan.until_stopped = false;
  plan.patience = 4;
  plan.max_hops = 1000;
  EXPECT_LT(run_hops(plan, 5, 1, 1000).summary.hops, 1000);
}

// The start points of the hops, by round.
using Rounds = std::vector<std::vector<std::vector<double>>>;

// A round whose searches end where they start, the k-th of round r (from
// 1) at value(r, k), and are recorded in `rounds`.
SearchRound recorded(Rounds& rounds,
                     const std::function<double(std::size_t, int)>& value) {
  return [&rounds, value](int count, int,
                          const std::function<std::vector<double>(int)>&
                              point_at) {
    rounds.emplace_back();
    std::vector<SearchEnd> ends;
    for (int k = 0; k < count; ++k) {
      rounds.back().push_back(point_at(k));
      ends.push_back({rounds.back().back(), value(rounds.size(), k), true});
    }
    return ends;
  };
}

// A chain whose hops bring nothing for plan.restart_after hops ends; the
// next round starts a fresh chain from points drawn anew (every amplitude
// moved), the hops after it start from the fresh chain's best, and the
// pool keeps the best of all chains.
TEST(HopPhaseTest, AChainWithoutGainRestartsFromFreshPoints) {
  constexpr int kAmplitudes = 40;
  const std::vector<double> lb(kAmplitudes, -5), ub(kAmplitudes, 5);
  HopPlan plan;
  plan.step = plan.largest_step = 0.05;
  plan.restart_after = 6;
  plan.best_every = 0;  // the chains alone
  plan.until_stopped = true;
  ElitePool pool(1);
  pool.offer(std::vector<double>(kAmplitudes, 0.0), 1.0);
  OptimaTally tally;
  Rounds rounds;
  // Every search ends where it starts, lower than the pool's best.
  const SearchRound stay =
      recorded(rounds, [](std::size_t, int) { return 0.0; });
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
  // The first chain holds the pool's best; the fresh ones their own.
  EXPECT_EQ(s.chain_bests, (std::vector<double>{1.0, 0.0, 0.0}));
  EXPECT_EQ(s.gains, 0);
  EXPECT_EQ(pool.value(0), 1.0);
  EXPECT_EQ(s.hops, 20);
}

// Every search ends in the pool's own optimum, each a little higher than
// the one before (a search that stopped a few digits further on): the best
// point kept is the highest, but none of them is a gain, so a chain ends
// after plan.restart_after hops and, without a time limit, the phase after
// plan.patience hops, as when the searches bring nothing at all.
TEST(HopPhaseTest, TheBestsOwnOptimumFoundAgainIsNoGain) {
  constexpr int kAmplitudes = 10;
  const std::vector<double> lb(kAmplitudes, -5), ub(kAmplitudes, 5);
  struct Case {
    bool until_stopped;
    int chains, hops;
  };
  // Until stopped: ten rounds of two, chains begun at rounds 0, 3 and 7
  // (a fresh chain's first round is its first gain); with patience 8, four
  // rounds.
  for (const Case& c : {Case{true, 3, 20}, Case{false, 2, 8}}) {
    HopPlan plan;
    plan.restart_after = 6;
    plan.best_every = 0;  // the chains alone
    plan.patience = 8;
    plan.until_stopped = c.until_stopped;
    ElitePool pool(1);
    pool.offer(std::vector<double>(kAmplitudes, 0.0), 1.0);
    OptimaTally tally;
    int rounds = 0, searches = 0;
    const SearchRound creep = [&](int count, int,
                                  const std::function<std::vector<double>(
                                      int)>& point_at) {
      ++rounds;
      std::vector<SearchEnd> ends;
      for (int k = 0; k < count; ++k) {
        ends.push_back({point_at(k), 1.0 + 1e-9 * ++searches, true});
      }
      return ends;
    };
    const HopSummary s = hop_phase(
        plan, pool, tally, lb, ub, 5, creep, [&] { return rounds >= 10; },
        [](const HopSummary&, double) {});
    EXPECT_EQ(s.chains, c.chains) << c.until_stopped;
    EXPECT_EQ(s.hops, c.hops) << c.until_stopped;
    EXPECT_EQ(s.gains, 0) << c.until_stopped;
    // The highest copy is kept, and last_gain names its hop.
    EXPECT_EQ(pool.value(0), 1.0 + 1e-9 * searches) << c.until_stopped;
    EXPECT_EQ(s.last_gain, searches) << c.until_stopped;
  }
}

// A chain whose best lies more than plan.poor_margin under the pool's best
// ends after plan.poor_restart_after hops without gain; one near the best,
// and every chain when poor_restart_after is 0, after plan.restart_after.
// Ten rounds of two hops whose searches all end at `value`, below the
// pool's best of 1: the chain that begins from the pool is not poor.
TEST(HopPhaseTest, APoorChainRestartsSooner) {
  constexpr int kAmplitudes = 10;
  const std::vector<double> lb(kAmplitudes, -5), ub(kAmplitudes, 5);
  struct Case {
    double value;
    int poor_restart_after;
    double poor_margin;
    int chains;
  };
  // 0.99: chains of 6 idle hops, begun at rounds 0, 3, 7; 0.9 with
  // poor_restart_after 2: rounds 0, 3, 5, 7, 9, and 0.99 as well when the
  // margin is under 1 %. A poor chain never waits longer than any other
  // (poor_restart_after 10).
  for (const Case& c :
       {Case{0.9, 2, 0.05, 5}, Case{0.99, 2, 0.05, 3}, Case{0.99, 2, 0.005, 5},
        Case{0.9, 0, 0.05, 3}, Case{0.0, 4, 0.05, 4}, Case{0.9, 10, 0.05, 3}}) {
    HopPlan plan;
    plan.restart_after = 6;
    plan.best_every = 0;  // the chains alone
    plan.poor_restart_after = c.poor_restart_after;
    plan.poor_margin = c.poor_margin;
    plan.until_stopped = true;
    ElitePool pool(1);
    pool.offer(std::vector<double>(kAmplitudes, 0.0), 1.0);
    OptimaTally tally;
    int rounds = 0;
    const SearchRound stay = [&](int count, int,
                                 const std::function<std::vector<double>(
                                     int)>& point_at) {
      ++rounds;
      std::vector<SearchEnd> ends;
      for (int k = 0; k < count; ++k) ends.push_back({point_at(k), c.value, true});
      return ends;
    };
    const HopSummary s = hop_phase(
        plan, pool, tally, lb, ub, 5, stay, [&] { return rounds >= 10; },
        [](const HopSummary&, double) {});
    EXPECT_EQ(s.chains, c.chains) << c.value << ", " << c.poor_restart_after
                                  << ", " << c.poor_margin;
    EXPECT_EQ(pool.value(0), 1.0);
  }
}

// With plan.best_every 2 the second hop of every round starts from the
// pool's best, whatever the chain does. The chain's hops all end at 0,
// under the pool's best of 1, so the first chain (begun from the pool)
// ends after 6 of its own hops, one a round, and a fresh chain begins at
// round 6. The hops from the best either end at 0 too (and go on from the
// same point) or each raise the best by 0.1 (and go on from the new one);
// they count as one chain more in chain_bests, with the best they raised
// the pool to, when they raised it.
TEST(HopPhaseTest, HopsFromTheBestGoOnBesideTheChains) {
  constexpr int kAmplitudes = 40;
  const std::vector<double> lb(kAmplitudes, -5), ub(kAmplitudes, 5);
  const std::vector<double> origin(kAmplitudes, 0.0);
  struct Case {
    double rise;  // of the best by each hop from it; 0: they end at 0
    std::vector<double> chain_bests;
  };
  for (const Case& c : {Case{0.0, {1.0, 0.0}}, Case{0.1, {1.0, 0.0, 2.0}}}) {
    HopPlan plan;
    plan.restart_after = 6;
    plan.best_every = 2;
    plan.until_stopped = true;
    ElitePool pool(1);
    pool.offer(origin, 1.0);
    OptimaTally tally;
    Rounds rounds;
    const SearchRound search =
        recorded(rounds, [&c](std::size_t round, int k) {
          return k == 1 && c.rise > 0 ? 1.0 + c.rise * round : 0.0;
        });
    const HopSummary s = hop_phase(
        plan, pool, tally, lb, ub, 5, search,
        [&] { return rounds.size() >= 10; }, [](const HopSummary&, double) {});
    for (std::size_t r = 0; r < rounds.size(); ++r) {
      // Each hop from the best starts from the end of the one before.
      const std::vector<double>& best = r == 0 || c.rise == 0
                                            ? origin
                                            : rounds[r - 1][1];
      EXPECT_LT(moved(rounds[r][1], best), 20) << c.rise << ", " << r;
      if (r < 6) {
        EXPECT_LT(moved(rounds[r][0], origin), 20) << r;
      }
    }
    EXPECT_EQ(moved(rounds[6][0], origin), kAmplitudes) << c.rise;
    EXPECT_LT(moved(rounds[7][0], rounds[6][0]), 20) << c.rise;
    EXPECT_EQ(s.chains, 2) << c.rise;
    EXPECT_EQ(s.chain_bests, c.chain_bests) << c.rise;
    EXPECT_EQ(s.gains, c.rise > 0 ? 10 : 0);
    EXPECT_EQ(s.hops, 20) << c.rise;
    EXPECT_NEAR(pool.value(0), 1.0 + 10 * c.rise, 1e-12) << c.rise;
  }
}

// A plan with near hops: in every round the first hop moves its step's
// share of the amplitudes, the second only the near step's. With hops
// from the best (best_every 2, the second of each round) each kind
// alternates on its own: the chain's hops far, near, far, ..., those from
// the best near, far, near, ...
TEST(HopPhaseTest, NearHopsMoveTheirOwnShareBesideTheFarOnes) {
  constexpr int kAmplitudes = 200;
  const std::vector<double> lb(kAmplitudes, -5), ub(kAmplitudes, 5);
  const std::vector<double> origin(kAmplitudes, 0.0);
  for (int best_every : {0, 2}) {
    HopPlan plan;
    plan.step = plan.largest_step = 0.5;
    plan.near_step = 0.02;
    plan.best_every = best_every;
    plan.restart_after = 0;
    plan.until_stopped = true;
    ElitePool pool(1);
    pool.offer(origin, 1.0);
    OptimaTally tally;
    Rounds rounds;
    hop_phase(plan, pool, tally, lb, ub, 3,
              recorded(rounds, [](std::size_t, int) { return 0.0; }),
              [&] { return rounds.size() >= 20; },
              [](const HopSummary&, double) {});
    std::vector<int> far, near;
    for (std::size_t r = 0; r < rounds.size(); ++r) {
      for (std::size_t k = 0; k < rounds[r].size(); ++k) {
        const bool is_far = best_every == 0 ? k % 2 == 0 : (k + r) % 2 == 0;
        (is_far ? far : near).push_back(moved(rounds[r][k], origin));
      }
    }
    ASSERT_EQ(far.size(), 20u) << best_every;
    ASSERT_EQ(near.size(), 20u) << best_every;
    // Binomial(200, 0.5) and (200, 0.02): means 100 and 4.
    for (int n : far) EXPECT_GT(n, 60) << best_every;
    for (int n : near) EXPECT_LT(n, 20) << best_every;
    for (int n : near) EXPECT_GE(n, 1) << best_every;
  }
}

// The plan's odds of landing on a limit reach every hop, far and near, and
// the first round of a fresh chain.
TEST(HopPhaseTest, HopsLandOnTheLimitsWithThePlansOdds) {
  constexpr int kAmplitudes = 40;
  const std::vector<double> lb(kAmplitudes, -5), ub(kAmplitudes, 5);
  const std::vector<double> origin(kAmplitudes, 0.0);
  for (double to_limit : {0.0, 1.0}) {
    HopPlan plan;
    plan.to_limit = to_limit;
    plan.restart_after = 4;
    plan.until_stopped = true;
    ElitePool pool(1);
    pool.offer(origin, 1.0);
    OptimaTally tally;
    int rounds = 0, moves = 0, at_limit = 0;
    const SearchRound record = [&](int count, int,
                                   const std::function<std::vector<double>(
                                       int)>& point_at) {
      ++rounds;
      std::vector<SearchEnd> ends;
      for (int k = 0; k < count; ++k) {
        const std::vector<double> x = point_at(k);
        for (double v : x) {
          moves += v != 0.0;
          at_limit += std::abs(v) == 5.0;
        }
        ends.push_back({origin, 0.0, true});
      }
      return ends;
    };
    const HopSummary s = hop_phase(plan, pool, tally, lb, ub, 9, record,
                                   [&] { return rounds >= 12; },
                                   [](const HopSummary&, double) {});
    EXPECT_GE(s.chains, 2) << to_limit;
    ASSERT_GT(moves, 100) << to_limit;
    EXPECT_EQ(at_limit, to_limit == 0 ? 0 : moves) << to_limit;
  }
}

}  // namespace

// A phase stopped after any whole round and continued from the state,
// pool and tally it had there (as a resumed run does) makes the same hops
// and ends as the phase that ran through: same best point, same ends in the
// same order, same summary. The plan restarts chains and hops from the
// best, so that every part of the state matters.
TEST(HopPhaseTest, APhaseContinuedFromARoundBoundaryEndsAsOneNeverStopped) {
  const std::vector<double> lb(kDims, -5.12), ub(kDims, 5.12);
  HopPlan plan;
  plan.restart_after = 6;
  plan.poor_restart_after = 3;
  plan.max_hops = 41;  // the last round cut to fit
  plan.until_stopped = true;
  const auto start_pool = [] {
    ElitePool pool(3);
    const SearchEnd e = climb(std::vector<double>(kDims, -5.12), kNearACorner);
    pool.offer(e.x, e.value);
    return pool;
  };
  int rounds = 0;
  const SearchRound search = backwards(&rounds, kNearACorner);
  const auto never = [] { return false; };
  const auto quiet = [](const HopSummary&, double) {};
  ElitePool through_pool = start_pool();
  OptimaTally through_tally;
  const HopSummary through =
      hop_phase(plan, through_pool, through_tally, lb, ub, 5, search, never,
                quiet);
  ASSERT_EQ(through.hops, 41);
  ASSERT_GE(through.chains, 2);
  for (int stop_after : {1, 2, 7, 20}) {
    ElitePool pool = start_pool();
    OptimaTally tally;
    HopState state = hop_start(plan, pool);
    std::optional<HopState> kept;
    std::optional<ElitePool> kept_pool;
    std::optional<OptimaTally> kept_tally;
    int boundaries = 0;
    hop_phase(plan, state, pool, tally, lb, ub, 5, search,
              [&] { return boundaries >= stop_after; }, quiet,
              [&](const HopState& s) {
                ++boundaries;
                kept = s;
                kept_pool = pool;
                kept_tally = tally;
              });
    ASSERT_TRUE(kept) << stop_after;
    const HopSummary resumed =
        hop_phase(plan, *kept, *kept_pool, *kept_tally, lb, ub, 5, search,
                  never, quiet);
    EXPECT_EQ(kept_pool->x(0), through_pool.x(0)) << stop_after;
    EXPECT_EQ(kept_pool->value(0), through_pool.value(0)) << stop_after;
    EXPECT_EQ(kept_tally->values(), through_tally.values()) << stop_after;
    EXPECT_EQ(resumed.hops, through.hops) << stop_after;
    EXPECT_EQ(resumed.last_gain, through.last_gain) << stop_after;
    EXPECT_EQ(resumed.chains, through.chains) << stop_after;
    EXPECT_EQ(resumed.chain_bests, through.chain_bests) << stop_after;
  }
}

// A round during which the stop came may hold searches the stop cut where
// they stood, although every one of them began: it has no boundary, so
// that what a resumed run goes on from holds only whole searches.
TEST(HopPhaseTest, ARoundTheStopCameInHasNoBoundary) {
  const std::vector<double> lb(kDims, -5.12), ub(kDims, 5.12);
  HopPlan plan;
  plan.until_stopped = true;
  ElitePool pool(1);
  pool.offer(std::vector<double>(kDims, 0.0), -1.0);
  OptimaTally tally;
  int rounds = 0, boundaries = 0, told = 0;
  bool stopped = false;
  const SearchRound inner = backwards(&rounds, kMiddle);
  const SearchRound search = [&](int count, int first,
                                 const std::function<std::vector<double>(
                                     int)>& point_at) {
    std::vector<SearchEnd> ends = inner(count, first, point_at);
    stopped = rounds == 3;  // came while the third round ran
    return ends;
  };
  HopState state = hop_start(plan, pool);
  const HopSummary s = hop_phase(
      plan, state, pool, tally, lb, ub, 1, search, [&] { return stopped; },
      [&](const HopSummary&, double) { ++told; },
      [&](const HopState&) { ++boundaries; });
  EXPECT_EQ(s.hops, 3 * plan.round);
  EXPECT_EQ(told, 3);
  EXPECT_EQ(boundaries, 2);
}

// ------------------------------------------------ starts, guides, evidence

namespace starts {

// Projected gradient ascent on [-5.12, 5.12]^n, `slope` the gradient.
SearchEnd ascend(std::vector<double> x,
                 const std::function<double(const std::vector<double>&)>& f,
                 const std::function<std::vector<double>(
                     const std::vector<double>&)>& slope,
                 double step = 0.005, int steps = 2000) {
  for (int it = 0; it < steps; ++it) {
    const std::vector<double> g = slope(x);
    for (std::size_t k = 0; k < x.size(); ++k) {
      x[k] = std::clamp(x[k] + step * g[k], -5.12, 5.12);
    }
  }
  return {x, f(x), true};
}

// A good basin no vertex reaches: in each coordinate 2 exp(-v^2 / 2) +
// 0.012 v^2, whose top (2) is the middle and whose basin there spans
// |v| < 2.97, while each limit is an optimum of its own (0.31): a search
// from a vertex stays on it, one from a fifth of the interior climbs to
// the top (6 in all).
double middle_hill(const std::vector<double>& x) {
  double f = 0;
  for (double v : x) f += 2 * std::exp(-v * v / 2) + 0.012 * v * v;
  return f;
}
std::vector<double> middle_hill_slope(const std::vector<double>& x) {
  std::vector<double> g(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    g[k] = -2 * x[k] * std::exp(-x[k] * x[k] / 2) + 0.024 * x[k];
  }
  return g;
}

// The best of a first round of 12 random starts (random_start).
double best_of_round(std::uint64_t seed, double interior,
                     const std::function<SearchEnd(const std::vector<double>&)>&
                         search) {
  const std::vector<double> lb(kDims, -5.12), ub(kDims, 5.12);
  double best = -std::numeric_limits<double>::infinity();
  for (int k = 1; k <= 12; ++k) {
    best = std::max(best,
                    search(random_start(lb, ub, seed, k, interior)).value);
  }
  return best;
}

TEST(StartsTest, InteriorStartsReachABasinThatNoVertexReaches) {
  const auto search = [](const std::vector<double>& x) {
    return ascend(x, middle_hill, middle_hill_slope);
  };
  int vertices_only = 0, half_inside = 0;
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    vertices_only += best_of_round(seed, 0.0, search) > 6 - 1e-6;
    half_inside += best_of_round(seed, 0.5, search) > 6 - 1e-6;
  }
  EXPECT_EQ(vertices_only, 0);
  EXPECT_GE(half_inside, 5);  // 1 - 0.8^6 = 0.74 of the seeds, on average
}

TEST(StartsTest, TheShareOfInteriorStartsSpreadsEvenlyAndASeedMovesThem) {
  struct Case {
    double share;
    int of_12;
    std::vector<int> first_inside;  // the first interior starts
  } cases[] = {{0.0, 0, {}}, {0.5, 6, {2, 4, 6}}, {1.0, 12, {1, 2, 3}},
               {1.0 / 3, 4, {3, 6, 9}}};
  for (const Case& c : cases) {
    std::vector<int> inside;
    for (int k = 1; k <= 12; ++k) {
      if (interior_start(c.share, k)) inside.push_back(k);
    }
    EXPECT_EQ(static_cast<int>(inside.size()), c.of_12) << c.share;
    inside.resize(std::min(inside.size(), c.first_inside.size()));
    EXPECT_EQ(inside, c.first_inside) << c.share;
  }
  const std::vector<double> lb{-1, 0, 2}, ub{1, 3, 2.5};
  for (int k = 1; k <= 20; ++k) {
    const std::vector<double> v = random_start(lb, ub, 4, k, 0.0);
    const std::vector<double> in = random_start(lb, ub, 4, k, 1.0);
    for (std::size_t d = 0; d < lb.size(); ++d) {
      EXPECT_TRUE(v[d] == lb[d] || v[d] == ub[d]) << k;
      EXPECT_GT(in[d], lb[d]) << k;
      EXPECT_LT(in[d], ub[d]) << k;
    }
    EXPECT_NE(in, random_start(lb, ub, 5, k, 1.0)) << k;
    EXPECT_EQ(in, random_start(lb, ub, 4, k, 1.0)) << k;
  }
}

// A costly objective whose good basin is too narrow for a start to fall
// into: a peak of 2 and width 0.15 at c = (3, 3, 3) on a broad hill of 1
// at the origin. Its surrogate, a smooth bowl about c, leads any start
// there.
const std::vector<double> kPeak(kDims, 3.0);
double narrow_peak(const std::vector<double>& x) {
  double r2 = 0, o2 = 0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    r2 += (x[k] - kPeak[k]) * (x[k] - kPeak[k]);
    o2 += x[k] * x[k];
  }
  return 2 * std::exp(-r2 / (2 * 0.15 * 0.15)) + std::exp(-o2 / 18);
}
std::vector<double> narrow_peak_slope(const std::vector<double>& x) {
  double r2 = 0, o2 = 0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    r2 += (x[k] - kPeak[k]) * (x[k] - kPeak[k]);
    o2 += x[k] * x[k];
  }
  std::vector<double> g(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    g[k] = -2 * (x[k] - kPeak[k]) / (0.15 * 0.15) *
               std::exp(-r2 / (2 * 0.15 * 0.15)) -
           x[k] / 9 * std::exp(-o2 / 18);
  }
  return g;
}
double bowl(const std::vector<double>& x) {
  double f = 0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    f -= (x[k] - kPeak[k]) * (x[k] - kPeak[k]);
  }
  return f;
}
std::vector<double> bowl_slope(const std::vector<double>& x) {
  std::vector<double> g(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) g[k] = -2 * (x[k] - kPeak[k]);
  return g;
}

TEST(GuidedClimbTest, ASurrogateLeadsIntoABasinTooNarrowToStartIn) {
  const Climb costly = [](const std::vector<double>& from, double) {
    return ascend(from, narrow_peak, narrow_peak_slope);
  };
  const Climb surrogate = [](const std::vector<double>& from, double) {
    return ascend(from, bowl, bowl_slope);
  };
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    const double direct = best_of_round(
        seed, 0.5, [&](const std::vector<double>& x) { return costly(x, 0); });
    const double guided =
        best_of_round(seed, 0.5, [&](const std::vector<double>& x) {
          return guided_climb(surrogate, costly, x, 0);
        });
    EXPECT_LT(direct, 1.5) << seed;
    EXPECT_GT(guided, 2.0) << seed;
  }
  // A surrogate that finds nothing leaves the costly climb its own start.
  const Climb nothing = [](const std::vector<double>&, double) {
    return SearchEnd{};
  };
  const std::vector<double> near_peak{2.95, 3.05, 3.0};
  EXPECT_EQ(guided_climb(nothing, costly, near_peak, 0).value,
            costly(near_peak, 0).value);
}

// The first round's ends `first` and a phase state whose ended chains
// have the bests `ended` and whose current chain's best is `current`
// (none: NaN); the pool's best is 1.
int hits(const std::vector<double>& first, const std::vector<double>& ended,
         double current) {
  ElitePool pool(1);
  pool.offer({0.0}, 1.0);
  HopState state = hop_start(HopPlan{}, ElitePool(1));
  state.summary.chain_bests = ended;
  state.summary.chains = static_cast<int>(ended.size()) + 1;
  if (!std::isnan(current)) state.chain.offer({0.0}, current);
  return independent_hits(first, state, pool);
}

TEST(EvidenceTest, CountsSearchesThatReachedTheBestApartOnce) {
  const double none = std::nan("");
  struct Case {
    const char* name;
    std::vector<double> first, ended;
    double current;
    int hits;
  } cases[] = {
      {"three of the first round", {1, 0.5, 1, 1}, {}, none, 3},
      {"the first chain holds the first round's best: not again",
       {1, 0.5}, {}, 1, 1},
      {"the first chain ended at it: not again", {1, 0.5}, {1}, none, 1},
      {"the first chain found what the first round did not", {0.5}, {}, 1, 1},
      {"fresh chains count", {1, 0.7}, {1, 1, 0.9}, 1, 3},
      {"a chain below the best is none", {0.2}, {0.8, 0.99}, none, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hits(c.first, c.ended, c.current), c.hits) << c.name;
  }
}

TEST(EvidenceTest, AgreementOrPatienceSettlesThePhaseEachWhenTurnedOn) {
  ElitePool pool(1);
  pool.offer({0.0}, 1.0);
  HopState state = hop_start(HopPlan{}, pool);
  const std::vector<double> two{1, 1, 0.5}, three{1, 1, 1};
  EXPECT_EQ(settled({3, 10}, two, state, pool), Settled::no);
  EXPECT_EQ(settled({3, 10}, three, state, pool), Settled::agreed);
  EXPECT_EQ(settled({0, 10}, three, state, pool), Settled::no);
  state.idle = 10;
  EXPECT_EQ(settled({3, 10}, two, state, pool), Settled::idle);
  EXPECT_EQ(settled({3, 0}, two, state, pool), Settled::no);
  EXPECT_EQ(settled({}, three, state, pool), Settled::no);
}

// A phase stopped by its evidence on the funnel: the hops end on their
// own long before any budget, and a seed gives one phase.
TEST(EvidenceTest, APhaseOfHopsEndsOnItsEvidence) {
  const std::vector<double> lb(kDims, -5.12), ub(kDims, 5.12);
  HopPlan plan;
  plan.to_limit = 0;
  plan.until_stopped = true;
  const Evidence evidence{3, 40};
  const auto run = [&](std::uint64_t seed) {
    ElitePool pool(plan.elites);
    OptimaTally tally;
    std::vector<double> first;
    for (double corner : {-5.12, 5.12}) {
      const SearchEnd e = climb(std::vector<double>(kDims, corner), kMiddle);
      first.push_back(e.value);
      pool.offer(e.x, e.value);
    }
    HopState state = hop_start(plan, pool);
    int rounds = 0;
    Settled why = Settled::no;
    hop_phase(plan, state, pool, tally, lb, ub, seed,
              backwards(&rounds, kMiddle),
              [&] {
                why = settled(evidence, first, state, pool);
                return rounds >= 5000 || why != Settled::no;
              },
              [](const HopSummary&, double) {});
    return std::make_tuple(why, state.summary.hops, pool.value(0));
  };
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    const auto [why, hops, best] = run(seed);
    EXPECT_NE(why, Settled::no) << seed;
    EXPECT_LT(hops, 2 * 5000) << seed;
    EXPECT_EQ(run(seed), std::make_tuple(why, hops, best)) << seed;
  }
}

}  // namespace starts
