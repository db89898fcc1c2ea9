#include "core/element_propagators.h"

#include <cstring>

#include "core/lanes.h"

namespace {

constexpr double kMinusTwoPi = -6.283185307179586;

// Equality of the bits: +0 and -0 give exponents that differ in the signs of
// zeros, and a NaN is the same input as itself.
bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename M>
bool same_bits(const M& a, const M& b) {
  return std::memcmp(a.data(), b.data(), sizeof(typename M::Scalar) *
                                             static_cast<std::size_t>(a.size())) == 0;
}

}  // namespace

template <int N>
bool ElementPropagators<N>::same_terms(const Matrix& H0, const Matrix& X,
                                       const Matrix& Y, const Matrix& start,
                                       int length, double time_step) const {
  return valid_ && length == length_ && same_bits(time_step, time_step_) &&
         same_bits(H0, H0_) && same_bits(X, X_) && same_bits(Y, Y_) &&
         same_bits(start, start_);
}

template <int N>
const typename ElementPropagators<N>::Matrix& ElementPropagators<N>::propagate(
    const Matrix& H0, const Matrix& X, const Matrix& Y, const Matrix& start,
    int length, double time_step, const std::vector<double>& x) {
  const bool fresh = !same_terms(H0, X, Y, start, length, time_step);
  if (fresh) {
    H0_ = H0;
    X_ = X;
    Y_ = Y;
    start_ = start;
    time_step_ = time_step;
    length_ = length;
    amplitudes_.assign(x.begin(), x.begin() + 2 * length);
    propagators_.resize(static_cast<std::size_t>(length));
    products_.resize(static_cast<std::size_t>(length));
    valid_ = true;
  }
  const std::complex<double> time_twopi(0.0, kMinusTwoPi * time_step);
  int first_changed = length;
  exponentiated_ = 0;
  // The changed elements are exponentiated kMaxLanes at a time by the lane
  // kernel that a fresh pass uses, whose lanes do not depend on each other:
  // the same bits as there.
  LaneMatrices<N> exponents, elements;
  int batch[kMaxLanes];
  int count = 0;
  auto flush = [&] {
    exponents.clear_from(count);
    expm_lanes<N>(exponents, elements, count);
    for (int l = 0; l < count; ++l) propagators_[batch[l]] = elements.get(l);
    count = 0;
  };
  for (int k = 0; k < length; ++k) {
    const double xk = x[k], yk = x[length + k];
    if (!fresh && same_bits(xk, amplitudes_[k]) &&
        same_bits(yk, amplitudes_[length + k])) {
      continue;
    }
    amplitudes_[k] = xk;
    amplitudes_[length + k] = yk;
    exponents.set(count, element_exponent<N>(H0, X, Y, time_twopi, xk, yk));
    batch[count++] = k;
    if (count == kMaxLanes) flush();
    ++exponentiated_;
    if (first_changed == length) first_changed = k;
  }
  if (count > 0) flush();
  // Element 0 acts first, so it stands rightmost.
  for (int k = first_changed; k < length; ++k) {
    const Matrix& before = k == 0 ? start_ : products_[k - 1];
    products_[k] = (propagators_[k] * before).eval();
  }
  return length == 0 ? start_ : products_[length - 1];
}

template <int N>
std::size_t ElementPropagators<N>::bytes_for(int length) {
  const std::size_t l = static_cast<std::size_t>(length);
  return l * (2 * sizeof(Matrix) + 2 * sizeof(double));
}

template class ElementPropagators<2>;
template class ElementPropagators<4>;
