// Recognizing a flat objective from the first population of values.
#include "optimize/flat_objective.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Feeds short sequences of values to a FlatObjective built with 3 and checks at which value, if
// any, record returns true, and that flat() agrees at the end.
TEST(FlatObjectiveTest, FlatOnlyWhenTheWholeFirstWindowAgrees) {
  struct Case {
    const char* name;
    double tolerance;
    std::vector<double> values;
    int flat_at;  // 1-based value at which record returns true; 0: never
  };
  // The rounding noise values span about 1.3e-16, far below 1e-12, yet differ in sign and
  // magnitude, so a purely relative comparison would fail that case.
  const std::vector<Case> cases = {
      {"exactly equal", 0, {0.25, 0.25, 0.25, 0.25, 0.25}, 3},
      {"one differs in the last bit", 0,
       {0.25, 0.25, std::nextafter(0.25, 1.0), 0.25}, 0},
      {"rounding noise within the tolerance", 1e-12,
       {1e-33, -3e-17, 1e-16, 5.0}, 3},
      {"the last of the window differs", 1e-12, {0.1, 0.1, 0.2}, 0},
      {"a change after the window changes nothing", 0, {0, 0, 0, 1}, 3},
      {"differences only after the window", 0, {1, 1, 2, 2}, 0},
      {"NaN is never the same", 1, {NAN, NAN, NAN}, 0},
      {"too few values", 0, {0.5, 0.5}, 0},
  };
  for (const Case& c : cases) {
    FlatObjective flat(3, c.tolerance);
    int at = 0;
    for (std::size_t k = 0; k < c.values.size(); ++k) {
      if (flat.record(c.values[k])) {
        // A second true in one sequence finds at already set and fails here.
        EXPECT_EQ(at, 0) << c.name << ": told twice";
        at = static_cast<int>(k) + 1;
      }
    }
    EXPECT_EQ(at, c.flat_at) << c.name;
    // Asked after the last value, so the 1 that follows three zeros must not undo the verdict.
    EXPECT_EQ(flat.flat(), c.flat_at != 0) << c.name;
  }
}

}  // namespace
