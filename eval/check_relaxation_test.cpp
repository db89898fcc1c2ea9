// pulsecheck's relaxing figures against the functions of core/relaxation.h,
// each worked out here member by member: the rows' P_final, P_max, n_max,
// P_steady and t_buildup, and loops_outfile.dat, whose curve ends at the
// steady state.
#include "eval/check_relaxation.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eval/check.h"
#include "tests/support/pair_system.h"

namespace {

using testing_support::pair_system;
using testing_support::random_pulse;

struct Problem {
  FomSystem system =
      pair_system(1.2, 2.0, 14.8, Eigen::Vector3d::UnitZ(), 5, 0.006, 15);
  std::vector<double> x = random_pulse(5, 20, 3);
  Ensemble ensemble;
  Relaxation relaxation;
  Problem() {
    ensemble.offsets = 3;
    ensemble.offset = [](int i) { return -3.0 + 3.0 * i; };
    ensemble.scalings = {0.9, 1.1};
    ensemble.scaling_weights = {0.5, 0.5};
    ensemble.couplings = {{1.2, 2.0, 0.75}, {0.4, 3.0, 0.25}};
    relaxation.t1e = 3, relaxation.t2e = 0.4, relaxation.t1n = 40;
    relaxation.delay = 2;
  }
};

// The weighted mean of value(member) over `members`.
template <class Value>
double mean_of(const std::vector<Member>& members, Value value) {
  double sum = 0, weight = 0;
  for (const Member& m : members) {
    sum += m.weight * value(m);
    weight += m.weight;
  }
  return sum / weight;
}

// The weighted mean polarization after k loops from the thermal start.
double after_loops(const Problem& p, const std::vector<Member>& members,
                   int k) {
  return mean_of(members, [&](const Member& m) {
    const Liouville loop = loop_map(p.system, p.relaxation, m, p.x);
    return (matrix_power(loop, k) * thermal_state())(kNuclearZ);
  });
}

TEST(RelaxingCheckTest, RowsAreTheMeansOfTheCoreFiguresAtEachOffset) {
  const Problem p;
  const std::vector<CheckRow> rows = check_rows(
      p.x, p.system, p.ensemble, 0, p.ensemble.offsets, &p.relaxation);
  const double loop = loop_length(p.system, p.relaxation);
  for (int row = 0; row < p.ensemble.offsets; ++row) {
    const std::vector<Member> members = offset_members(p.ensemble, row);
    ASSERT_EQ(members.size(), 4u);
    const CheckRow& r = rows[row];
    EXPECT_NEAR(r.p_final, mean_of(members, [&](const Member& m) {
                  return relaxing_p_final(p.system, p.relaxation, m, p.x);
                }),
                1e-13);
    const double steady = mean_of(members, [&](const Member& m) {
      return p_steady(p.system, p.relaxation, m, p.x);
    });
    EXPECT_NEAR(r.p_steady, steady, 1e-13);
    // The first loop whose mean reaches 1 - 1/e of the steady value.
    int k = 1;
    while (after_loops(p, members, k) / steady < 1 - std::exp(-1.0)) ++k;
    EXPECT_GT(k, 2) << "a build-up of several loops";
    EXPECT_EQ(r.t_buildup, k * loop) << row;
    // P_max is the mean curve at n_max, and no pass's is larger.
    auto at_pass = [&](long long n) {
      return mean_of(members, [&](const Member& m) {
        const Liouville pass = relaxing_pass(
            p.system, member_generators(p.system, p.relaxation, m), p.x);
        return (matrix_power(pass, n) * initial_state(p.system))(kNuclearZ);
      });
    };
    EXPECT_NEAR(r.p_max, at_pass(r.n_max), 1e-13);
    for (long long n = 1; n <= p.system.rep_number; ++n) {
      EXPECT_LE(std::abs(at_pass(n)), std::abs(r.p_max) + 1e-13) << n;
    }
  }
}

TEST(RelaxingCheckTest, WithoutTheSteadyStateItsColumnsAreNotNumbers) {
  Problem p;
  p.relaxation.t1n.reset();
  const CheckRow r =
      check_rows(p.x, p.system, p.ensemble, 1, 1, &p.relaxation)[0];
  EXPECT_TRUE(std::isnan(r.p_steady));
  EXPECT_TRUE(std::isnan(r.t_buildup));
  EXPECT_NEAR(r.p_final, mean_of(offset_members(p.ensemble, 1),
                                 [&](const Member& m) {
                                   return relaxing_p_final(
                                       p.system, p.relaxation, m, p.x);
                                 }),
              1e-13);
}

TEST(RelaxingCheckTest, TheLoopsFileIsTheBuildUpAndEndsAtTheSteadyState) {
  const Problem p;
  const int loops = 400;
  std::ostringstream out;
  ASSERT_TRUE(write_loops(p.system, p.relaxation, p.ensemble, p.x, loops, out));
  std::istringstream in(out.str());
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header.rfind("#Loop k, time since the thermal start (us), P", 0),
            0u)
      << header;
  std::vector<Member> all;
  for (std::int64_t i = 0; i < p.ensemble.size(); ++i) {
    all.push_back(member_at(p.ensemble, i));
  }
  const double steady = mean_of(all, [&](const Member& m) {
    return p_steady(p.system, p.relaxation, m, p.x);
  });
  const double loop = loop_length(p.system, p.relaxation);
  int count = 0;
  double last = 0;
  for (int k, n = 0; in >> k; ++n) {
    double time = 0, polarization = 0;
    ASSERT_TRUE(in >> time >> polarization);
    EXPECT_EQ(k, n + 1);
    EXPECT_NEAR(time, k * loop, 1e-12 * k * loop);
    if (k <= 3 || k % 97 == 0) {
      EXPECT_NEAR(polarization, after_loops(p, all, k), 1e-12) << k;
    }
    last = polarization;
    ++count;
  }
  EXPECT_EQ(count, loops);
  // The loops approach the fixed point by a factor of about
  // exp(-loop / T1n) each: after 400 loops of 2.09 us within 1e-9.
  EXPECT_NEAR(last, steady, 1e-9);
  EXPECT_NE(header.find("steady state P_steady"), std::string::npos);
}

// Without T1n (or T1e) the loops have no unique fixed point: the header
// names none (it gave the singular solve's 0 as P_steady), and the curve
// is the relaxing pair's all the same.
TEST(RelaxingCheckTest, TheLoopsFileNamesNoSteadyStateWithoutT1eAndT1n) {
  Problem p;
  p.relaxation.t1n.reset();
  std::ostringstream out;
  ASSERT_TRUE(write_loops(p.system, p.relaxation, p.ensemble, p.x, 3, out));
  std::istringstream in(out.str());
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header.find("P_steady"), std::string::npos) << header;
  EXPECT_NE(header.find("; no steady state without T1e and T1n; "),
            std::string::npos)
      << header;
  std::vector<Member> all;
  for (std::int64_t i = 0; i < p.ensemble.size(); ++i) {
    all.push_back(member_at(p.ensemble, i));
  }
  int k = 0;
  double time = 0, polarization = 0;
  ASSERT_TRUE(in >> k >> time >> polarization);
  EXPECT_NEAR(polarization, after_loops(p, all, 1), 1e-12);
}

}  // namespace
