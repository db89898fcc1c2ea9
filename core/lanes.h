// Kernels that work on several independent problems at once, one per lane
// of a vector register: the element exponentials of a pass, or the members
// of an ensemble at one element. Data are laid out as structures of arrays,
// so that lane l of every entry sits in one register; the instruction set
// and its width are chosen at run time (isa.h).
#ifndef PULSE_CORE_LANES_H_
#define PULSE_CORE_LANES_H_

#include <complex>

#include <Eigen/Dense>

// Lanes of one call, whatever the instruction set: an AVX-512 register
// holds 8 doubles, AVX2 works through them 4 at a time, SSE2 2 at a time.
constexpr int kMaxLanes = 8;

// kMaxLanes complex N x N matrices: entry (r, c) of lane l is
// (re[r + N c][l], im[r + N c][l]).
template <int N>
struct LaneMatrices {
  using Matrix = Eigen::Matrix<std::complex<double>, N, N>;
  alignas(64) double re[N * N][kMaxLanes];
  alignas(64) double im[N * N][kMaxLanes];

  void set(int lane, const Matrix& m) {
    for (int e = 0; e < N * N; ++e) {
      re[e][lane] = m(e % N, e / N).real();
      im[e][lane] = m(e % N, e / N).imag();
    }
  }
  Matrix get(int lane) const {
    Matrix m;
    for (int e = 0; e < N * N; ++e) {
      m(e % N, e / N) = std::complex<double>(re[e][lane], im[e][lane]);
    }
    return m;
  }
  // Lanes first ... kMaxLanes - 1 set to zero, so that a partly filled
  // call computes on defined numbers.
  void clear_from(int first) {
    for (int e = 0; e < N * N; ++e) {
      for (int l = first; l < kMaxLanes; ++l) re[e][l] = im[e][l] = 0.0;
    }
  }
};

// What a pass keeps of one element k, lane by lane, for the adjoint sweep:
// the element Hamiltonian as D Q diag(h) Q^T D^H with Q real orthogonal and
// D = diag(1, 1, e^{i phi}, e^{i phi}) for the pair, diag(1, e^{i phi}) for
// the electron alone, so that the element's propagator is
// U_k = D Q diag(e^{-2 pi i tau h}) Q^T D^H, as the pass formed it.
template <int N>
struct LaneElement {
  alignas(64) double vectors[N * N][kMaxLanes];  // Q, entry (r, c) at r + N c
  alignas(64) double values[N][kMaxLanes];       // h, MHz
  // cos and sin of pi tau h: the half turns of the adjoint's divided
  // differences, and, doubled, the element's own phases.
  alignas(64) double half_cos[N][kMaxLanes], half_sin[N][kMaxLanes];
  alignas(64) double cos_phase[kMaxLanes], sin_phase[kMaxLanes];
  alignas(64) double finite[kMaxLanes];  // 1, or 0 as pair_element's finite
};
using PairLaneElement = LaneElement<4>;

// The Taylor exponential of aux_expm_fixed.h, P = exp(A), of lanes
// 0 ... count - 1, lane by lane the same algorithm: the entrywise 1-norm
// decides the squarings, Taylor terms are formed one from the previous with
// entries of squared magnitude at or below 1e-24 dropped, the series stops
// after the first term that keeps at most one entry, then the squarings.
// A lane whose norm is not finite is NaN. A lane's result does not depend
// on the other lanes; it agrees with expm_fixed to a few units of rounding
// (the order of the additions differs, and FMA contracts products into
// sums on AVX2 and AVX-512).
template <int N>
void expm_lanes(const LaneMatrices<N>& A, LaneMatrices<N>& P, int count);

// One pass of a pulse for kMaxLanes ensemble members at once: lane l
// propagates under H0_l + scaling_l (x_k X + y_k Y) through elements
// k = 0 ... length - 1 of time_step each, x_k = x[k], y_k = x[length + k].
// N is 2: the electron alone (the pair has PairPassInput).
template <int N>
struct LanePassInput {
  using Matrix = Eigen::Matrix<std::complex<double>, N, N>;
  LaneMatrices<N> H0;  // each lane's static Hamiltonian, MHz
  Matrix X, Y;         // the drive's operators, the same for every lane
  alignas(64) double scaling[kMaxLanes];  // each lane's factor on the pulse
  const double* x = nullptr;
  int length = 0;
  double time_step = 0;  // us
};

// The electron's pass U = U_{L-1} ... U_0 of lanes 0 ... count - 1, with
// U_k = exp(-2 pi i time_step (H0 + scaling x_k X + scaling y_k Y)) for
// H0 = e Iz (real diagonal), X = Ix and Y = Iy: exact, from the closed
// form of a 2 x 2 exponential, exp(-i t H) = e^{-i t m} (cos(t w) -
// i t sinc(t w) (H - m)) with m +- w the eigenvalues of H; cos(t w) and
// sin(t w) by the double-angle formulas from the vector sine and cosine of
// t w / 2 (those of pair_pass_lanes), so each entry is accurate to a few
// units of rounding; NaN as the pair's elements are. With `elements` (an
// array of in.length), each element's Hamiltonian as D Q diag(h) Q^T D^H,
// Q the one Jacobi rotation that diagonalizes the real symmetric
// e Iz + r Ix exactly, the half turns of its levels from the same half
// angle and e^{i t m / 2}. Without, where
// every lane's angle t w is finite and at most 64 (and t |m| at most 1e9),
// cos(t w) - 1 and sin(t w) / w come from their series in (t w)^2, with
// quarterings and double angles as the pair's Taylor path: no square root,
// sine or division, the same accuracy.
void spin_pass_lanes(const LanePassInput<2>& in, int count, LaneMatrices<2>& U,
                     LaneElement<2>* elements);

// The gradient of a real function F of the pass propagator
// U = U_{L-1} ... U_0 with respect to every element's amplitudes, lane by
// lane: given G_U with dF = Re tr(G_U^H dU) and the pass U itself,
// `grad[k][l]` and `grad[L + k][l]` receive dF/dx_k and dF/dy_k of lane l,
// where element k is exp(-2 pi i tau (H_k)), dH_k/dx_k = X, dH_k/dy_k = Y
// (the scaling of the lane not included), from the decompositions the pass
// kept. As element_adjoints of term_parts.h, the exponential's Frechet
// derivative in the eigenbasis of H_k (Daleckii-Krein), with the divided
// differences in their stable form exp(i pi tau (h_m + h_n))
// sinc(pi tau (h_m - h_n)); but the gradient with respect to U_k,
// W_k = S_k^H G_U P_k^H (S_k the elements after k, P_k those before), goes
// from element to element as W_{k-1} = U_k^H W_k U_{k-1}, starting from
// W_{L-1} = G_U U^H U_{L-1}, in each element's eigenbasis, where U_k is
// diagonal. Exact in exact arithmetic; the products unwound from U instead
// of kept add a unit of rounding per element, as any running product does.
// The drive acts on the electron alone: X and Y are x ⊗ 1 and y ⊗ 1 (1 the
// nucleus's identity for N = 4) with x, y off-diagonal, so that only Z's
// entries where they are non-zero are formed; other operators are a
// programming error and abort.
template <int N>
void adjoint_lanes(const LaneElement<N>* elements, int length,
                   const LaneMatrices<N>& G_U, const LaneMatrices<N>& U,
                   const Eigen::Matrix<std::complex<double>, N, N>& X,
                   const Eigen::Matrix<std::complex<double>, N, N>& Y,
                   double tau, int count, double (*grad)[kMaxLanes]);

// The elements of one pass of the electron-nucleus pair for kMaxLanes
// ensemble members at once, by the real-symmetric rotation of
// pair_propagation.h: lane l's element k has the Hamiltonian
// H0_l + x Sx + y Sy = R (H0_l + r Sx) R^H, (x, y) = scaling_l (x_k, y_k),
// r = |x + i y|, R = diag(1, 1, e^{i phi}, e^{i phi}) up to a phase that
// cancels, e^{i phi} = (x + i y) / r (1 for r = 0).
struct PairPassInput {
  alignas(64) double H0[16][kMaxLanes];  // real static Hamiltonian, MHz
  Eigen::Matrix4d Sx;                   // real, coupling states 0-2, 1-3
  alignas(64) double scaling[kMaxLanes];
  const double* x = nullptr;  // x channel then y channel
  int length = 0;
  double time_step = 0;  // us
};

// For lanes 0 ... count - 1 and every element: H0 + r Sx = Q diag(h) Q^T
// by cyclic Jacobi rotations (Golub and Van Loan, Matrix Computations,
// 4th ed., algorithm 8.5.3), swept until the off-diagonal part is below
// 1e-17 of the Frobenius norm (at most 12 sweeps). Each sweep turns the
// planes of the electron's transitions (0-2, 1-3), where the drive sits,
// before the nuclear ones: the standard problem then needs 2.5 sweeps on
// average instead of 3. Backward stable as the QR algorithm of pair_propagation.h: Q is
// orthogonal to rounding and h exact for a matrix within about 1e-16 |H|,
// so every result that does not depend on the order or the signs of the
// eigenvectors agrees with pair_element's to rounding.
//
// With `propagate`, also U_k = R Q diag(exp(-2 pi i tau h)) Q^T R^H, the
// phases by a vector sine and cosine accurate to about 2 units in the last
// place (Cody-Waite reduction by pi/2, Taylor polynomials on
// [-pi/4, pi/4]; arguments beyond 1e8 rad, where the reduction would lose
// digits, go through the scalar sin and cos), and the pass U in `U`. An
// element that is not finite or whose phases pass 1e10 rad (pair_element's
// limit) is NaN. `elements` (an array of `length`, or null) receives what
// each element keeps.
//
// Without `elements`, nothing of the decomposition is kept, and an element
// whose exponent x = 2 pi tau (H0 + r Sx) is finite with |x|_inf <= 64 on
// every lane takes no decomposition: cos x and sin x are the Taylor
// polynomials of degrees 16 and 15 at x / 2^s (s the fewest halvings that
// bring every lane to 1/2 or below; truncation below 1e-18), evaluated by
// Paterson and Stockmeyer's scheme in seven symmetric 4 x 4 products, then
// s double angles on cos x - 1 and sin x, which keep their relative
// accuracy: each entry within a few units in the last place times
// (1 + |x|_inf) of the decomposition's, in about a third of its time. Such
// a pass and one that keeps its elements agree to rounding, not to the
// bit.
void pair_pass_lanes(const PairPassInput& in, int count, bool propagate,
                     LaneMatrices<4>& U, PairLaneElement* elements);

// The spectra of unitary matrices, lanes 0 ... count - 1: U = Q diag(e^{i
// phi}) Q^H with Q unitary and phi_j in [-pi, pi]. U is turned by the
// alpha of 2 pi m / 5 (m = 0 ... 4) that keeps its eigenvalues farthest
// from e^{i alpha} (-1), as the smallest trace of the inverse of
// K = 2 + U' + U'^H, U' = e^{-i alpha} U, tells: one of the five is at least
// 36 degrees from every eigenvalue, so K's eigenvalues are at least 0.095.
// Its Cayley transform C = S K^{-1}, S = i (U'^H - U'), is Hermitian with
// the eigenvalues tan((phi_j - alpha) / 2), which keep the eigenphases'
// order and at least half their gaps; C is diagonalized by cyclic complex
// Jacobi rotations (as pair_pass_lanes' real ones, each plane made real by
// a phase first), and each phi_j is then the argument of the Rayleigh
// quotient q_j^H U q_j, accurate to rounding whatever Q's error. Q is
// unitary to rounding and accurate to about 1e-15 / gap (1e-13 / gap at
// worst, for a K of condition 42). A lane of a U that is not finite gives
// NaN and leaves the others alone.
template <int N>
void unitary_spectra_lanes(const LaneMatrices<N>& U, int count,
                           LaneMatrices<N>& vectors,
                           double (*phases)[kMaxLanes]);

#endif  // PULSE_CORE_LANES_H_
