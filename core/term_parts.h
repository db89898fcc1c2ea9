// What the objectives' terms (objective_term.h) are built from, beside the
// passes of gradient.h: the scalar adjoint sweep from a gradient with
// respect to the pass propagator to one with respect to every amplitude,
// and the lanes' work area with its passes' inputs. For the files of the
// terms (term_*.cpp); the programs see only objective_term.h.
#ifndef PULSE_CORE_TERM_PARTS_H_
#define PULSE_CORE_TERM_PARTS_H_

#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include <Eigen/Dense>

#include "core/ensemble.h"
#include "core/exact.h"
#include "core/gradient.h"
#include "core/lanes.h"
#include "core/pair_propagation.h"

namespace term_parts {

using C = std::complex<double>;
template <int N>
using Mat = Eigen::Matrix<C, N, N>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 6.283185307179586;

inline double sinc(double t) { return t == 0 ? 1.0 : std::sin(t) / t; }

// From dF/dU to dF/d(amplitudes), adding factor times the derivative to
// grad. dU = sum_k S_k dU_k P_k with P_k = U_{k-1} ... U_0 (kept by the
// forward pass) and S_k = U_{L-1} ... U_{k+1} (built here backwards), so the
// gradient with respect to U_k is W_k = S_k^H G_U P_k^H. For
// U_k = exp(a_k), a_k = -2 pi i tau H_k, H_k = Q diag(h) Q^H, the adjoint of
// the exponential's derivative multiplies W_k in that basis entry by entry
// by conj((exp(a_m) - exp(a_n)) / (a_m - a_n))
//   = conj(exp((a_m + a_n) / 2) sinc(pi tau (h_m - h_n))),
// (the Daleckii-Krein form, with the divided differences in their stable
// form) and da_k / dx_k = -2 pi i tau X. `decompose(k, Q, h)` gives element
// k's eigen-decomposition. Exact in exact arithmetic; rounding stays at a
// few units in the last place of each matrix product.
template <int N, class Decompose>
void element_adjoints(const Mat<N>& G_U, const PassSteps<N>& steps,
                      const Mat<N>& X, const Mat<N>& Y, int length, double tau,
                      double factor, std::vector<double>& grad,
                      Decompose decompose) {
  const C da(0.0, -kTwoPi * tau);
  Mat<N> M = G_U;  // S_k^H G_U
  Mat<N> Q;
  Eigen::Matrix<double, N, 1> h;
  for (int k = length - 1; k >= 0; --k) {
    const Mat<N> W = M * steps.before[k].adjoint();
    decompose(k, Q, h);
    Mat<N> Wq = Q.adjoint() * W * Q;
    for (int m = 0; m < N; ++m) {
      for (int n = 0; n < N; ++n) {
        Wq(m, n) *= std::polar(1.0, kPi * tau * (h(m) + h(n))) *
                    sinc(kPi * tau * (h(m) - h(n)));
      }
    }
    const Mat<N> Z = Q * Wq * Q.adjoint();
    grad[k] += factor * (da * Z.conjugate().cwiseProduct(X).sum()).real();
    grad[length + k] +=
        factor * (da * Z.conjugate().cwiseProduct(Y).sum()).real();
    if (k > 0) M = (steps.propagator[k].adjoint() * M).eval();
  }
}

// element_adjoints for the pair's elements as exact_pass_propagator kept
// them, each decomposed already.
inline void pair_adjoints(const Mat4& G_U, const FomSystem& s,
                          const GradientWorkspace& work, double factor,
                          std::vector<double>& grad) {
  element_adjoints<4>(G_U, work.two_spin, s.Sx, s.Sy, s.length, s.time_step,
                      factor, grad,
                      [&](int k, Mat4& Q, Eigen::Vector4d& h) {
                        Q = pair_eigenvectors(work.elements[k]);
                        h = work.elements[k].values;
                      });
}

// What the lanes of one thread keep from call to call: the passes' inputs
// (fill_passes), the passes, the gradients with respect to them, each
// element's decomposition, the gradients with respect to the amplitudes,
// the passes' spectra.
struct PassLanes {
  LanePassInput<2> one_spin;
  PairPassInput pair;
  LaneMatrices<4> U4, G4;
  LaneMatrices<2> U2, G2;
  std::vector<LaneElement<4>> elements4;
  std::vector<LaneElement<2>> elements2;
  std::vector<std::array<double, kMaxLanes>> grad4, grad2;
  PassSpectrum<4> spectra4[kMaxLanes];
  PassSpectrum<2> spectra2[kMaxLanes];

  void resize(int length) {
    elements4.resize(length);
    elements2.resize(length);
    grad4.resize(2 * static_cast<std::size_t>(length));
    grad2.resize(2 * static_cast<std::size_t>(length));
  }
};

// grad4 or grad2 as adjoint_lanes writes them.
inline double (*rows(std::vector<std::array<double, kMaxLanes>>& g))[kMaxLanes] {
  return reinterpret_cast<double(*)[kMaxLanes]>(g.data());
}

// The static Hamiltonians of `count` members (the rest of the lanes zero),
// as Heff_gen forms them, the pulse and the drive operators: the inputs of
// the pair's and the electron's passes.
void fill_passes(const FomSystem& system, const std::vector<double>& x,
                 const Member* members, int count, PassLanes& work);

}  // namespace term_parts

#endif  // PULSE_CORE_TERM_PARTS_H_
