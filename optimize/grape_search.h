// pulsegrape's local search: the adapter between NLopt's bounded L-BFGS
// and the averaged objective with its exact gradient, through the
// maps of the pulse (pulse_map.h). A search reads only the problem's
// objects (the field's system, the maps, the ensemble), and stops by one
// rule for the whole run (StopRule).
#ifndef PULSE_OPTIMIZE_GRAPE_SEARCH_H_
#define PULSE_OPTIMIZE_GRAPE_SEARCH_H_

#include <chrono>
#include <limits>
#include <optional>
#include <vector>

#include "core/ensemble.h"
#include "core/gradient.h"
#include "core/objective_term.h"
#include "optimize/pulse_map.h"

// Every search whose end is told or written climbs until the objective
// changes by less than this, relatively (its parameters: ten times this).
constexpr double kConverged = 1e-10;

// What the searches work on.
struct SearchProblem {
  const FomSystem* field_system = nullptr;  // PulseMaps::field_system
  const PulseMaps* maps = nullptr;
  const Ensemble* ensemble = nullptr;
  const ObjectiveTerm* term = nullptr;
};

// The average of the objective over the offsets, from its weighted sum
// over the ensemble (the weights of the scalings and couplings sum to one
// at each offset).
double ensemble_average(const Ensemble& ensemble, double total);

// When the searches stop: at an interrupt, or at the deadline if there is
// one; under MPI when any rank has met either, as the ranks agreed at
// their last exchange (core/block_share.h). A stop comes to stay: once the rule holds it holds for the rest of
// the run, so a search that ends with the rule not holding ran to its own
// end.
struct StopRule {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool operator()() const;
};

// One local search, as its console line reports it.
struct StartSummary {
  const char* kind = "Search";  // or "Hop"
  int index = 0;
  double average = 0.0;  // best average of the objective it reached
  long evaluations = 0;  // figure-of-merit evaluations
  long gradients = 0;    // of which with a gradient
  double seconds = 0.0;
  std::vector<double> x;
};

// One search from the pulse `x0`, brought into the region of the design's
// maps first: bounded L-BFGS until the objective changes by
// less than kConverged, relatively; screened (screened_search) at `screen`
// > 0, converged then only when its end could beat `to_beat`. A point
// without a derivative, an interrupt or the deadline ends it, with the
// best pulse it had seen (average -inf and no x when none).
StartSummary local_search(const SearchProblem& problem, const StopRule& stop,
                          int index, const std::vector<double>& x0,
                          double screen = 0,
                          double to_beat =
                              std::numeric_limits<double>::infinity());

// The kind of a guided search, as its console line names it.
extern const char kGuidedKind[];

// A guided search: local_search under the term `surrogate` from `x0`, then
// under problem.term from where that ended. Its summary is the second
// climb's, with the evaluations and seconds of both.
StartSummary guided_search(const SearchProblem& problem,
                           const ObjectiveTerm& surrogate,
                           const StopRule& stop, int index,
                           const std::vector<double>& x0);

#endif  // PULSE_OPTIMIZE_GRAPE_SEARCH_H_
