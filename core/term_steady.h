// The relaxing pair's polarization as an objective's term
// (objective_term.h): P_steady, the nuclear polarization at the start of a
// contact in the steady state of the repeated loops (a contact, then the
// delay), or P_final, the polarization after one contact from rho0 with
// the relaxation acting during it; both with the exact gradient of
// relaxation.h (through the fixed point by one adjoint solve). The model,
// its accuracy and its conditions are relaxation.h's.
#ifndef PULSE_CORE_TERM_STEADY_H_
#define PULSE_CORE_TERM_STEADY_H_

#include <memory>
#include <vector>

#include "core/objective_term.h"
#include "core/relaxation.h"

class RelaxingTerm : public ObjectiveTerm {
 public:
  static constexpr TermNames kSteadyNames{
      "steady", "P_steady",
      "P_steady, the nuclear polarization of the repeated experiment's "
      "steady state with relaxation",
      "the nuclear polarization P_steady at the start of a\n"
      "contact in the steady state of repeated contacts,\n"
      "each followed by --delay, with the relaxation of\n"
      "--t1e, --t2e, --t1n, --t2n (needs --t1e and --t1n)"};
  // The exact objective's names, its plan naming the relaxation.
  static constexpr TermNames kFinalNames{
      "exact", "P_final",
      "exact P_final with relaxation, the nuclear polarization after "
      "rep_number relaxing passes",
      ""};

  // `steady`: P_steady (steady_state_status(relaxation) holds), else
  // P_final with relaxation.
  RelaxingTerm(const Relaxation& relaxation, bool steady)
      : relaxation_(relaxation), steady_(steady) {}

  const TermNames& names() const override {
    return steady_ ? kSteadyNames : kFinalNames;
  }
  const Relaxation& relaxation() const { return relaxation_; }

  // relaxing_gradient with `grad`; p_steady or relaxing_p_final without,
  // for the member whose coupling `system` carries.
  Differentiability reference(const FomSystem& system, double offset,
                              const std::vector<double>& x, double factor,
                              double& value,
                              std::vector<double>* grad) const override;
  // The members of a group together, one per vector lane
  // (relaxation_lanes.h), under the whole pulse and the member's scaling in
  // its generators: each agrees with the reference to rounding.
  std::unique_ptr<const TermLanes> lanes(
      const FomSystem& system, const std::vector<double>& x) const override;

 private:
  Relaxation relaxation_;
  bool steady_;
};

// The member of `system`'s coupling (with_coupling's A and B, read back
// exactly: IzSz and IxSz have entries of +-1/4) at `offset`, scaling 1.
Member coupled_member(const FomSystem& system, double offset);

#endif  // PULSE_CORE_TERM_STEADY_H_
