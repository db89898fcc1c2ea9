#include "optimize/grape_search.h"

#include <exception>
#include <new>

#include <nlopt.hpp>

#include "core/block_share.h"
#include "core/out_of_memory.h"
#include "optimize/best_pulse.h"
#include "optimize/design_options.h"
#include "optimize/global_search.h"
#include "optimize/interrupt.h"

using Clock = std::chrono::steady_clock;

double ensemble_average(const Ensemble& ensemble, double total) {
  return total / static_cast<double>(ensemble.offsets);
}

bool StopRule::operator()() const {
  const bool here = interrupt::received() != 0 ||
                    (deadline.has_value() && Clock::now() >= *deadline);
  const BlockShare* share = block_share();
  return share ? share->agreed_stop(here) : here;
}

namespace {

// What the objective of one search needs and counts.
struct Climber {
  const SearchProblem* problem;
  const StopRule* stop;
  long evaluations = 0;
  long gradients = 0;
  BestPulse best;  // undivided sums, like pulsetune's
};

// The average of the objective and its gradient at the parameters `p` of
// the searches (the design's maps). A point without a derivative (no
// effective field, an eigenphase on the logarithm's branch cut, numbers out
// of range) ends this search; so does the stop rule, which also cuts an
// evaluation short between its blocks of members, the evaluation then being
// dropped. The best pulse seen is kept either way, as its amplitudes.
double search_objective(const std::vector<double>& p, std::vector<double>& grad,
                        void* data) {
  Climber& c = *static_cast<Climber*>(data);
  const StopRule& stop = *c.stop;
  if (stop()) throw nlopt::forced_stop();
  const SearchProblem& s = *c.problem;
  const std::vector<double> x = s.maps->design.apply(p);
  std::vector<double> g;
  const ObjectiveSum sum = programmed_objective(
      *s.field_system, s.maps->hardware, *s.ensemble, *s.term, x, &g,
      [&stop] { return stop(); });
  if (!sum.complete) throw nlopt::forced_stop();
  const double total = sum.total;
  ++c.evaluations;
  if (sum.verdict != Differentiability::differentiable) {
    throw nlopt::forced_stop();
  }
  c.best.offer(x, total);
  if (!grad.empty()) {
    ++c.gradients;
    const std::vector<double> gp = s.maps->design.pull_back(p, g);
    for (std::size_t k = 0; k < gp.size(); ++k) {
      grad[k] = ensemble_average(*s.ensemble, gp[k]);
    }
  }
  return ensemble_average(*s.ensemble, total);
}

// One bounded L-BFGS climb from the parameters `p0` until the objective
// changes by less than `tolerance`, relatively, or the parameters by less
// than ten times that, or NLopt can make no more progress at rounding
// level. Forced stops and failures alike leave the best point seen in
// the climber, whatever NLopt reports; running out of memory is the run's
// end, not the search's, and goes on to the program's edge.
void climb(Climber& climber, std::vector<double> p0, double tolerance) {
  try {
    const MapChain& design = climber.problem->maps->design;
    nlopt::opt opt(nlopt::LD_LBFGS, static_cast<unsigned>(p0.size()));
    opt.set_lower_bounds(design.lower());
    opt.set_upper_bounds(design.upper());
    opt.set_max_objective(search_objective, &climber);
    opt.set_ftol_rel(tolerance);
    opt.set_xtol_rel(10 * tolerance);
    double f = 0.0;
    opt.optimize(p0, f);
  } catch (const std::bad_alloc&) {
    memory::failed_allocating("the working memory of a search");
    throw;
  } catch (const std::exception&) {
  }
}

}  // namespace

StartSummary local_search(const SearchProblem& problem, const StopRule& stop,
                          int index, const std::vector<double>& x0,
                          double screen, double to_beat) {
  const Clock::time_point begun = Clock::now();
  Climber climber{&problem, &stop, 0, 0, {}};
  const Climb climb_to = [&climber, &problem](const std::vector<double>& from,
                                              double tolerance) {
    climb(climber, problem.maps->design.parameters(from), tolerance);
    if (climber.best.empty()) return SearchEnd{};
    return SearchEnd{climber.best.x(),
                     ensemble_average(*problem.ensemble, climber.best.value()),
                     true};
  };
  screened_search(climb_to, x0, screen, kConverged, to_beat);
  StartSummary out;
  out.index = index;
  out.evaluations = climber.evaluations;
  out.gradients = climber.gradients;
  out.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  if (climber.best.empty()) {
    out.average = -std::numeric_limits<double>::infinity();
  } else {
    out.average = ensemble_average(*problem.ensemble, climber.best.value());
    out.x = climber.best.x();
  }
  return out;
}

const char kGuidedKind[] = "Guided";

StartSummary guided_search(const SearchProblem& problem,
                           const ObjectiveTerm& surrogate,
                           const StopRule& stop, int index,
                           const std::vector<double>& x0) {
  SearchProblem guide = problem;
  guide.term = &surrogate;
  StartSummary first, out;
  // Each climb is a whole local_search, converged to kConverged.
  const auto by = [&stop, index](const SearchProblem& p,
                                 StartSummary& s) -> Climb {
    return [&p, &s, &stop, index](const std::vector<double>& from, double) {
      s = local_search(p, stop, index, from);
      return SearchEnd{s.x, s.average, !s.x.empty()};
    };
  };
  guided_climb(by(guide, first), by(problem, out), x0, kConverged);
  out.evaluations += first.evaluations;
  out.gradients += first.gradients;
  out.seconds += first.seconds;
  return out;
}
