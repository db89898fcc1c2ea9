// Preparing the start of stage 2.
#include "optimize/optimization.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The cases go through one call of snap_to_bounds and are compared with exact equality: a snapped
// amplitude must be the bound itself, and an amplitude not snapped must keep its value.
TEST(SnapToBoundsTest, AmplitudesWithinRoundingOfABoundGoOntoIt) {
  // One entry per case, each with its own box; entries do not interact.
  struct Case {
    const char* what;
    double lb, ub, x, snapped;
  };
  const double up = std::nextafter(25.0, 0.0);     // 24.999999999999996
  const double down = std::nextafter(-25.0, 0.0);  // one ulp above -25
  // The reach of a bound scales with the box: width 50 gives 1e-12 * 50 = 5e-11, so 4e-11 inside
  // snaps and 1e-10 stays. Width 1e-3 gives 1e-15, so 1e-14 stays, though 1e-13 snaps in a box of
  // width 0.5.
  const Case cases[] = {
      {"one ulp below the upper bound", -25, 25, up, 25},
      {"one ulp above the lower bound", -25, 25, down, -25},
      {"within 1e-12 of the width", -25, 25, 25 - 4e-11, 25},
      {"within 1e-12 of the width, lower", -25, 25, -25 + 4e-11, -25},
      {"twice that inside stays", -25, 25, 25 - 1e-10, 25 - 1e-10},
      {"on the bound stays", -20, 20, 20, 20},
      {"inside stays", -25, 25, 3.5, 3.5},
      {"zero in the middle stays", -25, 25, 0, 0},
      {"narrow box, beyond 1e-12 of its width", 0, 1e-3, 1e-3 - 1e-14,
       1e-3 - 1e-14},
      {"narrow box, within 1e-12 of its width", 10, 10.5, 10.5 - 1e-13, 10.5},
      {"outside the box is not touched", -25, 25, std::nextafter(25.0, 30.0),
       std::nextafter(25.0, 30.0)},
      {"empty box stays", 7, 7, 7, 7},
  };
  std::vector<double> x, lb, ub;
  for (const Case& c : cases) {
    x.push_back(c.x);
    lb.push_back(c.lb);
    ub.push_back(c.ub);
  }
  snap_to_bounds(x, lb, ub);
  for (std::size_t k = 0; k < x.size(); ++k) {
    EXPECT_EQ(x[k], cases[k].snapped) << cases[k].what;
  }
}

}  // namespace
