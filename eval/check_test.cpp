#include "eval/check.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exact.h"
#include "eval/sweep.h"
#include "optimize/startup.h"
#include "optimize/state.h"
#include "tests/support/standard_problem.h"

namespace {

// ------------------------------------------------------------ options

TEST(CheckOptionsTest, AcceptsOneBuildupOffset) {
  struct Case {
    std::vector<std::string> args;
    options::Parsed parsed;
    std::optional<double> offset;
  };
  const std::vector<Case> cases = {
      {{}, options::Parsed::run, std::nullopt},
      {{"--help"}, options::Parsed::help, std::nullopt},
      {{"--buildup", "2.5"}, options::Parsed::run, 2.5},
      {{"--buildup", "-5"}, options::Parsed::run, -5},
      {{"--buildup=1e1"}, options::Parsed::run, 10},
      {{"--buildup", "+.5", "-h"}, options::Parsed::help, 0.5},
  };
  for (const Case& c : cases) {
    CheckOptions o;
    std::string message;
    EXPECT_EQ(options::parse(check_options(), c.args, o, message), c.parsed)
        << message;
    EXPECT_EQ(o.buildup, c.offset);
  }
}

TEST(CheckOptionsTest, RejectsWhatIsNoFiniteOffsetWithOneLine) {
  const std::string needs =
      "pulsecheck: --buildup needs a finite number of MHz";
  const std::string see = "; see pulsecheck --help";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--buildup"}, needs},
      {{"--buildup", "nan"}, needs + ", not 'nan'"},
      {{"--buildup", "1e999"}, needs + ", not '1e999'"},
      {{"--buildup", "5 MHz"}, needs + ", not '5 MHz'"},
      {{"--buildup", " 5"}, needs + ", not ' 5'"},
      {{"--buildup=", "3"}, needs + ", not ''"},
      {{"--buildup", "1", "--buildup", "2"},
       "pulsecheck: --buildup given twice"},
      {{"--offset", "1"}, "pulsecheck: unknown option '--offset'"},
      {{"3"}, "pulsecheck: unknown option '3'"},
  };
  for (const Case& c : cases) {
    CheckOptions o;
    std::string message;
    EXPECT_EQ(options::parse(check_options(), c.args, o, message),
              options::Parsed::usage_error);
    EXPECT_EQ(message, c.message + see);
  }
}

// --loops is a whole number of loops from 1, given once.
TEST(CheckOptionsTest, LoopsAreAWholeNumberFromOneGivenOnce) {
  const std::string needs =
      "pulsecheck: --loops needs a whole number from 1 to 10000000";
  const std::string see = "; see pulsecheck --help";
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: accepted
    std::optional<int> loops;
  };
  const std::vector<Case> cases = {
      {{"--loops", "1"}, "", 1},
      {{"--loops=10000000"}, "", 10000000},
      {{"--loops", "0"}, needs + ", not '0'", std::nullopt},
      {{"--loops", "2.5"}, needs + ", not '2.5'", std::nullopt},
      {{"--loops", "-3"}, needs + ", not '-3'", std::nullopt},
      {{"--loops", "10000001"}, needs + ", not '10000001'", std::nullopt},
      {{"--loops"}, needs, std::nullopt},
      {{"--loops", "5", "--loops", "5"}, "pulsecheck: --loops given twice",
       std::nullopt},
  };
  for (const Case& c : cases) {
    CheckOptions o;
    std::string message;
    const options::Parsed parsed =
        options::parse(check_options(), c.args, o, message);
    if (c.message.empty()) {
      EXPECT_EQ(parsed, options::Parsed::run) << message;
      EXPECT_EQ(o.loops, c.loops);
    } else {
      EXPECT_EQ(parsed, options::Parsed::usage_error);
      EXPECT_EQ(message, c.message + see);
    }
  }
}

// -------------------------------------------------------- pass samples

TEST(PassSamplesTest, EveryPassUpToTheLimitThenEvenlySpacedToTheLast) {
  for (int rep : {1, 7, 1000, 100000}) {
    ASSERT_EQ(pass_count(rep), rep);
    for (long long i = 0; i < rep; i += 1 + rep / 50) {
      EXPECT_EQ(pass_at(i, rep), i + 1);
    }
  }
  for (int rep : {100001, 250000, INT_MAX}) {
    ASSERT_EQ(pass_count(rep), kEveryPass) << rep;
    EXPECT_EQ(pass_at(kEveryPass - 1, rep), rep);
    long long previous = 0;
    for (long long i = 0; i < kEveryPass; ++i) {
      const long long n = pass_at(i, rep);
      ASSERT_GT(n, previous) << rep << " " << i;
      // evenly spaced: within one pass of i + 1 steps of rep / kEveryPass
      ASSERT_LE(std::abs(static_cast<double>(n) - static_cast<double>(i + 1) *
                                                      rep / kEveryPass),
                1.0);
      previous = n;
    }
  }
}

// -------------------------------------------------- folded nuclear frequency

TEST(FoldedFrequencyTest, FoldsIntoTheBandOfOnePass) {
  struct Case {
    double nuI, T, folded;
  };
  const std::vector<Case> cases = {
      {14.8, 0.04, 14.8 - 1 / 0.04},      // T nuI = 0.592: one period off
      {14.8, 0.03, 14.8},                 // inside +-16.7 MHz already
      {-14.8, 0.02, -14.8},
      {14.8, 1 / 14.8, 0.0},              // T nuI = 1
      {14.8, 2 / 14.8 + 1e-3, 14.8 - 2 / (2 / 14.8 + 1e-3)},
      {-14.8, 3 / 14.8, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(folded_nuclear_frequency(c.nuI, c.T), c.folded, 1e-9)
        << c.nuI << " " << c.T;
    EXPECT_LE(std::abs(folded_nuclear_frequency(c.nuI, c.T)), 0.5 / c.T);
  }
}

TEST(FoldedFrequencyTest, UnreliableWhenTheFoldedFrequencyIsBelowB) {
  struct Case {
    double nuI, B, T;
    bool unreliable;
  };
  const double T1 = 1 / 14.8;
  const std::vector<Case> cases = {
      {14.8, 2.0, T1, true},
      {14.8, 2.0, 1 / (14.8 - 1.9), true},   // folded 1.9 MHz
      {14.8, -2.0, 1 / (14.8 + 1.9), true},  // folded -1.9 MHz, B < 0
      {14.8, 2.0, 1 / (14.8 - 2.1), false},  // folded 2.1 MHz
      {14.8, 2.0, 0.03, false},              // the quick start
      {14.8, 0.0, T1 * 1.01, false},         // no B: nothing to transfer
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model_unreliable(c.nuI, c.B, c.T), c.unreliable)
        << c.nuI << " " << c.B << " " << c.T;
  }
}

// ------------------------------------------------------------- rows

// The standard problem of the benchmarks (100 elements of 2 ns, 21 offsets,
// rep_number 200) in the simulation state, start-up text silenced. Tests
// that change a parameter put it back.
class CheckPointTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    x_ = new std::vector<double>(testing_support::in_standard_folder(
        [] { return startup(Program::pulsecheck).x; }));
  }
  static void TearDownTestSuite() { delete x_; }
  void TearDown() override { sim::rep_number = 200; }

  // P(n) for n = 1 ... passes by repeated multiplication of the block
  // propagator, weighted over the scalings.
  static std::vector<double> repeated(const Scalings& s, double offset,
                                      int passes) {
    using namespace sim;
    std::vector<double> mean(passes + 1, 0.0);
    for (std::size_t j = 0; j < s.value.size(); ++j) {
      std::vector<double> xs(*x_);
      for (double& v : xs) v *= s.value[j];
      const Mat4 U = block_propagator<Propagation::spectral>(
          Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id, offset, length, time_step,
          xs);
      Mat4 rho = rho0(0) * Sx + rho0(1) * Sy + rho0(2) * Sz;
      for (int n = 1; n <= passes; ++n) {
        rho = (U * rho * U.adjoint()).eval();
        mean[n] += s.weight[j] * (rho * Iz).trace().real();
      }
    }
    return mean;
  }

  // The signed value of largest magnitude of mean[1 ... ] and its index.
  static std::pair<double, int> largest(const std::vector<double>& mean) {
    int at = 1;
    for (int n = 1; n < static_cast<int>(mean.size()); ++n) {
      if (std::abs(mean[n]) > std::abs(mean[at])) at = n;
    }
    return {mean[at], at};
  }

  static std::vector<double>* x_;
};

std::vector<double>* CheckPointTest::x_ = nullptr;

TEST_F(CheckPointTest, NominalRowIsPulsescansFomBesideTheExactEvolution) {
  for (int rep : {1, 7, 1000}) {
    sim::rep_number = rep;
    for (double offset : {-25.0, 0.0, 12.5}) {
      const CheckRow row = check_point(*x_, offset, Scalings{});
      bool zero_field = false;
      const double fom = scan_point(*x_, offset, zero_field);
      EXPECT_FALSE(row.zero_field);
      // The very same bits as pulsescan's row.
      EXPECT_EQ(std::memcmp(&row.fom, &fom, sizeof fom), 0)
          << rep << " " << offset;
      const std::vector<double> want = repeated(Scalings{}, offset, rep);
      EXPECT_NEAR(row.p_final, want[rep], 1e-10) << rep << " " << offset;
      const auto [p_max, n_max] = largest(want);
      EXPECT_NEAR(row.p_max, p_max, 1e-10) << rep << " " << offset;
      EXPECT_EQ(row.n_max, n_max) << rep << " " << offset;
    }
  }
}

// With field scalings every column is the weighted mean, and P_max is the
// extreme of the mean curve, not a mean of the scalings' extremes.
TEST_F(CheckPointTest, ScaledRowIsTheWeightedMeanOverTheScalings) {
  sim::rep_number = 300;
  Scalings s;
  s.value = {0.8, 1.0, 1.2};
  s.weight = {0.25, 0.25, 0.5};
  s.from_file = true;
  const double offset = 5.0;
  const CheckRow row = check_point(*x_, offset, s);

  double fom = 0, mean_of_extremes = 0;
  for (std::size_t j = 0; j < s.value.size(); ++j) {
    std::vector<double> xs(*x_);
    for (double& v : xs) v *= s.value[j];
    bool zero_field = false;
    fom += s.weight[j] * scan_point(xs, offset, zero_field);
    Scalings one;
    one.value = {s.value[j]};
    mean_of_extremes += s.weight[j] * largest(repeated(one, offset, 300)).first;
  }
  EXPECT_NEAR(row.fom, fom, 1e-15);
  const std::vector<double> want = repeated(s, offset, 300);
  EXPECT_NEAR(row.p_final, want[300], 1e-10);
  const auto [p_max, n_max] = largest(want);
  EXPECT_NEAR(row.p_max, p_max, 1e-10);
  EXPECT_EQ(row.n_max, n_max);
  EXPECT_GT(std::abs(row.p_max - mean_of_extremes), 1e-3);
}

// A distribution of couplings averages like the scalings: every column is
// the weighted mean over all (scaling, coupling) members, the couplings'
// own A and B replace par.dat's, and a coupling of weight 0 is left out.
TEST_F(CheckPointTest, CoupledRowIsTheWeightedMeanOverScalingsAndCouplings) {
  sim::rep_number = 60;
  Scalings s;
  s.value = {0.9, 1.1};
  s.weight = {0.5, 0.5};
  s.from_file = true;
  const std::vector<inputs::Coupling> couplings = {
      {0.5, 1.0, 0.2}, {-1.2, 2.4, 0.8}, {7.0, 7.0, 0.0}};
  const double offset = -4.0;
  const CheckRow row = check_point(*x_, offset, s, couplings);
  double fom = 0, p_final = 0;
  for (std::size_t j = 0; j < s.value.size(); ++j) {
    Scalings one;
    one.value = {s.value[j]};
    for (const inputs::Coupling& c : couplings) {
      const CheckRow single = check_point(*x_, offset, one, {{c.A, c.B, 1.0}});
      fom += s.weight[j] * c.weight * single.fom;
      p_final += s.weight[j] * c.weight * single.p_final;
    }
  }
  EXPECT_NEAR(row.fom, fom, 1e-14);
  EXPECT_NEAR(row.p_final, p_final, 1e-12);
  // par.dat's coupling as a file of one line gives the row without file.
  const CheckRow plain = check_point(*x_, offset, s);
  const CheckRow same = check_point(*x_, offset, s, {{sim::A, sim::B, 1.0}});
  EXPECT_EQ(same.fom, plain.fom);
  EXPECT_EQ(same.p_final, plain.p_final);
  EXPECT_EQ(same.n_max, plain.n_max);
}

// Beyond kEveryPass passes the largest |P| is sought among the samples,
// and the final value is still the exact one at rep_number.
TEST_F(CheckPointTest, LongBuildUpsAreSampledUpToTheLastPass) {
  using namespace sim;
  rep_number = 250001;
  const double offset = 0.0;
  const CheckRow row = check_point(*x_, offset, Scalings{});
  // The block propagator as the check computes it, in a vector lane: over
  // 250,001 passes the rounding of another computation of the same U
  // (about 1e-16 rad per phase) would grow to 1e-11.
  Member member;
  member.offset = offset;
  member.A = sim::A;
  member.B = sim::B;
  Mat4 U;
  exact_pass_propagators(system_from_state(), *x_, &member, 1, &U);
  const PassEvolution<4> p(U, rho0(0) * Sx + rho0(1) * Sy + rho0(2) * Sz, Iz);
  EXPECT_NEAR(row.p_final, p.at(rep_number), 1e-12);
  double best = 0;
  long long at = 0;
  for (long long i = 0; i < kEveryPass; ++i) {
    const long long n = pass_at(i, rep_number);
    if (std::abs(p.at(n)) > std::abs(best)) {
      best = p.at(n);
      at = n;
    }
  }
  EXPECT_EQ(row.n_max, at);
  EXPECT_NEAR(row.p_max, best, 1e-12);
}

TEST_F(CheckPointTest, ZeroEffectiveFieldIsReportedNotComputed) {
  const std::vector<double> zero(x_->size(), 0.0);
  EXPECT_TRUE(check_point(zero, 0.0, Scalings{}).zero_field);
  Scalings s;  // one scaling of 0 is enough
  s.value = {1.0, 0.0};
  s.weight = {0.5, 0.5};
  EXPECT_TRUE(check_point(*x_, 0.0, s).zero_field);
  EXPECT_FALSE(check_point(zero, 3.0, Scalings{}).zero_field);
}

// The build-up file: every pass, the exact P beside the model, which at
// the last pass is the row's FOM itself.
TEST_F(CheckPointTest, BuildUpEndsAtTheRowOfItsOffset) {
  sim::rep_number = 40;
  const double offset = -2.5;
  std::ostringstream out;
  const Buildup buildup =
      prepare_buildup(*x_, system_from_state(),
                      check_ensemble(Scalings{}, {}), offset);
  ASSERT_EQ(buildup.state, Buildup::State::ready);
  ASSERT_TRUE(write_buildup(buildup, "note", out));
  const CheckRow row = check_point(*x_, offset, Scalings{});
  std::istringstream in(out.str());
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header.rfind("#Passes n, exact P(n), model", 0), 0u) << header;
  const std::vector<double> want = repeated(Scalings{}, offset, 40);
  long long n = 0, expected = 1;
  std::string p, model;
  while (in >> n >> p >> model) {
    EXPECT_EQ(n, expected++);
    EXPECT_NEAR(std::stod(p), want[n], 1e-10) << n;
  }
  EXPECT_EQ(expected, 41);
  std::ostringstream fom;
  fom << std::setprecision(16) << row.fom;
  EXPECT_EQ(model, fom.str());
}

TEST(CheckSummaryTest, MeansAndLargestDifferenceSkipNothingButNaN) {
  CheckSummary s;
  const double nan = std::nan("");
  s.add({-1.0, 0.5, 0.4, 0.6, 3, false});
  s.add({0.0, nan, 0.2, 0.6, 3, false});
  s.add({1.0, 0.2, -0.1, 0.3, 2, false});
  s.add({2.0, 0.1, 0.1, 0.3, 2, false});
  EXPECT_EQ(s.rows, 4);
  EXPECT_TRUE(std::isnan(s.fom_sum));
  EXPECT_NEAR(s.p_sum, 0.6, 1e-15);
  EXPECT_NEAR(s.worst, 0.3, 1e-15);
  EXPECT_EQ(s.worst_offset, 1.0);
}

}  // namespace
