// pulsegrape's command-line options: the table its edge parses them by.
#ifndef PULSE_OPTIMIZE_GRAPE_OPTIONS_H_
#define PULSE_OPTIMIZE_GRAPE_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "optimize/design_options.h"
#include "optimize/global_search.h"
#include "optimize/objective_terms.h"
#include "optimize/options.h"

struct GrapeOptions : DesignOptions {
  // What the searches maximize; its term is made from the options
  // (ObjectiveKind::make) as the run begins.
  const ObjectiveKind* objective = default_objective();
  int starts = 12;                     // random starts besides the start pulse
  std::optional<std::uint64_t> seed;   // of the random starts; else drawn
  double max_time = 0.0;  // seconds of optimization; 0 for no limit
  // Hops of the hop phase at most; none: until the time limit (or, for a
  // problem that is not broadband, the evidence).
  std::optional<int> max_hops;
  // The search state (search_state.h): where it is kept, how often it is
  // written at most, and whether the run goes on from it.
  std::optional<std::string> state;
  double state_every = 30;
  bool resume = false;
  // The hop phase; not an option of the command line but of the studies
  // that compare plans (bench/).
  HopPlan hops;
  // The starts and evidence of a problem that is not broadband, for the
  // same studies.
  NarrowPlan narrow;
};

const options::Table<GrapeOptions>& grape_options();

// The options that say how a run keeps its state and how long it runs,
// which a resumed run may give anew; every other option defines the
// problem and its searches, and a resumed run has the state's.
bool is_budget_or_keeping(const std::string& name);

// The state file of `options`: --state, or pulsegrape.state.
std::string state_path(const GrapeOptions& options);

#endif  // PULSE_OPTIMIZE_GRAPE_OPTIONS_H_
