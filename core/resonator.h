// The MW field the spins see behind a resonator: the programmed envelope
// through a first-order low-pass, in the periodic steady state of the pulse
// train.
//
// A resonator of bandwidth BW = nu0 / Q, tuned to the carrier, passes the
// complex envelope c(t) = x(t) + i y(t) as b' = (c - b) / tau with
// tau = 1 / (pi BW). Within element k of duration dt the programmed c_k is
// constant and the field relaxes from its value b_k at the element's start:
//   b(t) = c_k + (b_k - c_k) exp(-t / tau),  b_{k+1} = a b_k + (1 - a) c_k,
// a = exp(-dt / tau). The train repeats, so the field is periodic:
// b_L = b_0, which gives
//   b_0 = (1 - a) sum_j a^(L-1-j) c_j / (1 - a^L).
// The filter has real coefficients, so it acts on the x and y channels
// alike and apart.
//
// For propagation each element is cut into M sub-steps of h = dt / M, and
// each sub-step is propagated by the fourth-order commutator-free Magnus
// rule (Blanes and Moan, 2006): with the Hamiltonian H_1, H_2 at the Gauss
// points t_1,2 = t + h (1/2 -+ sqrt(3)/6),
//   U(t + h, t) = exp(-2 pi i h (w1 H_1 + w2 H_2))
//                 exp(-2 pi i h (w2 H_1 + w1 H_2)) + O(h^5),
// w1,2 = 1/4 -+ sqrt(3)/6. H = H0 + b_x Sx + b_y Sy is affine in the field
// and w1 + w2 = 1/2, so each factor is a constant step of h / 2 with the
// field 2 (w2 b(t_1) + w1 b(t_2)), then 2 (w1 b(t_1) + w2 b(t_2)): the pulse
// the spins see becomes 2 M constant steps per element, linear in the
// programmed amplitudes, c_k + (b_k - c_k) G_j with
//   G = 2 (w2 exp(-(t_1 - t_k) / tau) + w1 exp(-(t_2 - t_k) / tau)) and
//   its mirror. The error of a pass falls as h^4: substeps_for gives the
// count, chosen so that the average objective changes by less than 1e-6
// from twice as many sub-steps (see resonator_test.cpp).
#ifndef PULSE_CORE_RESONATOR_H_
#define PULSE_CORE_RESONATOR_H_

#include <vector>

class Resonator {
 public:
  // A resonator of bandwidth `bandwidth` (MHz) for elements of `time_step`
  // (us), with `substeps` sub-steps per element.
  Resonator(double bandwidth, double time_step, int substeps);

  // Sub-steps per element: kPerTimeConstant per time constant tau in an
  // element, at least kFewest; substeps_needed before any limit (a double,
  // for bandwidths whose count no int holds), substeps_for within
  // kFewest ... kMost.
  static double substeps_needed(double bandwidth, double time_step);
  static int substeps_for(double bandwidth, double time_step);
  static constexpr int kPerTimeConstant = 4;
  static constexpr int kFewest = 2;
  // The most sub-steps per element the programs take: elements of 250 time
  // constants. The pulse the spins see has 2 M steps per element, and a
  // run's work and memory grow with them (pulsegrape keeps every step of a
  // pass for the gradient, about 3.5 kB a step per search); beyond this a
  // resonator of some GHz for elements of ns is one whose bandwidth was
  // given in kHz or Hz rather than MHz, and the runs it asks for would not
  // fit in memory. The programs refuse it as a usage error.
  static constexpr int kMost = 1000;

  // Whether a resonator of `bandwidth` (MHz) can be modelled for elements
  // of `time_step` (us): its time constant finite, so that the field moves
  // at all within the train (a bandwidth below about 1.8e-309 MHz gives
  // none and the steady state would be 0 / 0), and at most kMost sub-steps.
  static bool modelled(double bandwidth, double time_step);

  int substeps() const { return static_cast<int>(coefficient_.size()) / 2; }
  // Constant steps per element: two per sub-step.
  int steps() const { return static_cast<int>(coefficient_.size()); }
  double time_constant() const { return tau_; }  // us

  // The pulse of constant steps that propagates like the filtered field of
  // the pulse `x` (2 L amplitudes, x channel first): 2 M steps of dt / (2 M)
  // per element, in the same layout; step j of element k is entry
  // k steps() + j of each channel.
  std::vector<double> field(const std::vector<double>& x) const;

  // The gradient with respect to the programmed amplitudes of a function
  // whose gradient with respect to field(x) is `grad_field`: the filter's
  // transpose.
  std::vector<double> pull_back(const std::vector<double>& grad_field) const;

  // The field at the start of each element, b_0 ... b_{L-1}, of one
  // channel `c`: the periodic steady state.
  std::vector<double> element_starts(const std::vector<double>& c) const;

 private:
  void channel(const double* c, int length, double* out) const;
  void channel_adjoint(const double* g, int length, double* out) const;

  double tau_;
  double ratio_;              // dt / tau
  double a_;                  // exp(-dt / tau)
  double one_minus_a_;        // 1 - a, without cancellation
  std::vector<double> coefficient_;  // G_j
};

#endif  // PULSE_CORE_RESONATOR_H_
