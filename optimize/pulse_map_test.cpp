#include "optimize/pulse_map.h"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/resonator.h"
#include "core/term_fom.h"
#include "optimize/design_options.h"
#include "optimize/grape_report.h"
#include "optimize/parametrization.h"
#include "optimize/resonator_map.h"
#include "optimize/startup.h"
#include "tests/support/pair_system.h"

namespace {

constexpr int kLength = 5;
constexpr double kStep = 0.0012;  // us

// A map that couples neighbouring elements, as a limit on the slew would:
// its parameters are each channel's first amplitude and the steps between
// neighbours, bounded by +-kSlew, and element k is the sum of the steps up
// to it. Its Jacobian is lower triangular, not diagonal.
constexpr double kSlew = 4;
class SlewMap : public PulseMap {
 public:
  int size() const override { return 2 * kLength; }
  std::vector<double> apply(const std::vector<double>& p) const override {
    std::vector<double> x = p;
    for (int c = 0; c < 2; ++c) {
      for (int k = 1; k < kLength; ++k) {
        x[c * kLength + k] += x[c * kLength + k - 1];
      }
    }
    return x;
  }
  std::vector<double> pull_back(const std::vector<double>&,
                                const std::vector<double>& g) const override {
    std::vector<double> out = g;
    for (int c = 0; c < 2; ++c) {
      for (int k = kLength - 2; k >= 0; --k) {
        out[c * kLength + k] += out[c * kLength + k + 1];
      }
    }
    return out;
  }
  std::vector<double> lower() const override { return bounds(-kSlew); }
  std::vector<double> upper() const override { return bounds(kSlew); }
  std::vector<double> parameters(const std::vector<double>& x,
                                 int* moved) const override {
    if (moved) *moved = 0;
    std::vector<double> p = x;
    for (int c = 0; c < 2; ++c) {
      for (int k = kLength - 1; k > 0; --k) {
        p[c * kLength + k] -= x[c * kLength + k - 1];
      }
    }
    return p;
  }
  std::string name() const override { return "slew"; }

 private:
  static std::vector<double> bounds(double step) {
    std::vector<double> b(2 * kLength, step);
    b[0] = b[kLength] = 25 * step / kSlew;  // the first element: the box
    return b;
  }
};

// A soft limit of every amplitude to +-20 MHz: 20 tanh(p / 20), a map
// whose Jacobian depends on its parameters.
class SoftLimitMap : public PulseMap {
 public:
  int size() const override { return 2 * kLength; }
  std::vector<double> apply(const std::vector<double>& p) const override {
    std::vector<double> x(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
      x[i] = 20 * std::tanh(p[i] / 20);
    }
    return x;
  }
  std::vector<double> pull_back(const std::vector<double>& p,
                                const std::vector<double>& g) const override {
    std::vector<double> out(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
      const double t = std::tanh(p[i] / 20);
      out[i] = (1 - t * t) * g[i];
    }
    return out;
  }
  std::string name() const override { return "soft limit"; }
};

std::vector<double> limits(double value) {
  return std::vector<double>(2 * kLength, value);
}

// A smooth function of a pulse of any length with a known gradient.
double f(const std::vector<double>& x) {
  double v = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    v += std::sin(0.1 * x[i] + i) + 1e-3 * x[i] * x[(i + 3) % x.size()];
  }
  return v;
}
std::vector<double> grad_f(const std::vector<double>& x) {
  std::vector<double> g(x.size(), 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    g[i] += 0.1 * std::cos(0.1 * x[i] + i);
    g[i] += 1e-3 * x[(i + 3) % x.size()];
    g[(i + 3) % x.size()] += 1e-3 * x[i];
  }
  return g;
}

struct ChainCase {
  std::string name;
  MapChain chain;
};

std::vector<ChainCase> chains() {
  const PulseGrid grid{kLength, kStep};
  const auto resonator = resonator_map(60, grid);
  const auto slew = std::make_shared<SlewMap>();
  std::vector<ChainCase> cases(6);
  cases[0].name = "circle, resonator";
  cases[0].chain.then(circle_map(limits(-25), limits(25), 20)).then(resonator);
  cases[1].name = "phase only, resonator";
  cases[1].chain.then(phase_only_map(kLength, 20)).then(resonator);
  cases[2].name = "slew, resonator";
  cases[2].chain.then(slew).then(resonator);
  cases[3].name = "phase only, slew";
  cases[3].chain.then(phase_only_map(kLength, 3)).then(slew);
  cases[4].name = "resonator of a narrow band, alone";
  cases[4].chain.then(resonator_map(5, grid));
  cases[5].name = "slew, soft limit, resonator";
  cases[5].chain.then(slew).then(std::make_shared<SoftLimitMap>())
      .then(resonator);
  return cases;
}

// Parameters inside the chain's bounds, a tenth away from them; phases
// over several turns where a parameter is free.
std::vector<double> inside(const MapChain& chain, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.1, 0.9), free(-10, 10);
  const std::vector<double> lower = chain.lower(), upper = chain.upper();
  std::vector<double> p(lower.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    p[i] = std::isfinite(lower[i]) && std::isfinite(upper[i])
               ? lower[i] + u(rng) * (upper[i] - lower[i])
               : free(rng);
  }
  return p;
}

// The chain rule through every map of a chain, also through maps that
// couple elements and maps that resample the pulse in time.
TEST(MapChainTest, PullsTheGradientBackThroughEveryMap) {
  std::mt19937 rng(3);
  for (ChainCase& c : chains()) {
    const MapChain& chain = c.chain;
    ASSERT_EQ(chain.lower().size(), chain.upper().size()) << c.name;
    for (int trial = 0; trial < 3; ++trial) {
      std::vector<double> p = inside(chain, rng);
      const std::vector<double> g = chain.pull_back(p, grad_f(chain.apply(p)));
      ASSERT_EQ(g.size(), p.size()) << c.name;
      for (std::size_t i = 0; i < p.size(); ++i) {
        const double h = 1e-6, p0 = p[i];
        p[i] = p0 + h;
        const double up = f(chain.apply(p));
        p[i] = p0 - h;
        const double down = f(chain.apply(p));
        p[i] = p0;
        EXPECT_NEAR(g[i], (up - down) / (2 * h), 1e-7)
            << c.name << ", parameter " << i;
      }
    }
  }
}

// The parameters of a pulse in the region give it back through every map,
// each map counting its own moves.
TEST(MapChainTest, ParametersRunBackThroughEveryMap) {
  MapChain chain;
  chain.then(phase_only_map(kLength, 3)).then(std::make_shared<SlewMap>());
  std::mt19937 rng(9);
  const std::vector<double> x = chain.apply(inside(chain, rng));
  std::vector<int> moved;
  const std::vector<double> back = chain.apply(chain.parameters(x, &moved));
  EXPECT_EQ(moved, (std::vector<int>{0, 0}));
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(back[i], x[i], 1e-12);
  // Steps of 5 MHz everywhere: every element off the circle of the phases.
  std::vector<double> steep(2 * kLength);
  for (int k = 0; k < kLength; ++k) steep[k] = steep[kLength + k] = 5.0 * k;
  chain.parameters(steep, &moved);
  EXPECT_EQ(moved, (std::vector<int>{kLength, 0}));
}

// The resonator's map: the field's grid, the system derived from it, and
// the programmed objective through it the same bits as the field's own.
TEST(PulseMapsTest, TheHardwaresGridIsTheFieldsAndItsObjectiveTheFields) {
  DesignOptions o;
  o.bandwidth = 60;
  const PulseMaps maps = compose_maps(o, limits(-25), limits(25), kStep);
  const FomSystem system = testing_support::pair_system(
      1.2, 2.0, 14.8, Eigen::Vector3d::UnitZ(), kLength, kStep, 20);
  const Resonator r(60, kStep, Resonator::substeps_for(60, kStep));
  const FomSystem field = maps.field_system(system);
  EXPECT_EQ(field.length, kLength * r.steps());
  EXPECT_EQ(field.time_step, kStep / r.steps());
  EXPECT_EQ(field.rep_number, system.rep_number);
  EXPECT_EQ(field.time_length, system.time_length);

  std::vector<double> x(2 * kLength);
  for (int i = 0; i < 2 * kLength; ++i) x[i] = 20 * std::sin(1.0 + i);
  EXPECT_EQ(maps.hardware.apply(x), r.field(x));
  Ensemble ensemble;
  ensemble.offsets = 3;
  ensemble.couplings = {{1.2, 2.0, 1.0}};
  ensemble.offset = [](int i) { return -2.0 + 2.0 * i; };
  std::vector<double> grad_x, grad_field;
  const FomTerm fom;
  const ObjectiveSum through = programmed_objective(
      field, maps.hardware, ensemble, fom, x, &grad_x);
  const ObjectiveSum direct = weighted_objective(
      field, ensemble, fom, r.field(x), &grad_field);
  EXPECT_EQ(through.total, direct.total);
  EXPECT_EQ(grad_x, r.pull_back(grad_field));
  EXPECT_EQ(programmed_reference(field, maps.hardware, ensemble,
                                 fom, x)
                .total,
            reference_objective(field, ensemble, fom, r.field(x))
                .total);
}

struct OptionsCase {
  std::string name;
  DesignOptions options;
  std::string design, hardware;  // the maps' names
  std::string described;         // the console's hardware lines
};

// One composition from the options, for both programs, and the console's
// section it describes itself by.
TEST(PulseMapsTest, TheOptionsComposeTheMaps) {
  DesignOptions circle, phase, both, resonator;
  circle.max_amplitude = 20;
  phase.phase_only = 20;
  both.phase_only = 20;
  both.max_amplitude = 25;
  both.bandwidth = 60;
  resonator.bandwidth = 60;
  const std::vector<OptionsCase> cases = {
      {"none", {}, "box", "", ""},
      {"circle", circle, "circle", "", "Amplitude limit: |x + iy| <= 20 MHz\n"},
      {"phase only", phase, "phase only", "",
       "Phase-only pulse: every element of amplitude 20 MHz\n"},
      {"phase only within a circle, behind a resonator", both, "phase only",
       "resonator",
       "Phase-only pulse: every element of amplitude 20 MHz\n"
       "Resonator bandwidth (MHz): 60; time constant (us): 0.00530516\n"
       "Sub-steps per element: 2 (fourth-order Magnus, 4 steps)\n"},
  };
  for (const OptionsCase& c : cases) {
    const PulseMaps maps =
        compose_maps(c.options, limits(-25), limits(25), kStep);
    ASSERT_EQ(maps.design.maps().size(), 1u) << c.name;
    EXPECT_EQ(maps.design.maps()[0]->name(), c.design) << c.name;
    EXPECT_EQ(maps.hardware.empty(), c.hardware.empty()) << c.name;
    if (!c.hardware.empty()) {
      EXPECT_EQ(maps.hardware.maps()[0]->name(), c.hardware) << c.name;
    }
    std::ostringstream out;
    maps.describe(out);
    const std::string separator = kSeparator;
    const std::string expected =
        c.described.empty() ? ""
                            : "\n" + separator + "\nHardware:\n" + c.described +
                                  "\n" + separator + "\n";
    EXPECT_EQ(out.str(), expected) << c.name;
  }
}

struct FaultCase {
  std::string name;
  std::shared_ptr<const PulseMap> map;
  double amplitude;  // of element 2 (along x), the others 20 MHz
  std::string fault;
};

// A given pulse (pulsecheck's) is held to the design's region, to the 16
// digits of a pulse file; par.dat's box is the start-up's to hold.
TEST(PulseMapsTest, AGivenPulseIsHeldToTheDesignsRegion) {
  const auto circle = circle_map(limits(-25), limits(25), 20);
  const auto phase = phase_only_map(kLength, 20);
  const auto box = box_map(limits(-25), limits(25));
  const std::vector<FaultCase> cases = {
      {"circle: inside", circle, 10, ""},
      {"circle: within rounding of the edge", circle, 20 * (1 + 5e-13), ""},
      {"circle: beyond", circle, 20.5,
       "Error in pulse file: element 2 has amplitude 20.5 MHz, beyond the 20 "
       "MHz of --max-amplitude"},
      {"phase only: on the circle to rounding", phase, 20 * (1 - 5e-13), ""},
      {"phase only: inside", phase, 19.5,
       "Error in pulse file: element 2 has amplitude 19.5 MHz, not the 20 MHz "
       "of --phase-only"},
      {"box: beyond its limits too", box, 40, ""},
  };
  for (const FaultCase& c : cases) {
    std::vector<double> x(2 * kLength);
    for (int k = 0; k < kLength; ++k) {
      const double a = k == 1 ? c.amplitude : 20.0;
      const double phase = k == 1 ? 0.0 : 0.7 * k;
      x[k] = a * std::cos(phase);
      x[kLength + k] = a * std::sin(phase);
    }
    EXPECT_EQ(c.map->fault(x), c.fault) << c.name;
    MapChain chain;
    chain.then(c.map);
    EXPECT_EQ(chain.fault(x), c.fault) << c.name;
  }
}

// The start-up leaves the console at 16 digits (its pulse rows), and the
// lines of the maps keep them: the radius and the time constant as the
// console prints every other number.
TEST(PulseMapsTest, TheConsoleLinesKeepTheConsolesDigits) {
  DesignOptions o;
  o.max_amplitude = 20.0 / 3;
  o.bandwidth = 60;
  const PulseMaps maps = compose_maps(o, limits(-25), limits(25), kStep);
  std::ostringstream section;
  section << std::setprecision(16);
  maps.describe(section);
  EXPECT_NE(section.str().find("Amplitude limit: |x + iy| <= "
                               "6.666666666666667 MHz\n"
                               "Resonator bandwidth (MHz): 60; time constant "
                               "(us): 0.005305164769729845\n"),
            std::string::npos)
      << section.str();

  const std::streamsize before = std::cout.precision(16);
  testing::internal::CaptureStdout();
  report_start_moved(*maps.design.maps()[0], 3, kLength);
  report_start_moved(*box_map(limits(-25), limits(25)), 0, kLength);
  report_start_moved(*phase_only_map(kLength, 2.5), kLength, kLength);
  const std::string lines = testing::internal::GetCapturedStdout();
  std::cout.precision(before);
  EXPECT_EQ(lines,
            "Start pulse: 3 of 5 elements scaled into |x + iy| <= "
            "6.666666666666667 MHz\n"
            "Start pulse: 5 of 5 elements set to amplitude 2.5 MHz, their "
            "phases kept\n");
}

}  // namespace
