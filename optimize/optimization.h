// The two optimization stages of pulsetune and its result file.
#ifndef PULSE_OPTIMIZE_OPTIMIZATION_H_
#define PULSE_OPTIMIZE_OPTIMIZATION_H_

#include <functional>
#include <string>
#include <vector>

#include <nlopt.hpp>

#include "result_file.h"
#include "startup.h"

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

#endif  // PULSE_OPTIMIZE_OPTIMIZATION_H_
