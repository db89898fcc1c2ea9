// The objectives a pulse is designed for, with their exact gradients with
// respect to every pulse amplitude: per ensemble member, and summed over the
// ensemble (ensemble.h).
//
// - The figure of merit of spin.h (Objective::fom) of the pass propagators
//   built from exact element propagators (pair_propagation.h for the
//   pair, the spectral path of spin.h for the electron): the value that
//   goes with each gradient is computed by the same calls, bit for bit.
//   pulsescan's figure of merit (fom_value) takes the Taylor exponential,
//   which drops entries below 1e-12; the two agree to about 1e-10 for
//   pulses of a hundred elements.
// - The exact nuclear polarization after rep_number passes
//   (Objective::exact), P(n) = Tr[U^n rho U^-n Iz] / Tr[Iz Iz] with
//   rho = rho0x Sx + rho0y Sy + rho0z Sz and U the block propagator from the
//   exact element propagators of pair_propagation.h: pulsecheck's P_final.
#ifndef PULSE_CORE_GRADIENT_H_
#define PULSE_CORE_GRADIENT_H_

#include <functional>
#include <vector>

#include <Eigen/Dense>

#include "core/pauli.h"
#include "core/ensemble.h"
#include "core/pair_propagation.h"
#include "core/spin.h"

// What stays fixed while the pulse changes: the operators, the static
// Hamiltonian terms (nuI Iz, A IzSz, B IxSz), the initial electron state
// and the timing of the pulse train.
struct FomSystem {
  Mat4 Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id, Ip, Im, Iz;
  Mat4 IzSz, IxSz;  // unscaled, for other couplings than the one above
  Mat2 Ix1, Iy1, Iz1, Id1;
  Eigen::Vector3d rho0 = Eigen::Vector3d::UnitZ();
  int length = 0;
  double time_step = 0, time_length = 0;
  int rep_number = 1;
};

// The system with the coupling (A, B) in place of its own: IzSzmat = A IzSz,
// IxSzmat = B IxSz, formed as the start-up forms them from par.dat.
FomSystem with_coupling(FomSystem system, double A, double B);

// Whether the figure of merit has a derivative at the pulse. Without an
// effective field the electron has no axis to refer to; with an eigenphase
// of a pass propagator at +-pi (within 1e-9 rad) the principal logarithm
// jumps there; a propagator that is not unitary or a figure of merit that
// is not finite gives nothing to differentiate.
enum class Differentiability {
  differentiable,
  zero_field,
  eigenphase_at_pi,
  not_finite
};

// Storage one thread reuses from call to call.
struct GradientWorkspace {
  PassSteps<4> two_spin;
  PassSteps<2> one_spin;
  std::vector<PairElement> elements;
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

// P(rep_number) of pulse `x` at offset `e_off` in `p`, and
// factor * dP/dx[k] added to grad[k] for every k. P is smooth in the pulse
// everywhere (no logarithm, no field axis): the result is `not_finite` or
// `differentiable`; when not differentiable, grad is left as it was.
Differentiability exact_gradient(const FomSystem& system, double e_off,
                                 const std::vector<double>& x, double factor,
                                 double& p, std::vector<double>& grad,
                                 GradientWorkspace& work);

// P(n) after n = rep_number passes, without the gradient: the same value
// exact_gradient gives. The block propagator is exact_pass_propagator's.
double exact_p_final(const FomSystem& system, double e_off,
                     const std::vector<double>& x);

// U_{L-1} ... U_0 of the pair at offset `e_off` from the element
// propagators of pair_propagation.h; `steps` and `elements`, if not null,
// keep each step.
Mat4 exact_pass_propagator(const FomSystem& system, double e_off,
                           const std::vector<double>& x,
                           PassSteps<4>* steps = nullptr,
                           std::vector<PairElement>* elements = nullptr);

// exact_pass_propagator of `count` <= kMaxLanes members (each with its own
// offset, coupling and scaling of `x`) into U[0 ... count - 1], their passes
// propagated together, one member per vector lane (lanes.h): each agrees
// with exact_pass_propagator to rounding.
void exact_pass_propagators(const FomSystem& system,
                            const std::vector<double>& x,
                            const Member* members, int count, Mat4* U);

// The initial density operator rho0x Sx + rho0y Sy + rho0z Sz.
Mat4 initial_density(const FomSystem& system);

enum class Objective { fom, exact };

// How a sum over the ensemble ended.
struct ObjectiveSum {
  double total = 0;  // sum over the members of weight * value
  // The first member's verdict that is not `differentiable`, if any: the
  // gradient is then not to be used; `total` still sums what each member
  // gave (0 for a member without field).
  Differentiability verdict = Differentiability::differentiable;
  bool complete = true;  // false: `stop` ended the sum early

  // One member's value and verdict, the member's weight `weight`.
  void add(double weight, double value, Differentiability member_verdict) {
    total += value * weight;
    if (verdict == Differentiability::differentiable) verdict = member_verdict;
  }
};

// The sum over the ensemble's members of weight * objective(scaling x) in
// `total`, and with `grad` (when not null) its gradient, resized to
// x.size(). Each member's pulse is the whole pulse times its scaling, so
// its slope enters times the scaling. `stop` is asked between blocks of
// members (ensemble.h); once it says true the sum ends, incomplete.
//
// The members are computed kMaxLanes at a time, one per vector lane
// (lanes.h): the passes (the pair's element propagators by Jacobi rotations,
// the electron's in closed form), the element decompositions and the
// adjoint sweep; the logarithms, the figure of merit and P(n) member by
// member. Each member agrees with the functions above (fom_gradient,
// exact_p_final, exact_gradient), the reference,
// to rounding: within 1e-12 in the tests, values and gradients alike. The
// value is the same bits with and without the gradient.
ObjectiveSum weighted_objective(const FomSystem& system,
                                const Ensemble& ensemble, Objective objective,
                                const std::vector<double>& x,
                                std::vector<double>* grad,
                                const std::function<bool()>& stop = [] {
                                  return false;
                                });

// weighted_objective's value by the scalar reference alone, member by
// member (fom_gradient's value for the figure of merit, exact_p_final for
// the exact objective), without a gradient and without any vector lane:
// what a result computed by the lanes is checked against before it is
// written. The verdict is as weighted_objective's.
ObjectiveSum reference_objective(const FomSystem& system,
                                 const Ensemble& ensemble, Objective objective,
                                 const std::vector<double>& x);

// The largest frequency (MHz) of each term of a member's Hamiltonian, over
// the ensemble, for pulse amplitudes up to `amplitude` in either channel:
// the electron offset, the MW field (|x + iy| <= sqrt(2) amplitude, times
// the largest scaling), the nuclear Zeeman frequency nuI and the hyperfine
// coupling |A| + |B|. Their sum bounds the spread of the Hamiltonian's
// eigenvalues, so 2 pi t times it bounds the phase that a time t turns.
struct SpinFrequencies {
  double offset = 0, field = 0, nuclear = 0, coupling = 0;
  double total() const { return offset + field + nuclear + coupling; }
};
SpinFrequencies largest_frequencies(const FomSystem& system,
                                    const Ensemble& ensemble,
                                    double amplitude);

// The phase (rad) one element of `system` turns through at most:
// 2 pi time_step frequencies.total().
double element_phase(const FomSystem& system,
                     const SpinFrequencies& frequencies);

// The largest element phase that the programs propagate. A phase phi is
// held to a relative 1.1e-16, so every element's eigenphases carry an
// absolute rounding of about 1e-16 phi rad, and the passes add it up. The
// figure of merit's Taylor exponentials (pulsescan's, pulsecheck's FOM
// column) fare far worse: they drop entries below 1e-12 and square the
// result about log2(phi) times, which multiplies that error by phi, so each
// element is off by about 1e-12 phi (measured: the quick start's FOM by the
// Taylor path and by the exact one part by 3e-7 at phi = 4e5 rad). At 1e6
// rad that is 1e-6, as much as a result file's digits may be wrong and
// still read as the same pulse; a few times beyond, the products stop
// being unitary to 1e-4 and the figure of merit becomes NaN (at 4e7 rad on
// the quick start). Physical problems stay far below: elements of 1 us at
// 1000 MHz turn 6e3 rad.
constexpr double kMostElementPhase = 1e6;

// The relative difference within which two correct evaluations of an
// objective in double precision (the lanes and the scalar reference, or two
// instruction sets) may part: 1e-13 (10 + n) max(1, phi / 100), where n is
// rep_number and phi the largest phase in radians that one pass of any
// member turns through (2 pi T times its largest frequency: offset, field,
// nuclear Zeeman and coupling). Each pass's eigenphases carry rounding of
// the size of phi; the passes multiply it n-fold. Measured differences on
// random problems stay one to two orders of magnitude below; the faults
// this bound is to reveal give differences of order 1.
double rounding_bound(const FomSystem& system, const Ensemble& ensemble,
                      const std::vector<double>& x);

#endif  // PULSE_CORE_GRADIENT_H_
