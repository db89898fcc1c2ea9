// Element propagators of a pulse kept from one evaluation to the next, so
// that a local search which moves one or two amplitudes at a time pays for
// the exponentials of the elements it moved rather than of the whole pulse.
//
// Reuse is exact: a kept propagator is used only for an element whose
// amplitudes, and the static terms it was made with, are bit for bit those
// of the new pulse, so it is what the exponential would give again; the
// products that follow a changed element are formed again in the original
// order. The block propagator is therefore bit-identical to a fresh
// U_{L-1} ... U_0 product along the fixed-size path.
#ifndef PULSE_CORE_ELEMENT_PROPAGATORS_H_
#define PULSE_CORE_ELEMENT_PROPAGATORS_H_

#include <complex>
#include <cstddef>
#include <vector>

#include <Eigen/Dense>

// Exponent -2 pi i time_step (H0 + xk X + yk Y) of one element, with
// time_twopi = -2 pi i time_step. The one place it is formed, so that fresh
// and kept propagators come from the same bits.
template <int N>
Eigen::Matrix<std::complex<double>, N, N> element_exponent(
    const Eigen::Matrix<std::complex<double>, N, N>& H0,
    const Eigen::Matrix<std::complex<double>, N, N>& X,
    const Eigen::Matrix<std::complex<double>, N, N>& Y,
    std::complex<double> time_twopi, double xk, double yk) {
  const Eigen::Matrix<std::complex<double>, N, N> H1 = xk * X + yk * Y;
  return time_twopi * (H0 + H1);
}

// The element propagators U_k, the running products U_k ... U_0 start, and
// what they were made from, for one pulse at one offset and field scaling.
// Not safe for concurrent use; each worker keeps its own.
template <int N>
class ElementPropagators {
 public:
  using Matrix = Eigen::Matrix<std::complex<double>, N, N>;

  // U_{L-1} ... U_1 U_0 start for the pulse `x` (2 length amplitudes,
  // x channel first) and U_k = exp(element_exponent(H0, X, Y, -2 pi i
  // time_step, x_k, y_k)): exponentiates the elements whose amplitudes
  // changed since the last call, and multiplies from the first of them on.
  // Anything else that changed (length, time step, H0, X, Y, start) makes
  // it start afresh.
  const Matrix& propagate(const Matrix& H0, const Matrix& X, const Matrix& Y,
                          const Matrix& start, int length, double time_step,
                          const std::vector<double>& x);

  // Elements exponentiated by the last call of propagate.
  int last_exponentiated() const { return exponentiated_; }

  // Heap bytes held for a pulse of `length` elements.
  static std::size_t bytes_for(int length);

 private:
  bool same_terms(const Matrix& H0, const Matrix& X, const Matrix& Y,
                  const Matrix& start, int length, double time_step) const;

  bool valid_ = false;
  Matrix H0_, X_, Y_, start_;
  double time_step_ = 0.0;
  int length_ = 0;
  int exponentiated_ = 0;
  std::vector<double> amplitudes_;  // as x: x channel, then y channel
  std::vector<Matrix> propagators_;  // U_k
  std::vector<Matrix> products_;     // U_k ... U_0 start
};

extern template class ElementPropagators<2>;
extern template class ElementPropagators<4>;

#endif  // PULSE_CORE_ELEMENT_PROPAGATORS_H_
