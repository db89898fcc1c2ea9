// The exponential of a real fixed-size matrix, and its Frechet derivative,
// for the relaxing pair's propagators (relaxation.h).
//
// Method: scaling and squaring around the diagonal Pade approximants r_m of
// degree m = 3, 5, 7, 9 or 13 (Higham, "The scaling and squaring method for
// the matrix exponential revisited", SIAM J. Matrix Anal. Appl. 26, 2005,
// Algorithm 2.3): the lowest degree whose bound theta_m holds for the
// 1-norm of A, else degree 13 on A / 2^s with ||A / 2^s||_1 <= theta_13,
// followed by s squarings. r_m = (V - U)^-1 (V + U) with U the odd and V the
// even part of the numerator, solved by LU with partial pivoting.
//
// Accuracy: theta_m is chosen so that r_m(A / 2^s)^(2^s) = exp(A + dA) with
// ||dA|| <= 2^-53 ||A|| in exact arithmetic (a backward error of one unit
// of rounding); in floating point the Pade evaluation adds rounding of the
// order of a few units times the condition of V - U, which for ||A||_1 <=
// theta_13 is below 2.2 (Higham, section 3), and each squaring adds one
// product's rounding. The element exponents of the pair (norms of about 1
// to 3 for elements of nanoseconds) take no squaring; a long delay takes
// about log2 of its norm / 5.4.
//
// The Frechet derivative L(A, E), the first-order change of exp(A) for a
// change E of A, is the derivative of the same approximant and squarings
// (Al-Mohy and Higham 2009, cited at expm_frechet), at about twice and a
// half the products of the exponential; the tests hold it to the upper
// right block of the exponential of [[A, E], [0, A]] (Van Loan 1978).
#ifndef PULSE_CORE_REAL_EXPM_H_
#define PULSE_CORE_REAL_EXPM_H_

#include <cmath>
#include <limits>

#include <Eigen/Dense>

namespace real_expm {

// A B as a sum of A's columns scaled by B's entries, column by column: for
// the 16 x 16 matrices here about 1.5 times as fast as Eigen's general
// product, which packs its operands into blocks first; the same sums in
// another order.
template <int N>
Eigen::Matrix<double, N, N> product(const Eigen::Matrix<double, N, N>& A,
                                    const Eigen::Matrix<double, N, N>& B) {
  Eigen::Matrix<double, N, N> C;
  for (int j = 0; j < N; ++j) {
    C.col(j) = A.col(0) * B(0, j);
    for (int k = 1; k < N; ++k) C.col(j) += A.col(k) * B(k, j);
  }
  return C;
}

// Higham's (2005) bounds theta_m on ||A||_1 for degree m = 3, 5, 7, 9, 13.
constexpr double kTheta[5] = {1.495585217958292e-2, 2.539398330063230e-1,
                              9.504178996162932e-1, 2.097847961257068e0,
                              5.371920351148152e0};

template <int N>
using Matrix = Eigen::Matrix<double, N, N>;

// The Pade coefficients b_0 ... b_m of degree m = 3, 5, 7, 9 or 13.
inline const double* pade_coefficients(int m) {
  static constexpr double b3[] = {120, 60, 12, 1};
  static constexpr double b5[] = {30240, 15120, 3360, 420, 30, 1};
  static constexpr double b7[] = {17297280, 8648640, 1995840, 277200,
                                  25200,    1512,    56,      1};
  static constexpr double b9[] = {17643225600., 8821612800., 2075673600.,
                                  302702400.,   30270240.,   2162160.,
                                  110880.,      3960.,       90.,
                                  1.};
  static constexpr double b13[] = {
      64764752532480000., 32382376266240000., 7771770303897600.,
      1187353796428800.,  129060195264000.,   10559470521600.,
      670442572800.,      33522128640.,       1323241920.,
      40840800.,          960960.,            16380.,
      182.,               1.};
  return m == 3 ? b3 : m == 5 ? b5 : m == 7 ? b7 : m == 9 ? b9 : b13;
}

// The degree and the number of squarings for a 1-norm `norm`.
struct PadeChoice {
  int degree = 13, squarings = 0;
};
inline PadeChoice pade_choice(double norm) {
  static constexpr int kDegree[4] = {3, 5, 7, 9};
  PadeChoice c;
  for (int j = 0; j < 4; ++j) {
    if (norm <= kTheta[j]) {
      c.degree = kDegree[j];
      return c;
    }
  }
  c.squarings =
      std::max(0, static_cast<int>(std::ceil(std::log2(norm / kTheta[4]))));
  return c;
}

// The odd part U and the even part V of the numerator of degree m, and
// with `E` (not null) their derivatives LU, LV in the direction *E
// (Al-Mohy and Higham 2009, Algorithm 6.4: the even powers' derivatives
// M_2j = A_2j-2 M_2 + M_2j-2 A_2, M_2 = A E + E A). Degree 13 groups the
// powers as Higham (2005) does, so that only A^2, A^4 and A^6 are formed.
template <int N>
void pade_parts(const Matrix<N>& A, int m, const Matrix<N>* E, Matrix<N>& U,
                Matrix<N>& V, Matrix<N>& LU, Matrix<N>& LV) {
  const double* b = pade_coefficients(m);
  const Matrix<N> I = Matrix<N>::Identity();
  const Matrix<N> A2 = product<N>(A, A);
  const Matrix<N> M2 =
      E ? Matrix<N>(product<N>(A, *E) + product<N>(*E, A)) : Matrix<N>();
  if (m == 13) {
    const Matrix<N> A4 = product<N>(A2, A2), A6 = product<N>(A4, A2);
    const Matrix<N> W1 = b[13] * A6 + b[11] * A4 + b[9] * A2;
    const Matrix<N> W2 = b[7] * A6 + b[5] * A4 + b[3] * A2 + b[1] * I;
    const Matrix<N> Z1 = b[12] * A6 + b[10] * A4 + b[8] * A2;
    const Matrix<N> W = product<N>(A6, W1) + W2;
    U = product<N>(A, W);
    V = product<N>(A6, Z1) + b[6] * A6 + b[4] * A4 + b[2] * A2 + b[0] * I;
    if (!E) return;
    const Matrix<N> M4 = product<N>(A2, M2) + product<N>(M2, A2);
    const Matrix<N> M6 = product<N>(A4, M2) + product<N>(M4, A2);
    const Matrix<N> Lw =
        product<N>(A6, b[13] * M6 + b[11] * M4 + b[9] * M2) +
        product<N>(M6, W1) +
        (b[7] * M6 + b[5] * M4 + b[3] * M2);
    LU = product<N>(A, Lw) + product<N>(*E, W);
    LV = product<N>(A6, b[12] * M6 + b[10] * M4 + b[8] * M2) +
         product<N>(M6, Z1) +
         (b[6] * M6 + b[4] * M4 + b[2] * M2);
    return;
  }
  Matrix<N> power = A2, odd = b[1] * I, Lodd = Matrix<N>::Zero();
  Matrix<N> M = E ? M2 : Matrix<N>::Zero();
  V = b[0] * I;
  LV.setZero();
  for (int k = 2; k <= m; k += 2) {
    odd.noalias() += b[k + 1] * power;
    V.noalias() += b[k] * power;
    if (E) {
      Lodd.noalias() += b[k + 1] * M;
      LV.noalias() += b[k] * M;
    }
    if (k + 2 > m) break;
    if (E) M = product<N>(power, M2) + product<N>(M, A2);
    power = product<N>(power, A2);
  }
  U = product<N>(A, odd);
  if (E) LU = product<N>(A, Lodd) + product<N>(*E, odd);
}

// exp(A); NaN for a matrix that is not finite.
template <int N>
Matrix<N> expm(const Matrix<N>& A) {
  const double norm = A.cwiseAbs().colwise().sum().maxCoeff();
  if (!std::isfinite(norm)) {
    return Matrix<N>::Constant(std::numeric_limits<double>::quiet_NaN());
  }
  const PadeChoice c = pade_choice(norm);
  Matrix<N> U, V, LU, LV;
  pade_parts<N>(A * std::ldexp(1.0, -c.squarings), c.degree, nullptr, U, V,
                LU, LV);
  Matrix<N> R = (V - U).partialPivLu().solve(V + U);
  for (int j = 0; j < c.squarings; ++j) R = product<N>(R, R);
  return R;
}

// L(A, E), the Frechet derivative of exp at A in the direction E, by the
// derivative of the same approximant (Al-Mohy and Higham, "Computing the
// Frechet derivative of the matrix exponential, with an application to
// condition number estimation", SIAM J. Matrix Anal. Appl. 30, 2009,
// Algorithm 6.4): with r = q^-1 p, p = V + U, q = V - U,
//   L_r = q^-1 (LU + LV + (LU - LV) r),
// and through each squaring L <- R L + L R. With the degree and scaling
// chosen for A as above, L_r(A, E) = L(A + dA, E + dE) with the same
// backward error of a unit of rounding (their section 3).
template <int N>
Matrix<N> expm_frechet(const Matrix<N>& A, const Matrix<N>& E) {
  const double norm = A.cwiseAbs().colwise().sum().maxCoeff();
  if (!std::isfinite(norm) || !E.allFinite()) {
    return Matrix<N>::Constant(std::numeric_limits<double>::quiet_NaN());
  }
  const PadeChoice c = pade_choice(norm);
  const double scale = std::ldexp(1.0, -c.squarings);
  const Matrix<N> As = scale * A, Es = scale * E;
  Matrix<N> U, V, LU, LV;
  pade_parts<N>(As, c.degree, &Es, U, V, LU, LV);
  const Eigen::PartialPivLU<Matrix<N>> q(V - U);
  Matrix<N> R = q.solve(V + U);
  Matrix<N> L = q.solve(LU + LV + product<N>(LU - LV, R));
  for (int j = 0; j < c.squarings; ++j) {
    L = product<N>(R, L) + product<N>(L, R);
    R = product<N>(R, R);
  }
  return L;
}

}  // namespace real_expm

#endif  // PULSE_CORE_REAL_EXPM_H_
