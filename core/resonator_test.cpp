#include "core/resonator.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/gradient.h"
#include "core/term_exact.h"
#include "core/term_fom.h"
#include "core/pauli.h"
#include "tests/support/pair_system.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using testing_support::random_pulse;

// The filter's equation b' = (c - b) / tau integrated by the classical
// Runge-Kutta rule in `steps` steps per element, from zero field, pass after
// pass until the field at the block's start repeats to 1e-13: the periodic
// steady state reached the way the resonator reaches it. Returns the field
// at every element start and in the middle of every step of the last pass
// (each step taken as two half-steps).
struct Transient {
  std::vector<double> starts, midpoints;
};

Transient transient(const std::vector<double>& c, double tau, double dt,
                    int steps) {
  const int L = static_cast<int>(c.size());
  const double h = dt / (2 * steps);
  Transient t;
  double b = 0, previous = 1e300;
  for (int pass = 0; pass < 100000 && std::abs(b - previous) > 1e-13; ++pass) {
    previous = b;
    t.starts.assign(L, 0);
    t.midpoints.clear();
    for (int k = 0; k < L; ++k) {
      t.starts[k] = b;
      const auto f = [&](double v) { return (c[k] - v) / tau; };
      for (int s = 0; s < 2 * steps; ++s) {
        if (s % 2 == 1) t.midpoints.push_back(b);
        const double k1 = f(b), k2 = f(b + 0.5 * h * k1),
                     k3 = f(b + 0.5 * h * k2), k4 = f(b + h * k3);
        b += h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
      }
    }
  }
  return t;
}

FomSystem small_system(int length, double dt) {
  return testing_support::pair_system(1.2, 2.0, 14.8, Eigen::Vector3d::UnitZ(),
                                      length, dt, 40);
}

// A system of `length` elements of `dt` cut into `steps` constant steps
// each.
FomSystem cut(int length, double dt, int steps) {
  FomSystem s = small_system(length * steps, dt / steps);
  s.time_length = dt * length;
  return s;
}

struct Case {
  const char* name;
  double bandwidth, dt;
  int length;
};

const Case kCases[] = {
    {"X-band resonator, 10 ns elements", 60, 0.01, 3},
    {"narrow resonator, 10 ns elements", 20, 0.01, 3},
    {"slow resonator: the block within one time constant", 5, 0.002, 12},
    {"wide resonator, 2 ns elements", 200, 0.002, 12},
    {"60 MHz, 2 ns elements", 60, 0.002, 20},
};

// The field is the filter's periodic steady state, and the pulse of
// constant steps propagates as that field does: against the field of a
// long transient, propagated in 4000 midpoint steps per element.
TEST(ResonatorTest, StepsPropagateTheSteadyStateOfTheFilter) {
  unsigned seed = 3;
  for (const Case& c : kCases) {
    const Resonator r(c.bandwidth, c.dt,
                      Resonator::substeps_for(c.bandwidth, c.dt));
    EXPECT_NEAR(r.time_constant(), 1 / (kPi * c.bandwidth), 1e-15);
    const std::vector<double> x = random_pulse(c.length, 25, ++seed);
    const int fine = 4000;
    std::vector<double> reference;
    for (int channel = 0; channel < 2; ++channel) {
      const std::vector<double> amplitudes(x.begin() + channel * c.length,
                                           x.begin() + (channel + 1) * c.length);
      const Transient t =
          transient(amplitudes, r.time_constant(), c.dt, fine);
      const std::vector<double> starts = r.element_starts(amplitudes);
      for (int k = 0; k < c.length; ++k) {
        EXPECT_NEAR(starts[k], t.starts[k], 1e-9) << c.name << " " << k;
      }
      reference.insert(reference.end(), t.midpoints.begin(),
                       t.midpoints.end());
    }
    // Fourth order: twice the sub-steps, a sixteenth of the error.
    const Resonator finer(c.bandwidth, c.dt, 2 * r.substeps());
    const FomSystem by_steps = cut(c.length, c.dt, r.steps());
    const FomSystem by_finer_steps = cut(c.length, c.dt, finer.steps());
    const FomSystem by_midpoints = cut(c.length, c.dt, fine);
    for (double offset : {-8.0, 0.0, 5.0}) {
      const double want = exact_p_final(by_midpoints, offset, reference);
      const double error =
          std::abs(exact_p_final(by_steps, offset, r.field(x)) - want);
      const double finer_error = std::abs(
          exact_p_final(by_finer_steps, offset, finer.field(x)) - want);
      EXPECT_LT(error, 1e-6) << c.name << " at " << offset;
      EXPECT_LT(finer_error, error / 8 + 1e-9) << c.name << " at " << offset;
    }
  }
}

// A resonator far slower than the block smooths the pulse to its mean.
TEST(ResonatorTest, ASlowResonatorPassesTheMeanAmplitude) {
  const std::vector<double> x = {10, -4, 7, 1, 2, 3};
  const Resonator r(1e-4, 0.01, 4);
  const std::vector<double> field = r.field(x);
  ASSERT_EQ(field.size(), 48u);
  for (int i = 0; i < 24; ++i) EXPECT_NEAR(field[i], 13.0 / 3, 1e-4) << i;
  for (int i = 24; i < 48; ++i) EXPECT_NEAR(field[i], 2.0, 1e-4) << i;
}

// pull_back is the transpose of field: <field(x), g> = <x, pull_back(g)>.
TEST(ResonatorTest, PullBackIsTheTransposeOfTheFilter) {
  for (double bandwidth : {1e-3, 3.0, 60.0, 1e5}) {
    const int L = 7;
    const Resonator r(bandwidth, 0.004, Resonator::substeps_for(bandwidth, 0.004));
    const std::vector<double> x = random_pulse(L, 25, 11);
    const std::vector<double> g = random_pulse(L * r.steps(), 1.0, 12);
    const std::vector<double> f = r.field(x);
    const std::vector<double> back = r.pull_back(g);
    double left = 0, right = 0, scale = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
      left += f[i] * g[i];
      scale += std::abs(f[i] * g[i]);
    }
    for (std::size_t i = 0; i < x.size(); ++i) right += x[i] * back[i];
    EXPECT_NEAR(left, right, 1e-13 * scale) << bandwidth;
  }
}

// The sub-step count is fine enough: twice as many sub-steps change the
// average objective by less than 1e-6, for both objectives, over elements
// from a fraction of a time constant to many.
TEST(ResonatorTest, TwiceAsManySubStepsChangeTheAverageByLessThan1e6) {
  Ensemble e;
  e.offsets = 5;
  e.offset = [](int i) { return -10.0 + 5.0 * i; };
  e.couplings = {{1.2, 2.0, 1.0}};
  for (const Case& c : kCases) {
    const std::vector<double> x = random_pulse(c.length, 25, 5);
    const int M = Resonator::substeps_for(c.bandwidth, c.dt);
    double value[2][2];
    for (int twice = 0; twice < 2; ++twice) {
      const Resonator r(c.bandwidth, c.dt, M << twice);
      const FomSystem s = cut(c.length, c.dt, r.steps());
      const FomTerm fom;
      const ExactTerm exact;
      value[twice][0] =
          weighted_objective(s, e, fom, r.field(x), nullptr).total / e.offsets;
      value[twice][1] = weighted_objective(s, e, exact, r.field(x), nullptr)
                            .total /
                        e.offsets;
    }
    EXPECT_LT(std::abs(value[0][0] - value[1][0]), 1e-6) << c.name << " fom";
    EXPECT_LT(std::abs(value[0][1] - value[1][1]), 1e-6) << c.name << " exact";
  }
}

}  // namespace

// The bandwidths the programs model: a finite time constant and at most
// kMost sub-steps per element. At the edges the field of a modelled
// resonator is finite; below the narrowest the time constant overflows and
// the periodic steady state would be 0 / 0 (a field of NaN); beyond the
// widest the sub-steps (and the memory they take) grow without bound.
TEST(ResonatorTest, ModelsBandwidthsOfAFiniteTimeConstantAndBoundedSubSteps) {
  const double dt = 0.01;
  const double widest = Resonator::kMost / (Resonator::kPerTimeConstant *
                                            kPi * dt);
  const struct {
    const char* name;
    double bandwidth;
    bool modelled;
  } cases[] = {
      {"60 MHz", 60, true},
      {"the widest", widest * (1 - 1e-12), true},
      {"just beyond the widest", widest * (1 + 1e-12), false},
      {"typed in Hz", 6e7, false},
      {"1e300", 1e300, false},
      {"2e-309, subnormal", 2e-309, true},
      {"1.5e-309, time constant overflows", 1.5e-309, false},
      {"the least subnormal", 4.9e-324, false},
  };
  const std::vector<double> x = {10, 0, -10, 5, 5, -5};
  for (const auto& c : cases) {
    EXPECT_EQ(Resonator::modelled(c.bandwidth, dt), c.modelled) << c.name;
    if (!c.modelled) continue;
    const Resonator r(c.bandwidth, dt,
                      Resonator::substeps_for(c.bandwidth, dt));
    for (double v : r.field(x)) ASSERT_TRUE(std::isfinite(v)) << c.name;
  }
  // Without the check, the overflowing time constant gives no field at all.
  const Resonator overflowing(1.5e-309, dt, Resonator::kFewest);
  EXPECT_TRUE(std::isnan(overflowing.field(x)[0]));
}
