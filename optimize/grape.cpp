#include "optimize/grape.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <utility>

#include "core/block_share.h"
#include "core/carried_exception.h"
#include "optimize/design_options.h"
#include "optimize/entry.h"
#include "optimize/global_search.h"
#include "optimize/grape_report.h"
#include "optimize/grape_search.h"
#include "optimize/interrupt.h"
#include "optimize/objective.h"
#include "optimize/result_file.h"
#include "optimize/search_state.h"
#include "optimize/state.h"
#include "core/isa.h"

namespace {

const char kStartPulse[] = "the start pulse";

using Clock = std::chrono::steady_clock;

// Seconds between two lines of the hop phase's progress at least.
constexpr int kProgressSeconds = 5;

// The time limit of a broadband problem when none is given: its hops use
// all of it.
constexpr double kBroadbandSeconds = 600;

// The time limit of any other problem when none is given: its hops end on
// evidence (NarrowPlan::evidence) mostly well before it.
constexpr double kNarrowSeconds = 60;

}  // namespace

bool is_broadband() {
  const double limit = std::max({std::abs(sim::max_rfx), std::abs(sim::min_rfx),
                                 std::abs(sim::max_rfy), std::abs(sim::min_rfy)});
  return 2 * sim::e_offS > 2 * limit;
}

namespace {

// --------------------------------------------------------- start points

// The first round: the start pulse and --starts random points, each
// searched once directly and, when the objective has a surrogate, once
// guided by it (the second half of the round, in the same order).
int first_round_size(const GrapeOptions& o) {
  return (o.starts + 1) * (surrogate_of(*o.objective) ? 2 : 1);
}

// ------------------------------------------------------------ the run

// What a run works on and by: the problem's objects, the options, the
// seed, and the one rule that stops its searches.
struct Run {
  const StartPulse* box;
  const GrapeOptions* options;
  std::uint64_t seed;
  FomSystem system;  // of the programmed pulse's elements
  PulseMaps maps;
  FomSystem field_system;  // of the field's, maps.field_system(system)
  Ensemble ensemble;
  std::unique_ptr<const ObjectiveTerm> term;  // made from the options
  // The term of the objective that guides term's searches (surrogate_of),
  // or null.
  std::unique_ptr<const ObjectiveTerm> guide;
  bool broadband;
  // The limit asked for or the broadband default, when the clock can count
  // that far; its deadline is set as the searches begin.
  std::optional<double> time_limit;
  StopRule stop;

  SearchProblem problem() const {
    return {&field_system, &maps, &ensemble, term.get()};
  }
  const TermNames& names() const { return term->names(); }
  std::optional<double> seconds_left() const {
    if (!stop.deadline) return std::nullopt;
    return std::chrono::duration<double>(*stop.deadline - Clock::now())
        .count();
  }
};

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

// How the searches of a round run: their kind ("Search", "Hop"), whether
// each one's line is told (the hops are told in summary lines instead),
// and their screening (local_search).
struct RoundPlan {
  const char* kind = "Search";
  bool quiet = false;
  double screen = 0;
  double to_beat = std::numeric_limits<double>::infinity();
  // Searches k >= guided_from of the round are guided by the surrogate.
  int guided_from = std::numeric_limits<int>::max();
};

// The searches of a round a resumed run knows the ends of, by number in
// the round, and what is told of each search that runs to its end
// (under the round's lock).
struct RoundKeeping {
  std::vector<std::optional<SearchEnd>> known;
  std::function<void(int, const SearchEnd&)> ended;
};

// Search k of a round (search_all), or its end as a resumed run knows it.
template <typename PointAt>
void search_one(const Run& run, const RoundPlan& plan, int first_index, int k,
                const PointAt& point_at, const RoundKeeping& keeping,
                Round& round) {
  const bool known = k < static_cast<int>(keeping.known.size()) &&
                     keeping.known[k].has_value();
  if (!known && run.stop()) return;
  round.ran[k] = 1;
  const bool guided = k >= plan.guided_from;
  StartSummary s;
  if (known) {
    s.index = first_index + k;
    s.average = keeping.known[k]->value;
    s.x = keeping.known[k]->x;
  } else if (guided) {
    s = guided_search(run.problem(), *run.guide, run.stop, first_index + k,
                      point_at(k));
  } else {
    s = local_search(run.problem(), run.stop, first_index + k, point_at(k),
                     plan.screen, plan.to_beat);
  }
  s.kind = guided ? kGuidedKind : plan.kind;
  if (!s.x.empty() && !plan.quiet && !known) {
    report_search(s, run.names());
  }
  // A search that began counts as run even when it found no point (its
  // start had no derivative): its end is -inf, which no pool keeps, and
  // the hops go on; only a stop before it began makes `ran` false. A
  // search that ends with no stop met ran to its own end: a stop comes
  // to stay, so none cut it.
  round.ends[k] = {s.x, s.average, true};
  const bool whole = known || !run.stop();
  // Nor may an exception (the state's keeping running out of memory) leave
  // the critical section: it goes on once the lock is released.
  std::exception_ptr failed;
#pragma omp critical(grape_round)
  {
    try {
      round.whole += whole;
      if (whole && !known && keeping.ended) keeping.ended(k, round.ends[k]);
      if (beats(s, round.best)) round.best = std::move(s);
    } catch (...) {
      failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
}

// Runs `count` searches, numbered from `first_index`, over the threads,
// each on one thread, search k from point_at(k). The start points are made
// as the searches begin, so a round costs the memory of the searches in
// flight whatever its size. Once a stop signal or the time limit is met no
// further search begins. An exception (running out of memory) is carried
// out of the threads and raised again here, on the calling thread.
// The searches `keeping` knows are not run again: their ends count as if
// they had run.
template <typename PointAt>
Round search_all(const Run& run, const RoundPlan& plan, int count,
                 int first_index, const PointAt& point_at,
                 const RoundKeeping& keeping = {}) {
  Round round;
  round.ran.assign(static_cast<std::size_t>(count), 0);
  round.ends.resize(static_cast<std::size_t>(count));
  CarriedException carried;
  // Under MPI every evaluation is an exchange among the ranks, which must
  // make them in the same order: the searches then run one after another,
  // each sum on the threads.
#pragma omp parallel for schedule(dynamic, 1) if (block_share() == nullptr) \
    num_threads(std::max(1, std::min(count, omp_get_max_threads())))
  for (int k = 0; k < count; ++k) {
    carried.run([&] { search_one(run, plan, first_index, k, point_at, keeping,
                                 round); });
  }
  carried.rethrow();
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
      write_pulse_file(kResultFile, k.best.x, run.system.length, k.best.average,
                       error, run.names().average)) {
    k.written = k.best.average;
  }
}

// What the hop phase did, and whether it ended on evidence.
struct HopEnd {
  HopSummary summary;
  Settled settled = Settled::no;
};

// Hops from the best optima found (global_search.h), until the time limit,
// --max-hops or a signal, and for a problem that is not broadband also
// until the evidence says the best is found (NarrowPlan::evidence): a
// broadband problem's best is reached by few chains in its time, and
// more hops keep raising it. A line every kProgressSeconds at most tells
// how it goes. A resumed run's hops go on from the phase it kept.
HopEnd hop(const Run& run, const Round& searches, StartSummary& best,
           OptimaTally& tally, Keeper& keeper,
           const std::optional<HopRecord>& resumed) {
  HopPlan plan = run.options->hops;
  plan.max_hops = run.options->max_hops.value_or(0);
  // Until the time limit, the hop budget or a signal: a run without a
  // limit (one beyond what the clock can count) is one its user will stop.
  plan.until_stopped = true;
  const Evidence evidence =
      run.broadband ? Evidence{} : run.options->narrow.evidence;
  if (!run.broadband) plan.to_limit = run.options->narrow.to_limit;
  std::vector<double> first_round;
  for (const SearchEnd& e : searches.ends) {
    if (e.ran && std::isfinite(e.value)) first_round.push_back(e.value);
  }
  ElitePool pool(plan.elites);
  if (resumed) {
    pool = resumed->pool;
    tally = resumed->tally;
  } else {
    pool.offer(best.x, best.average);
    for (const SearchEnd& e : searches.ends) {
      if (e.ran) pool.offer(e.x, e.value);
    }
  }
  HopState state = resumed ? resumed->state : hop_start(plan, pool);
  if (searches.whole == static_cast<int>(searches.ends.size())) {
    keeper.state.hops_at(state, pool, tally);
  }
  HopEnd end;
  const auto evident = [&] {
    end.settled = settled(evidence, first_round, state, pool);
    return end.settled != Settled::no;
  };
  if (evident()) return end;  // the first round's searches agree
  // With plan.screen, hops are screened against the best before their
  // round, so that a round does not depend on the order its searches end.
  const SearchRound search = [&run, &pool, &plan](
                                 int count, int first_index,
                                 const std::function<std::vector<double>(int)>&
                                     point_at) {
    const RoundPlan hops{"Hop", true, plan.screen, pool.value(0)};
    return search_all(run, hops, count, first_index, point_at).ends;
  };
  Clock::time_point told = Clock::now();
  end.summary = hop_phase(
      plan, state, pool, tally, run.box->lb, run.box->ub, run.seed, search,
      [&] { return run.stop() || evident(); },
      [&](const HopSummary& s, double fraction) {
        if (Clock::now() - told < std::chrono::seconds(kProgressSeconds)) {
          return;
        }
        told = Clock::now();
        report_hops(s, pool.value(0), fraction, run.names(),
                    run.options->hops, run.seconds_left());
      },
      [&](const HopState& at) {
        keeper.state.hops_at(at, pool, tally);
        keep_best_of(keeper, pool.x(0), pool.value(0));
        checkpoint(run, keeper, false);
      });
  if (pool.value(0) > best.average) {
    // The first round's best optimum found again a little higher by a hop
    // is still the first round's find: the console names who found it.
    if (!same_optimum(pool.value(0), best.average)) {
      best.kind = "Hop";
      best.index = end.summary.last_gain;
    }
    best.x = pool.x(0);
    best.average = pool.value(0);
  }
  return end;
}

// The best pulse's average by the scalar reference, and how far the two
// may part by rounding.
struct Reference {
  double average, tolerance;
};

Reference reference_of(const Run& run, const StartSummary& best) {
  const ObjectiveSum reference =
      programmed_reference(run.field_system, run.maps.hardware, run.ensemble,
                           *run.term, best.x);
  // The programmed pulse bounds the resonator's field closely enough for
  // an order of magnitude.
  return {ensemble_average(run.ensemble, reference.total),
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
  return result_checked(best.x, run.system.length, best.average, r.average,
                        r.tolerance, run.names().average,
                        interrupt::console(), std::cerr);
}

// The end of the run. An interrupted one keeps its state for a resume; a
// finished one, its pulse written, has none to keep.
int finish(const Run& run, const StartSummary& best, int exit_signal,
           Keeper& keeper) {
  const char* name = run.names().average;
  if (exit_signal != 0) checkpoint(run, keeper, true);
  if (!result_agrees(run, best)) return kFailureStatus;
  if (exit_signal != 0) {
    return save_interrupted(kResultFile, best.x, run.system.length,
                            best.average, exit_signal, interrupt::console(),
                            std::cerr, name);
  }
  report_best(best, best.kind == kStartPulse, run.names(),
              run.guide ? &run.guide->names() : nullptr);
  if (!write_or_show_pulse(kResultFile, best.x, run.system.length,
                           best.average, std::cerr, name)) {
    return kUnwritableStatus;
  }
  report_written(kResultFile);
  remove_written_file(keeper.path);
  return 0;
}

// The keeper of a run's state: a fresh one, or one that goes on from the
// state it resumes, with the best pulse that state holds.
Keeper make_keeper(const Run& run, const GivenOptions& given,
                   const std::optional<SearchRecord>& resumed,
                   const StartSummary& start) {
  const GrapeOptions& o = *run.options;
  SearchRecord record = state_header(given, run.seed, o, first_round_size(o));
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

// Whether a file of the run cannot be written, said before any work:
// the file's own error line, or "Error: <what><path> cannot be written".
bool unwritable(const std::string& path, const char* what) {
  std::string error;
  if (check_result_file(path, error)) return false;
  fail_with(kUnwritableStatus,
            *what ? "Error: " + std::string(what) + path + " cannot be written"
                  : error);
  return true;
}

// The time limit of the run: the one given, else ten minutes for a
// broadband problem and one for any other, unless the hops have a budget
// of their own (--max-hops), which a default limit would cut short on a
// slower machine. A limit the clock cannot count is none.
std::optional<double> time_limit_of(const GrapeOptions& options) {
  const double default_limit =
      is_broadband() ? kBroadbandSeconds : kNarrowSeconds;
  const double limit = options.max_time > 0
                           ? options.max_time
                           : (!options.max_hops ? default_limit : 0.0);
  if (!(limit > 0) || !deadline_after(Clock::now(), limit)) return std::nullopt;
  return limit;
}

// The start pulse, brought into the region the hardware allows, with its
// value as every search computes it; none when the run ends there, with
// `status`. For the figure of merit, a start pulse without effective field
// ends the process with pulsetune's message.
std::optional<StartSummary> start_pulse(const Run& run, int& status) {
  std::vector<int> moved;
  StartSummary start;
  start.kind = kStartPulse;
  const MapChain& design = run.maps.design;
  start.x = design.apply(design.parameters(run.box->x, &moved));
  for (std::size_t i = 0; i < moved.size(); ++i) {
    report_start_moved(*design.maps()[i], moved[i], run.system.length);
  }
  const ObjectiveSum value =
      programmed_objective(run.field_system, run.maps.hardware, run.ensemble,
                           *run.term, start.x, nullptr);
  if (value.verdict == Differentiability::zero_field) exit_no_effective_field();
  // The value with the gradient, as the searches take it (a value alone
  // takes the element exponentials' Taylor path and may differ in the last
  // bits), so that a seed gives the same file to the last digit.
  std::vector<double> gradient;
  const double total =
      std::isnan(value.total)
          ? value.total
          : programmed_objective(run.field_system, run.maps.hardware,
                                 run.ensemble, *run.term, start.x, &gradient)
                .total;
  // Nor is there anything to search from a start pulse whose value is not a
  // number: the run ends as pulsetune's does, with nothing written, its
  // line naming this objective and the couplings among the causes.
  if (std::isnan(total)) {
    status = fail_with(kFailureStatus,
                       std::string("Error: the start pulse's average ") +
                           run.names().average +
                           " is not a number; amplitudes, offsets, time "
                           "step, B1 scalings or couplings are too large to "
                           "propagate");
    return std::nullopt;
  }
  start.average = ensemble_average(run.ensemble, total);
  return start;
}

// Start k of the first round: the start pulse, or a random point, a
// vertex of the box or, for a problem that is not broadband, with its
// share a point inside it. A broadband problem's best optima drive at the
// amplitude limit in most elements, and its vertex starts reached them
// more often than interior ones in our measurements.
std::vector<double> first_round_point(const Run& run,
                                      const std::vector<double>& start_x,
                                      int k) {
  const int j = k % (run.options->starts + 1);
  if (j == 0) return start_x;
  return random_start(run.box->lb, run.box->ub, run.seed, j,
                      run.broadband ? 0.0 : run.options->narrow.interior);
}

// The first round (first_round_size), the hops, and the end. The start
// pulse itself is the fallback of an interrupted first search.
int search(const Run& run, StartSummary best, Keeper& keeper,
           const std::optional<SearchRecord>& resumed) {
  const int count = first_round_size(*run.options);
  const std::vector<double> start_x = best.x;
  RoundPlan first;
  if (run.guide) first.guided_from = run.options->starts + 1;
  const Round searches = search_all(
      run, first, count, 0,
      [&](int k) { return first_round_point(run, start_x, k); },
      first_round_keeping(run, keeper, count));
  keep_best(searches, best);
  OptimaTally tally;
  for (const SearchEnd& e : searches.ends) {
    if (e.ran) tally.add(e.value);
  }
  const HopEnd end = hop(run, searches, best, tally, keeper,
                         resumed ? resumed->hops : std::nullopt);
  const HopSummary& hops = end.summary;
  // A run stopped by a signal ends as interrupted; one that met its time
  // limit says how far it got, and ends as a finished one: the limit is
  // what the user asked for.
  const bool signalled = interrupt::received() != 0;
  if (!signalled && run.options->max_hops &&
      hops.hops >= *run.options->max_hops) {
    report_hop_limit(hops.hops);
  } else if (!signalled && run.stop()) {
    report_time_limit(searches.ran, searches.started, hops.hops);
  }
  if (!signalled) report_optima(tally, hops, end.settled,
                                run.options->narrow.evidence,
                                run.options->starts > 0 || hops.hops > 0);
  return finish(run, best, interrupt::received(), keeper);
}

}  // namespace

int run_grape(const StartPulse& pulse, const GrapeOptions& options,
              const std::vector<inputs::Coupling>& couplings,
              const GivenOptions& given,
              const std::optional<SearchRecord>& resumed) {
  const std::string problem = design_problem(options, pulse.lb, pulse.ub);
  if (!problem.empty()) return usage_error(Program::pulsegrape, problem);
  MadeTerm made = options.objective->make(options);
  if (!made.term) return usage_error(Program::pulsegrape, made.problem);
  MadeTerm guide = guide_term(*options.objective, options);
  if (!guide.problem.empty()) {
    return usage_error(Program::pulsegrape, guide.problem);
  }
  if (const int refused = refuse_unpropagated(
          Program::pulsegrape, options, system_from_state(),
          ensemble_from_state(couplings),
          largest_amplitude(options, pulse.lb, pulse.ub))) {
    return refused;
  }
  if (resumed && resumed->searches != first_round_size(options)) {
    return usage_error(Program::pulsegrape,
                       "--resume: the state's first round does not match "
                       "its options");
  }
  if (unwritable(kResultFile, "") ||
      unwritable(state_path(options), "the search state in ")) {
    return kUnwritableStatus;
  }
  const FomSystem system = system_from_state();
  const PulseMaps maps =
      compose_maps(options, pulse.lb, pulse.ub, system.time_step);
  Run run{&pulse,
          &options,
          options.seed.value_or(0),
          system,
          maps,
          maps.field_system(system),
          ensemble_from_state(couplings),
          std::move(made.term),
          std::move(guide.term),
          is_broadband(),
          time_limit_of(options),
          {}};
  if (!options.seed) run.seed = std::random_device{}();
  run.maps.describe(std::cout);
  int status = 0;
  const std::optional<StartSummary> start = start_pulse(run, status);
  if (!start) return status;
  // From here on an interrupt keeps the best pulse, the start pulse at
  // least.
  interrupt::record_stop_signals();
  report_plan({&options, run.broadband, run.seed, omp_get_max_threads(),
               run.time_limit,
               run.guide ? &run.guide->names() : nullptr});
  interrupt::console() << "Start pulse average "
                       << run.names().average << ": "
                       << start->average << std::endl;
  Keeper keeper = make_keeper(run, given, resumed, *start);
  if (resumed) {
    report_resumed(keeper.path, *resumed, isa_name(active_isa()));
  } else if (std::filesystem::exists(keeper.path)) {
    report_replaced_state(keeper.path);
  }
  if (run.time_limit) {
    // A resumed run has what its first part left of the limit.
    run.stop.deadline = deadline_after(
        Clock::now(), std::max(0.0, *run.time_limit - keeper.used_before));
  }
  return search(run, *start, keeper, resumed);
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

