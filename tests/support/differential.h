// Random design problems, and the objectives of the vector lanes held to
// the scalar reference on them: shared by the randomized differential test
// and the fuzz target that does the same with arbitrary bytes.
//
// A problem is drawn from a source of numbers in [0, 1) (a seeded generator,
// or a fuzzer's bytes), so that every draw is a valid problem: element
// counts that are not a multiple of any lane width, offsets inside the
// amplitude limit and far beyond it, several field scalings and couplings
// of random weights, elements repeated and at the corners of the box,
// rep_number from 1 to 1e6, and a resonator's field now and then.
#ifndef PULSE_TESTS_SUPPORT_DIFFERENTIAL_H_
#define PULSE_TESTS_SUPPORT_DIFFERENTIAL_H_

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/gradient.h"
#include "core/objective_term.h"
#include "core/term_exact.h"
#include "core/term_fom.h"
#include "core/isa.h"
#include "core/resonator.h"
#include "tests/support/pair_system.h"

namespace testing_support {

// The objectives the random problems are drawn for, each held to its own
// scalar reference.
inline const std::vector<const ObjectiveTerm*>& differential_terms() {
  static const FomTerm fom;
  static const ExactTerm exact;
  static const std::vector<const ObjectiveTerm*> terms = {&fom, &exact};
  return terms;
}

struct DifferentialCase {
  FomSystem system;  // with the resonator's steps as elements, if any
  Ensemble ensemble;
  std::vector<double> x;        // the pulse the spins see
  const ObjectiveTerm* term = differential_terms()[0];
  std::string description;
};

// A number source: each call gives the next number in [0, 1).
using Draw = std::function<double()>;

inline double between(const Draw& u, double lo, double hi) {
  return lo + (hi - lo) * u();
}

inline int count_between(const Draw& u, int lo, int hi) {
  return std::min(hi, lo + static_cast<int>(u() * (hi - lo + 1)));
}

// 2 L amplitudes within +-limit, element by element one of: uniform in the
// box, at a corner, off, or the element before repeated.
inline std::vector<double> draw_pulse(const Draw& u, int L, double limit) {
  std::vector<double> x(2 * static_cast<std::size_t>(L));
  for (int k = 0; k < L; ++k) {
    const double kind = u();
    double a = between(u, -limit, limit), b = between(u, -limit, limit);
    if (kind < 0.25) {
      a = u() < 0.5 ? -limit : limit;
      b = u() < 0.5 ? -limit : limit;
    } else if (kind < 0.3) {
      a = b = 0.0;
    } else if (kind < 0.45 && k > 0) {
      a = x[k - 1];
      b = x[L + k - 1];
    }
    x[k] = a;
    x[L + k] = b;
  }
  return x;
}

// The most members of each kind a drawn ensemble has.
struct EnsembleSizes {
  int offsets, scalings, couplings;
};
constexpr EnsembleSizes kLosslessEnsemble{21, 4, 3};

struct EnsembleDraw {
  Ensemble ensemble;
  std::string description;  // ", N offsets over +-S about C, ..."
};

// An ensemble about a pulse of amplitudes within +-limit: a grid of
// offsets whose half-span runs from nothing to three times the limit, off
// centre; field scalings and couplings of random weights, each set's
// weights summing to 1.
inline EnsembleDraw draw_ensemble(const Draw& u, double limit,
                                  const EnsembleSizes& most) {
  EnsembleDraw out;
  Ensemble& e = out.ensemble;
  const int offsets = count_between(u, 1, most.offsets);
  const double centre = between(u, -limit, limit);
  const double half_span = between(u, 0.0, 3.0 * limit);
  std::vector<double> grid;
  for (int i = 0; i < offsets; ++i) {
    grid.push_back(offsets == 1 ? centre
                                : centre - half_span +
                                      2.0 * half_span * i / (offsets - 1));
  }
  e.offsets = offsets;
  e.offset = [grid](int i) { return grid[i]; };
  const int scalings = count_between(u, 1, most.scalings);
  e.scalings.clear();
  e.scaling_weights.clear();
  double total = 0;
  for (int s = 0; s < scalings; ++s) {
    e.scalings.push_back(between(u, 0.5, 1.5));
    e.scaling_weights.push_back(between(u, 0.05, 1.0));
    total += e.scaling_weights.back();
  }
  for (double& w : e.scaling_weights) w /= total;
  const int couplings = count_between(u, 1, most.couplings);
  e.couplings.clear();
  total = 0;
  for (int k = 0; k < couplings; ++k) {
    inputs::Coupling coupling;
    coupling.A = between(u, -5.0, 5.0);
    coupling.B = between(u, -5.0, 5.0);
    coupling.weight = between(u, 0.05, 1.0);
    total += coupling.weight;
    e.couplings.push_back(coupling);
  }
  for (inputs::Coupling& k : e.couplings) k.weight /= total;
  std::ostringstream d;
  d << ", " << offsets << " offsets over +-" << half_span << " about "
    << centre << ", " << scalings << " scalings, " << couplings
    << " couplings";
  out.description = d.str();
  return out;
}

// The pair of a drawn problem once its element count L is drawn: the time
// step, the amplitude limit, rep_number (1 to most_reps, log-uniform), nuI
// and rho0, drawn in that order.
struct PairDraw {
  int L = 0, reps = 0;
  double tau = 0, limit = 0, nuI = 0;
  Eigen::Vector3d rho0 = Eigen::Vector3d::UnitZ();
  FomSystem system;

  // ", L 5, tau 0.002 us, limit 20 MHz, rep 30, nuI 14.8"
  std::string description() const {
    std::ostringstream d;
    d << ", L " << L << ", tau " << tau << " us, limit " << limit
      << " MHz, rep " << reps << ", nuI " << nuI;
    return d.str();
  }
};

inline PairDraw draw_pair(const Draw& u, int L, double most_reps) {
  PairDraw p;
  p.L = L;
  p.tau = std::exp(between(u, std::log(5e-4), std::log(2e-2)));
  p.limit = between(u, 2.0, 50.0);
  p.reps = static_cast<int>(
      std::lround(std::exp(between(u, 0.0, std::log(most_reps)))));
  p.nuI = between(u, -20.0, 20.0);
  if (u() < 0.3) {
    p.rho0 = {between(u, -1, 1), between(u, -1, 1), between(u, 0.1, 1)};
  }
  p.system = pair_system(1.2, 2.0, p.nuI, p.rho0, L, p.tau, p.reps);
  return p;
}

inline DifferentialCase draw_case(const Draw& u) {
  DifferentialCase c;
  const int L = count_between(u, 1, 23);
  const PairDraw pair = draw_pair(u, L, 1e6);
  const double tau = pair.tau;
  c.system = pair.system;
  c.x = draw_pulse(u, L, pair.limit);
  const EnsembleDraw drawn = draw_ensemble(u, pair.limit, kLosslessEnsemble);
  c.ensemble = drawn.ensemble;
  const std::vector<const ObjectiveTerm*>& terms = differential_terms();
  const int n = static_cast<int>(terms.size());
  c.term = terms[std::min(n - 1, static_cast<int>(u() * n))];
  std::ostringstream d;
  d << c.term->names().option << pair.description() << drawn.description;
  const bool resonator = u() < 0.2;
  const double bandwidth = between(u, 5.0, 200.0);
  const int substeps = Resonator::substeps_for(bandwidth, tau);
  // The field behind a resonator, its steps the elements, where they stay
  // few enough for the scalar reference to take them in milliseconds.
  if (resonator && L * 2 * substeps <= 240) {
    const Resonator r(bandwidth, tau, substeps);
    c.x = r.field(c.x);
    c.system = pair_system(1.2, 2.0, pair.nuI, pair.rho0, L * r.steps(),
                           tau / r.steps(), pair.reps);
    c.system.time_length = tau * L;
    d << ", resonator " << bandwidth << " MHz";
  }
  c.description = d.str();
  return c;
}

// The sum over the case's members by the scalar reference, member by member,
// with its gradient.
inline ObjectiveSum scalar_sum(const DifferentialCase& c,
                               std::vector<double>& grad) {
  return reference_objective(c.system, c.ensemble, *c.term, c.x, &grad);
}

inline double largest(const std::vector<double>& v) {
  double m = 0;
  for (double a : v) m = std::max(m, std::abs(a));
  return m;
}

// How far the scalar reference itself moves when the pulse's amplitudes are
// changed by a few units in their last place: the problem's own condition.
// Where a pass has nearly degenerate eigenphases and the figure of merit
// turns through 1e6 passes, such rounding moves the gradient by 1e-6 of its
// size, for the reference as for the lanes; a lane may differ from the
// reference by several times that much, never by more. The largest change
// of the value and of a gradient entry over eight fixed perturbations: a
// sample of the condition, which the lanes' own rounding (another
// algorithm) exceeded by up to four times on the fuzzer's worst cases.
struct RoundingSpread {
  double value = 0, slope = 0;
};

inline RoundingSpread rounding_spread(const DifferentialCase& c,
                                      const ObjectiveSum& ref,
                                      const std::vector<double>& ref_grad) {
  RoundingSpread spread;
  std::mt19937_64 rng(20261218);
  std::uniform_real_distribution<double> ulps(-2.0, 2.0);
  for (int trial = 0; trial < 8; ++trial) {
    DifferentialCase moved = c;
    for (double& v : moved.x) v *= 1.0 + ulps(rng) * 0x1.0p-52;
    std::vector<double> grad;
    const ObjectiveSum sum = scalar_sum(moved, grad);
    if (sum.verdict != ref.verdict) continue;
    spread.value = std::max(spread.value, std::abs(sum.total - ref.total));
    for (std::size_t k = 0; k < grad.size(); ++k) {
      spread.slope = std::max(spread.slope, std::abs(grad[k] - ref_grad[k]));
    }
  }
  return spread;
}

// What each instruction set's lanes give on a case, with the gradient and
// without.
struct LaneResult {
  Isa isa;
  ObjectiveSum with, alone;
  std::vector<double> grad;
};

inline std::vector<LaneResult> lane_results(const FomSystem& system,
                                            const Ensemble& ensemble,
                                            const ObjectiveTerm& term,
                                            const std::vector<double>& x) {
  std::vector<LaneResult> results;
  for (const Isa isa : all_isas()) {
    if (!isa_supported(isa)) continue;
    force_isa(isa);
    LaneResult r{isa, {}, {}, {}};
    r.with = weighted_objective(system, ensemble, term, x, &r.grad);
    r.alone = weighted_objective(system, ensemble, term, x, nullptr);
    results.push_back(std::move(r));
  }
  force_isa(best_isa());
  return results;
}

inline std::vector<LaneResult> lane_results(const DifferentialCase& c) {
  return lane_results(c.system, c.ensemble, *c.term, c.x);
}

// Every disagreement between the lanes of each instruction set this
// processor runs and the scalar reference on the case: the value with and
// without the gradient, and the gradient, each a line; none when they
// agree. Points where the figure of merit has no derivative (no field, an
// eigenphase on the logarithm's branch cut, where the value jumps) are
// compared only where both say so. The bounds are the rounding of the passes
// (rounding_bound) or, where larger, sixteen times the reference's own
// spread under rounding of its input; that spread is measured only for a
// case that the first bounds would fail, since it costs eight more
// reference sums.
inline std::vector<std::string> lane_discrepancies(const DifferentialCase& c) {
  std::vector<double> ref_grad;
  const ObjectiveSum ref = scalar_sum(c, ref_grad);
  const ObjectiveSum ref_value =
      reference_objective(c.system, c.ensemble, *c.term, c.x);
  const std::vector<LaneResult> lanes = lane_results(c);
  const double tol = rounding_bound(c.system, c.ensemble, c.x);
  const auto compare = [&](const RoundingSpread& floor) {
    std::vector<std::string> out;
    const auto report = [&](const char* isa, const char* what, double got,
                            double want, double bound) {
      std::ostringstream line;
      line.precision(17);
      line << isa << ": " << what << " " << got << " against " << want
           << " (bound " << bound << "); " << c.description;
      out.push_back(line.str());
    };
    const bool ref_smooth = ref.verdict == Differentiability::differentiable;
    const double value_bound =
        std::max(tol * (1.0 + std::abs(ref.total)), 16.0 * floor.value);
    if (ref_value.verdict != ref.verdict ||
        !(std::abs(ref_value.total - ref.total) <= value_bound)) {
      report("reference", "value alone", ref_value.total, ref.total,
             value_bound);
    }
    for (const LaneResult& r : lanes) {
      const char* isa = isa_name(r.isa);
      const bool smooth = r.with.verdict == Differentiability::differentiable;
      if (smooth != ref_smooth) {
        // Within rounding of a point without derivative, one side may see it
        // and the other not: only then is the value beyond comparison.
        if (r.with.verdict != Differentiability::eigenphase_at_pi &&
            ref.verdict != Differentiability::eigenphase_at_pi) {
          report(isa, "verdict", static_cast<double>(r.with.verdict),
                 static_cast<double>(ref.verdict), 0);
        }
        continue;
      }
      if (ref.verdict == Differentiability::eigenphase_at_pi) continue;
      if (!(std::abs(r.with.total - ref.total) <= value_bound)) {
        report(isa, "value", r.with.total, ref.total, value_bound);
      }
      if (!(std::abs(r.alone.total - ref.total) <= value_bound)) {
        report(isa, "value alone", r.alone.total, ref.total, value_bound);
      }
      if (!smooth) continue;
      // The gradient carries more of the passes' rounding than the value:
      // over 1500 drawn problems the largest difference was 2.4 times the
      // value's bound (the figure of merit's gradient at 5e5 passes), the
      // value's at most 0.05 of it.
      const double grad_bound =
          std::max(10.0 * tol * (1.0 + largest(ref_grad)), 16.0 * floor.slope);
      for (std::size_t k = 0; k < r.grad.size(); ++k) {
        if (!(std::abs(r.grad[k] - ref_grad[k]) <= grad_bound)) {
          report(isa, ("slope " + std::to_string(k)).c_str(), r.grad[k],
                 ref_grad[k], grad_bound);
          break;
        }
      }
    }
    return out;
  };
  std::vector<std::string> out = compare(RoundingSpread{});
  if (!out.empty()) out = compare(rounding_spread(c, ref, ref_grad));
  return out;
}

}  // namespace testing_support

#endif  // PULSE_TESTS_SUPPORT_DIFFERENTIAL_H_
