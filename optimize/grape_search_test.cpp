#include "optimize/grape_search.h"

#include <chrono>
#include <cmath>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "core/term_fom.h"
#include "optimize/design_options.h"
#include "optimize/parametrization.h"
#include "tests/support/pair_system.h"

namespace {

// Two elements of 10 ns, five passes, three offsets over +-2 MHz: a search
// of milliseconds. `failing_after` > 0: the ensemble runs out of memory at
// that offset lookup, as a block of members would in a long run.
struct Problem {
  FomSystem system = testing_support::pair_system(
      1.2, 2.0, 14.8, Eigen::Vector3d::UnitZ(), 2, 0.01, 5);
  PulseMaps maps;  // the box, no hardware
  Ensemble ensemble;
  FomTerm fom;
  int lookups = 0;

  explicit Problem(int failing_after) {
    maps.design.then(box_map(std::vector<double>(4, -25.0),
                             std::vector<double>(4, 25.0)));
    ensemble.offsets = 3;
    ensemble.couplings = {{1.2, 2.0, 1.0}};
    ensemble.offset = [this, failing_after](int i) {
      if (failing_after > 0 && ++lookups >= failing_after) {
        throw std::bad_alloc();
      }
      return -2.0 + 2.0 * i;
    };
  }
  SearchProblem problem() const {
    return {&system, &maps, &ensemble, &fom};
  }
};

const std::vector<double> kStart = {10, 0, 0, 10};

TEST(LocalSearchTest, ClimbsFromItsStartAndStopsByTheRule) {
  const Problem p(0);
  const StartSummary end = local_search(p.problem(), StopRule{}, 3, kStart);
  ASSERT_EQ(end.x.size(), 4u);
  EXPECT_EQ(end.index, 3);
  EXPECT_GT(end.evaluations, 1);
  EXPECT_GE(end.gradients, 1);
  std::vector<double> g;
  const double start = ensemble_average(
      p.ensemble, programmed_objective(p.system, p.maps.hardware, p.ensemble,
                                       p.fom, kStart, &g)
                      .total);
  EXPECT_GT(end.average, start);
  // The average the search reports is its point's.
  EXPECT_EQ(end.average,
            ensemble_average(p.ensemble,
                             programmed_objective(p.system, p.maps.hardware,
                                                  p.ensemble, p.fom,
                                                  end.x, &g)
                                 .total));

  // A deadline already past: no evaluation, no point.
  const StopRule past{std::chrono::steady_clock::now()};
  const StartSummary none = local_search(p.problem(), past, 0, kStart);
  EXPECT_EQ(none.evaluations, 0);
  EXPECT_TRUE(none.x.empty());
  EXPECT_EQ(none.average, -INFINITY);
}

// Running out of memory inside a search ends the run, at the program's
// edge with its one line, not the search with the best point so far as if
// the objective had no derivative there.
TEST(LocalSearchTest, RunningOutOfMemoryEndsTheRunNotTheSearch) {
  Problem p(20);
  EXPECT_THROW(local_search(p.problem(), StopRule{}, 0, kStart),
               std::bad_alloc);
  EXPECT_GE(p.lookups, 20);
}

}  // namespace
