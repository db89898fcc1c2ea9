// The two optimization stages of pulsetune and its result file.
#ifndef PULSE_OPTIMIZE_OPTIMIZATION_H_
#define PULSE_OPTIMIZE_OPTIMIZATION_H_

#include <functional>
#include <string>
#include <vector>

#include <nlopt.hpp>

#include "optimize/result_file.h"
#include "optimize/startup.h"

// Called with each stage's optimizer after the program configured it and
// before it runs (stage 1 or 2). The programs pass none; tests use it to
// make a stage fail.
using StageHook = std::function<void(nlopt::opt& opt, int stage)>;

// Checks that optpulse.dat can be written, then runs a global controlled
// random search and a local Subplex search on `pulse.x` within its bounds,
// and writes the result to optpulse.dat. From the start of stage 1 on, a
// SIGINT, SIGTERM or SIGHUP ends the run after the current evaluation with
// the best pulse evaluated so far written (result_file.h,
// save_interrupted). Returns the exit status of the program.
int optimize_pulse(StartPulse& pulse, const StageHook& hook = nullptr);

// Puts every amplitude of `x` that lies inside its box but within 1e-12 of
// the box width of a bound onto that bound. Subplex takes its initial step
// from the distance to the nearer bound (three quarters of it), so an
// amplitude that the random search left a few ulps inside the box would give
// a simplex of rounding size, which collapses at once and reports success.
// On the bound the step is the ordinary quarter of the box width.
void snap_to_bounds(std::vector<double>& x, const std::vector<double>& lb,
                    const std::vector<double>& ub);

#endif  // PULSE_OPTIMIZE_OPTIMIZATION_H_
