#include "optimize/grape.h"

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "optimize/exit_status.h"
#include "optimize/result_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// A result is written only when the searches' average agrees with the
// scalar reference's within 1e-9, relatively, or 1e-12 absolutely for
// averages near 0; otherwise one line names both and the pulse goes to
// standard error with the reference's average, and nothing is written.
TEST(ResultCheck, WritesOnlyWhatTheReferenceConfirms) {
  const std::vector<double> x = {1.5, -2.0, 0.25, 3.0};
  const struct {
    const char* name;
    double written, reference;
    bool agrees;
  } cases[] = {
      {"identical", 0.2008518936633517, 0.2008518936633517, true},
      {"rounding", 0.2008518936633535, 0.2008518936633517, true},
      {"just inside", 0.5 * (1 + 0.9e-9), 0.5, true},
      {"just outside", 0.5 * (1 + 1.1e-9), 0.5, false},
      {"above one where the truth is 0.2", 1.166874066058323,
       0.2008518936633517, false},
      {"negative, wrong sign", -0.3, 0.3, false},
      {"near zero, rounding", 3e-17, -2e-16, true},
      {"near zero, beyond 1e-12", 2e-12, 0.0, false},
      {"not a number", std::nan(""), 0.2, false},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(result_checked(x, 2, c.written, c.reference, kResultTolerance,
                             "P_final", out, err),
              c.agrees)
        << c.name;
    if (c.agrees) {
      EXPECT_EQ(out.str().rfind("Checked by the reference evaluation: agrees to ", 0), 0u)
          << c.name;
      EXPECT_EQ(err.str(), "") << c.name;
      continue;
    }
    EXPECT_EQ(out.str(), "") << c.name;
    std::ostringstream values;
    values.precision(16);
    values << "average P_final " << c.written << " by the searches, "
           << c.reference << " by the reference";
    const std::string text = err.str();
    const std::size_t end = text.find('\n');
    ASSERT_NE(end, std::string::npos) << c.name;
    EXPECT_NE(text.substr(0, end).find(values.str()), std::string::npos)
        << c.name << ": " << text;
    EXPECT_EQ(text.substr(end + 1), pulse_file_text(x, 2, c.reference, "P_final"))
        << c.name;
  }
}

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

// An objective whose term refuses the options (one that needs a parameter
// not given) ends the run as a usage error before any work: its line,
// status 2, nothing looked at or written.
TEST(GrapeObjective, ATermThatRefusesItsOptionsIsAUsageError) {
  static constexpr TermNames names{"steady", "P_steady",
                                   "the steady state", "the steady state"};
  const ObjectiveKind refusing{&names, [](const DesignOptions&) {
                                 return MadeTerm{nullptr,
                                                 "--objective steady needs "
                                                 "--t1e"};
                               }};
  GrapeOptions options;
  options.objective = &refusing;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = run_grape(StartPulse{}, options, {});
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kUsageStatus);
  EXPECT_EQ(err,
            "pulsegrape: --objective steady needs --t1e; see pulsegrape "
            "--help\n");
  EXPECT_EQ(out, "");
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
