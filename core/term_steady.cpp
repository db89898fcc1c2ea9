#include "core/term_steady.h"

#include <cmath>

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

class RelaxingLanes : public TermLanes {
 public:
  RelaxingLanes(const FomSystem& system, const std::vector<double>& x,
                const Relaxation& relaxation, bool steady)
      : system_(system), x_(x), relaxation_(relaxation), steady_(steady) {}

  void group(const LaneGroup& g, MemberTerm* terms) const override {
    for (int l = 0; l < g.count; ++l) {
      const Member& m = g.members[l];
      MemberTerm& term = terms[l];
      if (g.with_gradient) term.slope.assign(x_.size(), 0.0);
      term.value = 0;
      // The member's scaling is in its drive, so the slope with respect to
      // the whole pulse carries it: the factor is the weight alone.
      term.verdict = relaxing_value(system_, relaxation_, steady_, m, x_,
                                    m.weight, term.value,
                                    g.with_gradient ? &term.slope : nullptr);
      if (g.with_gradient &&
          term.verdict != Differentiability::differentiable) {
        term.slope.assign(x_.size(), 0.0);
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
