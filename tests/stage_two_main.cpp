// pulsetune made reproducible for the tests of stage 2. Options:
//   --seed S         seeds NLopt's random numbers, so that with one thread
//                    two runs follow the same path;
//   --inner-box      confines stage 1 to the box shrunk by one ulp on every
//                    side, so that wherever the random search ends on a face
//                    of its box, stage 2 is handed an amplitude one ulp
//                    inside a bound;
//   --stage1-evals N, --stage2-evals N
//                    stop a stage after N evaluations;
//   --no-kept        stage 2 exponentiates every element at every
//                    evaluation, as stage 1 does, instead of keeping the
//                    propagators of unchanged elements.
// Before stage 2 runs, the line "stage 2 starts with K of M amplitudes on a
// bound" goes to standard error. Everything else is the real program.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include <nlopt.hpp>

#include "optimize/objective.h"
#include "optimize/optimization.h"
#include "optimize/startup.h"

namespace {

struct Options {
  unsigned long seed = 0;
  bool seeded = false;
  bool inner_box = false;
  int stage1_evals = 0;
  int stage2_evals = 0;
  bool no_kept = false;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int k = 1; k < argc; ++k) {
    const bool has_value = k + 1 < argc;
    if (std::strcmp(argv[k], "--seed") == 0 && has_value) {
      o.seed = std::strtoul(argv[++k], nullptr, 10);
      o.seeded = true;
    } else if (std::strcmp(argv[k], "--inner-box") == 0) {
      o.inner_box = true;
    } else if (std::strcmp(argv[k], "--no-kept") == 0) {
      o.no_kept = true;
    } else if (std::strcmp(argv[k], "--stage1-evals") == 0 && has_value) {
      o.stage1_evals = std::atoi(argv[++k]);
    } else if (std::strcmp(argv[k], "--stage2-evals") == 0 && has_value) {
      o.stage2_evals = std::atoi(argv[++k]);
    } else {
      std::cerr << "pulsetune_stage_two: unknown argument " << argv[k]
                << std::endl;
      std::exit(2);
    }
  }
  return o;
}

void shrink_by_one_ulp(nlopt::opt& opt) {
  std::vector<double> lb = opt.get_lower_bounds();
  std::vector<double> ub = opt.get_upper_bounds();
  for (std::size_t k = 0; k < lb.size(); ++k) {
    lb[k] = std::nextafter(lb[k], ub[k]);
    ub[k] = std::nextafter(ub[k], lb[k]);
  }
  opt.set_lower_bounds(lb);
  opt.set_upper_bounds(ub);
}

void report_on_bounds(const StartPulse& pulse) {
  std::size_t on = 0;
  for (std::size_t k = 0; k < pulse.x.size(); ++k) {
    if (pulse.x[k] == pulse.lb[k] || pulse.x[k] == pulse.ub[k]) ++on;
  }
  std::cerr << "stage 2 starts with " << on << " of " << pulse.x.size()
            << " amplitudes on a bound" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  if (o.seeded) nlopt::srand(o.seed);
  StartPulse pulse = startup(Program::pulsetune);
  startup_b1_scalings();
  return optimize_pulse(pulse, [&o, &pulse](nlopt::opt& opt, int stage) {
    if (stage == 1) {
      if (o.inner_box) shrink_by_one_ulp(opt);
      if (o.stage1_evals > 0) opt.set_maxeval(o.stage1_evals);
    } else {
      report_on_bounds(pulse);
      // The objective again, watching nothing: no kept propagators (nor a
      // best pulse for interrupts, which this program is not for).
      if (o.no_kept) opt.set_max_objective(objective_function, nullptr);
      if (o.stage2_evals > 0) opt.set_maxeval(o.stage2_evals);
    }
  });
}
