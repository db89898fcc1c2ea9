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
// change E of A, is the upper right block of the exponential of the block
// triangular [[A, E], [0, A]] (Van Loan, "Computing integrals involving the
// matrix exponential", IEEE Trans. Automat. Control 23, 1978; Najfeld and
// Havel, Adv. Appl. Math. 16, 1995), taken by the same method. It is linear
// in E, so E is scaled to unit norm first and the result back: the block
// matrix then has the norm of A plus 1 and its backward error is again a
// unit of rounding relative to ||A|| + ||E||.
#ifndef PULSE_CORE_REAL_EXPM_H_
#define PULSE_CORE_REAL_EXPM_H_

#include <cmath>
#include <limits>

#include <Eigen/Dense>

namespace real_expm {

// Higham's (2005) bounds theta_m on ||A||_1 for degree m = 3, 5, 7, 9, 13.
constexpr double kTheta[5] = {1.495585217958292e-2, 2.539398330063230e-1,
                              9.504178996162932e-1, 2.097847961257068e0,
                              5.371920351148152e0};

template <int N>
using Matrix = Eigen::Matrix<double, N, N>;

// U and V of the Pade approximant of degree 3 ... 9 from the even powers.
template <int N>
void pade_low(const Matrix<N>& A, int m, Matrix<N>& U, Matrix<N>& V) {
  static constexpr double b3[] = {120, 60, 12, 1};
  static constexpr double b5[] = {30240, 15120, 3360, 420, 30, 1};
  static constexpr double b7[] = {17297280, 8648640, 1995840, 277200,
                                  25200,    1512,    56,      1};
  static constexpr double b9[] = {17643225600., 8821612800., 2075673600.,
                                  302702400.,   30270240.,   2162160.,
                                  110880.,      3960.,       90.,
                                  1.};
  const double* b = m == 3 ? b3 : m == 5 ? b5 : m == 7 ? b7 : b9;
  const Matrix<N> I = Matrix<N>::Identity();
  const Matrix<N> A2 = A * A;
  Matrix<N> power = A2;  // A^2, then A^4, ...
  Matrix<N> odd = b[1] * I, even = b[0] * I;
  for (int k = 2; k <= m; k += 2) {
    odd.noalias() += b[k + 1] * power;
    even.noalias() += b[k] * power;
    if (k + 2 <= m) power = (power * A2).eval();
  }
  U.noalias() = A * odd;
  V = even;
}

// U and V of degree 13, with six products (Higham 2005, (2.5)).
template <int N>
void pade13(const Matrix<N>& A, Matrix<N>& U, Matrix<N>& V) {
  static constexpr double b[] = {
      64764752532480000., 32382376266240000., 7771770303897600.,
      1187353796428800.,  129060195264000.,   10559470521600.,
      670442572800.,      33522128640.,       1323241920.,
      40840800.,          960960.,            16380.,
      182.,               1.};
  const Matrix<N> I = Matrix<N>::Identity();
  const Matrix<N> A2 = A * A;
  const Matrix<N> A4 = A2 * A2;
  const Matrix<N> A6 = A4 * A2;
  Matrix<N> inner = b[13] * A6 + b[11] * A4 + b[9] * A2;
  Matrix<N> odd = A6 * inner;
  odd += b[7] * A6 + b[5] * A4 + b[3] * A2 + b[1] * I;
  U.noalias() = A * odd;
  inner = b[12] * A6 + b[10] * A4 + b[8] * A2;
  V.noalias() = A6 * inner;
  V += b[6] * A6 + b[4] * A4 + b[2] * A2 + b[0] * I;
}

// exp(A); NaN for a matrix that is not finite.
template <int N>
Matrix<N> expm(const Matrix<N>& A) {
  const double norm = A.cwiseAbs().colwise().sum().maxCoeff();
  if (!std::isfinite(norm)) {
    return Matrix<N>::Constant(std::numeric_limits<double>::quiet_NaN());
  }
  Matrix<N> U, V;
  int squarings = 0;
  static constexpr int kDegree[4] = {3, 5, 7, 9};
  int degree = 13;
  for (int j = 0; j < 4; ++j) {
    if (norm <= kTheta[j]) {
      degree = kDegree[j];
      break;
    }
  }
  if (degree < 13) {
    pade_low<N>(A, degree, U, V);
  } else {
    squarings = std::max(0, static_cast<int>(std::ceil(
                                std::log2(norm / kTheta[4]))));
    pade13<N>(A * std::ldexp(1.0, -squarings), U, V);
  }
  Matrix<N> R = (V - U).partialPivLu().solve(V + U);
  for (int j = 0; j < squarings; ++j) R = (R * R).eval();
  return R;
}

// L(A, E), the Frechet derivative of exp at A in the direction E.
template <int N>
Matrix<N> expm_frechet(const Matrix<N>& A, const Matrix<N>& E) {
  const double scale = E.cwiseAbs().colwise().sum().maxCoeff();
  if (scale == 0) return Matrix<N>::Zero();
  Matrix<2 * N> block = Matrix<2 * N>::Zero();
  block.template topLeftCorner<N, N>() = A;
  block.template bottomRightCorner<N, N>() = A;
  block.template topRightCorner<N, N>() = E / scale;
  return scale * expm<2 * N>(block).template topRightCorner<N, N>();
}

}  // namespace real_expm

#endif  // PULSE_CORE_REAL_EXPM_H_
