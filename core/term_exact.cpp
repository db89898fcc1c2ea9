// The exact polarization's term: the scalar reference from the pass
// propagator's spectrum (PassSpectrum, from its complex Schur form), the
// lanes from the passes' spectra of the Cayley transform (lanes.h); both
// take P(n) and its gradient with respect to the pass from exact.h
// (PassEvolution, signal_gradient) and the adjoint sweep to the amplitudes.
#include "core/term_exact.h"

#include <cmath>

#include "core/exact.h"
#include "core/lanes.h"
#include "core/term_parts.h"

// Computes P(n) and its amplitude gradient by a scalar route for one offset and a lane route for a
// group of members. Both build the pass U, take its spectrum and evaluate the signal at
// rep_number; for a gradient they turn that same spectrum into dP/dU and sweep it back through the
// elements. The forward step leaves its element data in a work object that the backward sweep
// reads, so the two must run in that order on the same object. A value that is not finite ends the
// gradient path for that member.
double exact_p_final(const FomSystem& s, double e_off,
                     const std::vector<double>& x) {
  const PassEvolution<4> evolution(exact_pass_propagator(s, e_off, x),
                                   initial_density(s), s.Iz);
  return evolution.at(s.rep_number);
}

Differentiability exact_gradient(const FomSystem& s, double e_off,
                                 const std::vector<double>& x, double factor,
                                 double& p, std::vector<double>& grad,
                                 GradientWorkspace& work) {
  const Mat4 U =
      exact_pass_propagator(s, e_off, x, &work.two_spin, &work.elements);
  const PassSpectrum<4> spectrum(U);
  const Mat4 rho = initial_density(s);
  p = PassEvolution<4>(spectrum, rho, s.Iz).at(s.rep_number);
  // Leaving before pair_adjoints keeps grad untouched, while p already holds the value that
  // failed.
  if (!std::isfinite(p)) return Differentiability::not_finite;
  const Mat4 G_U = signal_gradient<4>(spectrum, rho, s.Iz, s.rep_number);
  term_parts::pair_adjoints(G_U, s, work, factor, grad);
  return Differentiability::differentiable;
}

namespace {

// Expects work.pair to be filled for these members, and work resized to the system's length when
// with_gradient is set.
void exact_member_terms(const FomSystem& system, const std::vector<double>& x,
                        bool with_gradient, const Member* members, int count,
                        MemberTerm* terms,
                        term_parts::PassLanes& work) {
  using term_parts::rows;
  const int L = system.length;
  // Without a gradient the caller skips the resize, so elements4 may be empty or sized for another
  // system.
  LaneElement<4>* el4 = with_gradient ? work.elements4.data() : nullptr;
  pair_pass_lanes(work.pair, count, true, work.U4, el4);
  pass_spectra<4>(work.U4, count, work.spectra4);
  bool any_gradient = false;
  for (int l = 0; l < count; ++l) {
    MemberTerm& term = terms[l];
    // P(n) reads only the spin operators, which every coupling shares.
    const FomSystem& s = system;
    const Mat4 rho = initial_density(s);
    const PassSpectrum<4>& spectrum = work.spectra4[l];
    term.value = PassEvolution<4>(spectrum, rho, s.Iz).at(s.rep_number);
    term.verdict = std::isfinite(term.value)
                       ? Differentiability::differentiable
                       : Differentiability::not_finite;
    if (!with_gradient) continue;
    // Assigned before the verdict is used, so a failed member still hands back a full-length slope
    // of zeros.
    term.slope.assign(x.size(), 0.0);
    Mat4 G = Mat4::Zero();
    if (term.verdict == Differentiability::differentiable) {
      G = signal_gradient<4>(spectrum, rho, s.Iz, s.rep_number);
      any_gradient = true;
    }
    // Stored for failed members too: the sweep runs over their lanes as well, and zero replaces
    // what an earlier group left there.
    work.G4.set(l, G);
  }
  // Also the exit for value-only calls, where el4 is null and the sweep has no elements to read.
  if (!any_gradient) return;
  // Work outlives the call: after a group of 4, a group of 3 would leave the old matrix in lane 3.
  work.G4.clear_from(count);
  adjoint_lanes<4>(el4, L, work.G4, work.U4, system.Sx, system.Sy,
                   system.time_step, count, rows(work.grad4));
  for (int l = 0; l < count; ++l) {
    MemberTerm& term = terms[l];
    if (term.verdict != Differentiability::differentiable) continue;
    // The chain rule for a scaled pulse brings in scaling: weight 0.5 and scaling 1.2 give 0.6.
    // Only the slope is weighted; term.value stays plain P(n).
    const double factor = members[l].weight * members[l].scaling;
    for (int k = 0; k < 2 * L; ++k) term.slope[k] = factor * work.grad4[k][l];
  }
}


// The exact polarization's lanes over one system: nothing to share beyond
// the system itself.
class ExactLanes : public TermLanes {
 public:
  ExactLanes(const FomSystem& system, const std::vector<double>& x)
      : system_(system), x_(x) {}

  void group(const LaneGroup& g, MemberTerm* terms) const override {
    // One buffer per thread lets this const method write without locking; every ExactLanes on the
    // thread shares it, hence the resize on each gradient call.
    static thread_local term_parts::PassLanes work;
    if (g.with_gradient) work.resize(system_.length);
    term_parts::fill_passes(system_, x_, g.members, g.count, work);
    exact_member_terms(system_, x_, g.with_gradient, g.members, g.count,
                       terms, work);
  }

 private:
  // Held by reference, so the system and the pulse must outlive this object.
  const FomSystem& system_;
  const std::vector<double>& x_;
};

}  // namespace

Differentiability ExactTerm::reference(const FomSystem& s, double offset,
                                       const std::vector<double>& x,
                                       double factor, double& value,
                                       std::vector<double>* grad) const {
  if (grad) {
    static thread_local GradientWorkspace work;
    return exact_gradient(s, offset, x, factor, value, *grad, work);
  }
  value = exact_p_final(s, offset, x);
  return std::isfinite(value) ? Differentiability::differentiable
                              : Differentiability::not_finite;
}

std::unique_ptr<const TermLanes> ExactTerm::lanes(
    const FomSystem& system, const std::vector<double>& x) const {
  return std::make_unique<ExactLanes>(system, x);
}
