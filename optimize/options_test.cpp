/*
 * Exercises the table-driven argument parser through one toy table that holds an option of each
 * value kind. The tests pass argument lists through a thin wrapper, or straight to the listing and
 * help functions, and compare the returned state, the filled struct and the exact text. The
 * expected strings repeat the parser's wording and the help's layout, so a change to either has to
 * be made here as well. The table is shared and constant, while the struct that receives the
 * values is new for each parse, so no case sees values left by another.
 */
#include "optimize/options.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A table with an option of every kind, as a program would declare it.
enum class Objective { fom, exact };

// The initializers are the values that remain when an option is not given. The two std::optional
// fields can also tell "not given" from every value, including 0.
struct Toy {
  int count = 3;
  std::optional<std::uint64_t> seed;
  double seconds = 0;
  std::optional<double> offset;
  Objective objective = Objective::fom;
  std::string file;
  bool again = false;
  double every = 30;
};

// The table is built on the first call and then handed out by const reference. Sharing it between
// tests works because parse() keeps its marks of which options were given in a local vector, not
// in the table.
const options::Table<Toy>& toy() {
  using options::Domain;
  static const options::Table<Toy> table{
      "toy",
      "Does nothing.\n",
      {
          {"--count", "K", options::whole(&Toy::count, -2, 1000),
           "how many (default 3)"},
          {"--seed", "S", options::whole(&Toy::seed), "the seed"},
          {"--seconds", "T",
           options::number(&Toy::seconds, Domain::positive, "seconds"),
           "how long,\nat most"},
          {"--offset", "MHZ",
           options::number(&Toy::offset, Domain::finite, "MHz"), "where"},
          {"--objective", "fom|exact",
           options::choice(&Toy::objective, {{"fom", Objective::fom},
                                             {"exact", Objective::exact}}),
           "what to maximize"},
          {"--couplings", "FILE", options::path(&Toy::file), "a file"},
          {"--again", "", options::flag(&Toy::again), "once more"},
          {"--every", "T",
           options::number(&Toy::every, Domain::non_negative, "seconds"),
           "how often"},
      },
      "Ends.\n",
      [](const Toy& o) -> std::string {
        // Both fields are needed to decide, so this cannot be checked while a single option is
        // being read. A count of 100 with --again passes and 101 is refused; the empty string
        // means no conflict.
        return o.again && o.count > 100 ? "--again takes --count up to 100"
                                        : "";
      }};
  return table;
}

// Taking the arguments by value lets a test pass a braced list. Options read before an error have
// already been stored in `toy_options`, so its content after a usage error is a partial result.
options::Parsed parse(std::vector<std::string> args, Toy& toy_options,
                      std::string& message) {
  return options::parse(toy(), args, toy_options, message);
}

// Several values sit on the edge of what their kind admits: -2 is the low bound of --count,
// 18446744073709551615 the largest 64-bit unsigned number, and 0 the smallest non-negative one.
// "--odd name" shows that a separate value may begin with dashes and contain a blank.
TEST(OptionsTest, EveryKindTakesItsValueInBothForms) {
  Toy o;
  std::string message;
  ASSERT_EQ(parse({"--count", "-2", "--seed=18446744073709551615",
                   "--seconds", "2.5e3", "--offset=-0", "--objective",
                   "exact", "--couplings", "--odd name", "--again",
                   "--every=0"},
                  o, message),
            options::Parsed::run)
      << message;
  EXPECT_EQ(o.count, -2);
  EXPECT_EQ(o.seed, 18446744073709551615ull);
  EXPECT_EQ(o.seconds, 2500.0);
  // Negative zero compares equal to 0.0, so this holds for either sign. It would fail if the
  // optional were still empty.
  EXPECT_EQ(o.offset, 0.0);
  EXPECT_EQ(o.objective, Objective::exact);
  EXPECT_EQ(o.file, "--odd name");
  EXPECT_TRUE(o.again);
  EXPECT_EQ(o.every, 0.0);

  Toy defaults;
  ASSERT_EQ(parse({}, defaults, message), options::Parsed::run);
  EXPECT_EQ(defaults.count, 3);
  EXPECT_FALSE(defaults.seed);
  EXPECT_FALSE(defaults.offset);
  EXPECT_FALSE(defaults.again);
}

// A flag takes no value: the argument after it is the next option.
TEST(OptionsTest, AFlagLeavesTheNextArgumentAlone) {
  Toy o;
  std::string message;
  ASSERT_EQ(parse({"--again", "--count", "7"}, o, message),
            options::Parsed::run)
      << message;
  EXPECT_TRUE(o.again);
  EXPECT_EQ(o.count, 7);
}

// What a run keeps of its command line: each option with its value text,
// in both forms alike, a flag with none.
TEST(OptionsTest, GivenListsTheOptionsWithTheirValueTexts) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The pairs follow the order of the arguments, not of the table: --again comes before
  // --couplings here, though the table declares it later.
  EXPECT_EQ(options::given(toy(), {"--seed=5", "--again", "--couplings",
                                   "a b.dat", "--every", "0.5"}),
            (Pairs{{"--seed", "5"},
                   {"--again", ""},
                   {"--couplings", "a b.dat"},
                   {"--every", "0.5"}}));
  EXPECT_TRUE(options::given(toy(), {}).empty());
}

// The options' problems among themselves are told after every option has
// been read, so that a fault in one option is the one told, and --help
// still ends the parse.
TEST(OptionsTest, ConflictsAreToldOnceEveryOptionIsRead) {
  // The first two cases swap the order of the options and expect the same message. In the third
  // and fourth, the bad --every value and --help return from inside the argument loop, before the
  // conflict check is reached. The counts 101 and 100 lie on either side of its limit.
  const struct {
    std::vector<std::string> args;
    options::Parsed parsed;
    std::string message;
  } cases[] = {
      {{"--again", "--count", "101"}, options::Parsed::usage_error,
       "toy: --again takes --count up to 100; see toy --help"},
      {{"--count=101", "--again"}, options::Parsed::usage_error,
       "toy: --again takes --count up to 100; see toy --help"},
      {{"--again", "--count", "101", "--every", "x"},
       options::Parsed::usage_error,
       "toy: --every needs a non-negative number of seconds, not 'x'; see "
       "toy --help"},
      {{"--again", "--count", "101", "--help"}, options::Parsed::help, ""},
      {{"--again", "--count", "100"}, options::Parsed::run, ""},
  };
  for (const auto& c : cases) {
    Toy o;
    std::string message;
    EXPECT_EQ(parse(c.args, o, message), c.parsed) << c.args.back();
    // parse() writes the message only on a usage error, so the string must still be empty after a
    // help or a normal run.
    EXPECT_EQ(message, c.message) << c.args.back();
  }
}

// Arguments are read from left to right and the first one that ends the parse decides. In the
// second case -h returns before --bogus is looked at; in the third, --bogus fails before --help
// is.
TEST(OptionsTest, HelpEndsTheParseUnlessAnErrorComesFirst) {
  const struct {
    std::vector<std::string> args;
    options::Parsed parsed;
  } cases[] = {
      {{"--help"}, options::Parsed::help},
      {{"--count", "2", "-h", "--bogus"}, options::Parsed::help},
      {{"--bogus", "--help"}, options::Parsed::usage_error},
      // A value is the next argument, whatever it looks like.
      {{"--couplings", "--help"}, options::Parsed::run},
  };
  for (const auto& c : cases) {
    Toy o;
    std::string message;
    EXPECT_EQ(parse(c.args, o, message), c.parsed) << c.args[0];
  }
}

// Every usage error is one line naming the option and the value; a value
// is the whole argument, nothing before or after it.
TEST(OptionsTest, UsageErrorsAreOneLine) {
  // An expected line is put together from the option's needs, the refused value and this ending.
  // For --count -3 that gives "toy: --count needs a whole number from -2 to 1000, not '-3'; see
  // toy --help".
  const std::string see = "; see toy --help";
  const std::string count = "toy: --count needs a whole number from -2 to 1000";
  // These bounds are not in the table: whole() without limits takes them from the field's type,
  // seen through the std::optional.
  const std::string seed =
      "toy: --seed needs a whole number from 0 to 18446744073709551615";
  const std::string seconds =
      "toy: --seconds needs a positive number of seconds";
  const std::string offset = "toy: --offset needs a finite number of MHz";
  // A missing value is reported by the needs alone, while an empty one, as in --count=, adds "not
  // ''". The repeat is checked before the value, so --seed x after --seed=1 is told as given
  // twice. Control characters appear as '?', which keeps the message on one line.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "toy: unknown option '--bogus'"},
      {{"--bogus=1"}, "toy: unknown option '--bogus=1'"},
      {{"count"}, "toy: unknown option 'count'"},
      {{"-count", "1"}, "toy: unknown option '-count'"},
      {{"--count"}, count},
      {{"--count", "1", "--count", "1"}, "toy: --count given twice"},
      {{"--seed=1", "--seed", "x"}, "toy: --seed given twice"},
      {{"--count", "-3"}, count + ", not '-3'"},
      {{"--count", "1001"}, count + ", not '1001'"},
      {{"--count", "2.0"}, count + ", not '2.0'"},
      {{"--count", "+2"}, count + ", not '+2'"},
      {{"--count", "99999999999999999999"},
       count + ", not '99999999999999999999'"},
      {{"--count="}, count + ", not ''"},
      {{"--seed", " -5"}, seed + ", not ' -5'"},
      {{"--seed", " 5"}, seed + ", not ' 5'"},
      {{"--seed", "5 "}, seed + ", not '5 '"},
      {{"--seed", "-5"}, seed + ", not '-5'"},
      {{"--seed", "18446744073709551616"},
       seed + ", not '18446744073709551616'"},
      {{"--seconds", "0"}, seconds + ", not '0'"},
      {{"--seconds", "-1"}, seconds + ", not '-1'"},
      {{"--seconds", " 5"}, seconds + ", not ' 5'"},
      {{"--seconds", "\t5"}, seconds + ", not '?5'"},
      {{"--seconds", "5s"}, seconds + ", not '5s'"},
      {{"--seconds", "nan"}, seconds + ", not 'nan'"},
      {{"--seconds", "inf"}, seconds + ", not 'inf'"},
      {{"--seconds", "1e999"}, seconds + ", not '1e999'"},
      {{"--seconds", "0x10"}, seconds + ", not '0x10'"},
      {{"--offset", "1\n2"}, offset + ", not '1?2'"},
      {{"--offset"}, offset},
      {{"--objective", "Exact"},
       "toy: --objective needs one of fom, exact, not 'Exact'"},
      {{"--couplings", ""}, "toy: --couplings needs a file name, not ''"},
      {{"--again=yes"}, "toy: --again takes no value, not 'yes'"},
      {{"--again="}, "toy: --again takes no value, not ''"},
      {{"--again", "--again"}, "toy: --again given twice"},
      {{"--every", "-1"},
       "toy: --every needs a non-negative number of seconds, not '-1'"},
  };
  for (const auto& c : cases) {
    Toy o;
    std::string message;
    EXPECT_EQ(parse(c.args, o, message), options::Parsed::usage_error)
        << c.message;
    EXPECT_EQ(message, c.message + see);
  }
}

TEST(OptionsTest, HelpListsEveryOptionUnderItsUsageLine) {
  // The help column starts after the widest left part: 2 blanks, the 21 characters of "--objective
  // fom|exact" and 2 more blanks make 25, which is also the indent of "at most". Continued usage
  // lines are indented by 11, the width of "Usage: toy ".
  EXPECT_EQ(options::help_text(toy()),
            "Usage: toy [--count K] [--seed S] [--seconds T] [--offset MHZ]\n"
            "           [--objective fom|exact] [--couplings FILE] [--again] "
            "[--every T]\n"
            "\n"
            "Does nothing.\n"
            "\n"
            "Options:\n"
            "  --count K              how many (default 3)\n"
            "  --seed S               the seed\n"
            "  --seconds T            how long,\n"
            "                         at most\n"
            "  --offset MHZ           where\n"
            "  --objective fom|exact  what to maximize\n"
            "  --couplings FILE       a file\n"
            "  --again                once more\n"
            "  --every T              how often\n"
            "  -h, --help             show this text\n"
            "\n"
            "Ends.\n");
}

}  // namespace
