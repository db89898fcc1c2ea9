// The element propagators of one relaxing member as functions of the drive
// amplitude, for relaxation.cpp and relaxation_gradient.cpp.
//
// Every term of the generator but the drive commutes with the rotation
// about the electron's z axis (H0 commutes with Sz; Sx I_b and Sy I_b relax
// alike; rho_eq = Sz stays), so with rho = hypot(x, y), phi = atan2(y, x)
// and Rot(phi) that rotation in the product basis,
//   exp(tau (G0 + x Dx + y Dy)) = Rot(phi) F(rho) Rot(phi)^T,
//   F(rho) = exp(tau (G0 + rho Dx)),
// and F is an entire function of the single amplitude rho. On
// [0, rho_max] it is interpolated at N Chebyshev points of the second
// kind by the barycentric formula, the N exponentials shared by all the
// pass's elements. Error: with t in [-1, 1], rho = h (1 + t), F is
// analytic in the Bernstein ellipse E_r, where its 2-norm is at most
// exp(beta (r - 1/r) / 2 + tau Gamma_z) (beta = h tau ||Dx||_2, the drive
// being antisymmetric and the rest dissipative but for the drive towards
// rho_eq of size tau Gamma_z), so the interpolant is off by at most
// 4 M r^-N / (r - 1) (Trefethen, Approximation Theory and Approximation
// Practice, Theorem 8.2); N is the least for which that bound, at
// r = 2 N / beta, is below 2^-56, and the barycentric formula at Chebyshev
// points adds rounding of a few units times log N (Higham, IMA J. Numer.
// Anal. 24, 2004). Where N would reach the number of elements the pass
// exponentiates each element instead.
#ifndef PULSE_CORE_RELAXATION_ELEMENTS_H_
#define PULSE_CORE_RELAXATION_ELEMENTS_H_

#include <array>
#include <cmath>
#include <vector>

#include "core/real_expm.h"
#include "core/relaxation.h"

namespace relaxation_elements {

constexpr int kMostNodes = 40;
constexpr double kPi = 3.14159265358979323846;

// The Chebyshev points of [0, 2 h] and their barycentric weights.
struct AmplitudeNodes {
  int count = 0;  // 0: no interpolation
  double half = 0;
  std::array<double, kMostNodes> t{}, weight{};

  // The amplitude of node j.
  double amplitude(int j) const { return half * (1.0 + t[j]); }
  // The interpolation coefficients l_j(rho), summing to 1.
  void coefficients(double rho, double* l) const {
    const double s = rho / half - 1.0;
    double sum = 0;
    for (int j = 0; j < count; ++j) {
      if (s == t[j]) {
        for (int i = 0; i < count; ++i) l[i] = i == j ? 1.0 : 0.0;
        return;
      }
      l[j] = weight[j] / (s - t[j]);
      sum += l[j];
    }
    for (int j = 0; j < count; ++j) l[j] /= sum;
  }
};

// The nodes for the pass's amplitudes, or count 0 where exponentiating
// each element is as cheap.
inline AmplitudeNodes amplitude_nodes(const FomSystem& s,
                                      const MemberGenerators& g,
                                      const std::vector<double>& x) {
  AmplitudeNodes nodes;
  const int L = s.length;
  double most = 0;
  for (int k = 0; k < L; ++k) most = std::max(most, std::hypot(x[k], x[L + k]));
  // ||Dx||_2 of the scaled drive: the largest |coefficient| of Dx's pairs
  // is 2 pi times the scaling, read off the matrix as its largest entry.
  const double drive = g.drive_x.cwiseAbs().maxCoeff();
  const double beta = 0.5 * most * s.time_step * drive;
  const double dissipative = s.time_step * g.free(kElectronZ, kConstant);
  if (!(std::isfinite(beta) && std::isfinite(dissipative)) || most == 0) {
    return nodes;
  }
  for (int n = 2; n < std::min(kMostNodes, L / 2); ++n) {
    const double r = std::max(2.0 * n / beta, 2.0);
    const double log_bound = std::log(4.0) + 0.5 * beta * (r - 1 / r) +
                             dissipative - n * std::log(r) - std::log(r - 1);
    if (log_bound < -56 * std::log(2.0)) {
      nodes.count = n;
      break;
    }
  }
  if (nodes.count == 0) return nodes;
  nodes.half = 0.5 * most;
  const int n = nodes.count;
  for (int j = 0; j < n; ++j) {
    nodes.t[j] = std::cos(kPi * j / (n - 1));
    nodes.weight[j] = (j % 2 ? -1.0 : 1.0) * (j == 0 || j == n - 1 ? 0.5 : 1.0);
  }
  return nodes;
}

// Rot(phi) M Rot(phi)^T, Rot turning B_xb into cos B_xb + sin B_yb.
inline Liouville rotated(const Liouville& M, double c, double s) {
  Liouville out = M;
  for (int b = 0; b < 4; ++b) {
    const int ix = product_index(1, b), iy = product_index(2, b);
    const auto rx = out.row(ix).eval(), ry = out.row(iy).eval();
    out.row(ix) = c * rx - s * ry;
    out.row(iy) = s * rx + c * ry;
  }
  for (int b = 0; b < 4; ++b) {
    const int ix = product_index(1, b), iy = product_index(2, b);
    const auto cx = out.col(ix).eval(), cy = out.col(iy).eval();
    out.col(ix) = c * cx - s * cy;
    out.col(iy) = s * cx + c * cy;
  }
  return out;
}

// The exponentials F(rho_j) at the nodes.
using Matrices = std::vector<Liouville, Eigen::aligned_allocator<Liouville>>;
inline void node_propagators(const FomSystem& s, const MemberGenerators& g,
                             const AmplitudeNodes& nodes, Matrices& out) {
  out.resize(nodes.count);
  for (int j = 0; j < nodes.count; ++j) {
    out[j] = real_expm::expm<16>(
        s.time_step * (g.free + nodes.amplitude(j) * g.drive_x));
  }
}

// Element k's propagator from the nodes' exponentials.
inline Liouville interpolated_element(const AmplitudeNodes& nodes,
                                      const Matrices& at_nodes,
                                      const std::vector<double>& x, int L,
                                      int k) {
  const double rho = std::hypot(x[k], x[L + k]);
  double l[kMostNodes];
  nodes.coefficients(rho, l);
  Liouville F = l[0] * at_nodes[0];
  for (int j = 1; j < nodes.count; ++j) F.noalias() += l[j] * at_nodes[j];
  if (rho == 0) return F;
  return rotated(F, x[k] / rho, x[L + k] / rho);
}

}  // namespace relaxation_elements

#endif  // PULSE_CORE_RELAXATION_ELEMENTS_H_
