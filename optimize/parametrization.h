// The design's maps (pulse_map.h): how the optimizer's parameters become
// the pulse's amplitudes, with the chain rule for the gradient, so that the
// searches move in a space whose simple bounds are exactly what the
// spectrometer can play.
//
// - box: the amplitudes themselves, within the limits of par.dat.
// - circle (--max-amplitude R): every element within the box and within
//   |x + iy| <= R. Element k is c0 + s_k r(phi_k) (cos phi_k, sin phi_k)
//   with s_k in [0, 1] and phi_k free: polar coordinates about the box's
//   centre c0, where r(phi) is the distance from c0 to the edge of the
//   region (box and circle) in direction phi. The region is convex and
//   holds c0 (when |c0| < R), so this covers it exactly, one point for
//   each (s, phi) with s > 0; r is smooth but where the edge changes from
//   one side to another.
// - phase only (--phase-only R): every element R (cos phi_k, sin phi_k),
//   L parameters.
// The parameters of element k: s_k at k and phi_k at L + k (circle), phi_k
// at k (phase only). Each element's amplitudes depend on its own
// parameters alone.
//
// A given pulse (pulsecheck's) is held to the option's circle (fault); the
// limits of par.dat are held by the pulse file's reader.
#ifndef PULSE_OPTIMIZE_PARAMETRIZATION_H_
#define PULSE_OPTIMIZE_PARAMETRIZATION_H_

#include <memory>
#include <vector>

#include "optimize/pulse_map.h"

// The box of `lb`, `ub` (2 L entries each, x channel first).
std::shared_ptr<const PulseMap> box_map(const std::vector<double>& lb,
                                        const std::vector<double>& ub);

// The box within the circle of radius R about 0; needs the box's centre
// inside the circle. Its amplitudes are inside the region to the last bit:
// rounding is put back onto its edge. Its parameters() move an element
// outside towards c0 onto the edge.
std::shared_ptr<const PulseMap> circle_map(const std::vector<double>& lb,
                                           const std::vector<double>& ub,
                                           double R);

// Amplitude R, phase free, for `length` elements; needs the circle inside
// the box. Its parameters() put an element onto the circle along its own
// phase (an element of zero amplitude takes phase 0).
std::shared_ptr<const PulseMap> phase_only_map(int length, double R);

#endif  // PULSE_OPTIMIZE_PARAMETRIZATION_H_
