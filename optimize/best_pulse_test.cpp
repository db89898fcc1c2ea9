// The best pulse of a run: what is kept as values come in.
#include "optimize/best_pulse.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(BestPulseTest, KeepsTheFirstOfTheGreatestValues) {
  struct Case {
    const char* name;
    std::vector<double> values;  // offered with pulses {0}, {1}, {2}, ...
    bool empty;
    double kept_pulse, kept_value;
  };
  // The kept pulse is given by the index of its offer: in "rising" the last value, 0.7, is offer
  // 2.
  const std::vector<Case> cases = {
      {"nothing offered", {}, true, 0, 0},
      {"rising", {-0.5, 0.1, 0.7}, false, 2, 0.7},
      {"falling after a peak", {0.2, 0.9, 0.3, -1}, false, 1, 0.9},
      {"all negative", {-0.9, -0.2, -0.4}, false, 1, -0.2},
      {"ties keep the first", {0.4, 0.4, 0.4}, false, 0, 0.4},
      {"NaN is never kept", {NAN, -0.3, NAN, 0.1, NAN}, false, 3, 0.1},
      {"only NaN", {NAN, NAN}, true, 0, 0},
      {"infinity beats all", {0.5, INFINITY, 0.9}, false, 1, INFINITY},
  };
  for (const Case& c : cases) {
    BestPulse best;
    for (std::size_t k = 0; k < c.values.size(); ++k) {
      // Both elements carry the index, so the pulse tells which offer it came from: k = 2 offers
      // {2, -2}.
      best.offer({static_cast<double>(k), -static_cast<double>(k)},
                 c.values[k]);
    }
    EXPECT_EQ(best.empty(), c.empty) << c.name;
    // With nothing kept, x() has no elements to compare and value() means nothing, so the zeros in
    // those cases are only fillers.
    if (c.empty) continue;
    EXPECT_EQ(best.x(), (std::vector<double>{c.kept_pulse, -c.kept_pulse}))
        << c.name;
    EXPECT_EQ(best.value(), c.kept_value) << c.name;
  }
}

TEST(BestPulseTest, KeepsACopyOfThePulse) {
  BestPulse best;
  std::vector<double> x = {1, 2};
  best.offer(x, 0.5);
  x[0] = 99;  // the optimizer reuses its vector
  // Would fail if offer held on to the caller's vector by reference or pointer.
  EXPECT_EQ(best.x(), (std::vector<double>{1, 2}));
}

}  // namespace
