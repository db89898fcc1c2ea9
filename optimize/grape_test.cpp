#include "optimize/grape.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// A limit the clock cannot count to is no limit, not a deadline that
// wrapped into the past.
TEST(GrapeTimeLimit, ALimitBeyondTheClockIsNone) {
  const Clock::time_point start{};  // the clock's own start
  const Clock::time_point late =
      Clock::time_point::max() - std::chrono::seconds(1);
  const struct {
    Clock::time_point now;
    double seconds;
    bool held;
  } cases[] = {
      {start, 2.0, true},
      {start, 9.2e9, true},  // 292 years: a clock of nanoseconds holds it
      {start, 9.3e9, false},
      {start, 1e10, false},
      {start, 1e300, false},
      {Clock::now(), 1e10, false},
      {late, 0.5, true},
      {late, 2.0, false},
  };
  for (const auto& c : cases) {
    const auto deadline = deadline_after(c.now, c.seconds);
    ASSERT_EQ(deadline.has_value(), c.held) << c.seconds;
    if (!deadline) continue;
    EXPECT_GT(*deadline, c.now) << c.seconds;
    EXPECT_NEAR(std::chrono::duration<double>(*deadline - c.now).count(),
                c.seconds, 1e-9 * c.seconds)
        << c.seconds;
  }
}

TEST(GrapeTimeLimit, SearchesNeverRunAreListedAsRanges) {
  const struct {
    std::vector<char> ran;
    int first;
    std::string listed;
  } cases[] = {
      {{1, 1, 1}, 0, ""},
      {{0}, 0, "0"},
      {{1, 0, 1, 0, 0, 0}, 0, "1, 3-5"},
      {{0, 0, 1, 1, 0}, 7, "7-8, 11"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(never_run(c.ran, c.first), c.listed);
  }
}

}  // namespace
