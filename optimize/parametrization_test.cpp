/*
 * Checks the box, circle and phase-only maps against results worked out independently of them:
 * central differences for the gradient, the limits for the amplitudes, and the geometry of a ray
 * for a pulse brought in from outside. The first three tests walk one table of regions, build the
 * map of each entry and draw its parameters from a generator of fixed seed, so a failure repeats.
 * The box map is the identity and has its own test with exact comparisons.
 */
#include "optimize/parametrization.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr int kLength = 6;

// A box of the same limits for every element, x channel first.
struct Box {
  std::vector<double> lb, ub;
};
// assign fills the x half and resize then appends only the y half, so their order matters:
// box_of(-10, 30, -5, 25) gives lb six entries of -10 followed by six of -5.
Box box_of(double x_low, double x_high, double y_low, double y_high) {
  Box b;
  b.lb.assign(kLength, x_low);
  b.lb.resize(2 * kLength, y_low);
  b.ub.assign(kLength, x_high);
  b.ub.resize(2 * kLength, y_high);
  return b;
}

enum class Kind { circle, phase_only };

struct Case {
  std::string name;
  Kind kind;
  Box box;
  double radius;
};

// With limits 25 and 20 and radius 30, the corners lie hypot(25, 20) = 32.0 from 0 and are cut
// off. The off-centre box has its centre at (10, 10), 14.1 from 0 and so inside its circle of 25,
// as circle_map requires. The phase-only circle touches the sides of its box, which leaves the
// limit checks no slack.
std::vector<Case> cases() {
  using K = Kind;
  return {
      {"circle inside the box", K::circle, box_of(-25, 25, -25, 25), 20},
      {"circle through the box: rounded corners", K::circle,
       box_of(-25, 25, -20, 20), 30},
      {"box off centre", K::circle, box_of(-10, 30, -5, 25), 25},
      {"phase only", K::phase_only, box_of(-25, 25, -25, 25), 25},
  };
}

std::shared_ptr<const PulseMap> make(const Case& c) {
  return c.kind == Kind::circle ? circle_map(c.box.lb, c.box.ub, c.radius)
                                : phase_only_map(kLength, c.radius);
}

// Parameters inside their bounds, phases over several turns.
std::vector<double> random_parameters(const PulseMap& p, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0, 1), phase(-10, 10);
  std::vector<double> out(p.size());
  const std::vector<double> lower = p.lower(), upper = p.upper();
  for (int i = 0; i < p.size(); ++i) {
    // An infinite lower bound marks a free phase. Both bounds are indexed up to size(), so a map
    // that returns them empty cannot be passed here.
    out[i] = std::isfinite(lower[i])
                 ? lower[i] + u(rng) * (upper[i] - lower[i])
                 : phase(rng);
  }
  return out;
}

// A smooth function of the amplitudes with a known gradient.
double f(const std::vector<double>& x) {
  double v = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The product ties entry i to entry i + 3, wrapping at the end, so an entry's derivative also
    // depends on other entries, some of them in the other channel.
    v += std::sin(0.1 * x[i] + i) + 1e-3 * x[i] * x[(i + 3) % x.size()];
  }
  return v;
}
std::vector<double> grad_f(const std::vector<double>& x) {
  std::vector<double> g(x.size(), 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    g[i] += 0.1 * std::cos(0.1 * x[i] + i);
    g[i] += 1e-3 * x[(i + 3) % x.size()];
    // The same product differentiated by its second factor; two terms land on each entry this way,
    // hence the sums into a zeroed vector.
    g[(i + 3) % x.size()] += 1e-3 * x[i];
  }
  return g;
}

TEST(ParametrizationTest, GradientAgreesWithCentralDifferences) {
  std::mt19937 rng(7);
  for (const Case& c : cases()) {
    const std::shared_ptr<const PulseMap> map = make(c);
    const PulseMap& p = *map;
    for (int trial = 0; trial < 5; ++trial) {
      std::vector<double> q = random_parameters(p, rng);
      // Away from the bounds of s, where a step would leave them.
      if (c.kind == Kind::circle) {
        // Takes s from [0, 1] to [0.1, 0.9]; the phases, from kLength on, stay as drawn.
        for (int k = 0; k < kLength; ++k) q[k] = 0.1 + 0.8 * q[k];
      }
      const std::vector<double> g =
          p.pull_back(q, grad_f(p.apply(q)));
      for (int i = 0; i < p.size(); ++i) {
        const double h = 1e-6, q0 = q[i];
        q[i] = q0 + h;
        const double up = f(p.apply(q));
        q[i] = q0 - h;
        const double down = f(p.apply(q));
        q[i] = q0;
        EXPECT_NEAR(g[i], (up - down) / (2 * h), 1e-7)
            << c.name << ", parameter " << i;
      }
    }
  }
}

TEST(ParametrizationTest, EveryElementIsInsideTheRegionToTheLastBit) {
  std::mt19937 rng(11);
  for (const Case& c : cases()) {
    const std::shared_ptr<const PulseMap> map = make(c);
    const PulseMap& p = *map;
    for (int trial = 0; trial < 2000; ++trial) {
      std::vector<double> q = random_parameters(p, rng);
      // s on its upper bound half the time: elements on the edge.
      if (c.kind == Kind::circle && trial % 2 == 0) {
        for (int k = 0; k < kLength; ++k) q[k] = 1.0;
      }
      const std::vector<double> x = p.apply(q);
      for (int k = 0; k < kLength; ++k) {
        const double amplitude = std::hypot(x[k], x[kLength + k]);
        ASSERT_GE(x[k], c.box.lb[k]) << c.name;
        ASSERT_LE(x[k], c.box.ub[k]) << c.name;
        ASSERT_GE(x[kLength + k], c.box.lb[kLength + k]) << c.name;
        ASSERT_LE(x[kLength + k], c.box.ub[kLength + k]) << c.name;
        if (c.kind == Kind::circle) {
          ASSERT_LE(amplitude, c.radius) << c.name;
        } else {
          ASSERT_NEAR(amplitude, c.radius, 4e-15 * c.radius) << c.name;
        }
      }
    }
  }
}

// A pulse inside the region has parameters that give it back; one outside
// is brought in (towards the box's centre onto the edge, or along its
// phase onto the circle) and counted.
TEST(ParametrizationTest, ParametersOfAPulseBringItIntoTheRegion) {
  for (const Case& c : cases()) {
    const std::shared_ptr<const PulseMap> map = make(c);
    const PulseMap& p = *map;
    std::mt19937 rng(5);
    const std::vector<double> inside = p.apply(random_parameters(p, rng));
    // Starts at a count no map reports, so the 0 expected below shows that parameters() wrote it.
    int moved = -1;
    const std::vector<double> back = p.apply(p.parameters(inside, &moved));
    EXPECT_EQ(moved, 0) << c.name;
    for (std::size_t i = 0; i < inside.size(); ++i) {
      EXPECT_NEAR(back[i], inside[i], 1e-12) << c.name << " " << i;
    }
    // Corners of the box: outside every circle here but the largest.
    std::vector<double> corners = c.box.ub;
    for (int k = 0; k < kLength; k += 2) corners[k] = c.box.lb[k];
    const std::vector<double> in = p.apply(p.parameters(corners, &moved));
    int outside = 0;
    for (int k = 0; k < kLength; ++k) {
      const double cx = 0.5 * (c.box.lb[k] + c.box.ub[k]);
      const double cy = 0.5 * (c.box.lb[kLength + k] + c.box.ub[kLength + k]);
      const bool out = std::hypot(corners[k], corners[kLength + k]) > c.radius;
      // Phase only counts every element, as a corner is off the circle whether or not it is beyond
      // it.
      outside += out || c.kind == Kind::phase_only;
      // Along the ray from the centre (circle) or from 0 (phase only).
      const double ox = c.kind == Kind::circle ? cx : 0;
      const double oy = c.kind == Kind::circle ? cy : 0;
      // Zero when the origin, the corner and the moved element lie on one line.
      const double cross = (corners[k] - ox) * (in[kLength + k] - oy) -
                           (corners[kLength + k] - oy) * (in[k] - ox);
      EXPECT_NEAR(cross, 0.0, 1e-10) << c.name << " element " << k;
      if (out && c.kind == Kind::circle) {
        // The segment from the centre to a corner stays in the box, so an element brought in from
        // beyond the circle must stop on the circle, not on a side.
        EXPECT_NEAR(std::hypot(in[k], in[kLength + k]),
                    std::min(c.radius, 1e300), 1e-9)
            << c.name;
      }
    }
    EXPECT_EQ(moved, outside) << c.name;
  }
}

TEST(ParametrizationTest, TheBoxIsTheAmplitudesThemselves) {
  const Box b = box_of(-25, 25, -20, 20);
  const std::shared_ptr<const PulseMap> box = box_map(b.lb, b.ub);
  const PulseMap& p = *box;
  EXPECT_EQ(p.size(), 2 * kLength);
  EXPECT_EQ(p.lower(), b.lb);
  EXPECT_EQ(p.upper(), b.ub);
  const std::vector<double> x = {1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6};
  EXPECT_EQ(p.apply(x), x);
  EXPECT_EQ(p.pull_back(x, x), x);
}

}  // namespace
