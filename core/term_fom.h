// The figure of merit of spin.h as an objective's term (objective_term.h),
// with its exact gradient with respect to every pulse amplitude: the FOM of
// the pass propagators built from exact element propagators
// (pair_propagation.h for the pair, the spectral path of spin.h for the
// electron). The value that goes with each gradient is computed by the same
// calls, bit for bit. pulsescan's figure of merit (fom_value) takes the
// Taylor exponential, which drops entries below 1e-12; the two agree to
// about 1e-10 for pulses of a hundred elements.
#ifndef PULSE_CORE_TERM_FOM_H_
#define PULSE_CORE_TERM_FOM_H_

#include <memory>
#include <vector>

#include "core/gradient.h"
#include "core/objective_term.h"

class FomTerm : public ObjectiveTerm {
 public:
  static constexpr TermNames kNames{"fom", "FOM", "figure of merit FOM",
                                    "the figure of merit"};

  const TermNames& names() const override { return kNames; }
  // fom_gradient with `grad`; without, the value of the same passes with
  // the verdict the value alone tells.
  Differentiability reference(const FomSystem& system, double offset,
                              const std::vector<double>& x, double factor,
                              double& value,
                              std::vector<double>* grad) const override;
  // The passes of a group propagated together, one member per lane (the
  // pair's element propagators by Jacobi rotations, the electron's in
  // closed form), the element decompositions and the adjoint sweep; the
  // logarithms and the figure of merit member by member.
  std::unique_ptr<const TermLanes> lanes(
      const FomSystem& system, const std::vector<double>& x) const override;
};

// The figure of merit of pulse `x` (2 length amplitudes, x channel first)
// at offset `e_off` in `fom`, and factor * dFOM/dx[k] added to grad[k] for
// every k. When the result is not `differentiable`, grad is left as it was
// and `fom` is what FOM returns (0 for a zero field).
Differentiability fom_gradient(const FomSystem& system, double e_off,
                               const std::vector<double>& x, double factor,
                               double& fom, std::vector<double>& grad,
                               GradientWorkspace& work);

// pulsescan's figure of merit alone in `fom`, by the same calls (Taylor
// exponentials), and whether it is differentiable there as far as the value
// tells: `zero_field`, `not_finite` or `differentiable`. pulsecheck's FOM
// column.
Differentiability fom_value(const FomSystem& system, double e_off,
                            const std::vector<double>& x, double& fom);

#endif  // PULSE_CORE_TERM_FOM_H_
