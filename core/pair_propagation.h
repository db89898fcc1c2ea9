// Element propagators of the electron-nucleus pair, exact to rounding, for
// exact propagation over many passes and its gradient.
//
// Method. Every term of the pair's Hamiltonian but the drive commutes with
// Sz: H0 = e_off Sz + nuI Iz + A IzSz + B IxSz. The rotation
// R = exp(-i phi Sz) about the electron's z axis by the drive's phase
// phi = atan2(y, x) turns r Sx into x Sx + y Sy (r = hypot(x, y)) and leaves
// H0 alone, so an element's Hamiltonian is
//   H = H0 + x Sx + y Sy = R (H0 + r Sx) R^H,
// where H0 + r Sx is real symmetric in the product basis. With its
// eigen-decomposition Q diag(h) Q^T (Q real orthogonal, Eigen's symmetric
// QR solver),
//   U = exp(-2 pi i tau H) = R Q diag(exp(-2 pi i tau h)) Q^T R^H.
//
// Accuracy. The solver is backward stable: Q is orthogonal to rounding and
// h exact for a matrix within about 1e-16 |H| of H, so U is unitary to
// about 1e-15 and its phases carry an error of about 2 pi tau |H| 1e-16 rad;
// no series is truncated. Where |h| exceeds 1e10 rad / (2 pi tau) (an
// element of absurd amplitude or length) that error passes 1e-6 rad and the
// propagator is NaN, as it is for a non-finite Hamiltonian.
#ifndef PULSE_CORE_PAIR_PROPAGATION_H_
#define PULSE_CORE_PAIR_PROPAGATION_H_

#include <Eigen/Dense>

#include "core/pauli.h"

// One element's Hamiltonian as R (H0 + r Sx) R^H = R Q diag(h) Q^T R^H.
struct PairElement {
  Eigen::Matrix4d vectors;  // Q
  Eigen::Vector4d values;   // h, MHz
  double phase = 0;         // phi, rad
  bool finite = true;       // false: H not finite or beyond 1e10 rad
};

// The element of amplitudes `x`, `y` (MHz) on the real static Hamiltonian
// `H0` (MHz), whose Sx is `Sx`; `tau` (us) is the element's duration, whose
// phases decide whether the element is `finite`.
PairElement pair_element(const Eigen::Matrix4d& H0, const Eigen::Matrix4d& Sx,
                         double x, double y, double tau);

// exp(-2 pi i tau H) of the element; NaN when it is not finite.
Mat4 pair_propagator(const PairElement& element, double tau);

// R Q: the element Hamiltonian's eigenvectors as a complex unitary matrix.
Mat4 pair_eigenvectors(const PairElement& element);

#endif  // PULSE_CORE_PAIR_PROPAGATION_H_
