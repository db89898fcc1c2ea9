#include "optimize/grape_options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Accepted {
  std::vector<std::string> args;
  int starts;
  std::uint64_t seed;
  bool seed_given;
  double max_time;
};

TEST(GrapeOptions, AcceptsEveryOptionInBothForms) {
  const Accepted cases[] = {
      {{}, 12, 0, false, 0.0},
      {{"--starts", "0"}, 0, 0, false, 0.0},
      {{"--starts=25"}, 25, 0, false, 0.0},
      {{"--seed", "18446744073709551615"}, 12, 18446744073709551615ull, true,
       0.0},
      {{"--seed=0", "--max-time", "2.5"}, 12, 0, true, 2.5},
      {{"--max-time=900", "--starts", "3", "--seed", "42"}, 3, 42, true, 900},
      // The last of a repeated option counts.
      {{"--starts", "3", "--starts", "4"}, 4, 0, false, 0.0},
  };
  for (const Accepted& c : cases) {
    GrapeOptions o;
    std::string message;
    ASSERT_EQ(parse_grape_options(c.args, o, message), ParseOutcome::run)
        << message;
    EXPECT_EQ(o.starts, c.starts);
    EXPECT_EQ(o.seed, c.seed);
    EXPECT_EQ(o.seed_given, c.seed_given);
    EXPECT_EQ(o.max_time, c.max_time);
  }
}

TEST(GrapeOptions, HelpWinsAndDocumentsEveryOption) {
  for (const char* flag : {"--help", "-h"}) {
    GrapeOptions o;
    std::string message;
    EXPECT_EQ(parse_grape_options({"--starts", "2", flag, "--bogus"}, o,
                                  message),
              ParseOutcome::help);
  }
  const std::string help = grape_help();
  for (const char* option : {"--starts K", "--seed S", "--max-time SECONDS",
                             "--help", "optpulse.dat", "128 + signal"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

struct Rejected {
  std::vector<std::string> args;
  std::string message;
};

TEST(GrapeOptions, RejectsWithOneLineUsageError) {
  const std::string hint = "; see pulsegrape --help";
  const Rejected cases[] = {
      {{"--bogus"}, "pulsegrape: unknown option '--bogus'" + hint},
      {{"starts"}, "pulsegrape: unknown option 'starts'" + hint},
      {{"--starts"}, "pulsegrape: --starts needs a value" + hint},
      {{"--starts", "-1"},
       "pulsegrape: --starts needs a whole number from 0 to 1000000, not "
       "'-1'" + hint},
      {{"--starts=2.5"},
       "pulsegrape: --starts needs a whole number from 0 to 1000000, not "
       "'2.5'" + hint},
      {{"--starts", "1000001"},
       "pulsegrape: --starts needs a whole number from 0 to 1000000, not "
       "'1000001'" + hint},
      {{"--seed", "-3"},
       "pulsegrape: --seed needs a whole number from 0 to "
       "18446744073709551615, not '-3'" + hint},
      {{"--seed", "18446744073709551616"},
       "pulsegrape: --seed needs a whole number from 0 to "
       "18446744073709551615, not '18446744073709551616'" + hint},
      {{"--max-time", "0"},
       "pulsegrape: --max-time needs a positive number of seconds, not '0'" +
           hint},
      {{"--max-time=nan"},
       "pulsegrape: --max-time needs a positive number of seconds, not "
       "'nan'" + hint},
      {{"--max-time", "10s"},
       "pulsegrape: --max-time needs a positive number of seconds, not "
       "'10s'" + hint},
  };
  for (const Rejected& c : cases) {
    GrapeOptions o;
    std::string message;
    EXPECT_EQ(parse_grape_options(c.args, o, message), ParseOutcome::error)
        << c.message;
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}

}  // namespace
