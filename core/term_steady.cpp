#include "core/term_steady.h"

#include <cmath>
#include <vector>

#include "core/relaxation_lanes.h"

namespace {

// A coefficient c of c * unit read back from the product, at the entry of
// unit's largest magnitude (a power of two here, so the division is exact).
double coefficient(const Mat4& product, const Mat4& unit) {
  Eigen::Index i = 0, j = 0;
  unit.cwiseAbs().maxCoeff(&i, &j);
  return (product(i, j) / unit(i, j)).real();
}

Differentiability relaxing_value(const FomSystem& s, const Relaxation& r,
                                 bool steady, const Member& m,
                                 const std::vector<double>& x, double factor,
                                 double& value, std::vector<double>* grad) {
  if (grad) return relaxing_gradient(s, r, m, x, steady, factor, value, *grad);
  value = steady ? p_steady(s, r, m, x) : relaxing_p_final(s, r, m, x);
  return std::isfinite(value) ? Differentiability::differentiable
                              : Differentiability::not_finite;
}

// The group on the vector lanes (relaxation_lanes.h): each lane agrees
// with relaxing_value for its member to rounding (within 1e-11 in the
// tests, values and gradients alike).
class RelaxingLanes : public TermLanes {
 public:
  RelaxingLanes(const FomSystem& system, const std::vector<double>& x,
                const Relaxation& relaxation, bool steady)
      : system_(system), x_(x), relaxation_(relaxation), steady_(steady) {}

  void group(const LaneGroup& g, MemberTerm* terms) const override {
    double p[kMaxLanes];
    if (!g.with_gradient) {
      relaxing_values_lanes(system_, relaxation_, g.members, g.count, x_,
                            steady_, p);
      for (int l = 0; l < g.count; ++l) {
        terms[l].value = p[l];
        terms[l].verdict = std::isfinite(p[l])
                               ? Differentiability::differentiable
                               : Differentiability::not_finite;
      }
      return;
    }
    Differentiability status[kMaxLanes];
    static thread_local std::vector<double> slopes;
    slopes.assign(x_.size() * kMaxLanes, 0.0);
    double(*grad)[kMaxLanes] =
        reinterpret_cast<double(*)[kMaxLanes]>(slopes.data());
    relaxing_gradients_lanes(system_, relaxation_, g.members, g.count, x_,
                             steady_, p, status, grad);
    for (int l = 0; l < g.count; ++l) {
      MemberTerm& term = terms[l];
      term.value = p[l];
      term.verdict = status[l];
      term.slope.assign(x_.size(), 0.0);
      if (status[l] != Differentiability::differentiable) continue;
      // The member's scaling is in its drive, so the slope with respect to
      // the whole pulse carries it: the factor is the weight alone.
      for (std::size_t k = 0; k < x_.size(); ++k) {
        term.slope[k] = g.members[l].weight * grad[k][l];
      }
    }
  }

 private:
  const FomSystem& system_;
  const std::vector<double>& x_;
  const Relaxation& relaxation_;
  bool steady_;
};

}  // namespace

Member coupled_member(const FomSystem& s, double offset) {
  Member m;
  m.offset = offset;
  m.A = coefficient(s.IzSzmat, s.IzSz);
  m.B = coefficient(s.IxSzmat, s.IxSz);
  return m;
}

Differentiability RelaxingTerm::reference(const FomSystem& s, double offset,
                                          const std::vector<double>& x,
                                          double factor, double& value,
                                          std::vector<double>* grad) const {
  return relaxing_value(s, relaxation_, steady_, coupled_member(s, offset), x,
                        factor, value, grad);
}

std::unique_ptr<const TermLanes> RelaxingTerm::lanes(
    const FomSystem& system, const std::vector<double>& x) const {
  return std::make_unique<RelaxingLanes>(system, x, relaxation_, steady_);
}
