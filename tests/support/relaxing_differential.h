// Random problems of the relaxing pair (core/relaxation.h), and its term's
// sums on the vector lanes (core/term_steady.h, core/relaxation_lanes.h)
// held to the scalar reference on them: for the fuzz target that draws
// them from arbitrary bytes, by the draws of differential.h.
//
// A problem is drawn from a source of numbers in [0, 1), so that every
// draw is a valid problem: passes short enough to exponentiate each element
// and long enough to interpolate them at amplitude nodes
// (relaxation_elements.h decides), elements repeated, off and at the
// limit, rep_number from 1 to 1e5, each relaxation time present or absent
// and, where present, anywhere from a hundredth of the pulse's length to
// 1e12 us, the delay 0 or up to three T1e, and P_steady (with T1e and T1n)
// or P_final.
#ifndef PULSE_TESTS_SUPPORT_RELAXING_DIFFERENTIAL_H_
#define PULSE_TESTS_SUPPORT_RELAXING_DIFFERENTIAL_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/relaxation.h"
#include "core/term_steady.h"
#include "tests/support/differential.h"

namespace testing_support {

struct RelaxingCase {
  FomSystem system;
  Ensemble ensemble;
  std::vector<double> x;
  Relaxation relaxation;
  bool steady = false;  // P_steady, else P_final with relaxation
  std::string description;

  RelaxingTerm term() const { return RelaxingTerm(relaxation, steady); }
};

// Fewer members and elements than the lossless draw's: each relaxing
// member costs the reference (and the lanes of a member without amplitude
// nodes) 16 x 16 exponentials and Frechet derivatives per element, some
// 2 ms each under the fuzzer's sanitizers, and a case must stay within a
// few hundred ms for the fuzzer to run thousands. Eight members at most,
// one group of lanes, which differ in offset, scaling and coupling.
constexpr EnsembleSizes kRelaxingEnsemble{2, 2, 2};
constexpr int kMostRelaxingElements = 32;

// A time log-uniform from a hundredth of the pulse's length to 1e12 us:
// rates that dominate an element's exponent and rates that leave the pair
// all but lossless over 1e5 passes.
inline double draw_time(const Draw& u, double pulse_length) {
  return std::exp(between(u, std::log(0.01 * pulse_length), std::log(1e12)));
}

inline Relaxation draw_relaxation(const Draw& u, double pulse_length,
                                  bool steady, std::ostream& d) {
  Relaxation r;
  const auto draw = [&](std::optional<double>& t, bool needed,
                        const char* name) {
    if (needed || u() < 0.7) {
      t = draw_time(u, pulse_length);
      d << ", " << name << " " << *t;
    }
  };
  draw(r.t1e, steady, "T1e");
  draw(r.t2e, false, "T2e");
  draw(r.t1n, steady, "T1n");
  draw(r.t2n, false, "T2n");
  const double scale = r.t1e ? *r.t1e : pulse_length;
  r.delay = u() < 0.3 ? 0.0 : between(u, 0.0, 3.0 * scale);
  d << ", delay " << r.delay;
  return r;
}

// draw_pulse's elements, or now and then the whole pulse one element
// repeated, or off.
inline std::vector<double> draw_relaxing_pulse(const Draw& u, int L,
                                               double limit) {
  std::vector<double> x = draw_pulse(u, L, limit);
  const double kind = u();
  for (int k = 0; k < L; ++k) {
    if (kind < 0.1) {
      x[k] = x[0];
      x[L + k] = x[L];
    } else if (kind < 0.15) {
      x[k] = x[L + k] = 0.0;
    }
  }
  return x;
}

inline RelaxingCase draw_relaxing_case(const Draw& u) {
  RelaxingCase c;
  c.steady = u() < 0.5;
  // Half the passes short (each element exponentiated), half long enough
  // for amplitude nodes.
  const int L = u() < 0.5 ? count_between(u, 1, 10)
                           : count_between(u, 11, kMostRelaxingElements);
  const PairDraw pair = draw_pair(u, L, 1e5);
  c.system = pair.system;
  c.x = draw_relaxing_pulse(u, L, pair.limit);
  const EnsembleDraw drawn = draw_ensemble(u, pair.limit, kRelaxingEnsemble);
  c.ensemble = drawn.ensemble;
  std::ostringstream d;
  d << (c.steady ? "steady" : "final") << pair.description()
    << drawn.description;
  c.relaxation = draw_relaxation(u, pair.tau * L, c.steady, d);
  c.description = d.str();
  return c;
}

// The condition of the steady state, the largest over the members of
// ||(I - M)^-1||_inf on the loop map's 15 coordinates: P_steady is a
// coordinate of (I - M)^-1 m, so an error dM of the loop map (its column m
// too) moves it by up to that norm times |dM| times the state's largest
// coordinate, and the gradient, lambda^T (dM/dx) v with both lambda and v
// through the same inverse, by as much relative to its size. About the
// number of loops the build-up takes: 1 for a fast T1e and T1n, 1e12 for a
// loop of 1e-2 us under times of 1e10 us. 1 for P_final, which solves
// nothing.
inline double fixed_point_condition(const RelaxingCase& c) {
  if (!c.steady) return 1.0;
  using Matrix15 = Eigen::Matrix<double, 15, 15>;
  double most = 1.0;
  for (std::int64_t i = 0; i < c.ensemble.size(); ++i) {
    const Liouville M =
        loop_map(c.system, c.relaxation, member_at(c.ensemble, i), c.x);
    const Matrix15 inverse =
        (Matrix15::Identity() - M.bottomRightCorner<15, 15>()).inverse();
    const double norm = inverse.cwiseAbs().rowwise().sum().maxCoeff();
    most = std::max(most, std::isfinite(norm) ? norm : HUGE_VAL);
  }
  return most;
}

// A relative error beyond which a figure is not determined in double
// precision: the value and gradient of a steady state whose condition
// times the loop's rounding reaches it (one drawn P_steady in 30: a T1e
// or T1n of 1e6 us and more over loops without delay, of ns to tens of us)
// are left uncompared, their verdicts still.
constexpr double kUndetermined = 1e-4;

// Every disagreement between the relaxing term's lanes of each instruction
// set this processor runs and its scalar reference on the case, a line
// each (as lane_discrepancies for the lossless terms); none when they
// agree. The bound: the contact's rounding, 1e-11 (what the lanes are held
// to on random problems, relaxation_lanes_test.cpp) or rounding_bound's
// where larger (1e5 passes carry 1e5 times a pass's rounding; relaxation
// only damps it), relative to 1 + |P| for the value and to 1 + the
// gradient's largest entry for the gradient; for P_steady, where that
// fails, times the fixed point's condition, measured only then (one loop
// map per member more). Over 4000 seeded draws (half of them P_steady, 118
// of which the first bound fails) the largest difference was 0.06 of its
// bound, on a steady state's gradient, and 0.05 on P_final's.
inline std::vector<std::string> relaxing_discrepancies(const RelaxingCase& c) {
  const RelaxingTerm term = c.term();
  std::vector<double> ref_grad;
  const ObjectiveSum ref =
      reference_objective(c.system, c.ensemble, term, c.x, &ref_grad);
  const ObjectiveSum ref_value =
      reference_objective(c.system, c.ensemble, term, c.x);
  const std::vector<LaneResult> lanes =
      lane_results(c.system, c.ensemble, term, c.x);
  const double rounding =
      std::max(1e-11, rounding_bound(c.system, c.ensemble, c.x));
  const auto compare = [&](double condition) {
    std::vector<std::string> out;
    const auto report = [&](const std::string& who, const std::string& what,
                            double got, double want, double bound) {
      std::ostringstream line;
      line.precision(17);
      line << who << ": " << what << " " << got << " against " << want
           << " (bound " << bound << "); " << c.description;
      out.push_back(line.str());
    };
    const double relative = rounding * condition;
    const bool determined = relative < kUndetermined;
    const bool finite = ref.verdict == Differentiability::differentiable;
    const double value_bound = relative * (1.0 + std::abs(ref.total));
    const double grad_bound = relative * (1.0 + largest(ref_grad));
    const auto check_value = [&](const std::string& who, const char* what,
                                 const ObjectiveSum& got) {
      if (got.verdict != ref.verdict) {
        report(who, std::string(what) + " verdict",
               static_cast<double>(got.verdict),
               static_cast<double>(ref.verdict), 0);
      } else if (finite && determined &&
                 !(std::abs(got.total - ref.total) <= value_bound)) {
        report(who, what, got.total, ref.total, value_bound);
      }
    };
    check_value("reference", "value alone", ref_value);
    for (const LaneResult& r : lanes) {
      const std::string isa = isa_name(r.isa);
      check_value(isa, "value", r.with);
      check_value(isa, "value alone", r.alone);
      if (!finite || !determined || r.with.verdict != ref.verdict) continue;
      for (std::size_t k = 0; k < r.grad.size(); ++k) {
        if (!(std::abs(r.grad[k] - ref_grad[k]) <= grad_bound)) {
          report(isa, "slope " + std::to_string(k), r.grad[k], ref_grad[k],
                 grad_bound);
          break;
        }
      }
    }
    return out;
  };
  std::vector<std::string> out = compare(1.0);
  if (!out.empty() && c.steady) out = compare(fixed_point_condition(c));
  return out;
}

}  // namespace testing_support

#endif  // PULSE_TESTS_SUPPORT_RELAXING_DIFFERENTIAL_H_
