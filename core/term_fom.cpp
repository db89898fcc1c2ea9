// The figure of merit's term and its exact gradient, in reverse (adjoint) mode
// through its three stages, last stage first. A gradient with respect to a
// complex matrix H is the matrix G with dFOM = Re tr(G^H dH).
//
// 1. The figure of merit as a function of the two effective Hamiltonians,
//    in closed form (fom_slopes).
// 2. Heff = log(U) / (-2 pi i T), from the eigen-decomposition of the
//    unitary U (PassLogarithm): the Fréchet derivative of the principal
//    logarithm in that eigenbasis, where it multiplies entry by entry by the
//    divided differences of the logarithms of the eigenvalues
//    (log_adjoint).
// 3. U = U_{L-1} ... U_0 with U_k = exp(-2 pi i tau H_k), H_k Hermitian:
//    the Fréchet derivative of each exponential in the eigenbasis of H_k
//    (the Daleckii-Krein form), with the products before and after element
//    k taken from one forward and one backward sweep, so that all 2L
//    amplitudes cost O(L) (element_adjoints).
//
// Accuracy: every step is exact in exact arithmetic, for the exact
// exponential and logarithm, and uses only divided differences in their
// stable forms (sinc of half the eigenvalue gaps), so rounding stays at a
// few units in the last place of each matrix product. The value itself is
// computed from the same exact element propagators (pair_propagation.h for
// the pair; for the electron the eigen-decomposition of each exponent, in
// the lanes the closed form of a 2 x 2 exponential) and
// the same eigen-decomposition of the pass, so value and gradient describe
// one smooth function; the Taylor exponential of pulsescan (fom_value)
// drops entries below 1e-12 and jumps by about that much as the pulse
#include "core/term_fom.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "core/exact.h"
#include "core/lanes.h"
#include "core/spin.h"
#include "core/term_parts.h"

namespace {

using term_parts::C;
using term_parts::kPi;
using term_parts::kTwoPi;
using term_parts::Mat;
using term_parts::sinc;

// An eigenphase this close to +-pi counts as on the branch cut of the
// logarithm, where the figure of merit jumps.
constexpr double kBranchMargin = 1e-9;


// sinc'(t) / t = (t cos t - sin t) / t^3; near 0, where the difference
// cancels, its series (error below 1e-13 for |t| < 1e-2).
double sinc_slope(double t) {
  const double t2 = t * t;
  if (std::abs(t) < 1e-2) return -1.0 / 3.0 + t2 / 30.0 - t2 * t2 / 840.0;
  return (t * std::cos(t) - std::sin(t)) / (t2 * t);
}

// One two-level transition: (Z / u) sin^2(k sqrt u), u = Z + det, written
// as Z k^2 sinc^2(k sqrt u), which is smooth also at u = 0 where the figure
// of merit takes the limit 0; with its partial derivatives.
struct TransferSlope {
  double value, d_coupling, d_detuning;
};

TransferSlope transfer_slope(double coupling, double detuning, double k) {
  const double u = coupling + detuning;
  const double theta = k * std::sqrt(std::max(u, 0.0));
  const double s = sinc(theta);
  const double k2 = k * k;
  const double d_u = coupling * k2 * k2 * s * sinc_slope(theta);
  return {coupling * k2 * s * s, k2 * s * s + d_u, d_u};
}

C bilinear(const Eigen::Vector3cd& a, const Eigen::Vector3cd& b) {
  return (a.array() * b.array()).sum();
}

// The plain cross product; Eigen's conjugates complex results.
Eigen::Vector3cd cross(const Eigen::Vector3cd& a, const Eigen::Vector3cd& b) {
  return {a(1) * b(2) - a(2) * b(1), a(2) * b(0) - a(0) * b(2),
          a(0) * b(1) - a(1) * b(0)};
}

struct HamiltonianSlopes {
  Mat4 two_spin;
  Mat2 one_spin;
};

// An operator by its non-zero entries: the spin operators have two to four
// of sixteen, so fom_slopes' coefficients and sums touch only those.
template <int N>
struct SparseOperator {
  int count = 0;
  int index[N * N];  // entry (r, c) at r + N c, as Eigen stores it
  C value[N * N];
  double norm = 0;  // tr(op^H op)

  SparseOperator() = default;
  explicit SparseOperator(const Mat<N>& op) : norm(op.squaredNorm()) {
    for (int e = 0; e < N * N; ++e) {
      if (op.data()[e] == C(0.0)) continue;
      index[count] = e;
      value[count++] = op.data()[e];
    }
  }
  // tr(op^H H)
  C trace_with(const Mat<N>& H) const {
    C sum = 0.0;
    for (int j = 0; j < count; ++j) {
      sum += std::conj(value[j]) * H.data()[index[j]];
    }
    return sum;
  }
  // Re tr(op^H H) / tr(op^H op): the coefficient of a Hermitian op in H.
  double coefficient(const Mat<N>& H) const {
    return trace_with(H).real() / norm;
  }
  // M += f op
  void add_to(Mat<N>& M, C f) const {
    for (int j = 0; j < count; ++j) M.data()[index[j]] += f * value[j];
  }
};

// What fom_slopes reads of the system besides the two Hamiltonians: the
// spin operators, the products S_k Im and S_k Ip, and the norm of the
// zero-quantum operator, the same for every member of an ensemble, so
// formed once per evaluation.
struct SlopeOperators {
  SparseOperator<4> S[3], SIm[3], SIp[3], Iz;
  SparseOperator<2> I1[3];
  double norm_q;

  explicit SlopeOperators(const FomSystem& s) : Iz(s.Iz) {
    const C i(0.0, 1.0);
    const Mat4 spin[3] = {s.Sx, s.Sy, s.Sz};
    const Mat2 one_spin[3] = {s.Ix1, s.Iy1, s.Iz1};
    norm_q = (0.5 * (s.Sx + i * s.Sy) * s.Im).squaredNorm();
    for (int k = 0; k < 3; ++k) {
      S[k] = SparseOperator<4>(spin[k]);
      SIm[k] = SparseOperator<4>(spin[k] * s.Im);
      SIp[k] = SparseOperator<4>(spin[k] * s.Ip);
      I1[k] = SparseOperator<2>(one_spin[k]);
    }
  }
};

// dFOM/dHeff_x and dFOM/dHeff_x_1spin.
//
// The figure of merit depends on the field frame only through the products
// eZQ1 eZQ2 and eDQ1 eDQ2, which do not change when the frame turns about
// the field. With A_k and B_k the coefficients of S_k Im and S_k Ip in
// Heff_x (k = x, y, z) and n the unit field,
//   eZQ1 eZQ2 = (c + i s) / 4,  eDQ1 eDQ2 = (c - i s) / 4,
//   c = A.B - (n.A)(n.B),  s = n.(A x B)   (bilinear, no conjugation),
// which is smooth in n everywhere, also towards and along -z where the
// frame's own formulas change form; ess = n.sigma with sigma_k the
// coefficient of S_k. The field is e_k = coefficient of I_k in Heff_x_1spin,
// n = e / |e|, so dn = (1 - n n^T) de / |e|.
HamiltonianSlopes fom_slopes(const FomSystem& s, const SlopeOperators& ops,
                             const Mat4& H4, const Mat2& H2) {
  const C i(0.0, 1.0);
  Eigen::Vector3d e, sigma;
  for (int k = 0; k < 3; ++k) {
    e(k) = ops.I1[k].coefficient(H2);
    sigma(k) = ops.S[k].coefficient(H4);
  }
  const double field = e.norm();
  const Eigen::Vector3d n = e / field;
  const double eii = ops.Iz.coefficient(H4);
  const double ess = n.dot(sigma);

  const double norm_q = ops.norm_q;
  Eigen::Vector3cd A, B;
  for (int k = 0; k < 3; ++k) {
    A(k) = ops.SIm[k].trace_with(H4) / norm_q;
    B(k) = ops.SIp[k].trace_with(H4) / norm_q;
  }
  const Eigen::Vector3cd nc = n.cast<C>();
  const C nA = bilinear(nc, A), nB = bilinear(nc, B);
  const C c = bilinear(A, B) - nA * nB;
  const Eigen::Vector3cd AxB = cross(A, B);
  const C sv = bilinear(nc, AxB);
  const double zq = (0.25 * (c + i * sv)).real();
  const double dq = (0.25 * (c - i * sv)).real();

  const double k = s.rep_number * 0.5 * kPi * s.time_length;
  const TransferSlope tz = transfer_slope(zq, 4 * (eii - ess) * (eii - ess), k);
  const TransferSlope td = transfer_slope(dq, 4 * (eii + ess) * (eii + ess), k);
  const double p = s.rho0.dot(n);
  const double g_zq = p * tz.d_coupling;
  const double g_dq = -p * td.d_coupling;
  const double g_eii =
      p * (tz.d_detuning * 8 * (eii - ess) - td.d_detuning * 8 * (eii + ess));
  const double g_ess =
      p * (-tz.d_detuning * 8 * (eii - ess) - td.d_detuning * 8 * (eii + ess));

  // Along n: the weight p, the field-axis frequency, the two couplings.
  const Eigen::Vector3cd common = -A * nB - nA * B;
  const Eigen::Vector3d dzq_dn = 0.25 * (common + i * AxB).real();
  const Eigen::Vector3d ddq_dn = 0.25 * (common - i * AxB).real();
  const Eigen::Vector3d dn = (tz.value - td.value) * s.rho0 + g_ess * sigma +
                             g_zq * dzq_dn + g_dq * ddq_dn;
  const Eigen::Vector3d de = (dn - n * n.dot(dn)) / field;

  HamiltonianSlopes out;
  out.one_spin = Mat2::Zero();
  for (int k = 0; k < 3; ++k) {
    ops.I1[k].add_to(out.one_spin, de(k) / ops.I1[k].norm);
  }
  // Through A and B: d(zq) = Re(zeta_A . dA + zeta_B . dB), the same for dq
  // with the sign of the i terms turned.
  const double sum = g_zq + g_dq, diff = g_zq - g_dq;
  const Eigen::Vector3cd zeta_A =
      0.25 * (sum * (B - nc * nB) + i * diff * cross(B, nc));
  const Eigen::Vector3cd zeta_B =
      0.25 * (sum * (A - nc * nA) + i * diff * cross(nc, A));
  out.two_spin = Mat4::Zero();
  ops.Iz.add_to(out.two_spin, g_eii / ops.Iz.norm);
  for (int k = 0; k < 3; ++k) {
    ops.S[k].add_to(out.two_spin, g_ess * n(k) / ops.S[k].norm);
    ops.SIm[k].add_to(out.two_spin, std::conj(zeta_A(k)) / norm_q);
    ops.SIp[k].add_to(out.two_spin, std::conj(zeta_B(k)) / norm_q);
  }
  return out;
}

// The effective Hamiltonian of a unitary pass propagator,
// Heff = log(U) / (-2 pi i T) with the principal logarithm, with its
// eigen-decomposition Heff = V diag(h) V^H, from the pass's spectrum
// (exact.h): V are U's eigenvectors, unitary also where eigenvalues
// (nearly) coincide, and h = phi / (-2 pi T) with phi in [-pi, pi], each
// accurate to a few units of rounding; Heff carries V's error of about
// 1e-15 over the eigenphase gap times the spread of h, and the
// decomposition serves the logarithm's derivative as it is. NaN where U is
// not unitary to 1e-4 (is_unitary).
template <int N>
struct PassLogarithm {
  Mat<N> H, vectors;
  Eigen::Matrix<double, N, 1> values;

  PassLogarithm(const Mat<N>& U, double T)
      : PassLogarithm(PassSpectrum<N>(U), T) {}
  PassLogarithm(const PassSpectrum<N>& spectrum, double T) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    H = vectors = Mat<N>::Constant(C(nan, nan));
    values.setConstant(nan);
    if (!spectrum.finite) return;
    vectors = spectrum.vectors;
    for (int j = 0; j < N; ++j) values(j) = spectrum.phases[j] / (-kTwoPi * T);
    H = vectors * values.template cast<C>().asDiagonal() * vectors.adjoint();
  }
};

// From dFOM/dHeff to dFOM/dU for Heff = log(U) / (-2 pi i T). With
// Heff = V diag(h) V^H, the eigenvalues of U are exp(a), a = -2 pi i T h,
// and the logarithm's derivative multiplies entry (m, n) in that basis by
// (a_m - a_n) / (exp(a_m) - exp(a_n))
//   = exp(-(a_m + a_n) / 2) / sinc(pi T (h_m - h_n)),
// whose limit for equal eigenvalues, exp(-a_m), the same formula gives.
// False when an eigenphase lies on the branch cut.
template <int N>
bool log_adjoint(const PassLogarithm<N>& log, const Mat<N>& G_H, double T,
                 Mat<N>& G_U) {
  const auto& h = log.values;
  for (int m = 0; m < N; ++m) {
    if (std::abs(kTwoPi * T * h(m)) >= kPi - kBranchMargin) return false;
  }
  const Mat<N>& V = log.vectors;
  Mat<N> W = V.adjoint() * G_H * V;
  // conj(phi) / conj(-2 pi i T), symmetric in (m, n): N sines and cosines
  // for the sums, one sine per pair for the differences.
  C half[N];
  for (int m = 0; m < N; ++m) half[m] = std::polar(1.0, -kPi * T * h(m));
  const C scale(0.0, -1.0 / (kTwoPi * T));
  for (int m = 0; m < N; ++m) {
    W(m, m) *= half[m] * half[m] * scale;
    for (int n = m + 1; n < N; ++n) {
      const C f = half[m] * half[n] * scale / sinc(kPi * T * (h(m) - h(n)));
      W(m, n) *= f;
      W(n, m) *= f;
    }
  }
  G_U = V * W * V.adjoint();
  return true;
}

// term_parts' element_adjoints for the electron's element Hamiltonians
// H0 + x_k X + y_k Y, each decomposed here.
template <int N>
void electron_adjoints(const Mat<N>& G_U, const PassSteps<N>& steps,
                      const Mat<N>& H0, const Mat<N>& X, const Mat<N>& Y,
                      const std::vector<double>& x, int length, double tau,
                      double factor, std::vector<double>& grad) {
  term_parts::element_adjoints<N>(
      G_U, steps, X, Y, length, tau, factor, grad,
      [&](int k, Mat<N>& Q, Eigen::Matrix<double, N, 1>& h) {
        const Eigen::SelfAdjointEigenSolver<Mat<N>> es(
            H0 + x[k] * X + x[length + k] * Y);
        Q = es.eigenvectors();
        h = es.eigenvalues();
      });
}


// The figure of merit from a member's two effective Hamiltonians and
// whether it is differentiable as far as the value tells (with
// `for_gradient`, also Hamiltonians that are not finite count): what
// fom_gradient, fom_value and the lanes share.
Differentiability fom_of_hamiltonians(const FomSystem& s, const Mat4& H4,
                                      const Mat2& H2, bool for_gradient,
                                      double& fom) {
  bool zero_field = false;
  fom = FOM(H4, H2, s.Ix1, s.Iy1, s.Iz1, s.Sx, s.Sy, s.Sz, s.Ip, s.Im, s.Iz,
            s.rho0, s.time_length, s.rep_number, zero_field);
  if (zero_field) return Differentiability::zero_field;
  if (!std::isfinite(fom)) return Differentiability::not_finite;
  if (for_gradient && (!H4.allFinite() || !H2.allFinite())) {
    return Differentiability::not_finite;
  }
  return Differentiability::differentiable;
}

// The figure of merit's gradients with respect to the two pass
// propagators, G_U4 and G_U2, or `eigenphase_at_pi`.
Differentiability fom_pass_gradients(const FomSystem& s,
                                     const SlopeOperators& ops,
                                     const PassLogarithm<4>& H4,
                                     const PassLogarithm<2>& H2, Mat4& G_U4,
                                     Mat2& G_U2) {
  const HamiltonianSlopes slopes = fom_slopes(s, ops, H4.H, H2.H);
  if (!log_adjoint<4>(H4, slopes.two_spin, s.time_length, G_U4) ||
      !log_adjoint<2>(H2, slopes.one_spin, s.time_length, G_U2)) {
    return Differentiability::eigenphase_at_pi;
  }
  return Differentiability::differentiable;
}

// The electron's pass from the eigen-decomposition of each exponent,
// exact as the pair's.
Mat2 electron_pass(const FomSystem& s, double e_off,
                   const std::vector<double>& x, PassSteps<2>* steps) {
  return electron_block_propagator<Propagation::spectral>(
      s.Ix1, s.Iy1, s.Iz1, s.Id1, e_off, s.length, s.time_step, x, steps);
}

// The figure of merit of the passes U4 and U2, by the reference's spectra.
Differentiability fom_of_passes(const FomSystem& s, const Mat4& U4,
                                const Mat2& U2, double& fom) {
  const PassLogarithm<4> H4(U4, s.time_length);
  const PassLogarithm<2> H2(U2, s.time_length);
  return fom_of_hamiltonians(s, H4.H, H2.H, false, fom);
}

}  // namespace

Differentiability fom_gradient(const FomSystem& s, double e_off,
                               const std::vector<double>& x, double factor,
                               double& fom, std::vector<double>& grad,
                               GradientWorkspace& work) {
  const Mat4 U4 =
      exact_pass_propagator(s, e_off, x, &work.two_spin, &work.elements);
  const Mat2 U2 = electron_pass(s, e_off, x, &work.one_spin);
  const PassLogarithm<4> H4(U4, s.time_length);
  const PassLogarithm<2> H2(U2, s.time_length);
  Differentiability verdict = fom_of_hamiltonians(s, H4.H, H2.H, true, fom);
  Mat4 G_U4;
  Mat2 G_U2;
  if (verdict == Differentiability::differentiable) {
    verdict = fom_pass_gradients(s, SlopeOperators(s), H4, H2, G_U4, G_U2);
  }
  if (verdict != Differentiability::differentiable) return verdict;
  term_parts::pair_adjoints(G_U4, s, work, factor, grad);
  electron_adjoints<2>(G_U2, work.one_spin, e_off * s.Iz1, s.Ix1, s.Iy1, x,
                       s.length, s.time_step, factor, grad);
  return Differentiability::differentiable;
}

Differentiability fom_value(const FomSystem& s, double e_off,
                            const std::vector<double>& x, double& fom) {
  const Mat4 H4 = Heff_gen(s.Sx, s.Sy, s.Sz, s.Izmat, s.IzSzmat, s.IxSzmat,
                           s.Id, e_off, s.length, s.time_step, s.time_length,
                           x);
  const Mat2 H2 = Heff_gen1spin(s.Ix1, s.Iy1, s.Iz1, s.Id1, e_off, s.length,
                                s.time_step, s.time_length, x);
  return fom_of_hamiltonians(s, H4, H2, false, fom);
}

namespace {

// The figure of merit's terms of `count` <= kMaxLanes members, their passes
// propagated together, one member per lane (lanes.h); the logarithms and
// the figure of merit member by member.
void fom_member_terms(const FomSystem& system, const SlopeOperators& ops,
                      const std::vector<double>& x, bool with_gradient,
                      const Member* members, int count, MemberTerm* terms,
                      term_parts::PassLanes& work) {
  using term_parts::rows;
  const int L = system.length;
  LaneElement<4>* el4 = with_gradient ? work.elements4.data() : nullptr;
  LaneElement<2>* el2 = with_gradient ? work.elements2.data() : nullptr;
  pair_pass_lanes(work.pair, count, true, work.U4, el4);
  spin_pass_lanes(work.one_spin, count, work.U2, el2);
  pass_spectra<4>(work.U4, count, work.spectra4);
  pass_spectra<2>(work.U2, count, work.spectra2);
  bool any_gradient = false;
  for (int l = 0; l < count; ++l) {
    MemberTerm& term = terms[l];
    // The figure of merit reads only the spin operators, which every
    // coupling shares; the coupling is in the passes.
    const FomSystem& s = system;
    const PassLogarithm<4> H4(work.spectra4[l], s.time_length);
    const PassLogarithm<2> H2(work.spectra2[l], s.time_length);
    term.value = 0;
    term.verdict =
        fom_of_hamiltonians(s, H4.H, H2.H, with_gradient, term.value);
    if (!with_gradient) continue;
    term.slope.assign(x.size(), 0.0);
    Mat4 G4 = Mat4::Zero();
    Mat2 G2 = Mat2::Zero();
    if (term.verdict == Differentiability::differentiable) {
      term.verdict = fom_pass_gradients(s, ops, H4, H2, G4, G2);
    }
    any_gradient |= term.verdict == Differentiability::differentiable;
    work.G4.set(l, G4);
    work.G2.set(l, G2);
  }
  if (!any_gradient) return;
  work.G4.clear_from(count);
  work.G2.clear_from(count);
  adjoint_lanes<4>(el4, L, work.G4, work.U4, system.Sx, system.Sy,
                   system.time_step, count, rows(work.grad4));
  adjoint_lanes<2>(el2, L, work.G2, work.U2, system.Ix1, system.Iy1,
                   system.time_step, count, rows(work.grad2));
  for (int l = 0; l < count; ++l) {
    MemberTerm& term = terms[l];
    if (term.verdict != Differentiability::differentiable) continue;
    // d/dx of F(b x) is b F'(b x).
    const double factor = members[l].weight * members[l].scaling;
    for (int k = 0; k < 2 * L; ++k) {
      term.slope[k] = factor * work.grad4[k][l] + factor * work.grad2[k][l];
    }
  }
}

// The exact objective's terms of `count` <= kMaxLanes members: the pair's
// passes together, one member per lane, then P(n) and its gradient with
// respect to the pass member by member, then the gradients with respect to

// The figure of merit's lanes over one system: the sparse spin operators of
// its slopes are the same for every member, so formed once per sum.
class FomLanes : public TermLanes {
 public:
  FomLanes(const FomSystem& system, const std::vector<double>& x)
      : system_(system), x_(x), ops_(system) {}

  void group(const LaneGroup& g, MemberTerm* terms) const override {
    static thread_local term_parts::PassLanes work;
    if (g.with_gradient) work.resize(system_.length);
    term_parts::fill_passes(system_, x_, g.members, g.count, work);
    fom_member_terms(system_, ops_, x_, g.with_gradient, g.members, g.count,
                     terms, work);
  }

 private:
  const FomSystem& system_;
  const std::vector<double>& x_;
  const SlopeOperators ops_;
};

}  // namespace

Differentiability FomTerm::reference(const FomSystem& s, double offset,
                                     const std::vector<double>& x,
                                     double factor, double& value,
                                     std::vector<double>* grad) const {
  if (grad) {
    static thread_local GradientWorkspace work;
    return fom_gradient(s, offset, x, factor, value, *grad, work);
  }
  return fom_of_passes(s, exact_pass_propagator(s, offset, x),
                       electron_pass(s, offset, x, nullptr), value);
}

std::unique_ptr<const TermLanes> FomTerm::lanes(
    const FomSystem& system, const std::vector<double>& x) const {
  return std::make_unique<FomLanes>(system, x);
}
