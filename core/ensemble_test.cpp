#include "core/ensemble.h"

#include <omp.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/out_of_memory.h"

namespace {

// 7 offsets x 3 scalings x 2 couplings, one scaling and one coupling of
// weight 0.
Ensemble small() {
  Ensemble e;
  e.offsets = 7;
  e.offset = [](int i) { return -3.0 + i; };
  e.scalings = {0.9, 1.0, 1.1};
  e.scaling_weights = {0.25, 0.75, 0.0};
  e.couplings = {{1.0, 2.0, 0.4}, {-1.0, 0.5, 0.6}, {5.0, 5.0, 0.0}};
  return e;
}

TEST(EnsembleTest, MembersRunOffsetMajorThenScalingThenCoupling) {
  const Ensemble e = small();
  EXPECT_EQ(e.per_offset(), 9);
  EXPECT_EQ(e.size(), 63);
  struct Case {
    std::int64_t index;
    int offset, scaling, coupling;
  };
  const Case cases[] = {{0, 0, 0, 0}, {2, 0, 0, 2}, {3, 0, 1, 0},
                        {9, 1, 0, 0}, {40, 4, 1, 1}, {62, 6, 2, 2}};
  for (const Case& c : cases) {
    const Member m = member_at(e, c.index);
    EXPECT_EQ(m.offset_index, c.offset) << c.index;
    EXPECT_EQ(m.scaling_index, c.scaling) << c.index;
    EXPECT_EQ(m.coupling_index, c.coupling) << c.index;
    EXPECT_EQ(m.offset, -3.0 + c.offset);
    EXPECT_EQ(m.scaling, e.scalings[c.scaling]);
    EXPECT_EQ(m.A, e.couplings[c.coupling].A);
    EXPECT_EQ(m.B, e.couplings[c.coupling].B);
    EXPECT_EQ(m.weight, e.scaling_weights[c.scaling] *
                            e.couplings[c.coupling].weight);
  }
}

// An analytic term whose sum depends on the order of addition in its last
// bits: the order must be the members', whatever the threads.
double term_of(const Member& m) { return 1.0 / (3.0 + m.index) + 1e-3 * m.A; }

struct Seen {
  std::vector<std::int64_t> added;
  double total = 0;
};

Seen sum_over(const Ensemble& e, int threads, std::int64_t first,
              std::int64_t end, int stop_after_blocks = -1) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(threads);
  Seen seen;
  int blocks = 0;
  const bool complete = ensemble_sum<double>(
      e, first, end, [](const Member& m, double& t) { t = term_of(m); },
      [&](const Member& m, double t) {
        seen.added.push_back(m.index);
        seen.total += m.weight * t;
      },
      [&] { return stop_after_blocks >= 0 && blocks++ >= stop_after_blocks; });
  omp_set_num_threads(before);
  EXPECT_EQ(complete, stop_after_blocks < 0);
  return seen;
}

TEST(EnsembleSumTest, AddsMembersOfPositiveWeightInOrderWhateverTheThreads) {
  const Ensemble e = small();
  const Seen one = sum_over(e, 1, 0, e.size());
  const Seen two = sum_over(e, 2, 0, e.size());
  std::vector<std::int64_t> positive;
  double total = 0;
  for (std::int64_t i = 0; i < e.size(); ++i) {
    const Member m = member_at(e, i);
    if (m.weight > 0) {
      positive.push_back(i);
      total += m.weight * term_of(m);
    }
  }
  EXPECT_EQ(positive.size(), 28u);  // 7 offsets x 2 scalings x 2 couplings
  EXPECT_EQ(one.added, positive);
  EXPECT_EQ(two.added, positive);
  EXPECT_EQ(one.total, total);
  EXPECT_EQ(two.total, total);
}

// A sum inside a parallel region (pulsegrape's searches, one per thread)
// keeps to the thread that calls it, even where OpenMP would allow nested
// teams: the threads belong to the searches.
TEST(EnsembleSumTest, ASumInsideAParallelRegionKeepsToItsThread) {
  const Ensemble e = small();
  const int levels = omp_get_max_active_levels();
  omp_set_max_active_levels(2);
  std::atomic<int> widest{0};
  double totals[2] = {0, 0};
#pragma omp parallel num_threads(2)
  {
    double total = 0;
    ensemble_sum<double>(
        e, 0, e.size(),
        [&](const Member& m, double& term) {
          int seen = widest.load();
          const int team = omp_get_num_threads();
          while (team > seen && !widest.compare_exchange_weak(seen, team)) {
          }
          term = term_of(m);
        },
        [&](const Member& m, double term) { total += m.weight * term; },
        [] { return false; });
    totals[omp_get_thread_num()] = total;
  }
  omp_set_max_active_levels(levels);
  EXPECT_EQ(widest.load(), 1);
  EXPECT_EQ(totals[0], totals[1]);
}

// Blocks of kBlockMembers: a sum over several of them, from a member in the
// middle, keeps the order across blocks; a stop between blocks leaves whole
// blocks added and reports the sum incomplete.
TEST(EnsembleSumTest, WorksThroughBlocksAndStopsBetweenThem) {
  Ensemble e;
  e.offsets = 1300;
  e.offset = [](int i) { return 0.01 * i; };
  const Seen all = sum_over(e, 2, 100, 1300);
  ASSERT_EQ(all.added.size(), 1200u);
  for (std::size_t k = 0; k < all.added.size(); ++k) {
    EXPECT_EQ(all.added[k], 100 + static_cast<std::int64_t>(k));
  }
  const Seen cut = sum_over(e, 2, 100, 1300, 2);
  EXPECT_EQ(cut.added.size(), 2 * static_cast<std::size_t>(kBlockMembers));
  const Seen none = sum_over(e, 2, 100, 1300, 0);
  EXPECT_TRUE(none.added.empty());
  EXPECT_TRUE(sum_over(e, 2, 5, 5).added.empty());
}

// Members computed together, as the vector lanes take them: groups of up to
// `batch` consecutive members of positive weight within one block, the same
// groups whatever the threads, each member in exactly one.
TEST(EnsembleSumTest, GroupsAreConsecutiveMembersOfOneBlock) {
  Ensemble e = small();
  e.offsets = 150;  // 1350 members, 600 of positive weight, 3 blocks
  const int before = omp_get_max_threads();
  for (int threads : {1, 2}) {
    omp_set_num_threads(threads);
    struct Term {
      std::int64_t first = -1;  // the first member of its group
      int count = 0;
    };
    std::vector<Term> added;
    std::vector<std::int64_t> order;
    ensemble_sum_groups<Term>(
        e, 0, e.size(), 8,
        [](const Member* members, int count, Term* terms) {
          for (int q = 0; q < count; ++q) terms[q] = {members[0].index, count};
        },
        [&](const Member& m, const Term& t) {
          added.push_back(t);
          order.push_back(m.index);
        },
        [] { return false; });
    std::vector<std::int64_t> positive;
    for (std::int64_t i = 0; i < e.size(); ++i) {
      if (member_at(e, i).weight > 0) positive.push_back(i);
    }
    EXPECT_EQ(order, positive) << threads;
    for (std::size_t q = 0; q < added.size();) {
      const Term t = added[q];
      ASSERT_GE(t.count, 1);
      ASSERT_LE(t.count, 8);
      ASSERT_LE(q + t.count, added.size());
      EXPECT_EQ(t.first, order[q]) << threads;
      const std::int64_t block = order[q] / kBlockMembers;
      for (int k = 0; k < t.count; ++k) {
        EXPECT_EQ(added[q + k].first, t.first);
        EXPECT_EQ(order[q + k] / kBlockMembers, block);
      }
      // A group is short only where its block ends.
      if (t.count < 8 && q + t.count < added.size()) {
        EXPECT_NE(order[q + t.count] / kBlockMembers, block) << threads;
      }
      q += t.count;
    }
  }
  omp_set_num_threads(before);
}

// An exception thrown while a group is computed must not leave the
// parallel region, where the runtime would end the process with SIGABRT:
// it reaches the caller as it was thrown, after the blocks before it were
// added and none of its own block, whichever of the two threads met it.
TEST(EnsembleSumTest, AnExceptionInAGroupReachesTheCallerAsThrown) {
  Ensemble e;
  e.offsets = 1300;  // three blocks
  e.offset = [](int i) { return 0.01 * i; };
  const int before = omp_get_max_threads();
  omp_set_num_threads(2);
  for (const std::int64_t failing : {std::int64_t{3}, kBlockMembers + 100}) {
    std::vector<std::int64_t> added;
    try {
      ensemble_sum_groups<int>(
          e, 0, e.size(), 8,
          [&](const Member* members, int count, int*) {
            for (int q = 0; q < count; ++q) {
              if (members[q].index == failing) {
                throw std::runtime_error("member " +
                                         std::to_string(failing));
              }
            }
          },
          [&](const Member& m, int) { added.push_back(m.index); },
          [] { return false; });
      ADD_FAILURE() << "nothing thrown for member " << failing;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "member " + std::to_string(failing));
    }
    EXPECT_EQ(added.size(),
              static_cast<std::size_t>(failing / kBlockMembers * kBlockMembers))
        << failing;
  }
  omp_set_num_threads(before);
}

// Out of memory in the sum ends a program as the edge promises: one line
// that names it, status 1. (A failure once recorded stands for the process,
// so this runs in a child of its own.)
TEST(EnsembleSumDeathTest, OutOfMemoryInTheSumEndsWithItsLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Ensemble e;
  e.offsets = 64;
  e.offset = [](int i) { return 0.01 * i; };
  auto program = [&] {
    omp_set_num_threads(2);
    return memory::exit_status([&] {
      ensemble_sum_groups<int>(
          e, 0, e.size(), 8,
          [](const Member* members, int, int*) {
            if (members[0].index == 24) throw std::bad_alloc();
          },
          [](const Member&, int) {}, [] { return false; });
      return 0;
    });
  };
  EXPECT_EXIT(std::exit(program()), ::testing::ExitedWithCode(1),
              "^Error: out of memory while allocating the working memory of "
              "the ensemble sum\n$");
}

}  // namespace
