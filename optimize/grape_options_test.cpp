/*
 * Checks pulsegrape's table of options by parsing argument lists as a command line would give them
 * and looking at the GrapeOptions or the message that results. Accepted values come first, then
 * the help and the list of objectives, then the refusals, and last the terms that the objectives
 * make of the relaxation options. Tables of cases drive most of it, and each parse whose values
 * are checked starts from a fresh GrapeOptions, so that nothing left by an earlier case can pass
 * for a default. Most refusals are compared as whole messages, so a change of wording shows here.
 */
#include "optimize/grape_options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/term_exact.h"
#include "core/term_steady.h"

namespace {

// `args` comes without the program's name. The table is the one the program itself uses, so its
// check for conflicts between options runs here too.
options::Parsed parse(const std::vector<std::string>& args, GrapeOptions& o,
                      std::string& message) {
  return options::parse(grape_options(), args, o, message);
}

// A command line that must be accepted and the values it must leave; a field whose option is not
// in `args` states the default expected.
struct Accepted {
  std::vector<std::string> args;
  int starts;
  std::optional<std::uint64_t> seed;
  double max_time;
  // Has a default, so that cases not about hops can leave it out.
  std::optional<int> max_hops = std::nullopt;
};

TEST(GrapeOptions, AcceptsEveryOptionInBothForms) {
  // Both spellings, "--name value" and "--name=value", with the ends of the ranges among them: 0
  // starts, the seed 2^64 - 1, 1 and 10^9 hops. 1e300 seconds is accepted as a positive number;
  // that no clock counts so far is dealt with when the deadline is made.
  const Accepted cases[] = {
      {{}, 12, std::nullopt, 0.0},
      {{"--starts", "0"}, 0, std::nullopt, 0.0},
      {{"--starts=25"}, 25, std::nullopt, 0.0},
      {{"--seed", "18446744073709551615"}, 12, 18446744073709551615ull, 0.0},
      {{"--seed=0", "--max-time", "2.5"}, 12, 0, 2.5},
      {{"--max-time=900", "--starts", "3", "--seed", "42"}, 3, 42, 900},
      {{"--max-time", "1e300"}, 12, std::nullopt, 1e300},
      {{"--max-hops", "1"}, 12, std::nullopt, 0.0, 1},
      {{"--max-hops=1000000000", "--max-time", "60"}, 12, std::nullopt, 60,
       1000000000},
  };
  for (const Accepted& c : cases) {
    GrapeOptions o;
    std::string message;
    // An assertion, since the values below mean nothing after a failed parse; it ends the whole
    // test, not just this case.
    ASSERT_EQ(parse(c.args, o, message), options::Parsed::run) << message;
    EXPECT_EQ(o.starts, c.starts);
    // Compared as optionals: --seed=0 must give a seed of 0, which differs from no seed at all.
    EXPECT_EQ(o.seed, c.seed);
    EXPECT_EQ(o.max_time, c.max_time);
    EXPECT_EQ(o.max_hops, c.max_hops);
  }
}

TEST(GrapeOptions, HelpDocumentsEveryOption) {
  const std::string help = options::help_text(grape_options());
  // rfind from position 0 can match only there, so the help must begin with this usage line. That
  // also fixes the order of the first two rows of the table.
  EXPECT_EQ(help.rfind("Usage: pulsegrape [--objective fom|exact|steady] "
                       "[--couplings FILE]\n",
                       0),
            0u)
      << help;
  // The trailers are looked for with plain blanks: they are found only if the wrapped text has
  // turned kUnbroken back into blanks and has not broken a line inside "#average P_final: ".
  for (const char* part :
       {"--objective fom|exact|steady", "--couplings FILE", "--max-amplitude R",
        "--phase-only R", "--bandwidth BW", "--starts K", "--seed S",
        "--max-time SECONDS", "--max-hops N", "--help", "optpulse.dat", "#average P_final: ",
        "#average P_steady: ", "--t1e US", "--t2e US", "--t1n US", "--t2n US",
        "--delay US",
        "128 + signal", "status 2"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
}

// --objective is the list of objectives: each word parses to its kind,
// whose term names itself as the kind does (a kind that refuses the bare
// word, with the relaxation it asks for), and the help and the usage error
// name every word.
TEST(GrapeOptions, EveryListedObjectiveIsAChoiceOfItsOwn) {
  const std::string help = options::help_text(grape_options());
  std::string words;
  for (const ObjectiveKind& kind : objective_kinds()) {
    const std::string word = kind.names->option;
    words += (words.empty() ? "" : ", ") + word;
    GrapeOptions o;
    std::string message;
    // This first parse may fail: the steady state is refused while the options are read when T1e
    // and T1n are missing. The second try gives 50 and 2000 us, and a kind that refuses those as
    // well fails the test.
    if (parse({"--objective", word}, o, message) != options::Parsed::run) {
      // An objective of the relaxing pair, refused without its times.
      o = GrapeOptions{};
      ASSERT_EQ(parse({"--objective", word, "--t1e=50", "--t1n=2000"}, o,
                      message),
                options::Parsed::run)
          << message;
    }
    // Compared by address: the choice must be the entry of the list itself, not an equal copy.
    EXPECT_EQ(o.objective, &kind) << word;
    const MadeTerm made = kind.make(o);
    ASSERT_NE(made.term, nullptr) << word << ": " << made.problem;
    // By address again: the term and its kind must share one TermNames, not hold two with equal
    // words.
    EXPECT_EQ(&made.term->names(), kind.names) << word;
    // The comma ties the word to its own entry in the help, as in "exact, ..."; the bare word also
    // stands elsewhere in the text.
    EXPECT_NE(help.find(word + ", "), std::string::npos) << word;
  }
  EXPECT_EQ(GrapeOptions{}.objective, default_objective());
  GrapeOptions o;
  std::string message;
  ASSERT_EQ(parse({"--objective", "none"}, o, message),
            options::Parsed::usage_error);
  // `words` was gathered from the list, so this message follows when a kind is added. The literal
  // "fom, exact, steady" in RejectsWithOneLineUsageError does not and has to be edited by hand.
  EXPECT_EQ(message, "pulsegrape: --objective needs one of " + words +
                         ", not 'none'; see pulsegrape --help");
}

// An argument list that must be refused and its message without the closing hint, which
// expect_rejected appends.
struct Rejected {
  std::vector<std::string> args;
  std::string message;
};

// Each case's arguments are a usage error with its message and `hint`.
template <class Cases>
void expect_rejected(const Cases& cases, const std::string& hint) {
  // Any range of Rejected will do, which lets the tests pass an array or a vector.
  for (const Rejected& c : cases) {
    GrapeOptions o;
    std::string message;
    // An expectation rather than an assertion, so one wrong case does not hide those after it.
    EXPECT_EQ(parse(c.args, o, message), options::Parsed::usage_error)
        << c.message;
    EXPECT_EQ(message, c.message + hint);
  }
}

TEST(GrapeOptions, RejectsWithOneLineUsageError) {
  const std::string hint = "; see pulsegrape --help";
  // The part that all refusals of a value of --starts share. A case adds ", not '<value>'" when a
  // value was given and nothing when it is missing; the other options follow the same scheme.
  const std::string starts =
      "pulsegrape: --starts needs a whole number from 0 to 1000000";
  const std::string seed =
      "pulsegrape: --seed needs a whole number from 0 to 18446744073709551615";
  const std::string seconds =
      "pulsegrape: --max-time needs a positive number of seconds";
  const std::string hops =
      "pulsegrape: --max-hops needs a whole number from 1 to 1000000000";
  // Values just past each range (1000001 starts, 2^64 as seed, 1000000001 hops), text after a
  // number, a blank before it, and missing values. "-3" and " -5" matter for the seed: strtoull,
  // for one, skips the blank and wraps a negative number to a huge one instead of failing. Giving
  // an option twice is refused even when both values are equal.
  const Rejected cases[] = {
      {{"--bogus"}, "pulsegrape: unknown option '--bogus'"},
      {{"starts"}, "pulsegrape: unknown option 'starts'"},
      {{"--starts"}, starts},
      {{"--starts", "-1"}, starts + ", not '-1'"},
      {{"--starts=2.5"}, starts + ", not '2.5'"},
      {{"--starts", "1000001"}, starts + ", not '1000001'"},
      {{"--starts", "3", "--starts", "4"}, "pulsegrape: --starts given twice"},
      {{"--seed", "-3"}, seed + ", not '-3'"},
      {{"--seed", " -5"}, seed + ", not ' -5'"},
      {{"--seed", "18446744073709551616"},
       seed + ", not '18446744073709551616'"},
      {{"--seed=1", "--seed=1"}, "pulsegrape: --seed given twice"},
      {{"--max-time", "0"}, seconds + ", not '0'"},
      {{"--max-time=nan"}, seconds + ", not 'nan'"},
      {{"--max-time", "10s"}, seconds + ", not '10s'"},
      {{"--max-time", " 10"}, seconds + ", not ' 10'"},
      {{"--max-hops", "0"}, hops + ", not '0'"},
      {{"--max-hops", "1000000001"}, hops + ", not '1000000001'"},
      {{"--max-hops=2", "--max-hops=2"}, "pulsegrape: --max-hops given twice"},
      {{"--objective", "FOM"},
       "pulsegrape: --objective needs one of fom, exact, steady, not 'FOM'"},
      {{"--objective=fom", "--objective=exact"},
       "pulsegrape: --objective given twice"},
      {{"--couplings", ""}, "pulsegrape: --couplings needs a file name, not ''"},
      {{"--couplings"}, "pulsegrape: --couplings needs a file name"},
  };
  expect_rejected(cases, hint);
}

// The hardware's values are positive numbers of MHz, each given once.
TEST(GrapeOptions, HardwareValuesArePositiveMegahertzGivenOnce) {
  const std::string hint = "; see pulsegrape --help";
  for (const std::string name :
       {"--max-amplitude", "--phase-only", "--bandwidth"}) {
    const std::string needs =
        "pulsegrape: " + name + " needs a positive number of MHz";
    // 1e999 is beyond the largest double, about 1.8e308, and must be refused as written, not taken
    // as infinity. The last case mixes the two spellings, so a repeat has to be noticed whatever
    // the form.
    const Rejected cases[] = {
        {{name, "-25"}, needs + ", not '-25'"},
        {{name, "0"}, needs + ", not '0'"},
        {{name, "nan"}, needs + ", not 'nan'"},
        {{name, "inf"}, needs + ", not 'inf'"},
        {{name, "1e999"}, needs + ", not '1e999'"},
        {{name, "25MHz"}, needs + ", not '25MHz'"},
        {{name, "wide"}, needs + ", not 'wide'"},
        {{name}, needs},
        {{name, "25", name + "=20"}, "pulsegrape: " + name + " given twice"},
    };
    expect_rejected(cases, hint);
    GrapeOptions o;
    std::string message;
    ASSERT_EQ(parse({name + "=2.5e1"}, o, message), options::Parsed::run);
    // Reads the field that belongs to this name, so a row of the table bound to the wrong field
    // leaves it empty and fails.
    const std::optional<double> given = name == "--max-amplitude" ? o.max_amplitude
                                        : name == "--phase-only" ? o.phase_only
                                                                 : o.bandwidth;
    EXPECT_EQ(given, 25.0) << name;
  }
  GrapeOptions o;
  std::string message;
  ASSERT_EQ(parse({"--objective", "exact", "--couplings", "c.dat"}, o, message),
            options::Parsed::run);
  EXPECT_STREQ(o.objective->names->option, "exact");
  EXPECT_EQ(o.couplings, "c.dat");
}

// The relaxation times are positive finite numbers of us and the delay a
// non-negative one, each given once; what is given is the relaxation the
// terms are made with.
TEST(GrapeOptions, RelaxationTimesArePositiveMicrosecondsGivenOnce) {
  const std::string hint = "; see pulsegrape --help";
  for (const std::string name :
       {"--t1e", "--t2e", "--t1n", "--t2n", "--delay"}) {
    const bool delay = name == "--delay";
    const std::string needs = "pulsegrape: " + name + " needs a " +
                              (delay ? "non-negative" : "positive") +
                              " number of us";
    // A vector where the tests above use arrays, because the number of cases depends on the
    // option.
    std::vector<Rejected> cases = {
        {{name, "-1"}, needs + ", not '-1'"},
        {{name, "nan"}, needs + ", not 'nan'"},
        {{name, "inf"}, needs + ", not 'inf'"},
        {{name, "1e999"}, needs + ", not '1e999'"},
        {{name, "50us"}, needs + ", not '50us'"},
        {{name}, needs},
        {{name, "50", name + "=50"}, "pulsegrape: " + name + " given twice"},
    };
    // Zero is refused for the four times only; for the delay it is a proper value, which the parse
    // below uses.
    if (!delay) cases.push_back({{name, "0"}, needs + ", not '0'"});
    expect_rejected(cases, hint);
  }
  GrapeOptions o;
  std::string message;
  // The objective has to be named: the default, fom, refuses relaxation options and the parse
  // would fail. 0.5 and 2e3 check that a fraction and an exponent are read, the latter as 2000.
  ASSERT_EQ(parse({"--objective", "exact", "--t1e=50", "--t2e", "0.5",
                   "--t1n", "2e3", "--t2n=300", "--delay", "0"},
                  o, message),
            options::Parsed::run);
  const Relaxation r = relaxation_of(o);
  EXPECT_EQ(r.t1e, 50.0);
  EXPECT_EQ(r.t2e, 0.5);
  EXPECT_EQ(r.t1n, 2000.0);
  EXPECT_EQ(r.t2n, 300.0);
  EXPECT_EQ(r.delay, 0.0);
  EXPECT_TRUE(relaxing(o));  // --delay 0 alone asks for the relaxing pair
  EXPECT_FALSE(relaxing(GrapeOptions{}));
}

// What each objective makes of the relaxation options: the lossless exact
// term without them, the relaxing one with them; the steady state refused
// without T1e or T1n, naming what is missing; the figure of merit refused
// with any of them, since it models the lossless pair.
TEST(GrapeOptions, EachObjectiveMakesItsTermFromTheRelaxation) {
  // A command line with the term it must lead to or, if it is refused, the beginning of the
  // reason.
  struct Case {
    std::vector<std::string> args;
    const char* term;  // "exact", "relaxing" or null for refused
    std::string problem;
  };
  // The shared beginning of the steady state's refusals; each case adds which of the two times is
  // missing.
  const std::string steady = "--objective steady: the steady state needs T1e "
                             "and T1n; ";
  const std::string fom = "--objective fom does not model relaxation";
  // The second and third cases show that one relaxation option is enough for the relaxing term,
  // even a delay of 0. The case with --t1e alone names no objective and so tests the default, fom.
  const Case cases[] = {
      {{"--objective", "exact"}, "exact", ""},
      {{"--objective", "exact", "--t2e", "1"}, "relaxing", ""},
      {{"--objective", "exact", "--delay", "0"}, "relaxing", ""},
      {{"--objective", "steady", "--t1e", "5", "--t1n", "9"}, "relaxing", ""},
      {{"--objective", "steady"}, nullptr, steady + "T1e and T1n are not given"},
      {{"--objective", "steady", "--t1e", "5", "--t2e", "1"}, nullptr,
       steady + "T1n is not given"},
      {{"--objective", "steady", "--t1n", "5", "--delay", "3"}, nullptr,
       steady + "T1e is not given"},
      {{"--t1e", "5"}, nullptr, fom},
      {{"--objective", "fom", "--delay", "2"}, nullptr, fom},
  };
  for (const Case& c : cases) {
    GrapeOptions o;
    std::string message;
    // The last argument labels the failures. Each case has at least one, as back() on an empty
    // vector is undefined.
    const std::string what = c.args.back();
    if (!c.term) {
      // Refused as the options are read, before any file; a resumed run's
      // options, which come from the state, when its term is made.
      EXPECT_EQ(parse(c.args, o, message), options::Parsed::usage_error)
          << what;
      // Only the beginning is compared, so the text after the reason is left open.
      EXPECT_EQ(message.rfind("pulsegrape: " + c.problem, 0), 0u) << message;
      std::vector<std::string> resumed = c.args;
      // With --resume, `conflicts` returns at once, so the same options now parse and `make` has
      // to refuse them itself. `o` is made anew first, as the refused parse may have filled it.
      resumed.push_back("--resume");
      o = GrapeOptions{};
      ASSERT_EQ(parse(resumed, o, message), options::Parsed::run) << message;
      const MadeTerm made = o.objective->make(o);
      EXPECT_EQ(made.term, nullptr) << what;
      EXPECT_EQ(made.problem.rfind(c.problem, 0), 0u) << made.problem;
      continue;
    }
    ASSERT_EQ(parse(c.args, o, message), options::Parsed::run) << message;
    const MadeTerm made = o.objective->make(o);
    ASSERT_NE(made.term, nullptr) << made.problem;
    // The class of the term tells which pair it models. Both classes are tested in every accepted
    // case, so a term that was neither, or both, would fail.
    const auto* relaxing_term =
        dynamic_cast<const RelaxingTerm*>(made.term.get());
    EXPECT_EQ(relaxing_term != nullptr, std::string(c.term) == "relaxing")
        << what;
    EXPECT_EQ(dynamic_cast<const ExactTerm*>(made.term.get()) != nullptr,
              std::string(c.term) == "exact")
        << what;
    if (relaxing_term) {
      // The term must carry the times as given; a delay that was not given counts as 0 in it.
      EXPECT_EQ(relaxing_term->relaxation().t1e, o.t1e);
      EXPECT_EQ(relaxing_term->relaxation().t2e, o.t2e);
      EXPECT_EQ(relaxing_term->relaxation().delay, o.delay.value_or(0));
    }
  }
}

}  // namespace
