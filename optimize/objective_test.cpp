#include "optimize/objective.h"

#include <omp.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <nlopt.hpp>

#include "optimize/best_pulse.h"
#include "optimize/flat_objective.h"
#include "optimize/kept_propagators.h"
#include "optimize/startup.h"
#include "optimize/state.h"
#include "tests/support/standard_problem.h"
#include "tests/support/text.h"

namespace {

using testing_support::scientific;

// The standard problem of the benchmarks (100 elements, 21 offsets, 5 B1
// scalings) loaded into the simulation state once, start-up text silenced.
class StandardProblemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pulse_ = new StartPulse(testing_support::in_standard_folder([] {
      StartPulse pulse = startup(Program::pulsetune);
      startup_b1_scalings();
      return pulse;
    }));
  }
  static void TearDownTestSuite() { delete pulse_; }

  // The B1-weighted sum over offsets, one pair after another.
  static double pair_by_pair(const std::vector<double>& x) {
    using namespace sim;
    double total = 0.0;
    for (int i = 0; i < pts; ++i) {
      for (int j = 0; j < B1length; ++j) {
        std::vector<double> scaled(x);
        for (double& v : scaled) v *= B1val[j];
        const double e = offset_at(i, pts, zero_off, e_offS);
        const Mat4 H = Heff_gen(Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id, e,
                                length, time_step, time_length, scaled);
        const Mat2 H1 = Heff_gen1spin(Ix1, Iy1, Iz1, Id1, e, length,
                                      time_step, time_length, scaled);
        total += FOM(H, H1, Ix1, Iy1, Iz1, Sx, Sy, Sz, Ip, Im, Iz, rho0,
                     time_length, rep_number) *
                 B1weight[j];
      }
    }
    return total;
  }

  static StartPulse* pulse_;
};

StartPulse* StandardProblemTest::pulse_ = nullptr;

TEST_F(StandardProblemTest, FixedSizePathAgreesWithTheSparseReference) {
  using namespace sim;
  double worst_h = 0, worst_fom = 0;
  for (int i = 0; i < pts; ++i) {
    for (int j = 0; j < B1length; ++j) {
      std::vector<double> x = pulse_->x;
      for (double& v : x) v *= B1val[j];
      const double e = offset_at(i, pts, zero_off, e_offS);
      const Mat4 Hf = Heff_gen(Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id, e,
                               length, time_step, time_length, x);
      const Mat4 Hs = Heff_gen<Propagation::sparse_reference>(
          Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id, e, length, time_step,
          time_length, x);
      const Mat2 H1f = Heff_gen1spin(Ix1, Iy1, Iz1, Id1, e, length, time_step,
                                     time_length, x);
      const Mat2 H1s = Heff_gen1spin<Propagation::sparse_reference>(
          Ix1, Iy1, Iz1, Id1, e, length, time_step, time_length, x);
      const double dh = std::max((Hf - Hs).cwiseAbs().maxCoeff(),
                                 (H1f - H1s).cwiseAbs().maxCoeff());
      const double ff = FOM(Hf, H1f, Ix1, Iy1, Iz1, Sx, Sy, Sz, Ip, Im, Iz,
                            rho0, time_length, rep_number);
      const double fs = FOM(Hs, H1s, Ix1, Iy1, Iz1, Sx, Sy, Sz, Ip, Im, Iz,
                            rho0, time_length, rep_number);
      worst_h = std::max(worst_h, dh);
      worst_fom = std::max(worst_fom, std::abs(ff - fs));
      EXPECT_LE(dh, 1e-11) << "offset " << e << " B1 " << B1val[j];
      EXPECT_LE(std::abs(ff - fs), 1e-9) << "offset " << e << " B1 " << B1val[j];
    }
  }
  RecordProperty("worst_heff_difference_MHz", scientific(worst_h));
  RecordProperty("worst_fom_difference", scientific(worst_fom));
}

TEST_F(StandardProblemTest, ParallelSumEqualsThePairByPairSum) {
  const std::vector<double> x = pulse_->x;
  const double want = pair_by_pair(x);
  ASSERT_GT(std::abs(want), 1e-6);  // a problem with real transfer
  for (int threads : {1, 2, 3}) {
    omp_set_num_threads(threads);
    const double got = calculateFOM(x);
    EXPECT_NEAR(got, want, 1e-13 * sim::pts * sim::B1length) << threads;
    EXPECT_EQ(x, pulse_->x);  // the pulse is read, never changed
  }
}

TEST_F(StandardProblemTest, ScalingsStartFromTheUnscaledPulse) {
  // A zero scaling silences the pulse entirely: with the other weights
  // removed, the sum is that of free evolution, whatever the pulse. (Off
  // resonance: free evolution on resonance has no effective field.)
  const std::vector<double> val = sim::B1val, weight = sim::B1weight;
  const double zero_off = sim::zero_off, e_offS = sim::e_offS;
  const int pts = sim::pts;
  sim::zero_off = -1.25;  // the two offsets -7.5 and 5 MHz
  sim::e_offS = 6.25;
  sim::pts = 2;
  sim::B1val = {0.0, 1.0};
  sim::B1weight = {1.0, 0.0};
  sim::B1length = 2;
  const double silent = calculateFOM(pulse_->x);
  const std::vector<double> zero(pulse_->x.size(), 0.0);
  const double free = pair_by_pair(zero);
  // With a single unit scaling the result is the pulse's own: scalings do
  // not accumulate from one to the next.
  sim::B1val = {1.0, 1.0};
  sim::B1weight = {0.5, 0.5};
  const double twice = calculateFOM(pulse_->x);
  sim::B1val = {1.0};
  sim::B1weight = {1.0};
  sim::B1length = 1;
  const double once = calculateFOM(pulse_->x);
  sim::B1val = val;
  sim::B1weight = weight;
  sim::B1length = static_cast<int>(val.size());
  sim::zero_off = zero_off;
  sim::e_offS = e_offS;
  sim::pts = pts;
  EXPECT_NEAR(silent, free, 1e-12);
  EXPECT_GT(std::abs(once - silent), 1e-6);  // the pulse itself matters
  EXPECT_NEAR(twice, once, 1e-12);
}

TEST_F(StandardProblemTest, KeptPropagatorsGiveTheSameBitsWithinAnyBudget) {
  // The moves of a local search, evaluated with propagators kept for all
  // 105 pairs, for three of them (the rest afresh) and for none: every sum
  // equals the fresh one exactly.
  const int pairs = sim::pts * sim::B1length;
  const std::size_t per_pair = KeptPropagators::bytes_per_pair(sim::length);
  std::vector<double> x = pulse_->x;
  std::vector<std::vector<double>> moves = {x, x};
  x[17] = -x[17];
  moves.push_back(x);  // one amplitude: element 17 in every pair
  x[sim::length + 60] = 3.25;
  x[99] = 25.0;
  moves.push_back(x);
  moves.push_back(pulse_->x);
  omp_set_num_threads(1);
  const struct {
    std::size_t budget;
    int kept;
  } budgets[] = {{KeptPropagators::kDefaultBudget, pairs},
                 {3 * per_pair + per_pair / 2, 3},
                 {0, 0}};
  for (const auto& b : budgets) {
    SCOPED_TRACE(b.kept);
    KeptPropagators kept(b.budget);
    for (std::size_t m = 0; m < moves.size(); ++m) {
      const double fresh = calculateFOM(moves[m]);
      EXPECT_EQ(calculateFOM(moves[m], ZeroField::end_run, &kept),
                fresh)
          << "move " << m;
      EXPECT_EQ(kept.kept_pairs(), b.kept);
      if (b.kept > 0) {
        const int want[] = {100, 0, 1, 2, 3};
        EXPECT_EQ(kept.two_spin(b.kept - 1)->last_exponentiated(), want[m]);
        EXPECT_EQ(kept.one_spin(0)->last_exponentiated(), want[m]);
      }
      EXPECT_EQ(kept.two_spin(b.kept), nullptr);
    }
  }
  // Several threads share the pairs out differently at every call; each
  // pair's propagators are still used by one thread at a time, and the sum
  // is still taken in pair order.
  omp_set_num_threads(2);
  KeptPropagators kept;
  for (const std::vector<double>& m : moves) {
    EXPECT_EQ(
        calculateFOM(m, ZeroField::end_run, &kept),
        calculateFOM(m));
  }
}

TEST_F(StandardProblemTest, BlocksAddUpToThePairByPairSumBitForBit) {
  // 103 offsets x 5 scalings: a full block of pairs and a part one, with
  // pairs of one offset on both sides of the boundary. The pairs are added
  // in their order whatever thread computed them, so the sum is that of
  // one pair after another, to the last bit, with any number of threads.
  const int pts = sim::pts;
  sim::pts = 103;
  const std::vector<double> x = pulse_->x;
  const double want = pair_by_pair(x);
  for (int threads : {1, 2, 3}) {
    omp_set_num_threads(threads);
    EXPECT_EQ(calculateFOM(x), want) << threads;
  }
  sim::pts = pts;
}

// Grids whose number of pairs does not fit an int: every pair still has its
// place in exactly one block, the last pair is the last offset at the last
// scaling, and the blocks end with it.
TEST(FomPairsTest, BlocksCoverGridsBeyondTheIntRange) {
  using namespace fom_pairs;
  const std::vector<std::pair<int, int>> grids = {
      {1, 1},         {1, 5},         {21, 5},      {512, 1},
      {513, 1},       {1, 513},       {65537, 65537}, {2147483647, 3},
      {2147483647, 2147483647}};
  for (const auto& [offsets, scalings] : grids) {
    const std::string name =
        std::to_string(offsets) + " x " + std::to_string(scalings);
    const std::int64_t pairs = pair_count(offsets, scalings);
    EXPECT_EQ(static_cast<long double>(pairs),
              static_cast<long double>(offsets) * scalings)
        << name;
    const std::int64_t blocks = block_count(pairs);
    ASSERT_GE(blocks, 1) << name;
    EXPECT_EQ(block_at(0, pairs).first, 0) << name;
    const Block last = block_at(blocks - 1, pairs);
    EXPECT_GE(last.count, 1) << name;
    EXPECT_LE(last.count, kBlockPairs) << name;
    EXPECT_EQ(last.first + last.count, pairs) << name;
    if (blocks > 1) {
      const Block before = block_at(blocks - 2, pairs);
      EXPECT_EQ(before.count, kBlockPairs) << name;
      EXPECT_EQ(before.first + before.count, last.first) << name;
    }
    const Pair end = pair_at(pairs - 1, scalings);
    EXPECT_EQ(end.offset, offsets - 1) << name;
    EXPECT_EQ(end.scaling, scalings - 1) << name;
    const Pair mid = pair_at(pairs / 2, scalings);
    EXPECT_EQ(static_cast<std::int64_t>(mid.offset) * scalings + mid.scaling,
              pairs / 2)
        << name;
  }
}

// Tests that change the offsets and scalings, with the standard problem's
// grid and scalings restored afterwards.
class ChangedGridTest : public StandardProblemTest {
 protected:
  void SetUp() override {
    val_ = sim::B1val;
    weight_ = sim::B1weight;
    zero_off_ = sim::zero_off;
    e_offS_ = sim::e_offS;
    pts_ = sim::pts;
  }
  void TearDown() override {
    sim::B1val = val_;
    sim::B1weight = weight_;
    sim::B1length = static_cast<int>(val_.size());
    sim::zero_off = zero_off_;
    sim::e_offS = e_offS_;
    sim::pts = pts_;
    omp_set_num_threads(omp_get_num_procs());
  }
  static void set_scalings(const std::vector<double>& val,
                           const std::vector<double>& weight) {
    sim::B1val = val;
    sim::B1weight = weight;
    sim::B1length = static_cast<int>(val.size());
  }

 private:
  std::vector<double> val_, weight_;
  double zero_off_ = 0, e_offS_ = 0;
  int pts_ = 0;
};

TEST_F(ChangedGridTest, ZeroWeightScalingsAddExactlyNothing) {
  // Scaling 0 would leave no field on resonance (offset 0 is on the grid)
  // and 1e14 would overflow the propagators into NaN; with weight 0 neither
  // is computed. One thread: the same additions in the same order.
  omp_set_num_threads(1);
  const double plain = calculateFOM(pulse_->x);
  set_scalings({0.0, sim::B1val[0], 1e14, sim::B1val[1], sim::B1val[2],
                sim::B1val[3], sim::B1val[4]},
               {0.0, sim::B1weight[0], 0.0, sim::B1weight[1], sim::B1weight[2],
                sim::B1weight[3], sim::B1weight[4]});
  EXPECT_EQ(calculateFOM(pulse_->x), plain);
  EXPECT_EQ(calculateFOM(pulse_->x, ZeroField::lowest),
            plain);
}

TEST_F(ChangedGridTest, APairWithoutFieldScoresMinusItsWeight) {
  // On resonance the silenced pulse (scaling 0) leaves no effective field;
  // the unscaled one has a figure of merit of its own.
  sim::zero_off = 0.0;  // the single offset of a one-point grid
  sim::pts = 1;
  set_scalings({1.0}, {1.0});
  const double own = calculateFOM(pulse_->x);
  set_scalings({0.0, 1.0}, {0.25, 0.75});
  std::ostringstream told;
  std::streambuf* old = std::cerr.rdbuf(told.rdbuf());
  const double first =
      calculateFOM(pulse_->x, ZeroField::lowest);
  const double again =
      calculateFOM(pulse_->x, ZeroField::lowest);
  std::cerr.rdbuf(old);
  EXPECT_NEAR(first, 0.75 * own - 0.25, 1e-14);
  EXPECT_EQ(again, first);
  EXPECT_EQ(told.str(),
            "Warning: a trial pulse has no effective field at offset 0 MHz, "
            "B1 scaling 0; such pairs count as the lowest FOM, -1\n");
}

TEST_F(ChangedGridTest, TheStartPulseWithoutFieldStillEndsTheProgram) {
  sim::zero_off = 0.0;  // the single offset of a one-point grid
  sim::pts = 1;
  set_scalings({0.0}, {1.0});
  // A forked copy of a process whose OpenMP threads exist would wait for
  // them for ever: the child runs this test afresh instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(calculateFOM(pulse_->x), ::testing::ExitedWithCode(1), "");
}

// What the objective keeps for the stages: the best pulse, and the end of a
// flat stage.
TEST_F(StandardProblemTest, TheObjectiveFeedsItsWatch) {
  // One thread: with several, whichever thread completes a pair adds it to
  // its partial sum, and the same pulse may differ in its last bits.
  omp_set_num_threads(1);
  std::vector<double> better = pulse_->x, worse = pulse_->x;
  for (double& v : worse) v *= 0.1;
  BestPulse best;
  FlatObjective flat(3, 0.0);
  ObjectiveWatch watch{&best, &flat};
  std::vector<double> grad;
  std::ostringstream log;
  std::streambuf* old = std::cout.rdbuf(log.rdbuf());
  const double a = objective_function(worse, grad, &watch);
  const double b = objective_function(better, grad, &watch);
  const double c = objective_function(worse, grad, &watch);
  bool stopped = false;
  FlatObjective same(2, 0.0);
  ObjectiveWatch flat_watch{nullptr, &same};
  objective_function(better, grad, &flat_watch);
  try {
    objective_function(better, grad, &flat_watch);
  } catch (const nlopt::forced_stop&) {
    stopped = true;
  }
  std::cout.rdbuf(old);
  EXPECT_EQ(a, c);
  ASSERT_NE(a, b);  // the two pulses differ, or the test shows nothing
  EXPECT_EQ(best.value(), std::max(a, b));
  EXPECT_EQ(best.x(), a > b ? worse : better);
  EXPECT_FALSE(flat.flat());
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(same.flat());
}

}  // namespace
