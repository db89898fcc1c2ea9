#include "optimize/optimization.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <iostream>
#include <new>

#include "core/out_of_memory.h"
#include "optimize/best_pulse.h"
#include "optimize/exit_status.h"
#include "optimize/flat_objective.h"
#include "optimize/interrupt.h"
#include "optimize/kept_propagators.h"
#include "optimize/objective.h"
#include "optimize/startup.h"
#include "optimize/state.h"

namespace {

// Averages of a first population closer than this to each other mean an
// objective that does not depend on the pulse.
const double kFlatAverage = 1e-12;

double average(double total) { return total / static_cast<double>(sim::pts); }

// How a stage ended. `interrupted`: a stop signal was recorded; `flat`: the
// objective does not depend on the pulse.
enum class StageEnd { done, failed, interrupted, flat };

// The reason of a failed stage, on one line of standard error after the
// stage's own failure line.
void tell_reason(const std::exception& e) {
  std::string reason = e.what();
  for (char& c : reason) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::cerr << reason << std::endl;
}

// A forced stop comes from the objective: an interrupt, a flat objective,
// or a figure of merit that is not a number, whose reason the objective has
// told already. Anything else is a failure of the stage, told here.
StageEnd stopped_or_failed(const std::exception* failure,
                           const FlatObjective* flat, const char* failed_line) {
  if (interrupt::received() != 0) return StageEnd::interrupted;
  std::ostream& out = interrupt::console();
  if (flat != nullptr && flat->flat()) {
    out << "Controlled Random Search ended: the figure of merit does not "
           "depend on the pulse for these parameters"
        << std::endl;
    return StageEnd::flat;
  }
  out << failed_line << std::endl;
  if (failure != nullptr) tell_reason(*failure);
  return StageEnd::failed;
}

// Stage 1: a global controlled random search over the whole box. A failure
// is reported and the pulse goes on to stage 2 as the search left it.
StageEnd random_search(StartPulse& pulse, double tol_random, double& minf,
                       const StageHook& hook, BestPulse& best) {
  const char failed[] = "Controlled random search optimization failed :(";
  // NLopt's population for n parameters: flat over all of it means flat.
  // Every pair's figure of merit lies in [-1, 1]; averages that agree to
  // 1e-12 differ by rounding alone.
  FlatObjective flat(10L * (sim::opt_pars + 1),
                     kFlatAverage * static_cast<double>(sim::pts));
  ObjectiveWatch watch{&best, &flat};
  memory::Allocating scope("the controlled random search");
  try {
    // "local" is wrong, GN_CRS2_LM searches the whole box; the line is kept
    // word for word on purpose, because scripts and users match the
    // console text.
    interrupt::console()
        << "\n"
        << kSeparator << "\n"
        << "Carrying out local Controlled Random Search optimization\n"
        << "Relative tolerance on optimization parameters: " << tol_random
        << "\n\n"
        << kSeparator << "\n\n"
        << std::flush;
    nlopt::opt opt(nlopt::GN_CRS2_LM, sim::opt_pars);
    opt.set_max_objective(objective_function, &watch);
    opt.set_lower_bounds(pulse.lb);
    opt.set_upper_bounds(pulse.ub);
    opt.set_xtol_rel(tol_random);
    if (hook) hook(opt, 1);
    opt.optimize(pulse.x, minf);
    interrupt::console() << "\n"
                         << kSeparator << "\n"
                         << "Controlled Random Search Optimization done!!!\n"
                         << "Average Trace: " << average(minf) << "\n\n"
                         << kSeparator << std::endl;
    return StageEnd::done;
  } catch (const nlopt::forced_stop&) {
    return stopped_or_failed(nullptr, &flat, failed);
  } catch (const std::bad_alloc&) {
    throw;  // not a failure of the search: the program cannot go on
  } catch (const std::exception& e) {
    return stopped_or_failed(&e, nullptr, failed);
  }
}

// Evaluations one Subplex run may spend on n parameters before it is
// restarted. A converging run shrinks its steps from a quarter of the box
// to 1e-9 of the amplitudes in a few hundred to a few thousand evaluations
// for a handful of elements (at most 1,400 measured in 188 runs of 4
// parameters, 460 for 6), and 40,000 in the slowest we know (4 parameters
// from a poor start). On a narrow curved ridge across its subspaces, Subplex can
// instead creep: every cycle gains a little, so its steps never shrink,
// and it would take millions of evaluations to climb the ridge. A fresh
// run from the best point, with fresh steps, climbs it in a few thousand.
int subplex_budget(int n) {
  const long budget = 20000L * (n + 1);
  return static_cast<int>(std::min<long>(budget, INT_MAX));
}

// Restarts after which stage 2 ends where it stands: the stage ends even
// on a ridge that would make every run creep.
const int kSubplexRestarts = 10;

// One Subplex run from `pulse.x`, put onto the bounds it nearly reached,
// which it leaves at the best point found. True when the run spent its
// whole budget without converging.
bool subplex_run(StartPulse& pulse, double tol_subplex, double& minf,
                 const StageHook& hook, ObjectiveWatch& watch) {
  snap_to_bounds(pulse.x, pulse.lb, pulse.ub);
  const int budget = subplex_budget(sim::opt_pars);
  nlopt::opt subplex_opt(nlopt::LN_SBPLX, sim::opt_pars);
  subplex_opt.set_lower_bounds(pulse.lb);
  subplex_opt.set_upper_bounds(pulse.ub);
  subplex_opt.set_max_objective(objective_function, &watch);
  subplex_opt.set_xtol_rel(tol_subplex);
  subplex_opt.set_maxeval(budget);
  if (hook) hook(subplex_opt, 2);
  const nlopt::result result = subplex_opt.optimize(pulse.x, minf);
  // A limit the hook set is the caller's, not a creeping run.
  return result == nlopt::MAXEVAL_REACHED &&
         subplex_opt.get_maxeval() == budget;
}

// Stage 2: a local Subplex search with a finer tolerance, restarted from
// its best point whenever a run creeps instead of converging. When done,
// the pulse is ready to be written.
StageEnd subplex_search(StartPulse& pulse, double tol_subplex, double& minf,
                        const StageHook& hook, BestPulse& best) {
  const char failed[] = "SubPlex optimization failed :(";
  // Subplex moves one or two amplitudes per step: the other elements'
  // propagators are kept from the step before.
  KeptPropagators kept;
  ObjectiveWatch watch{&best, nullptr, &kept};
  memory::Allocating scope("the Subplex search");
  try {
    for (int restarts = 0;
         subplex_run(pulse, tol_subplex, minf, hook, watch) &&
         restarts < kSubplexRestarts;
         ++restarts) {
      interrupt::console()
          << "SubPlex restarted from the best pulse so far: "
          << subplex_budget(sim::opt_pars)
          << " evaluations without converging" << std::endl;
    }
    interrupt::console() << "SubPlex Optimization done!!!\n"
                         << "Final average FOM: " << average(minf) << "\n\n"
                         << kSeparator << "\n"
                         << "Writing pulse file to disk" << std::endl;
    return StageEnd::done;
  } catch (const nlopt::forced_stop&) {
    return stopped_or_failed(nullptr, nullptr, failed);
  } catch (const std::bad_alloc&) {
    throw;  // not a failure of the search: the program cannot go on
  } catch (const std::exception& e) {
    return stopped_or_failed(&e, nullptr, failed);
  }
}

int save_best(const BestPulse& best) {
  return save_interrupted(kResultFile, best.x(), sim::length,
                          average(best.value()), interrupt::received(),
                          interrupt::console(), std::cerr);
}

}  // namespace

int optimize_pulse(StartPulse& pulse, const StageHook& hook) {
  // Hours of search must not end in a result that cannot be written.
  std::string error;
  if (!check_result_file(kResultFile, error)) {
    return fail_with(kUnwritableStatus, error);
  }
  std::ostream& out = interrupt::console();
  out << "\n"
      << kSeparator << "\n"
      << "Initialization of the non-linear optimization algorithm\n\n"
      << kSeparator << std::endl;
  // Computed before the line is begun: should the start pulse meet a zero
  // effective field, that message then stands on a line of its own.
  const double start_total = calculateFOM(pulse.x);
  interrupt::console() << "Staring average FOM: " << average(start_total)
                       << "\n\n"
                       << kSeparator << std::endl;
  // From here on an interrupt keeps the best pulse, the start pulse at
  // least.
  BestPulse best;
  best.offer(pulse.x, start_total);
  const std::vector<double> start_x = pulse.x;
  interrupt::record_stop_signals();
  const double tol_random = 1e-6;
  const double tol_subplex = 1e-9;
  double minf = 0.0;
  const StageEnd first = random_search(pulse, tol_random, minf, hook, best);
  if (first == StageEnd::interrupted || interrupt::received() != 0) {
    return save_best(best);
  }
  // A flat objective gives stage 1 nothing to choose: stage 2 starts where
  // the user did.
  if (first == StageEnd::flat) pulse.x = start_x;
  sim::counter = 1;
  interrupt::console()
      << "\n"
      << kSeparator << "\n"
      << "Carrying out local SubPlex optimization with finer tolerance\n"
      << "Relative tolerance on optimization parameters: " << tol_subplex
      << "\n\n"
      << kSeparator << "\n"
      << std::endl;
  switch (subplex_search(pulse, tol_subplex, minf, hook, best)) {
    case StageEnd::interrupted:
      return save_best(best);
    case StageEnd::done:
      break;
    default:
      // No pulse was written: a batch script must be able to tell.
      return kFailureStatus;
  }
  if (!write_or_show_pulse(kResultFile, pulse.x, sim::length, average(minf),
                           std::cerr)) {
    return kUnwritableStatus;
  }
  interrupt::console() << "Optimized Pulse File written in disk!! Goodbye :)"
                       << std::endl;
  return 0;
}

void snap_to_bounds(std::vector<double>& x, const std::vector<double>& lb,
                    const std::vector<double>& ub) {
  const double closeness = 1e-12;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double near = closeness * (ub[k] - lb[k]);
    if (x[k] >= lb[k] && x[k] - lb[k] <= near) {
      x[k] = lb[k];
    } else if (x[k] <= ub[k] && ub[k] - x[k] <= near) {
      x[k] = ub[k];
    }
  }
}
