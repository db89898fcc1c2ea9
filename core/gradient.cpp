// What every objective's term shares: the system and its members'
// couplings, the pair's exact pass propagators (scalar and in lanes), the
// lanes' inputs, and the frequencies that bound an element's phase and the
// rounding of a pass train.
#include "core/gradient.h"

#include <algorithm>
#include <cmath>

#include "core/exact.h"
#include "core/lanes.h"
#include "core/term_parts.h"

FomSystem with_coupling(FomSystem system, double A, double B) {
  system.IzSzmat = A * system.IzSz;
  system.IxSzmat = B * system.IxSz;
  return system;
}

Mat4 initial_density(const FomSystem& s) {
  return s.rho0(0) * s.Sx + s.rho0(1) * s.Sy + s.rho0(2) * s.Sz;
}

Mat4 exact_pass_propagator(const FomSystem& s, double e_off,
                           const std::vector<double>& x, PassSteps<4>* steps,
                           std::vector<PairElement>* elements) {
  // The static Hamiltonian as the figure of merit's path forms it; every
  // term is real in the product basis.
  const Mat4 Szmat = e_off * s.Sz;
  const Eigen::Matrix4d H0 = (Szmat + s.Izmat + s.IzSzmat + s.IxSzmat).real();
  const Eigen::Matrix4d Sx = s.Sx.real();
  const int L = s.length;
  if (steps) {
    steps->propagator.resize(L);
    steps->before.resize(L);
  }
  if (elements) elements->resize(L);
  Mat4 U = Mat4::Identity();
  for (int k = 0; k < L; ++k) {
    const PairElement e = pair_element(H0, Sx, x[k], x[L + k], s.time_step);
    const Mat4 Uk = pair_propagator(e, s.time_step);
    if (steps) {
      steps->propagator[k] = Uk;
      steps->before[k] = U;
    }
    if (elements) (*elements)[k] = e;
    U = (Uk * U).eval();
  }
  return U;
}

namespace term_parts {

void fill_passes(const FomSystem& system, const std::vector<double>& x,
                 const Member* members, int count, PassLanes& work) {
  LanePassInput<2>& in2 = work.one_spin;
  PairPassInput& pair = work.pair;
  in2.X = system.Ix1;
  in2.Y = system.Iy1;
  pair.Sx = system.Sx.real();
  in2.x = pair.x = x.data();
  in2.length = pair.length = system.length;
  in2.time_step = pair.time_step = system.time_step;
  for (int l = 0; l < kMaxLanes; ++l) {
    if (l < count) {
      const Member& m = members[l];
      // The coupling's terms as with_coupling forms them, without a copy
      // of the whole system per member.
      const Mat4 Szmat = m.offset * system.Sz;
      const Mat4 IzSzmat = m.A * system.IzSz, IxSzmat = m.B * system.IxSz;
      const Mat4 H0 = Szmat + system.Izmat + IzSzmat + IxSzmat;
      in2.H0.set(l, m.offset * system.Iz1);
      for (int e = 0; e < 16; ++e) pair.H0[e][l] = H0(e % 4, e / 4).real();
    } else {
      for (int e = 0; e < 16; ++e) pair.H0[e][l] = 0.0;
    }
    const double b = l < count ? members[l].scaling : 0.0;
    in2.scaling[l] = pair.scaling[l] = b;
  }
  in2.H0.clear_from(count);
}

}  // namespace term_parts

void exact_pass_propagators(const FomSystem& system,
                            const std::vector<double>& x,
                            const Member* members, int count, Mat4* U) {
  static thread_local term_parts::PassLanes work;
  term_parts::fill_passes(system, x, members, count, work);
  pair_pass_lanes(work.pair, count, true, work.U4, nullptr);
  for (int l = 0; l < count; ++l) U[l] = work.U4.get(l);
}

namespace {

constexpr double kTwoPi = term_parts::kTwoPi;

}  // namespace

SpinFrequencies largest_frequencies(const FomSystem& system,
                                    const Ensemble& ensemble,
                                    double amplitude) {
  SpinFrequencies f;
  for (int i = 0; i < ensemble.offsets; ++i) {
    f.offset = std::max(f.offset, std::abs(ensemble.offset(i)));
  }
  double scaling = 0;
  for (double s : ensemble.scalings) scaling = std::max(scaling, std::abs(s));
  f.field = std::sqrt(2.0) * scaling * std::abs(amplitude);
  // Izmat holds nuI / 2 on its diagonal.
  f.nuclear = 2.0 * system.Izmat.cwiseAbs().maxCoeff();
  for (const inputs::Coupling& c : ensemble.couplings) {
    f.coupling = std::max(f.coupling, std::abs(c.A) + std::abs(c.B));
  }
  return f;
}

double element_phase(const FomSystem& system,
                     const SpinFrequencies& frequencies) {
  return kTwoPi * system.time_step * frequencies.total();
}

double rounding_bound(const FomSystem& system, const Ensemble& ensemble,
                      const std::vector<double>& x) {
  double field = 0;
  for (double v : x) field = std::max(field, std::abs(v));
  const double phase = kTwoPi * system.time_length *
                       largest_frequencies(system, ensemble, field).total();
  return 1e-13 * (10.0 + static_cast<double>(system.rep_number)) *
         std::max(1.0, phase / 100.0);
}
