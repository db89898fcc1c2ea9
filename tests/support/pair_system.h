// The electron-nucleus pair as the objectives see it (core/gradient.h),
// built from its couplings, and random pulses to evaluate on it: shared by
// the unit tests of the objectives, their gradients and the resonator.
#ifndef PULSE_TESTS_SUPPORT_PAIR_SYSTEM_H_
#define PULSE_TESTS_SUPPORT_PAIR_SYSTEM_H_

#include <complex>
#include <random>
#include <vector>

#include "core/gradient.h"
#include "core/pauli.h"

namespace testing_support {

// `length` elements of `tau` us, repeated `reps` times; rho0 normalized.
inline FomSystem pair_system(double A, double B, double nuI,
                             const Eigen::Vector3d& rho0, int length,
                             double tau, int reps) {
  FomSystem s;
  Mat4 Ix, Iy;
  pauli_init2spin(s.Id, Ix, Iy, s.Iz, s.Sx, s.Sy, s.Sz, s.IzSz, s.IxSz);
  pauli_init1spin(s.Id1, s.Ix1, s.Iy1, s.Iz1);
  const std::complex<double> i(0.0, 1.0);
  s.Ip = 0.5 * (Ix + i * Iy);
  s.Im = 0.5 * (Ix - i * Iy);
  s.Izmat = nuI * s.Iz;
  s.IzSzmat = A * s.IzSz;
  s.IxSzmat = B * s.IxSz;
  s.rho0 = rho0.normalized();
  s.length = length;
  s.time_step = tau;
  s.time_length = tau * length;
  s.rep_number = reps;
  return s;
}

// 2 `length` amplitudes uniform in [-limit, limit], x channel first.
inline std::vector<double> random_pulse(int length, double limit,
                                        unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-limit, limit);
  std::vector<double> x(2 * static_cast<std::size_t>(length));
  for (double& v : x) v = u(rng);
  return x;
}

}  // namespace testing_support

#endif  // PULSE_TESTS_SUPPORT_PAIR_SYSTEM_H_
