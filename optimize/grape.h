// pulsegrape's optimizer: bounded quasi-Newton searches (L-BFGS) driven by
// the exact gradient of the averaged figure of merit, from the start pulse
// and from random vertices of the amplitude box, spread over the threads;
// for broadband problems a phase that hops between optima follows.
#ifndef PULSE_OPTIMIZE_GRAPE_H_
#define PULSE_OPTIMIZE_GRAPE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/gradient.h"
#include "optimize/grape_options.h"
#include "optimize/startup.h"

// The simulation state as the gradient's system and grid.
FomSystem system_from_state();
FomGrid grid_from_state();

// One local search, as its console line reports it.
struct StartSummary {
  const char* kind = "Search";  // or "Hop"
  int index = 0;
  double average = 0.0;  // best average FOM it reached
  long evaluations = 0;  // figure-of-merit evaluations
  long gradients = 0;    // of which with a gradient
  double seconds = 0.0;
  std::vector<double> x;
};

// Everything after the start-up: the check of optpulse.dat, the start
// pulse's figure of merit, the searches, the result file. Returns the exit
// status (0; 1 when the start pulse has no effective field somewhere or its
// figure of merit is not a number; 255 when optpulse.dat cannot be written;
// 128 + signal after an interrupt).
int run_grape(const StartPulse& pulse, const GrapeOptions& options);

// True for a problem whose offset window spans more than twice the largest
// amplitude allowed: there the local searches from random starts end in
// poor optima and the hopping phase runs.
bool is_broadband();

#endif  // PULSE_OPTIMIZE_GRAPE_H_
