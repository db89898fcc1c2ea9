#include "optimize/grape.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>

#include <nlopt.hpp>

#include "optimize/best_pulse.h"
#include "optimize/interrupt.h"
#include "optimize/objective.h"
#include "optimize/result_file.h"
#include "optimize/state.h"

namespace {

const char kStartPulse[] = "the start pulse";

using Clock = std::chrono::steady_clock;

double average(double total) { return total / static_cast<double>(sim::pts); }

}  // namespace

FomSystem system_from_state() {
  using namespace sim;
  FomSystem s;
  s.Sx = Sx;
  s.Sy = Sy;
  s.Sz = Sz;
  s.Izmat = Izmat;
  s.IzSzmat = IzSzmat;
  s.IxSzmat = IxSzmat;
  s.Id = Id;
  s.Ip = Ip;
  s.Im = Im;
  s.Iz = Iz;
  s.Ix1 = Ix1;
  s.Iy1 = Iy1;
  s.Iz1 = Iz1;
  s.Id1 = Id1;
  s.rho0 = rho0;
  s.length = length;
  s.time_step = time_step;
  s.time_length = time_length;
  s.rep_number = rep_number;
  return s;
}

FomGrid grid_from_state() {
  FomGrid g;
  g.offsets = sim::pts;
  g.offset = [](int i) {
    return offset_at(i, sim::pts, sim::zero_off, sim::e_offS);
  };
  g.scalings = sim::B1val;
  g.weights = sim::B1weight;
  return g;
}

bool is_broadband() {
  const double limit = std::max({std::abs(sim::max_rfx), std::abs(sim::min_rfx),
                                 std::abs(sim::max_rfy), std::abs(sim::min_rfy)});
  return 2 * sim::e_offS > 2 * limit;
}

namespace {

// --------------------------------------------------------- local search

// What the objective of one local search needs and counts.
struct SearchState {
  const FomSystem* system = nullptr;
  const FomGrid* grid = nullptr;
  Clock::time_point deadline;
  bool has_deadline = false;
  long evaluations = 0;
  long gradients = 0;
  BestPulse best;  // undivided sums, like pulsetune's
};

bool time_is_up(const SearchState& s) {
  return s.has_deadline && Clock::now() >= s.deadline;
}

// The average figure of merit and its gradient. A point without a
// derivative (no effective field, an eigenphase on the logarithm's branch
// cut, numbers out of range) ends this search; so do an interrupt and the
// time limit. The best pulse seen is kept either way.
double search_objective(const std::vector<double>& x, std::vector<double>& grad,
                        void* data) {
  SearchState& s = *static_cast<SearchState*>(data);
  if (interrupt::received() != 0 || time_is_up(s)) throw nlopt::forced_stop();
  double total = 0.0;
  std::vector<double> g;
  const Differentiability d =
      weighted_fom_gradient(*s.system, *s.grid, x, total, g);
  ++s.evaluations;
  if (d != Differentiability::differentiable) throw nlopt::forced_stop();
  s.best.offer(x, total);
  if (!grad.empty()) {
    ++s.gradients;
    for (std::size_t k = 0; k < g.size(); ++k) grad[k] = average(g[k]);
  }
  return average(total);
}

// One bounded L-BFGS search from `x0`. It ends on a relative change of the
// figure of merit below 1e-10, of the amplitudes below 1e-9, or when NLopt
// can make no more progress at rounding level; its best point is what the
// objective saw, whatever NLopt reports.
StartSummary local_search(int index, std::vector<double> x0,
                          const StartPulse& box, SearchState state) {
  const Clock::time_point begun = Clock::now();
  try {
    nlopt::opt opt(nlopt::LD_LBFGS, static_cast<unsigned>(x0.size()));
    opt.set_lower_bounds(box.lb);
    opt.set_upper_bounds(box.ub);
    opt.set_max_objective(search_objective, &state);
    opt.set_ftol_rel(1e-10);
    opt.set_xtol_rel(1e-9);
    double f = 0.0;
    opt.optimize(x0, f);
  } catch (const std::exception&) {
    // Forced stops, rounding-limited ends and failures alike: the best
    // point seen stands.
  }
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

// A generator of its own for every start, so that each start is the same
// whatever thread runs it and in whatever order.
std::mt19937_64 generator(std::uint64_t seed, std::uint64_t stream,
                          std::uint64_t index) {
  std::seed_seq seq{static_cast<std::uint32_t>(seed),
                    static_cast<std::uint32_t>(seed >> 32),
                    static_cast<std::uint32_t>(stream),
                    static_cast<std::uint32_t>(index),
                    static_cast<std::uint32_t>(index >> 32)};
  return std::mt19937_64(seq);
}

double unit(std::mt19937_64& rng) {
  return static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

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

// Hop `index` from `from`: every amplitude, with odds 1/4, moves to a
// uniform point of its range; the rest stay.
std::vector<double> perturbed(const std::vector<double>& from,
                              const StartPulse& box, std::uint64_t seed,
                              int index) {
  std::mt19937_64 rng = generator(seed, 2, static_cast<std::uint64_t>(index));
  std::vector<double> x = from;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double move = unit(rng);
    const double where = unit(rng);
    if (move < 0.25) x[k] = box.lb[k] + where * (box.ub[k] - box.lb[k]);
  }
  return x;
}

// ------------------------------------------------------------ the run

struct Run {
  const StartPulse* box;
  const GrapeOptions* options;
  std::uint64_t seed;
  FomSystem system;
  FomGrid grid;
  Clock::time_point deadline;
  bool has_deadline;
};

SearchState search_state(const Run& run) {
  SearchState s;
  s.system = &run.system;
  s.grid = &run.grid;
  s.deadline = run.deadline;
  s.has_deadline = run.has_deadline;
  return s;
}

bool should_stop(const Run& run) {
  return interrupt::received() != 0 ||
         (run.has_deadline && Clock::now() >= run.deadline);
}

void report(const StartSummary& s) {
  std::ostringstream line;
  line << std::setprecision(10) << s.kind << " " << s.index << ": average FOM "
       << s.average << ", " << s.evaluations << " evaluations, " << s.gradients
       << " gradients, " << std::setprecision(3) << s.seconds << " s";
#pragma omp critical(grape_console)
  interrupt::console() << line.str() << std::endl;
}

// Runs the searches from `starts` (index, point) over the threads, each
// search on one thread, and returns their summaries in index order.
std::vector<StartSummary> search_all(
    const Run& run, const std::vector<std::vector<double>>& points,
    int first_index, const char* kind) {
  const int n = static_cast<int>(points.size());
  std::vector<StartSummary> out(n);
#pragma omp parallel for schedule(dynamic, 1) \
    num_threads(std::max(1, std::min(n, omp_get_max_threads())))
  for (int k = 0; k < n; ++k) {
    if (should_stop(run)) {
      out[k].index = first_index + k;
      out[k].average = -std::numeric_limits<double>::infinity();
      continue;
    }
    out[k] = local_search(first_index + k, points[k], *run.box,
                          search_state(run));
    out[k].kind = kind;
    if (!out[k].x.empty()) report(out[k]);
  }
  return out;
}

// Keeps the best of `results` in `best`; of equal ones the lowest index.
bool keep_best(const std::vector<StartSummary>& results, StartSummary& best) {
  bool improved = false;
  for (const StartSummary& r : results) {
    if (!r.x.empty() && (best.x.empty() || r.average > best.average)) {
      best = r;
      improved = true;
    }
  }
  return improved;
}

// Broadband problems: rounds of two hops from the best pulse so far, each
// a perturbed copy searched again, until 2 K hops in a row (at least 4)
// bring no gain. The rounds are fixed in size, so a seed gives one result
// whatever the number of threads.
void hop(const Run& run, StartSummary& best) {
  const int patience = std::max(4, 2 * run.options->starts);
  int idle = 0;
  int index = 0;
  while (idle < patience && !should_stop(run)) {
    std::vector<std::vector<double>> points;
    for (int j = 0; j < 2; ++j) {
      points.push_back(perturbed(best.x, *run.box, run.seed, index + j));
    }
    const double before = best.average;
    keep_best(search_all(run, points, index + 1, "Hop"), best);
    index += 2;
    idle = best.average > before ? 0 : idle + 2;
  }
}

void print_plan(const Run& run) {
  std::ostream& out = interrupt::console();
  out << "\n"
      << kSeparator << "\n"
      << "Gradient optimization (L-BFGS with the exact gradient)\n"
      << "Searches: the start pulse and " << run.options->starts
      << " random corners of the amplitude box"
      << (is_broadband() ? ", then hops between optima (broadband problem)"
                         : "")
      << "\n"
      << "Seed: " << run.seed << "\n"
      << "Threads: " << omp_get_max_threads() << "\n";
  if (run.has_deadline) out << "Time limit (s): " << run.options->max_time << "\n";
  out << "\n" << kSeparator << std::endl;
}

int finish(const StartSummary& best, int exit_signal) {
  std::ostream& out = interrupt::console();
  if (exit_signal != 0) {
    return save_interrupted(kResultFile, best.x, sim::length, best.average,
                            exit_signal, out, std::cerr);
  }
  out << "\n"
      << kSeparator << "\n"
      << "Best average FOM: " << best.average << " (" << best.kind;
  if (best.kind != kStartPulse) out << " " << best.index;
  out << ")\n"
      << kSeparator << "\n"
      << "Writing pulse file to disk" << std::endl;
  if (!write_or_show_pulse(kResultFile, best.x, sim::length, best.average,
                           std::cerr)) {
    return 255;
  }
  out << "Optimized pulse written to " << kResultFile << std::endl;
  return 0;
}

}  // namespace

int run_grape(const StartPulse& pulse, const GrapeOptions& options) {
  std::string error;
  if (!check_result_file(kResultFile, error)) {
    std::cout.flush();
    std::cerr << error << std::endl;
    return 255;
  }
  Run run{&pulse, &options, options.seed.value_or(0), system_from_state(),
          grid_from_state(), Clock::now(), options.max_time > 0};
  if (!options.seed) run.seed = std::random_device{}();
  // The start pulse's figure of merit as every search computes it, so that
  // a seed gives the same file to the last digit; a start pulse without
  // effective field ends the process with pulsetune's message.
  double start_total = 0.0;
  std::vector<double> ignored;
  if (weighted_fom_gradient(run.system, run.grid, pulse.x, start_total,
                            ignored) == Differentiability::zero_field) {
    exit_no_effective_field();
  }
  // Nor is there anything to search from a start pulse whose figure of
  // merit is not a number: the run ends as pulsetune's does, with nothing
  // written.
  if (std::isnan(start_total)) {
    std::cout.flush();
    std::cerr << kFomNotANumber << std::endl;
    return 1;
  }
  // From here on an interrupt keeps the best pulse, the start pulse at
  // least.
  interrupt::record_stop_signals();
  print_plan(run);
  interrupt::console() << "Start pulse average FOM: " << average(start_total)
                       << std::endl;
  if (run.has_deadline) {
    run.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(
                                          options.max_time));
  }
  // The start pulse itself is the fallback of an interrupted first search.
  StartSummary best;
  best.x = pulse.x;
  best.average = average(start_total);
  best.index = 0;
  best.kind = kStartPulse;
  std::vector<std::vector<double>> points{pulse.x};
  for (int k = 1; k <= options.starts; ++k) {
    points.push_back(random_vertex(pulse, run.seed, k));
  }
  keep_best(search_all(run, points, 0, "Search"), best);
  if (is_broadband()) hop(run, best);
  return finish(best, interrupt::received());
}
