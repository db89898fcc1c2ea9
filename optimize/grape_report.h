// What pulsegrape tells on its console, apart from the run that does it:
// the plan, a line per search, the hops' progress, where a resumed run
// goes on from, how the run ended and where the best stands. Every line
// goes to interrupt::console(), which an interrupt leaves usable.
#ifndef PULSE_OPTIMIZE_GRAPE_REPORT_H_
#define PULSE_OPTIMIZE_GRAPE_REPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/objective_term.h"
#include "optimize/global_search.h"
#include "optimize/grape_options.h"
#include "optimize/grape_search.h"
#include "optimize/pulse_map.h"
#include "optimize/search_state.h"

// The numbers first_index + k of the k whose ran[k] is 0, runs of them
// joined: "5, 7-12"; empty when every one ran.
std::string never_run(const std::vector<char>& ran, int first_index);

// What the plan of a run states; the objective is the options' (its
// names, the term's).
struct PlanFacts {
  const GrapeOptions* options;
  bool broadband;
  std::uint64_t seed;
  int threads;
  // The time limit in force, if any (the one asked for, or the default);
  // a limit asked for beyond the clock is none.
  std::optional<double> time_limit;
  // The names of the objective that guides the searches (surrogate_of in
  // objective_terms.h), if any: every start is then searched a second
  // time, guided by it.
  const TermNames* surrogate = nullptr;
};

// How many elements of the start pulse of `length` the design's `map`
// brought into its region (nothing for a map that moves none, the box).
void report_start_moved(const PulseMap& map, int moved, int length);

void report_plan(const PlanFacts& plan);

// One search's line; safe to call from the searches' threads.
void report_search(const StartSummary& s, const TermNames& objective);

// One line of the hop phase's progress: how many hops, the best so far and
// where it came from, the time left, which chain of hops is running (and
// how many hops start from the best instead), and how far and where a hop
// moves.
void report_hops(const HopSummary& s, double best, double fraction,
                 const TermNames& objective, const HopPlan& plan,
                 std::optional<double> seconds_left);

// Where a resumed run goes on from, with a note when the state was
// computed on another instruction set than `isa`.
void report_resumed(const std::string& path, const SearchRecord& r,
                    const std::string& isa);

// A fresh run in a folder that holds an earlier run's state.
void report_replaced_state(const std::string& path);

// Where the run stands: how many distinct optima the searches ended in, how
// many reached the best and, after hops, in how many of the chains of hops;
// which evidence ended the hops, if any (`settled`); and a hint to run more
// seeds when one search or one chain only reached the best, the evidence
// did not say it is found, and another seed would search from other
// points (`seeded`: there were random starts or hops).
void report_optima(const OptimaTally& tally, const HopSummary& hops,
                   Settled settled = Settled::no,
                   const Evidence& evidence = {}, bool seeded = true);

// The end of a run whose hops used up --max-hops.
void report_hop_limit(int hops);

// The end of a run cut by its time limit: how far it got, and which of the
// searches it was asked for never began.
void report_time_limit(const std::vector<char>& ran, int started, int hops);

// The best pulse of a finished run, where it came from (`from_start`: the
// start pulse itself; a guided search names `guide`, the objective that
// guided it), before it is written; and once it is.
void report_best(const StartSummary& best, bool from_start,
                 const TermNames& objective, const TermNames* guide);
void report_written(const std::string& path);

#endif  // PULSE_OPTIMIZE_GRAPE_REPORT_H_
