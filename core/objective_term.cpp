#include "core/objective_term.h"

#include "core/lanes.h"

ObjectiveSum weighted_objective(const FomSystem& system,
                                const Ensemble& ensemble,
                                const ObjectiveTerm& term,
                                const std::vector<double>& x,
                                std::vector<double>* grad,
                                const std::function<bool()>& stop) {
  ObjectiveSum sum;
  if (grad) grad->assign(x.size(), 0.0);
  const std::unique_ptr<const TermLanes> lanes = term.lanes(system, x);
  // The slopes of up to a block of members, kept by each thread that sums.
  static thread_local std::vector<MemberTerm> kept_terms;
  sum.complete = ensemble_sum_groups<MemberTerm>(
      ensemble, 0, ensemble.size(), kMaxLanes, kept_terms,
      [&](const Member* members, int count, MemberTerm* terms) {
        lanes->group({members, count, grad != nullptr}, terms);
      },
      [&](const Member& m, const MemberTerm& t) {
        sum.add(m.weight, t.value, t.verdict);
        if (!grad) return;
        for (std::size_t k = 0; k < x.size(); ++k) (*grad)[k] += t.slope[k];
      },
      stop);
  return sum;
}

ObjectiveSum reference_objective(const FomSystem& system,
                                 const Ensemble& ensemble,
                                 const ObjectiveTerm& term,
                                 const std::vector<double>& x,
                                 std::vector<double>* grad) {
  ObjectiveSum sum;
  if (grad) grad->assign(x.size(), 0.0);
  ensemble_sum<MemberTerm>(
      ensemble,
      [&](const Member& m, MemberTerm& t) {
        const FomSystem s = with_coupling(system, m.A, m.B);
        std::vector<double> scaled(x);
        for (double& v : scaled) v *= m.scaling;
        // d/dx of F(b x) is b F'(b x).
        if (grad) t.slope.assign(x.size(), 0.0);
        t.value = 0;
        t.verdict = term.reference(s, m.offset, scaled, m.weight * m.scaling,
                                   t.value, grad ? &t.slope : nullptr);
      },
      [&](const Member& m, const MemberTerm& t) {
        sum.add(m.weight, t.value, t.verdict);
        if (!grad) return;
        for (std::size_t k = 0; k < x.size(); ++k) (*grad)[k] += t.slope[k];
      });
  return sum;
}
