#include "optimize/grape.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>

#include <nlopt.hpp>

#include "optimize/best_pulse.h"
#include "optimize/design_options.h"
#include "optimize/entry.h"
#include "optimize/global_search.h"
#include "optimize/interrupt.h"
#include "optimize/objective.h"
#include "optimize/parametrization.h"
#include "optimize/result_file.h"
#include "optimize/search_state.h"
#include "optimize/state.h"
#include "core/isa.h"

namespace {

const char kStartPulse[] = "the start pulse";

using Clock = std::chrono::steady_clock;

double average(double total) { return total / static_cast<double>(sim::pts); }

}  // namespace

const char* objective_name(Objective objective) {
  return objective == Objective::exact ? "P_final" : "FOM";
}

bool is_broadband() {
  const double limit = std::max({std::abs(sim::max_rfx), std::abs(sim::min_rfx),
                                 std::abs(sim::max_rfy), std::abs(sim::min_rfy)});
  return 2 * sim::e_offS > 2 * limit;
}

namespace {

// --------------------------------------------------------- local search

// Every search whose end is told or written climbs until the objective
// changes by less than this, relatively (its parameters: ten times this).
constexpr double kConverged = 1e-10;

// What the objective of one local search needs and counts.
struct SearchState {
  const FomSystem* system = nullptr;
  const std::optional<Resonator>* resonator = nullptr;
  const Ensemble* ensemble = nullptr;
  const Parametrization* parametrization = nullptr;
  Objective objective = Objective::fom;
  Clock::time_point deadline;
  bool has_deadline = false;
  // A search screened at `screen` (> 0) is converged only when its end
  // could beat `to_beat` (screened_search).
  double screen = 0;
  double to_beat = std::numeric_limits<double>::infinity();
  long evaluations = 0;
  long gradients = 0;
  BestPulse best;  // undivided sums, like pulsetune's
};

bool time_is_up(const SearchState& s) {
  return s.has_deadline && Clock::now() >= s.deadline;
}

// The average of the objective and its gradient at the parameters `p` of
// the searches (parametrization.h). A point without a derivative (no
// effective field, an eigenphase on the logarithm's branch cut, numbers out
// of range) ends this search; so do an interrupt and the time limit, which
// also cut an evaluation short between its blocks of members, the
// evaluation then being dropped. The best pulse seen is kept either way, as
// its amplitudes.
double search_objective(const std::vector<double>& p, std::vector<double>& grad,
                        void* data) {
  SearchState& s = *static_cast<SearchState*>(data);
  const auto stop = [&s] {
    return interrupt::received() != 0 || time_is_up(s);
  };
  if (stop()) throw nlopt::forced_stop();
  const std::vector<double> x = s.parametrization->amplitudes(p);
  std::vector<double> g;
  const ObjectiveSum sum = programmed_objective(
      *s.system, *s.resonator, *s.ensemble, s.objective, x, &g, stop);
  if (!sum.complete) throw nlopt::forced_stop();
  const double total = sum.total;
  ++s.evaluations;
  if (sum.verdict != Differentiability::differentiable) {
    throw nlopt::forced_stop();
  }
  s.best.offer(x, total);
  if (!grad.empty()) {
    ++s.gradients;
    const std::vector<double> gp = s.parametrization->pull_back(p, g);
    for (std::size_t k = 0; k < gp.size(); ++k) grad[k] = average(gp[k]);
  }
  return average(total);
}

// One bounded L-BFGS climb from the parameters `p0` until the objective
// changes by less than `tolerance`, relatively, or the parameters by less
// than ten times that, or NLopt can make no more progress at rounding
// level. Forced stops and failures alike leave the best point seen in
// `state`, whatever NLopt reports.
void climb(SearchState& state, std::vector<double> p0, double tolerance) {
  try {
    const Parametrization& par = *state.parametrization;
    nlopt::opt opt(nlopt::LD_LBFGS, static_cast<unsigned>(p0.size()));
    opt.set_lower_bounds(par.lower());
    opt.set_upper_bounds(par.upper());
    opt.set_max_objective(search_objective, &state);
    opt.set_ftol_rel(tolerance);
    opt.set_xtol_rel(10 * tolerance);
    double f = 0.0;
    opt.optimize(p0, f);
  } catch (const std::exception&) {
  }
}

// One local search from the pulse `x0`, brought into the region of the
// parametrization first: converged, or screened (state.screen).
StartSummary local_search(int index, const std::vector<double>& x0,
                          SearchState state) {
  const Clock::time_point begun = Clock::now();
  const Climb climb_to = [&state](const std::vector<double>& from,
                                  double tolerance) {
    climb(state, state.parametrization->parameters(from), tolerance);
    if (state.best.empty()) return SearchEnd{};
    return SearchEnd{state.best.x(), average(state.best.value()), true};
  };
  screened_search(climb_to, x0, state.screen, kConverged, state.to_beat);
  StartSummary out;
  out.index = index;
  out.evaluations = state.evaluations;
  out.gradients = state.gradients;
  out.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  if (state.best.empty()) {
    out.average = -std::numeric_limits<double>::infinity();
  } else {
    out.average = average(state.best.value());
    out.x = state.best.x();
  }
  return out;
}

// --------------------------------------------------------- start points

// Start `index` >= 1: a random vertex of the box, every amplitude at its
// lower or upper bound with equal odds. Vertices reached the best optimum
// more often than uniform points in our measurements: the optima of these
// problems lie mostly on the bounds.
std::vector<double> random_vertex(const StartPulse& box, std::uint64_t seed,
                                  int index) {
  std::mt19937_64 rng = generator(seed, 1, static_cast<std::uint64_t>(index));
  std::vector<double> x(box.x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    x[k] = (rng() >> 63) != 0 ? box.ub[k] : box.lb[k];
  }
  return x;
}

// ------------------------------------------------------------ the run

struct Run {
  const StartPulse* box;
  const GrapeOptions* options;
  std::uint64_t seed;
  FomSystem system;
  std::optional<Resonator> resonator;
  Ensemble ensemble;
  Parametrization parametrization;
  Objective objective;
  Clock::time_point deadline;
  bool has_deadline;
  double max_time;  // the limit asked for, or the broadband default
};

SearchState search_state(const Run& run) {
  SearchState s;
  s.system = &run.system;
  s.resonator = &run.resonator;
  s.parametrization = &run.parametrization;
  s.ensemble = &run.ensemble;
  s.objective = run.objective;
  s.deadline = run.deadline;
  s.has_deadline = run.has_deadline;
  return s;
}

bool should_stop(const Run& run) {
  return interrupt::received() != 0 ||
         (run.has_deadline && Clock::now() >= run.deadline);
}

// Seconds between two lines of the hop phase's progress at least.
constexpr int kProgressSeconds = 5;

// The time limit of a broadband problem when none is given: its hops use
// all of it.
constexpr double kBroadbandSeconds = 600;

// One line of the hop phase's progress: how many hops, the best so far and
// where it came from, the time left, which chain of hops is running (and
// how many hops start from the best instead), and how far and where a hop
// moves.
void report_hops(const Run& run, const HopSummary& s, double best,
                 double fraction) {
  std::ostringstream line;
  line << std::setprecision(10) << "Hops: " << s.hops << " so far, best average "
       << objective_name(run.objective) << " " << best;
  if (s.last_gain > 0) line << " (hop " << s.last_gain << ")";
  if (run.has_deadline) {
    const double left =
        std::chrono::duration<double>(run.deadline - Clock::now()).count();
    line << ", " << std::setprecision(3) << std::max(0.0, left) << " s left";
  }
  const HopPlan& plan = run.options->hops;
  if (plan.restart_after > 0) line << ", chain " << s.chains;
  if (plan.best_every > 0) {
    line << " and one hop in " << plan.best_every << " from the best";
  }
  line << ", each hop moving " << std::setprecision(3) << 100 * fraction
       << " % of the amplitudes";
  if (plan.near_step > 0) {
    line << ", every other one " << 100 * plan.near_step << " %";
  }
  if (plan.to_limit == 1) {
    line << ", to their limits";
  } else if (plan.to_limit > 0) {
    line << ", " << 100 * plan.to_limit << " % of them to their limits";
  }
  interrupt::console() << line.str() << std::endl;
}

void report(const Run& run, const StartSummary& s) {
  std::ostringstream line;
  line << std::setprecision(10) << s.kind << " " << s.index << ": average "
       << objective_name(run.objective) << " " << s.average << ", " << s.evaluations << " evaluations, " << s.gradients
       << " gradients, " << std::setprecision(3) << s.seconds << " s";
#pragma omp critical(grape_console)
  interrupt::console() << line.str() << std::endl;
}

// Whether `s` beats `best` within a round: the higher average; of equal
// ones the lower index, so that the outcome does not depend on the order
// in which the threads finish.
bool beats(const StartSummary& s, const StartSummary& best) {
  if (s.x.empty()) return false;
  if (best.x.empty() || s.average > best.average) return true;
  return s.average == best.average && s.index < best.index;
}

// What a round of searches did.
struct Round {
  StartSummary best;      // the best search; x empty when none ran
  std::vector<char> ran;  // ran[k]: search k of the round was started
  std::vector<SearchEnd> ends;  // where each search ended, in index order
  int started = 0;
  int whole = 0;  // searches that ran to their end, no stop cutting them
};

// The searches of a round a resumed run knows the ends of, by number in
// the round, and what is told of each search that runs to its end
// (under the round's lock).
struct RoundKeeping {
  std::vector<std::optional<SearchEnd>> known;
  std::function<void(int, const SearchEnd&)> ended;
};

// Runs `count` searches, numbered from `first_index`, over the threads,
// each on one thread, search k from point_at(k). The start points are made
// as the searches begin, so a round costs the memory of the searches in
// flight whatever its size. Once a stop signal or the time limit is met no
// further search begins.
// Each search's line is told unless `quiet` (the hops, told in summary
// lines instead). The searches `keeping` knows are not run again: their
// ends count as if they had run.
template <typename PointAt>
Round search_all(const Run& run, const SearchState& state, int count,
                 int first_index, const char* kind, const PointAt& point_at,
                 bool quiet = false, const RoundKeeping& keeping = {}) {
  Round round;
  round.ran.assign(static_cast<std::size_t>(count), 0);
  round.ends.resize(static_cast<std::size_t>(count));
#pragma omp parallel for schedule(dynamic, 1) \
    num_threads(std::max(1, std::min(count, omp_get_max_threads())))
  for (int k = 0; k < count; ++k) {
    const bool known = k < static_cast<int>(keeping.known.size()) &&
                       keeping.known[k].has_value();
    if (!known && should_stop(run)) continue;
    round.ran[k] = 1;
    StartSummary s;
    if (known) {
      s.index = first_index + k;
      s.average = keeping.known[k]->value;
      s.x = keeping.known[k]->x;
    } else {
      s = local_search(first_index + k, point_at(k), state);
    }
    s.kind = kind;
    if (!s.x.empty() && !quiet && !known) report(run, s);
    // A search that began counts as run even when it found no point (its
    // start had no derivative): its end is -inf, which no pool keeps, and
    // the hops go on; only a stop before it began makes `ran` false. A
    // search that ends with no stop met ran to its own end: a stop comes
    // to stay, so none cut it.
    round.ends[k] = {s.x, s.average, true};
    const bool whole = known || !should_stop(run);
#pragma omp critical(grape_round)
    {
      round.whole += whole;
      if (whole && !known && keeping.ended) keeping.ended(k, round.ends[k]);
      if (beats(s, round.best)) round.best = std::move(s);
    }
  }
  for (char r : round.ran) round.started += r;
  return round;
}

// Keeps the best of a round in `best` when it is better; an equal one
// found later does not replace it.
void keep_best(const Round& round, StartSummary& best) {
  const StartSummary& r = round.best;
  if (!r.x.empty() && (best.x.empty() || r.average > best.average)) best = r;
}

// ------------------------------------------------------ the search state

// What the run keeps for a resume (search_state.h) and when it writes it:
// the state at most every --state-every seconds and with it the best pulse
// so far to optpulse.dat, once the reference agrees with its value; at an
// interrupt the state alone (the pulse then goes as every interrupted
// run's does). A state that cannot be written is said once, and the run
// goes on: its design matters more than its resumability.
struct Keeper {
  StateKeeper state;
  std::string path;
  double used_before;  // seconds the searches had used before a resume
  Clock::time_point began;
  StartSummary best;   // the best pulse the state holds
  double written = std::numeric_limits<double>::quiet_NaN();
  bool warned = false;
};

double seconds_used(const Keeper& k) {
  return k.used_before +
         std::chrono::duration<double>(Clock::now() - k.began).count();
}

void keep_best_of(Keeper& k, const std::vector<double>& x, double value) {
  if (x.empty() || !(value > k.best.average)) return;
  k.best.x = x;
  k.best.average = value;
}

bool reference_agrees(const Run& run, const StartSummary& best);

// Writes the state when it is due, or now when `now`.
void checkpoint(const Run& run, Keeper& k, bool now) {
  if (!now && !k.state.due()) return;
  std::string error;
  if (!k.state.write(seconds_used(k), error) && !k.warned) {
    k.warned = true;
    std::cout.flush();
    std::cerr << "Warning: the search state cannot be kept in " << k.path
              << " (" << error << "); the run goes on without it"
              << std::endl;
  }
  if (now || k.best.average == k.written) return;
  if (reference_agrees(run, k.best) &&
      write_pulse_file(kResultFile, k.best.x, sim::length, k.best.average,
                       error, objective_name(run.objective))) {
    k.written = k.best.average;
  }
}

// Broadband problems: hops from the best optima found (global_search.h),
// until the time limit, --max-hops or a signal. A line every
// kProgressSeconds at most tells how it goes.
// A resumed run's hops go on from the phase it kept.
HopSummary hop(const Run& run, const Round& searches, StartSummary& best,
               OptimaTally& tally, Keeper& keeper,
               const std::optional<HopRecord>& resumed) {
  HopPlan plan = run.options->hops;
  plan.max_hops = run.options->max_hops.value_or(0);
  // Until the time limit, the hop budget or a signal: a run without a
  // limit (one beyond what the clock can count) is one its user will stop.
  plan.until_stopped = true;
  ElitePool pool(plan.elites);
  pool.offer(best.x, best.average);
  for (const SearchEnd& e : searches.ends) {
    if (e.ran) pool.offer(e.x, e.value);
  }
  if (resumed) {
    pool = resumed->pool;
    tally = resumed->tally;
  }
  HopState state = resumed ? resumed->state : hop_start(plan, pool);
  if (searches.whole == static_cast<int>(searches.ends.size())) {
    keeper.state.hops_at(state, pool, tally);
  }
  // With plan.screen, hops are screened against the best before their
  // round, so that a round does not depend on the order its searches end.
  const SearchRound search = [&run, &pool, &plan](
                                 int count, int first_index,
                                 const std::function<std::vector<double>(int)>&
                                     point_at) {
    SearchState state = search_state(run);
    state.screen = plan.screen;
    state.to_beat = pool.value(0);
    return search_all(run, state, count, first_index, "Hop", point_at, true)
        .ends;
  };
  Clock::time_point told = Clock::now();
  const HopSummary summary = hop_phase(
      plan, state, pool, tally, run.box->lb, run.box->ub, run.seed, search,
      [&run] { return should_stop(run); },
      [&](const HopSummary& s, double fraction) {
        if (Clock::now() - told < std::chrono::seconds(kProgressSeconds)) {
          return;
        }
        told = Clock::now();
        report_hops(run, s, pool.value(0), fraction);
      },
      [&](const HopState& at) {
        keeper.state.hops_at(at, pool, tally);
        keep_best_of(keeper, pool.x(0), pool.value(0));
        checkpoint(run, keeper, false);
      });
  if (pool.value(0) > best.average) {
    best.x = pool.x(0);
    best.average = pool.value(0);
    best.kind = "Hop";
    best.index = summary.last_gain;
  }
  return summary;
}

Parametrization parametrization_of(const GrapeOptions& o,
                                   const StartPulse& box) {
  if (o.phase_only) {
    return Parametrization::phase_only(box.lb, box.ub, *o.phase_only);
  }
  if (o.max_amplitude) {
    return Parametrization::circle(box.lb, box.ub, *o.max_amplitude);
  }
  return Parametrization::box(box.lb, box.ub);
}

// How many elements of the start pulse had to be brought into the region
// the hardware allows.
void report_start_moved(const Run& run, int moved) {
  const Parametrization::Kind kind = run.parametrization.kind();
  if (kind == Parametrization::Kind::box) return;
  std::ostream& out = interrupt::console();
  out << "Start pulse: " << moved << " of " << sim::length << " elements ";
  if (kind == Parametrization::Kind::circle) {
    out << "scaled into |x + iy| <= " << *run.options->max_amplitude
        << " MHz\n";
  } else {
    out << "set to amplitude " << *run.options->phase_only
        << " MHz, their phases kept\n";
  }
  out << std::flush;
}

// What the searches maximize, in one line of the plan.
std::string objective_line(Objective objective) {
  if (objective == Objective::exact) {
    return "exact P_final, the nuclear polarization after rep_number passes "
           "(--objective exact)";
  }
  return "figure of merit FOM (--objective fom)";
}

void print_plan(const Run& run) {
  std::ostream& out = interrupt::console();
  out << "\n"
      << kSeparator << "\n"
      << "Gradient optimization (L-BFGS with the exact gradient)\n"
      << "Objective: " << objective_line(run.objective) << "\n"
      << "Searches: the start pulse and " << run.options->starts
      << " random corners of the amplitude box"
      << (is_broadband() ? ", then hops between optima (broadband problem)"
                         : "")
      << "\n"
      << "Seed: " << run.seed << "\n"
      << "Threads: " << omp_get_max_threads() << "\n";
  if (run.has_deadline) {
    out << "Time limit (s): " << run.max_time;
    if (!(run.options->max_time > 0)) {
      out << " (the default for a broadband problem; --max-time sets another)";
    }
    out << "\n";
  } else if (run.options->max_time > 0) {
    out << "Time limit (s): " << run.options->max_time
        << ", beyond what the clock can count: no limit\n";
  }
  if (run.options->max_hops) {
    out << "Hop limit: " << *run.options->max_hops << " hops";
    if (!is_broadband()) out << " (no hops: not a broadband problem)";
    out << "\n";
  } else if (is_broadband() && !run.has_deadline) {
    out << "Hop limit: none, the hops go on until stopped (Ctrl-C, SIGTERM, "
           "SIGHUP) or --max-hops\n";
  }
  out << "\n" << kSeparator << std::endl;
}

// Where the run stands: how many distinct optima the searches ended in, how
// many reached the best and, after hops, in how many of the chains of hops,
// with a hint when one search or one chain only did.
void report_optima(const OptimaTally& tally, const HopSummary& hops) {
  if (tally.searches() == 0) return;
  std::ostream& out = interrupt::console();
  const std::vector<double>& chains = hops.chain_bests;
  const int at_best = hits_of_best(chains);
  out << "\n"
      << "Optima: " << tally.distinct() << " distinct among "
      << tally.searches() << " searches; the best reached by "
      << tally.hits_of_best();
  if (!chains.empty()) {
    out << ", in " << at_best << " of " << chains.size() << " chains of hops";
  }
  out << "\n";
  if (tally.hits_of_best() == 1 && tally.searches() > 1) {
    out << "Hint: the best was reached by one search only; run more seeds "
           "(--seed) before trusting it as the optimum of this problem\n";
  } else if (at_best == 1 && chains.size() > 1) {
    out << "Hint: the best was reached by one chain of hops only; run more "
           "seeds (--seed) before trusting it as the optimum of this "
           "problem\n";
  }
  out << std::flush;
}

// The end of a run whose hops used up --max-hops.
void report_hop_limit(int hops) {
  interrupt::console() << "\n"
                       << "Hop limit reached after " << hops << " hops"
                       << std::endl;
}

// The end of a run cut by its time limit: how far it got, and which of the
// searches it was asked for never began.
void report_time_limit(const Round& searches, int hops) {
  std::ostream& out = interrupt::console();
  out << "\n"
      << "Time limit reached after " << searches.started << " of "
      << searches.ran.size() << " searches";
  if (hops > 0) out << " and " << hops << " hops";
  out << "\n";
  if (searches.started < static_cast<int>(searches.ran.size())) {
    out << "Searches never run: " << never_run(searches.ran, 0) << "\n";
  }
  out << std::flush;
}

// The best pulse's average by the scalar reference, and how far the two
// may part by rounding.
struct Reference {
  double average, tolerance;
};

Reference reference_of(const Run& run, const StartSummary& best) {
  const ObjectiveSum reference = programmed_reference(
      run.system, run.resonator, run.ensemble, run.objective, best.x);
  // The programmed pulse bounds the resonator's field closely enough for
  // an order of magnitude.
  return {average(reference.total),
          std::max(kResultTolerance,
                   rounding_bound(run.system, run.ensemble, best.x))};
}

bool reference_agrees(const Run& run, const StartSummary& best) {
  const Reference r = reference_of(run, best);
  return !result_disagreement(best.average, r.average, r.tolerance, "");
}

// The best pulse's average once more by the scalar reference, before it is
// written (result_checked).
bool result_agrees(const Run& run, const StartSummary& best) {
  const Reference r = reference_of(run, best);
  std::cout.flush();
  return result_checked(best.x, sim::length, best.average, r.average,
                        r.tolerance, objective_name(run.objective),
                        interrupt::console(), std::cerr);
}

// The time limit of the run: the one given, else for a broadband problem
// ten minutes, unless the hops have a budget of their own (--max-hops),
// which a default limit would cut short on a slower machine.
double default_or_given_time(const GrapeOptions& options) {
  if (options.max_time > 0) return options.max_time;
  return is_broadband() && !options.max_hops ? kBroadbandSeconds : 0.0;
}

// The end of the run. An interrupted one keeps its state for a resume; a
// finished one, its pulse written, has none to keep.
int finish(const Run& run, const StartSummary& best, int exit_signal,
           Keeper& keeper) {
  std::ostream& out = interrupt::console();
  const char* name = objective_name(run.objective);
  if (exit_signal != 0) checkpoint(run, keeper, true);
  if (!result_agrees(run, best)) return 1;
  if (exit_signal != 0) {
    return save_interrupted(kResultFile, best.x, sim::length, best.average,
                            exit_signal, out, std::cerr, name);
  }
  out << "\n"
      << kSeparator << "\n"
      << "Best average " << name << ": " << best.average << " ("
      << best.kind;
  if (best.kind != kStartPulse) out << " " << best.index;
  out << ")\n"
      << kSeparator << "\n"
      << "Writing pulse file to disk" << std::endl;
  if (!write_or_show_pulse(kResultFile, best.x, sim::length, best.average,
                           std::cerr, name)) {
    return 255;
  }
  out << "Optimized pulse written to " << kResultFile << std::endl;
  std::remove(keeper.path.c_str());
  return 0;
}

// What a resumed run says of where it goes on from.
void report_resumed(const Keeper& k, const SearchRecord& r) {
  std::ostream& out = interrupt::console();
  out << "Resuming from " << k.path << ": " << r.first_ends.size() << " of "
      << r.searches << " searches";
  if (r.hops) out << " and " << r.hops->state.summary.hops << " hops";
  std::ostringstream used;
  used << std::setprecision(3) << r.seconds;
  out << " done, " << used.str() << " s used\n";
  if (r.isa != isa_name(active_isa())) {
    out << "Note: the state was computed on " << r.isa << ", this run on "
        << isa_name(active_isa())
        << ": its pulse may differ in the last digits from that of a run "
           "never stopped\n";
  }
  out << std::flush;
}

}  // namespace

namespace {

// The keeper of a run's state: a fresh one, or one that goes on from the
// state it resumes, with the best pulse that state holds.
Keeper make_keeper(const Run& run, const GivenOptions& given,
                   const std::optional<SearchRecord>& resumed,
                   const StartSummary& start) {
  const GrapeOptions& o = *run.options;
  SearchRecord record = state_header(given, run.seed, o, o.starts + 1);
  double used = 0;
  if (resumed) {
    record.first_ends = resumed->first_ends;
    record.hops = resumed->hops;
    used = resumed->seconds;
  }
  Keeper k{StateKeeper(state_path(o), o.state_every, std::move(record)),
           state_path(o), used, Clock::now(), start};
  for (const auto& known : k.state.record().first_ends) {
    keep_best_of(k, known.second.x, known.second.value);
  }
  const std::optional<HopRecord>& hops = k.state.record().hops;
  if (hops && hops->pool.size() > 0) {
    keep_best_of(k, hops->pool.x(0), hops->pool.value(0));
  }
  return k;
}

// The first round's searches that a resumed run knows, and the keeping of
// every one that runs to its end.
RoundKeeping first_round_keeping(const Run& run, Keeper& keeper, int count) {
  RoundKeeping r;
  r.known.resize(static_cast<std::size_t>(count));
  for (const auto& [k, end] : keeper.state.record().first_ends) {
    if (k < count) r.known[k] = end;
  }
  r.ended = [&run, &keeper](int k, const SearchEnd& end) {
    keeper.state.search_ended(k, end);
    keep_best_of(keeper, end.x, end.value);
    checkpoint(run, keeper, false);
  };
  return r;
}

// Whether a file of the run cannot be written, said before any work.
bool unwritable(const std::string& path, const char* what) {
  std::string error;
  if (check_result_file(path, error)) return false;
  std::cout.flush();
  std::cerr << (*what ? "Error: " + std::string(what) + path + " cannot be "
                        "written"
                      : error)
            << std::endl;
  return true;
}

}  // namespace

int run_grape(const StartPulse& pulse, const GrapeOptions& options,
              const std::vector<inputs::Coupling>& couplings,
              const GivenOptions& given,
              const std::optional<SearchRecord>& resumed) {
  const std::string problem = design_problem(options, pulse.lb, pulse.ub);
  if (!problem.empty()) return usage_error(Program::pulsegrape, problem);
  if (const int refused = refuse_unpropagated(
          Program::pulsegrape, options, system_from_state(),
          ensemble_from_state(couplings),
          largest_amplitude(options, pulse.lb, pulse.ub))) {
    return refused;
  }
  if (resumed && resumed->searches != options.starts + 1) {
    return usage_error(Program::pulsegrape,
                       "--resume: the state's first round does not match "
                       "its options");
  }
  if (unwritable(kResultFile, "") ||
      unwritable(state_path(options), "the search state in ")) {
    return 255;
  }
  Run run{&pulse,
          &options,
          options.seed.value_or(0),
          system_from_state(),
          resonator_of(options, sim::time_step),
          ensemble_from_state(couplings),
          parametrization_of(options, pulse),
          options.objective,
          Clock::now(),
          false,
          default_or_given_time(options)};
  if (!options.seed) run.seed = std::random_device{}();
  // A limit the clock cannot hold is no limit.
  run.has_deadline = run.max_time > 0 &&
                     deadline_after(Clock::now(), run.max_time).has_value();
  // For the figure of merit, a start pulse without effective field ends
  // the process with pulsetune's message.
  print_hardware(options, run.resonator);
  int moved = 0;
  const std::vector<double> start_x = run.parametrization.amplitudes(
      run.parametrization.parameters(pulse.x, &moved));
  report_start_moved(run, moved);
  const ObjectiveSum start =
      programmed_objective(run.system, run.resonator, run.ensemble,
                           run.objective, start_x, nullptr);
  if (start.verdict == Differentiability::zero_field) exit_no_effective_field();
  // The start pulse's value as every search computes it, with the gradient
  // (a value alone takes the element exponentials' Taylor path and may
  // differ in the last bits), so that a seed gives the same file to the
  // last digit.
  std::vector<double> start_gradient;
  const double start_total =
      std::isnan(start.total)
          ? start.total
          : programmed_objective(run.system, run.resonator, run.ensemble,
                                 run.objective, start_x, &start_gradient)
                .total;
  // Nor is there anything to search from a start pulse whose value is not a
  // number: the run ends as pulsetune's does, with nothing written.
  if (std::isnan(start_total)) {
    std::cout.flush();
    std::cerr << kFomNotANumber << std::endl;
    return 1;
  }
  // From here on an interrupt keeps the best pulse, the start pulse at
  // least.
  interrupt::record_stop_signals();
  print_plan(run);
  interrupt::console() << "Start pulse average "
                       << objective_name(run.objective) << ": "
                       << average(start_total) << std::endl;
  // The start pulse itself is the fallback of an interrupted first search.
  StartSummary best;
  best.x = start_x;
  best.average = average(start_total);
  best.index = 0;
  best.kind = kStartPulse;
  Keeper keeper = make_keeper(run, given, resumed, best);
  if (resumed) {
    report_resumed(keeper, *resumed);
  } else if (std::filesystem::exists(keeper.path)) {
    interrupt::console() << "Note: " << keeper.path
                         << " of an earlier run is replaced; pulsegrape "
                            "--resume goes on from it instead"
                         << std::endl;
  }
  if (run.has_deadline) {
    // A resumed run has what its first part left of the limit.
    const auto deadline = deadline_after(
        Clock::now(), std::max(0.0, run.max_time - keeper.used_before));
    run.has_deadline = deadline.has_value();
    if (deadline) run.deadline = *deadline;
  }
  const Round searches = search_all(
      run, search_state(run), options.starts + 1, 0, "Search",
      [&](int k) {
        return k == 0 ? start_x : random_vertex(pulse, run.seed, k);
      },
      false, first_round_keeping(run, keeper, options.starts + 1));
  keep_best(searches, best);
  OptimaTally tally;
  for (const SearchEnd& e : searches.ends) {
    if (e.ran) tally.add(e.value);
  }
  HopSummary hops;
  if (is_broadband()) {
    hops = hop(run, searches, best, tally, keeper,
               resumed ? resumed->hops : std::nullopt);
  }
  // A run stopped by a signal ends as interrupted; one that met its time
  // limit says how far it got, and ends as a finished one: the limit is
  // what the user asked for.
  if (interrupt::received() == 0 && options.max_hops &&
      hops.hops >= *options.max_hops) {
    report_hop_limit(hops.hops);
  } else if (interrupt::received() == 0 && run.has_deadline &&
             Clock::now() >= run.deadline) {
    report_time_limit(searches, hops.hops);
  }
  if (interrupt::received() == 0) report_optima(tally, hops);
  return finish(run, best, interrupt::received(), keeper);
}

std::optional<std::string> result_disagreement(double written,
                                               double reference,
                                               double tolerance,
                                               const std::string& name) {
  const double scale =
      std::max({std::abs(written), std::abs(reference), 1e-3});
  if (std::abs(written - reference) <= tolerance * scale) {
    return std::nullopt;
  }
  std::ostringstream line;
  line << std::setprecision(16)
       << "Error: the result does not agree with the reference evaluation: "
          "average "
       << name << " " << written << " by the searches, " << reference
       << " by the reference; not written, the pulse follows";
  return line.str();
}

bool result_checked(const std::vector<double>& x, int length, double written,
                    double reference, double tolerance,
                    const std::string& name, std::ostream& out,
                    std::ostream& err) {
  const std::optional<std::string> line =
      result_disagreement(written, reference, tolerance, name);
  if (line) {
    err << *line << "\n"
        << pulse_file_text(x, length, reference, name) << std::flush;
    return false;
  }
  std::ostringstream agreed;
  agreed << std::setprecision(2) << std::abs(written - reference);
  out << "Checked by the reference evaluation: agrees to " << agreed.str()
      << std::endl;
  return true;
}

std::optional<std::chrono::steady_clock::time_point> deadline_after(
    std::chrono::steady_clock::time_point now, double seconds) {
  using Ticks = Clock::duration;
  const Ticks room = Clock::time_point::max() - now;
  // Compared in ticks held as doubles: converting a number of seconds
  // beyond the clock's range into its integer ticks is undefined.
  const double ticks = seconds * static_cast<double>(Ticks::period::den) /
                       static_cast<double>(Ticks::period::num);
  if (!(ticks < static_cast<double>(room.count()))) return std::nullopt;
  const Ticks wanted(static_cast<Ticks::rep>(ticks));
  if (wanted > room) return std::nullopt;  // within a rounding of the end
  return now + wanted;
}

std::string never_run(const std::vector<char>& ran, int first_index) {
  std::ostringstream out;
  const int n = static_cast<int>(ran.size());
  const char* separator = "";
  for (int k = 0; k < n;) {
    if (ran[k]) {
      ++k;
      continue;
    }
    int last = k;
    while (last + 1 < n && !ran[last + 1]) ++last;
    out << separator << first_index + k;
    if (last > k) out << "-" << first_index + last;
    separator = ", ";
    k = last + 1;
  }
  return out.str();
}
