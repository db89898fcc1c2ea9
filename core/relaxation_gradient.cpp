// The exact gradients of the relaxing pair's P_final and P_steady with
// respect to every element amplitude, in reverse mode (relaxation.h). A
// gradient with respect to a real matrix M is the matrix G with
// dp = <G, dM> = sum of G o dM.
//
// 1. The readout. P_final = e_z^T K v0 with K the contact map: G_K = e_z v0^T.
//    P_steady = e_z^T x with (I - M^) x = m, the loop M = D K (M^ its lower
//    right 15 x 15 block, m its column 0 below the constant): with lambda
//    from the one adjoint solve (I - M^)^T lambda = e_z, dp = lambda^T (dM v)
//    for v = (1, x), so G_M = (0, lambda) v^T and G_K = D^T G_M.
// 2. K = C^n by repeated squaring: each recorded product R' = S R and
//    S' = S S taken back, G_S += G_R' R^T, G_R = S^T G_R', and
//    G_S += G_S' S^T + S^T G_S', about 2 log2 n products each way, whatever n.
// 3. C = E_{L-1} ... E_0: G_{E_k} = (E_{L-1} ... E_{k+1})^T G_C
//    (E_{k-1} ... E_0)^T, the products before element k kept by the
//    forward pass and those after it built backwards, O(L) products.
// 4. E_k = exp(X_k), X_k = tau (G0 + x_k Dx + y_k Dy): by the adjoint of
//    the Frechet derivative, G_X = L(X_k^T, G_{E_k}) (real_expm.h), so
//    dp/dx_k = tau <G_X, Dx>, dp/dy_k = tau <G_X, Dy>. An interpolated
//    element (relaxation_elements.h) takes instead the interpolant of the
//    slopes L(tau (G0 + rho Dx), tau Dx) and L(..., tau Dy) at the same
//    nodes, turned by the element's phase: the derivative of the value as
//    computed, two derivatives per node rather than one per element.
// Every step is exact in exact arithmetic for the exact exponential; the
// exponential and its derivative carry a backward error of a unit of
// rounding, so the gradient is accurate as the value is, relative to its
// size.
#include <cmath>
#include <vector>

#include "core/real_expm.h"
#include "core/relaxation.h"
#include "core/relaxation_elements.h"

namespace {

using Matrices = std::vector<Liouville, Eigen::aligned_allocator<Liouville>>;

// What the forward pass keeps for the backward one.
struct PassTape {
  relaxation_elements::AmplitudeNodes nodes;
  Matrices at_nodes;      // F(rho_j)
  Matrices slope_x, slope_y;  // L(tau (G0 + rho_j Dx), tau Dx or Dy)
  Matrices elements;  // E_k
  Matrices before;    // E_{k-1} ... E_0
  Matrices squares;   // S_j of the repeated squaring
  Matrices partial;   // R_j before level j's product
  std::vector<bool> bits;
};

Liouville taped_pass(const FomSystem& s, const MemberGenerators& g,
                     const std::vector<double>& x, PassTape& tape) {
  const int L = s.length;
  tape.elements.resize(L);
  tape.before.resize(L);
  tape.nodes = relaxation_elements::amplitude_nodes(s, g, x);
  relaxation_elements::node_propagators(s, g, tape.nodes, tape.at_nodes);
  Liouville P = Liouville::Identity();
  for (int k = 0; k < L; ++k) {
    tape.elements[k] =
        tape.nodes.count > 0
            ? relaxation_elements::interpolated_element(
                  tape.nodes, tape.at_nodes, x, L, k)
            : real_expm::expm<16>(element_exponent(s, g, x, k));
    tape.before[k] = P;
    P = real_expm::product<16>(tape.elements[k], P);
  }
  return P;
}

Liouville taped_power(const Liouville& M, long long n, PassTape& tape) {
  tape.squares.clear();
  tape.partial.clear();
  tape.bits.clear();
  Liouville R = Liouville::Identity(), S = M;
  while (n > 0) {
    tape.squares.push_back(S);
    tape.partial.push_back(R);
    tape.bits.push_back(n & 1);
    if (n & 1) R = real_expm::product<16>(S, R);
    n >>= 1;
    if (n > 0) S = real_expm::product<16>(S, S);
  }
  return R;
}

// G_M from G_{M^n} through the recorded squarings.
Liouville power_adjoint(const PassTape& tape, Liouville G_R) {
  Liouville G_S = Liouville::Zero();
  for (int j = static_cast<int>(tape.squares.size()) - 1; j >= 0; --j) {
    const Liouville& S = tape.squares[j];
    if (j + 1 < static_cast<int>(tape.squares.size())) {
      const Liouville St = S.transpose();
      G_S = real_expm::product<16>(G_S, St) + real_expm::product<16>(St, G_S);
    }
    if (tape.bits[j]) {
      G_S += real_expm::product<16>(G_R, tape.partial[j].transpose());
      G_R = real_expm::product<16>(S.transpose(), G_R);
    }
  }
  return G_S;
}

// [J, F] for J the generator of Rot (B_xb -> B_yb, B_yb -> -B_xb): the
// change of Rot(phi) F Rot(phi)^T with phi at 0.
Liouville turned(const Liouville& F) {
  Liouville out = Liouville::Zero();
  for (int b = 0; b < 4; ++b) {
    const int ix = product_index(1, b), iy = product_index(2, b);
    out.row(iy) += F.row(ix);  // J F
    out.row(ix) -= F.row(iy);
    out.col(iy) += F.col(ix);  // - F J
    out.col(ix) -= F.col(iy);
  }
  return out;
}

// The slopes of F at the nodes in the directions of the two drives. Along
// Dx by the Frechet derivative; along Dy, at an amplitude rho > 0, by the
// exact identity L(tau (G0 + rho Dx), tau Dy) = [J, F(rho)] / rho (a turn
// of the phase by dphi moves the drive by rho dphi along Dy), which costs
// no exponential; its rounding grows as 1 / rho, to about 1e-14 relative
// at the node nearest 0, and the node at 0 takes the Frechet derivative.
void node_slopes(const FomSystem& s, const MemberGenerators& g,
                 PassTape& tape) {
  const int n = tape.nodes.count;
  tape.slope_x.resize(n);
  tape.slope_y.resize(n);
  const double tau = s.time_step;
  for (int j = 0; j < n; ++j) {
    const double rho = tape.nodes.amplitude(j);
    const Liouville X = tau * (g.free + rho * g.drive_x);
    tape.slope_x[j] = real_expm::expm_frechet<16>(X, tau * g.drive_x);
    tape.slope_y[j] = rho > 0 ? Liouville(turned(tape.at_nodes[j]) / rho)
                              : real_expm::expm_frechet<16>(X, tau * g.drive_y);
  }
}

// dp/dx_k and dp/dy_k of an interpolated element from its G_E = W: with
// Rot(phi) F(rho) Rot(phi)^T, a change of the lab drive Dx is, in the
// rotated frame, cos Dx - sin Dy, and of Dy sin Dx + cos Dy, so
// dp/dx = <W~, cos L_x - sin L_y>, dp/dy = <W~, sin L_x + cos L_y> with
// W~ = Rot^T W Rot and L_x, L_y the interpolated slopes.
void interpolated_slopes(const PassTape& tape, const Liouville& W,
                         const std::vector<double>& x, int L, int k,
                         double& dx, double& dy) {
  const double rho = std::hypot(x[k], x[L + k]);
  const double c = rho == 0 ? 1.0 : x[k] / rho, sn = rho == 0 ? 0.0 : x[L + k] / rho;
  const Liouville Wr = relaxation_elements::rotated(W, c, -sn);
  double l[relaxation_elements::kMostNodes];
  tape.nodes.coefficients(rho, l);
  double along_x = 0, along_y = 0;
  for (int j = 0; j < tape.nodes.count; ++j) {
    along_x += l[j] * Wr.cwiseProduct(tape.slope_x[j]).sum();
    along_y += l[j] * Wr.cwiseProduct(tape.slope_y[j]).sum();
  }
  dx = c * along_x - sn * along_y;
  dy = sn * along_x + c * along_y;
}

// factor * dp/dx added to grad, from G_C.
void element_adjoints(const FomSystem& s, const MemberGenerators& g,
                      const std::vector<double>& x, PassTape& tape,
                      Liouville G, double factor, std::vector<double>& grad) {
  const int L = s.length;
  const double tau = s.time_step;
  if (tape.nodes.count > 0) node_slopes(s, g, tape);
  for (int k = L - 1; k >= 0; --k) {
    const Liouville W =
        real_expm::product<16>(G, tape.before[k].transpose());
    double dx, dy;
    if (tape.nodes.count > 0) {
      interpolated_slopes(tape, W, x, L, k, dx, dy);
    } else {
      const Liouville X = element_exponent(s, g, x, k);
      const Liouville G_X = real_expm::expm_frechet<16>(X.transpose(), W);
      dx = tau * G_X.cwiseProduct(g.drive_x).sum();
      dy = tau * G_X.cwiseProduct(g.drive_y).sum();
    }
    grad[k] += factor * dx;
    grad[L + k] += factor * dy;
    if (k > 0) G = real_expm::product<16>(tape.elements[k].transpose(), G);
  }
}

}  // namespace

Differentiability relaxing_gradient(const FomSystem& s, const Relaxation& r,
                                    const Member& m,
                                    const std::vector<double>& x, bool steady,
                                    double factor, double& p,
                                    std::vector<double>& grad) {
  static thread_local PassTape tape;
  const MemberGenerators g = member_generators(s, r, m);
  const Liouville C = taped_pass(s, g, x, tape);
  const Liouville K = taped_power(C, s.rep_number, tape);
  Liouville G_K;
  if (!steady) {
    const LiouvilleVector v0 = initial_state(s);
    p = (K * v0)(kNuclearZ);
    G_K = Liouville::Zero();
    G_K.row(kNuclearZ) = v0.transpose();
  } else {
    const Liouville D = delay_map(g, r);
    LiouvilleVector lambda;
    const LiouvilleVector v = steady_state(D * K, &lambda);
    p = v(kNuclearZ);
    G_K = D.transpose() * (lambda * v.transpose());
  }
  if (!std::isfinite(p) || !G_K.allFinite()) {
    return Differentiability::not_finite;
  }
  const Liouville G_C = power_adjoint(tape, G_K);
  element_adjoints(s, g, x, tape, G_C, factor, grad);
  return Differentiability::differentiable;
}
