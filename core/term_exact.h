// The exact nuclear polarization after rep_number passes as an objective's
// term (objective_term.h), with its exact gradient with respect to every
// pulse amplitude: P(n) = Tr[U^n rho U^-n Iz] / Tr[Iz Iz] with
// rho = rho0x Sx + rho0y Sy + rho0z Sz and U the block propagator from the
// exact element propagators of pair_propagation.h, pulsecheck's P_final.
// P is smooth in the pulse everywhere (no logarithm, no field axis): a
// member's verdict is `not_finite` or `differentiable`.
#ifndef PULSE_CORE_TERM_EXACT_H_
#define PULSE_CORE_TERM_EXACT_H_

#include <memory>
#include <vector>

#include "core/gradient.h"
#include "core/objective_term.h"

class ExactTerm : public ObjectiveTerm {
 public:
  static constexpr TermNames kNames{
      "exact", "P_final",
      "exact P_final, the nuclear polarization after rep_number passes",
      "the nuclear polarization P_final after rep_number passes as "
      "pulsecheck computes it (where pulsecheck warns that the figure of "
      "merit is unreliable)"};

  const TermNames& names() const override { return kNames; }
  // exact_gradient with `grad`, exact_p_final without.
  Differentiability reference(const FomSystem& system, double offset,
                              const std::vector<double>& x, double factor,
                              double& value,
                              std::vector<double>* grad) const override;
  // The pair's passes of a group together, one member per lane, then P(n)
  // and its gradient with respect to the pass member by member, then the
  // gradients with respect to the amplitudes together.
  std::unique_ptr<const TermLanes> lanes(
      const FomSystem& system, const std::vector<double>& x) const override;
};

// P(rep_number) of pulse `x` at offset `e_off` in `p`, and
// factor * dP/dx[k] added to grad[k] for every k; when not
// differentiable, grad is left as it was.
Differentiability exact_gradient(const FomSystem& system, double e_off,
                                 const std::vector<double>& x, double factor,
                                 double& p, std::vector<double>& grad,
                                 GradientWorkspace& work);

// P(n) after n = rep_number passes, without the gradient: the same value
// exact_gradient gives. The block propagator is exact_pass_propagator's.
double exact_p_final(const FomSystem& system, double e_off,
                     const std::vector<double>& x);

#endif  // PULSE_CORE_TERM_EXACT_H_
