/*
 * Translates between the parameters an optimizer varies and the amplitudes of a pulse, for three
 * kinds of limit: a box, a box cut by a circle, and a fixed amplitude with free phase. apply()
 * turns parameters into amplitudes, pull_back() turns a gradient over amplitudes into one over
 * parameters by the chain rule, and parameters() goes from a pulse back to parameters. Amplitude
 * vectors hold the x values first and then the y values, so element k of L sits at k and L + k.
 * The maps are fixed once built and are handed out as shared pointers to const.
 */
#include "optimize/parametrization.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// Serves both as "no bound" for a free phase and as the distance to a wall that is never reached.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The pulse file holds 16 significant digits: an element within this of
// the circle's radius counts as on it.
constexpr double kOnTheCircle = 1e-12;

// The start of the line that reports element k (from 0) of amplitude `a`.
std::ostringstream fault_line(std::size_t k, double amplitude) {
  std::ostringstream line;
  // The precision stays set on the returned stream, so the radius that the callers append is
  // printed with 16 digits too. Elements are reported counting from 1.
  line << std::setprecision(16) << "Error in pulse file: element " << k + 1
       << " has amplitude " << amplitude << " MHz, ";
  return line;
}

// The parameters are the amplitudes themselves, so both directions are the identity and the limit
// is carried by the bounds alone.
class BoxMap : public PulseMap {
 public:
  BoxMap(const std::vector<double>& lb, const std::vector<double>& ub)
      : lb_(lb), ub_(ub) {}
  int size() const override { return static_cast<int>(lb_.size()); }
  std::vector<double> apply(const std::vector<double>& p) const override {
    return p;
  }
  std::vector<double> pull_back(const std::vector<double>&,
                                const std::vector<double>& g) const override {
    return g;
  }
  std::vector<double> lower() const override { return lb_; }
  std::vector<double> upper() const override { return ub_; }
  std::string name() const override { return "box"; }

 private:
  std::vector<double> lb_, ub_;
};

// Distance along direction d from c0 to the wall at `wall` of one channel,
// or infinity when d runs parallel to it; the wall is the one ahead.
double to_wall(double c0, double d, double low, double high, double dd,
               double* slope) {
  // Avoids dividing by zero. A direction that is only nearly parallel passes on and gives a very
  // large distance, which reach() drops in favour of a nearer edge.
  if (d == 0) {
    *slope = 0;
    return kInf;
  }
  const double wall = d > 0 ? high : low;
  // With c0 inside the box this is not negative: from c0 = 0 towards a wall at 2 with d = 0.5 it
  // is 4. Only d depends on phi, so the derivative of (wall - c0) / d is -t * dd / d.
  const double t = (wall - c0) / d;
  *slope = -t * dd / d;  // dt/dphi with dd = dd/dphi
  return t;
}

// Each element is written as centre + s * reach(phi) * (cos phi, sin phi), with the L values of s
// first and the L phases after them. Bounding s by 0 and 1 then covers the whole region, whatever
// its edge. With walls at -3 and 3 and a radius of 4, the reach is 3 at phi = 0 and 4 at 45
// degrees, so s = 0.5 and phi = 0 give x = 1.5.
class CircleMap : public PulseMap {
 public:
  CircleMap(const std::vector<double>& lb, const std::vector<double>& ub,
            double R)
      : length_(static_cast<int>(lb.size() / 2)), radius_(R), lb_(lb),
        ub_(ub) {}
  int size() const override { return 2 * length_; }
  std::vector<double> apply(const std::vector<double>& p) const override;
  std::vector<double> pull_back(const std::vector<double>& p,
                                const std::vector<double>& g) const override;
  // s_k within [0, 1], phi_k free.
  std::vector<double> lower() const override {
    std::vector<double> b(size(), -kInf);
    std::fill(b.begin(), b.begin() + length_, 0.0);
    return b;
  }
  std::vector<double> upper() const override {
    std::vector<double> b(size(), kInf);
    std::fill(b.begin(), b.begin() + length_, 1.0);
    return b;
  }
  std::vector<double> parameters(const std::vector<double>& x,
                                 int* moved) const override;
  std::string fault(const std::vector<double>& x) const override;
  std::string name() const override { return "circle"; }
  void describe(std::ostream& out) const override {
    out << "Amplitude limit: |x + iy| <= " << radius_ << " MHz\n";
  }
  void moving(std::ostream& out) const override {
    out << "scaled into |x + iy| <= " << radius_ << " MHz";
  }

 private:
  // The point from which s and phi are measured. apply(), pull_back() and parameters() must share
  // it, or they would no longer describe the same map.
  double centre_x(int k) const { return 0.5 * (lb_[k] + ub_[k]); }
  double centre_y(int k) const {
    return 0.5 * (lb_[length_ + k] + ub_[length_ + k]);
  }
  // Distance from c0 to the region's edge in direction phi, and its
  // derivative with respect to phi.
  double reach(int k, double phi, double* slope) const;
  void onto_region(int k, double& x, double& y) const;

  int length_;
  double radius_;
  std::vector<double> lb_, ub_;
};

double CircleMap::reach(int k, double phi, double* slope) const {
  const double cx = centre_x(k);
  const double cy = centre_y(k);
  const double dx = std::cos(phi), dy = std::sin(phi);
  double sx = 0, sy = 0;
  // The fifth argument is the derivative of the direction by phi: -sin phi for the x channel and
  // cos phi for the y channel.
  const double tx = to_wall(cx, dx, lb_[k], ub_[k], -dy, &sx);
  const double ty =
      to_wall(cy, dy, lb_[length_ + k], ub_[length_ + k], dx, &sy);
  // The circle |c0 + t d| = R ahead: t = -p + sqrt(p^2 - q), p = c0 . d,
  // q = |c0|^2 - R^2 < 0.
  const double p = cx * dx + cy * dy;
  // Negative only if the centre lies strictly inside the circle. Then root exceeds |p| and the
  // distance is positive; for a centre at the origin and a radius of 5, p = 0, q = -25 and the
  // distance is 5.
  const double q = cx * cx + cy * cy - radius_ * radius_;
  const double root = std::sqrt(p * p - q);
  const double tc = -p + root;
  // The derivative of p by phi. q does not depend on phi, so that of -p + root is dp * (p / root -
  // 1).
  const double dp = -cx * dy + cy * dx;
  const double sc = dp * (p / root - 1.0);
  double t = tc;
  *slope = sc;
  // The nearest of the three edges limits the reach, and the slope has to come from that same
  // edge. At a corner, where two distances tie, the slope jumps; the strict comparison keeps the
  // one already held.
  if (tx < t) {
    t = tx;
    *slope = sx;
  }
  if (ty < t) {
    t = ty;
    *slope = sy;
  }
  return t;
}

// Rounding may leave an element a few units in the last place outside:
// back onto the box, then radially onto the circle.
void CircleMap::onto_region(int k, double& x, double& y) const {
  // The box comes first because the scaling below moves the point towards the origin, which keeps
  // it inside any box that contains the origin.
  x = std::clamp(x, lb_[k], ub_[k]);
  y = std::clamp(y, lb_[length_ + k], ub_[length_ + k]);
  // One scaling can itself round to just above the radius, so each further try shrinks by a
  // slightly smaller factor. The count bounds the loop.
  for (int tries = 0; tries < 8 && std::hypot(x, y) > radius_; ++tries) {
    const double shrink = radius_ / std::hypot(x, y) * (1.0 - 1e-16 * tries);
    x *= shrink;
    y *= shrink;
  }
}

std::vector<double> CircleMap::apply(const std::vector<double>& p) const {
  const int L = length_;
  std::vector<double> x(2 * static_cast<std::size_t>(L));
  for (int k = 0; k < L; ++k) {
    // Not used here, but reach() writes through the pointer without testing it.
    double slope = 0;
    const double phi = p[L + k];
    const double r = p[k] * reach(k, phi, &slope);
    x[k] = centre_x(k) + r * std::cos(phi);
    x[L + k] = centre_y(k) + r * std::sin(phi);
    onto_region(k, x[k], x[L + k]);
  }
  return x;
}

std::vector<double> CircleMap::pull_back(
    const std::vector<double>& p, const std::vector<double>& grad_x) const {
  const int L = length_;
  std::vector<double> g(size());
  for (int k = 0; k < L; ++k) {
    const double gx = grad_x[k], gy = grad_x[L + k];
    const double phi = p[L + k], s = p[k];
    double slope = 0;
    const double r = reach(k, phi, &slope);
    const double c = std::cos(phi), si = std::sin(phi);
    // Moving s shifts the element along its ray by r per unit. Moving phi turns the ray and also
    // changes its length, hence the slope terms. The phase gradient carries the factor s, so it
    // vanishes for an element at the centre. The rounding correction of apply() is not part of the
    // derivative.
    g[k] = r * (c * gx + si * gy);
    g[L + k] = s * ((slope * c - r * si) * gx + (slope * si + r * c) * gy);
  }
  return g;
}

std::vector<double> CircleMap::parameters(const std::vector<double>& x,
                                          int* moved) const {
  if (moved) *moved = 0;
  const int L = length_;
  std::vector<double> p(size());
  for (int k = 0; k < L; ++k) {
    const double vx = x[k] - centre_x(k);
    const double vy = x[L + k] - centre_y(k);
    // An element exactly at the centre has no direction; atan2 gives 0 for it, and s becomes 0 as
    // well.
    const double phi = std::atan2(vy, vx);
    double slope = 0;
    const double r = reach(k, phi, &slope);
    // Needs a reach above zero. An element at distance 6 where the reach is 4 has s = 1.5; it is
    // counted as moved and cut to 1, which puts it on the edge in the same direction.
    const double s = std::hypot(vx, vy) / r;
    // The tolerance keeps an element on the edge from being counted because of rounding, though
    // its s is still cut to 1 below.
    if (moved && s > 1.0 + 1e-12) ++*moved;
    p[k] = std::min(s, 1.0);
    p[L + k] = phi;
  }
  return p;
}

std::string CircleMap::fault(const std::vector<double>& x) const {
  const std::size_t L = x.size() / 2;
  for (std::size_t k = 0; k < L; ++k) {
    const double amplitude = std::hypot(x[k], x[L + k]);
    // Written as a negated comparison so that a NaN amplitude is reported too. Only the circle is
    // checked here, not the box, and the first element beyond it ends the search.
    if (!(amplitude <= radius_ * (1 + kOnTheCircle))) {
      std::ostringstream line = fault_line(k, amplitude);
      line << "beyond the " << radius_ << " MHz of --max-amplitude";
      return line.str();
    }
  }
  return "";
}

// One parameter per element, its phase, stands for two amplitudes: phase 0 gives (R, 0) and a
// quarter turn gives (0, R). The amplitude cannot change, so no bounds are needed.
class PhaseOnlyMap : public PulseMap {
 public:
  PhaseOnlyMap(int length, double R) : length_(length), radius_(R) {}
  int size() const override { return length_; }
  std::vector<double> apply(const std::vector<double>& p) const override;
  std::vector<double> pull_back(const std::vector<double>& p,
                                const std::vector<double>& g) const override;
  // Every phase free.
  std::vector<double> lower() const override {
    return std::vector<double>(size(), -kInf);
  }
  std::vector<double> upper() const override {
    return std::vector<double>(size(), kInf);
  }
  std::vector<double> parameters(const std::vector<double>& x,
                                 int* moved) const override;
  std::string fault(const std::vector<double>& x) const override;
  std::string name() const override { return "phase only"; }
  void describe(std::ostream& out) const override {
    out << "Phase-only pulse: every element of amplitude " << radius_
        << " MHz\n";
  }
  void moving(std::ostream& out) const override {
    out << "set to amplitude " << radius_ << " MHz, their phases kept";
  }

 private:
  int length_;
  double radius_;
};

std::vector<double> PhaseOnlyMap::apply(const std::vector<double>& p) const {
  const int L = length_;
  std::vector<double> x(2 * static_cast<std::size_t>(L));
  for (int k = 0; k < L; ++k) {
    x[k] = radius_ * std::cos(p[k]);
    x[L + k] = radius_ * std::sin(p[k]);
  }
  return x;
}

std::vector<double> PhaseOnlyMap::pull_back(
    const std::vector<double>& p, const std::vector<double>& grad_x) const {
  const int L = length_;
  std::vector<double> g(size());
  for (int k = 0; k < L; ++k) {
    // The derivative of (R cos p, R sin p) is (-R sin p, R cos p), which folds the two gradient
    // entries of an element into one. At p = 0 only the y entry counts, times R.
    g[k] = radius_ * (-std::sin(p[k]) * grad_x[k] +
                      std::cos(p[k]) * grad_x[L + k]);
  }
  return g;
}

std::vector<double> PhaseOnlyMap::parameters(const std::vector<double>& x,
                                             int* moved) const {
  if (moved) *moved = 0;
  const int L = length_;
  std::vector<double> p(size());
  for (int k = 0; k < L; ++k) {
    // Only the phase survives, so apply() gives back the same pulse only if its elements already
    // had the set amplitude. An element at zero gets phase 0.
    p[k] = std::atan2(x[L + k], x[k]);
    const double amplitude = std::hypot(x[k], x[L + k]);
    if (moved && std::abs(amplitude - radius_) > 1e-12 * radius_) ++*moved;
  }
  return p;
}

std::string PhaseOnlyMap::fault(const std::vector<double>& x) const {
  const std::size_t L = x.size() / 2;
  for (std::size_t k = 0; k < L; ++k) {
    const double amplitude = std::hypot(x[k], x[L + k]);
    // Unlike the circle's check, this one also refuses an amplitude that is too small. The
    // negation again catches NaN.
    if (!(std::abs(amplitude - radius_) <= kOnTheCircle * radius_)) {
      std::ostringstream line = fault_line(k, amplitude);
      line << "not the " << radius_ << " MHz of --phase-only";
      return line.str();
    }
  }
  return "";
}

}  // namespace

// The map keeps its own copies of the bounds, so the caller's vectors need not outlive it.
std::shared_ptr<const PulseMap> box_map(const std::vector<double>& lb,
                                        const std::vector<double>& ub) {
  return std::make_shared<BoxMap>(lb, ub);
}

// The bounds hold the x limits of the elements and then their y limits. The centre of each
// element's box must lie inside the circle of radius R, since reach() relies on it.
std::shared_ptr<const PulseMap> circle_map(const std::vector<double>& lb,
                                           const std::vector<double>& ub,
                                           double R) {
  return std::make_shared<CircleMap>(lb, ub, R);
}

// The length counts elements, so the map has that many parameters and yields twice as many
// amplitudes.
std::shared_ptr<const PulseMap> phase_only_map(int length, double R) {
  return std::make_shared<PhaseOnlyMap>(length, R);
}
