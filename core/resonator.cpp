/*
 * Computes the filtered field as a linear map of the programmed amplitudes, and the transpose of
 * that map for gradients. The constructor reduces bandwidth and time step to decay factors and a
 * table of weights, which the other members only read. field and pull_back split their vectors
 * into x and y halves and run channel or channel_adjoint on each. The transpose is written out by
 * hand, so a change to channel or element_starts needs its match in channel_adjoint.
 */
#include "core/resonator.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

Resonator::Resonator(double bandwidth, double time_step, int substeps)
    : tau_(1.0 / (kPi * bandwidth)) {
  const double ratio = time_step / tau_;
  ratio_ = ratio;
  a_ = std::exp(-ratio);
  // At a ratio of 1e-20, a_ rounds to 1 and 1 - a_ would be 0; expm1 keeps 1e-20, so the steady
  // state stays a proper quotient.
  one_minus_a_ = -std::expm1(-ratio);
  const double h = ratio / substeps;  // a sub-step in time constants
  const double root = std::sqrt(3.0) / 6;
  const double w1 = 0.25 - root, w2 = 0.25 + root;
  coefficient_.resize(2 * static_cast<std::size_t>(substeps));
  for (int m = 0; m < substeps; ++m) {
    const double g1 = std::exp(-h * (m + 0.5 - root));
    const double g2 = std::exp(-h * (m + 0.5 + root));
    // w1 is about -0.039 and w2 about 0.539. Doubled they sum to 1, so without decay both weights
    // are 1 and the steps hold b_k.
    coefficient_[2 * m] = 2 * (w2 * g1 + w1 * g2);
    coefficient_[2 * m + 1] = 2 * (w1 * g1 + w2 * g2);
  }
}

double Resonator::substeps_needed(double bandwidth, double time_step) {
  const double per_element = time_step * kPi * bandwidth;  // dt / tau
  return std::max(std::ceil(kPerTimeConstant * per_element), double{kFewest});
}

int Resonator::substeps_for(double bandwidth, double time_step) {
  // The limit comes before the cast, since converting a double beyond the range of int is
  // undefined.
  return static_cast<int>(std::min(substeps_needed(bandwidth, time_step),
                                   double{kMost}));
}

bool Resonator::modelled(double bandwidth, double time_step) {
  const double tau = 1.0 / (kPi * bandwidth);
  return std::isfinite(tau) && time_step / tau > 0 &&
         substeps_needed(bandwidth, time_step) <= kMost;
}

std::vector<double> Resonator::element_starts(
    const std::vector<double>& c) const {
  const int L = static_cast<int>(c.size());
  // b_0 = (1 - a) sum_j a^(L-1-j) c_j / (1 - a^L), the sum by Horner's rule.
  double sum = 0;
  // With a = 0.5 and c = {1, 0}, sum is 0.5 and b_0 = 0.5 * 0.5 / 0.75 = 1/3; then b_1 = 2/3, and
  // one more step returns to 1/3. `c` must not be empty.
  for (int j = 0; j < L; ++j) sum = a_ * sum + c[j];
  const double one_minus_aL = -std::expm1(-L * ratio_);
  std::vector<double> b(L);
  b[0] = a_ > 0 ? one_minus_a_ * sum / one_minus_aL : c[L - 1];
  for (int k = 0; k + 1 < L; ++k) b[k + 1] = a_ * b[k] + one_minus_a_ * c[k];
  return b;
}

void Resonator::channel(const double* c, int length, double* out) const {
  const std::vector<double> b =
      element_starts(std::vector<double>(c, c + length));
  const int M = steps();
  for (int k = 0; k < length; ++k) {
    for (int m = 0; m < M; ++m) {
      out[k * M + m] = c[k] + (b[k] - c[k]) * coefficient_[m];
    }
  }
}

void Resonator::channel_adjoint(const double* g, int length,
                                double* out) const {
  const int M = steps();
  // Through the steps: d/dc_k directly, and d/db_k to pass back through the
  // recurrence b_{k+1} = a b_k + (1 - a) c_k and the steady state b_0.
  std::vector<double> to_b(length);
  for (int k = 0; k < length; ++k) {
    double direct = 0, via_b = 0;
    for (int m = 0; m < M; ++m) {
      direct += (1.0 - coefficient_[m]) * g[k * M + m];
      via_b += coefficient_[m] * g[k * M + m];
    }
    out[k] = direct;
    to_b[k] = via_b;
  }
  // lambda_k, the whole derivative with respect to b_k, last element first.
  double lambda = to_b[length - 1];
  for (int k = length - 2; k >= 0; --k) {
    // lambda still belongs to b_{k+1}, the start that c_k feeds, so it is used before being
    // updated to b_k.
    out[k] += one_minus_a_ * lambda;
    lambda = to_b[k] + a_ * lambda;
  }
  // Mirrors the branch in element_starts: with a_ at 0, b_0 is just the last programmed value.
  if (!(a_ > 0)) {
    out[length - 1] += lambda;
    return;
  }
  const double one_minus_aL = -std::expm1(-length * ratio_);
  double power = 1;  // a^(L-1-j), from j = L - 1 down
  for (int j = length - 1; j >= 0; --j) {
    out[j] += lambda * one_minus_a_ * power / one_minus_aL;
    power *= a_;
  }
}

std::vector<double> Resonator::field(const std::vector<double>& x) const {
  const int L = static_cast<int>(x.size() / 2);
  const int M = steps();
  std::vector<double> out(2 * static_cast<std::size_t>(L) * M);
  channel(x.data(), L, out.data());
  channel(x.data() + L, L, out.data() + static_cast<std::size_t>(L) * M);
  return out;
}

std::vector<double> Resonator::pull_back(
    const std::vector<double>& grad_field) const {
  const int M = steps();
  // The length is recovered from the gradient, which must therefore hold 2 L steps() entries.
  const int L = static_cast<int>(grad_field.size() / (2 * M));
  std::vector<double> out(2 * static_cast<std::size_t>(L));
  channel_adjoint(grad_field.data(), L, out.data());
  channel_adjoint(grad_field.data() + static_cast<std::size_t>(L) * M, L,
                  out.data() + L);
  return out;
}
