// What the objectives' terms share (objective_term.h; the figure of merit
// in term_fom.h, the exact polarization in term_exact.h): the system that
// stays fixed while the pulse changes, a member's coupling in it, whether an
// objective has a derivative at a pulse, the pair's exact pass propagators,
// and the bounds on an element's phase and on the rounding of a pass train.
#ifndef PULSE_CORE_GRADIENT_H_
#define PULSE_CORE_GRADIENT_H_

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

// Whether an objective has a derivative at the pulse. For the figure of
// merit: without an effective field the electron has no axis to refer to;
// with an eigenphase of a pass propagator at +-pi (within 1e-9 rad) the
// principal logarithm jumps there. A propagator that is not unitary or a
// value that is not finite gives nothing to differentiate.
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
