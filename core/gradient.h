// The exact gradient of the figure of merit with respect to every pulse
// amplitude: for one offset, and for the sum over offsets weighted over the
// MW field scalings that the optimizers maximize. The value that goes with
// each gradient is the figure of merit of spin.h, computed by the same
// calls, bit for bit.
#ifndef PULSE_CORE_GRADIENT_H_
#define PULSE_CORE_GRADIENT_H_

#include <functional>
#include <vector>

#include <Eigen/Dense>

#include "core/pauli.h"
#include "core/spin.h"

// What stays fixed while the pulse changes: the operators, the static
// Hamiltonian terms (nuI Iz, A IzSz, B IxSz), the initial electron state
// and the timing of the pulse train.
struct FomSystem {
  Mat4 Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id, Ip, Im, Iz;
  Mat2 Ix1, Iy1, Iz1, Id1;
  Eigen::Vector3d rho0 = Eigen::Vector3d::UnitZ();
  int length = 0;
  double time_step = 0, time_length = 0;
  int rep_number = 1;
};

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
};

// The figure of merit of pulse `x` (2 length amplitudes, x channel first)
// at offset `e_off` in `fom`, and factor * dFOM/dx[k] added to grad[k] for
// every k. When the result is not `differentiable`, grad is left as it was
// and `fom` is what FOM returns (0 for a zero field).
Differentiability fom_gradient(const FomSystem& system, double e_off,
                               const std::vector<double>& x, double factor,
                               double& fom, std::vector<double>& grad,
                               GradientWorkspace& work);

// The offset grid, worked out point by point rather than stored, and the
// MW field scalings with their weights.
struct FomGrid {
  int offsets = 0;                    // number of offsets
  std::function<double(int)> offset;  // offset i in MHz, 0 <= i < offsets
  std::vector<double> scalings, weights;
};

// Sum over the offsets of the weighted sum over the scalings of the figure
// of merit, sum_i sum_j weight_j FOM(offset_i, scaling_j x), in `total`,
// and its gradient in `grad` (resized to x.size()); pairs whose scaling
// has weight 0 are not computed. The (offset, scaling)
// pairs are shared among the threads, in blocks of 512 pairs so that
// memory does not grow with the grid; their terms are added in pair order,
// so the results do not depend on the number of threads. On a point that is
// not differentiable the first such pair's verdict is returned; `total` is
// then still the sum of what FOM returned (0 for a pair without field), and
// `grad` is not to be used.
Differentiability weighted_fom_gradient(const FomSystem& system,
                                        const FomGrid& grid,
                                        const std::vector<double>& x,
                                        double& total,
                                        std::vector<double>& grad);

#endif  // PULSE_CORE_GRADIENT_H_
