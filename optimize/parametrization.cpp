/*
 * Converts the optimizer's parameters to pulse amplitudes, carries a gradient back to them, and
 * finds parameters for a given pulse. Nothing changes after construction, so calls may come in any
 * order, but pull_back needs a gradient taken at the amplitudes of the same p. For the circle all
 * three conversions rest on reach, so they agree on where the edge lies.
 */
#include "optimize/parametrization.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Distance along direction d from c0 to the wall at `wall` of one channel,
// or infinity when d runs parallel to it; the wall is the one ahead.
double to_wall(double c0, double d, double low, double high, double dd,
               double* slope) {
  // A ray parallel to the walls never meets them. Infinity cannot win the comparisons in reach,
  // and the division by zero is avoided.
  if (d == 0) {
    *slope = 0;
    return kInf;
  }
  const double wall = d > 0 ? high : low;
  // With c0 = 10, walls at -10 and 30 and d = -0.5, the wall ahead is -10 and t = 40.
  const double t = (wall - c0) / d;
  *slope = -t * dd / d;  // dt/dphi with dd = dd/dphi
  return t;
}

}  // namespace

Parametrization::Parametrization(Kind kind, const std::vector<double>& lb,
                                 const std::vector<double>& ub, double R)
    : kind_(kind),
      length_(static_cast<int>(lb.size() / 2)),
      radius_(R),
      lb_(lb),
      ub_(ub) {
  // size() reads kind_ and length_, which the initializer list has already set. Phases keep these
  // infinite bounds.
  const int n = size();
  lower_.assign(n, -kInf);
  upper_.assign(n, kInf);
  if (kind_ == Kind::box) {
    lower_ = lb;
    upper_ = ub;
  } else if (kind_ == Kind::circle) {
    std::fill(lower_.begin(), lower_.begin() + length_, 0.0);
    std::fill(upper_.begin(), upper_.begin() + length_, 1.0);
  }
}

Parametrization Parametrization::box(const std::vector<double>& lb,
                                     const std::vector<double>& ub) {
  return Parametrization(Kind::box, lb, ub, kInf);
}

Parametrization Parametrization::circle(const std::vector<double>& lb,
                                        const std::vector<double>& ub,
                                        double R) {
  return Parametrization(Kind::circle, lb, ub, R);
}

Parametrization Parametrization::phase_only(const std::vector<double>& lb,
                                            const std::vector<double>& ub,
                                            double R) {
  return Parametrization(Kind::phase_only, lb, ub, R);
}

int Parametrization::size() const {
  return kind_ == Kind::phase_only ? length_ : 2 * length_;
}

double Parametrization::reach(int k, double phi, double* slope) const {
  const double cx = 0.5 * (lb_[k] + ub_[k]);
  const double cy = 0.5 * (lb_[length_ + k] + ub_[length_ + k]);
  const double dx = std::cos(phi), dy = std::sin(phi);
  double sx = 0, sy = 0;
  const double tx = to_wall(cx, dx, lb_[k], ub_[k], -dy, &sx);
  const double ty =
      to_wall(cy, dy, lb_[length_ + k], ub_[length_ + k], dx, &sy);
  // The circle |c0 + t d| = R ahead: t = -p + sqrt(p^2 - q), p = c0 . d,
  // q = |c0|^2 - R^2 < 0.
  const double p = cx * dx + cy * dy;
  // For c0 = (10, 10), R = 25 and phi = 0, q = 200 - 625 = -425, p = 10 and root = sqrt(525) =
  // 22.91. Then tc = 12.91 ends at (22.91, 10), which is 25 from the origin. With the centre
  // outside the circle, p^2 - q could be negative and the root NaN.
  const double q = cx * cx + cy * cy - radius_ * radius_;
  const double root = std::sqrt(p * p - q);
  const double tc = -p + root;
  const double dp = -cx * dy + cy * dx;
  const double sc = dp * (p / root - 1.0);
  double t = tc;
  *slope = sc;
  // The nearest edge wins and brings its own slope. Where two edges meet, the slope is that of one
  // side only.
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
void Parametrization::onto_region(int k, double& x, double& y) const {
  x = std::clamp(x, lb_[k], ub_[k]);
  y = std::clamp(y, lb_[length_ + k], ub_[length_ + k]);
  for (int tries = 0; tries < 8 && std::hypot(x, y) > radius_; ++tries) {
    // Rounding can leave the scaled point still outside, so later passes shrink by slightly more
    // than the plain ratio.
    const double shrink = radius_ / std::hypot(x, y) * (1.0 - 1e-16 * tries);
    x *= shrink;
    y *= shrink;
  }
}

std::vector<double> Parametrization::amplitudes(
    const std::vector<double>& p) const {
  if (kind_ == Kind::box) return p;
  const int L = length_;
  std::vector<double> x(2 * static_cast<std::size_t>(L));
  for (int k = 0; k < L; ++k) {
    if (kind_ == Kind::phase_only) {
      x[k] = radius_ * std::cos(p[k]);
      x[L + k] = radius_ * std::sin(p[k]);
      continue;
    }
    double slope = 0;
    const double phi = p[L + k];
    const double r = p[k] * reach(k, phi, &slope);
    x[k] = 0.5 * (lb_[k] + ub_[k]) + r * std::cos(phi);
    x[L + k] = 0.5 * (lb_[L + k] + ub_[L + k]) + r * std::sin(phi);
    onto_region(k, x[k], x[L + k]);
  }
  return x;
}

std::vector<double> Parametrization::pull_back(
    const std::vector<double>& p, const std::vector<double>& grad_x) const {
  if (kind_ == Kind::box) return grad_x;
  const int L = length_;
  std::vector<double> g(size());
  for (int k = 0; k < L; ++k) {
    const double gx = grad_x[k], gy = grad_x[L + k];
    if (kind_ == Kind::phase_only) {
      g[k] = radius_ * (-std::sin(p[k]) * gx + std::cos(p[k]) * gy);
      continue;
    }
    const double phi = p[L + k], s = p[k];
    double slope = 0;
    const double r = reach(k, phi, &slope);
    const double c = std::cos(phi), si = std::sin(phi);
    // The derivative by s is r along the ray. The one by phi adds the change of r to the turning
    // of the ray, both scaled by s, so at s = 0 the phase gradient is 0.
    g[k] = r * (c * gx + si * gy);
    g[L + k] = s * ((slope * c - r * si) * gx + (slope * si + r * c) * gy);
  }
  return g;
}

std::vector<double> Parametrization::parameters(const std::vector<double>& x,
                                                int* moved) const {
  if (moved) *moved = 0;
  if (kind_ == Kind::box) return x;
  const int L = length_;
  std::vector<double> p(size());
  for (int k = 0; k < L; ++k) {
    if (kind_ == Kind::phase_only) {
      p[k] = std::atan2(x[L + k], x[k]);
      // An amplitude below R counts as moved just like one above it.
      const double amplitude = std::hypot(x[k], x[L + k]);
      if (moved && std::abs(amplitude - radius_) > 1e-12 * radius_) ++*moved;
      continue;
    }
    const double vx = x[k] - 0.5 * (lb_[k] + ub_[k]);
    const double vy = x[L + k] - 0.5 * (lb_[L + k] + ub_[L + k]);
    const double phi = std::atan2(vy, vx);
    double slope = 0;
    const double r = reach(k, phi, &slope);
    // For limits of -25 and 25 in both channels, R = 20 and an element at (25, 25), s = 35.36 / 20
    // = 1.77. It is cut to 1, which gives (14.14, 14.14). The slack of 1e-12 keeps rounding on the
    // edge from being counted.
    const double s = std::hypot(vx, vy) / r;
    if (moved && s > 1.0 + 1e-12) ++*moved;
    p[k] = std::min(s, 1.0);
    p[L + k] = phi;
  }
  return p;
}
