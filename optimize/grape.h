// pulsegrape's optimizer: bounded quasi-Newton searches (L-BFGS) driven by
// the exact gradient of the averaged figure of merit, from the start pulse
// and from random vertices of the amplitude box, spread over the threads;
// for broadband problems a phase that hops between optima follows. Options
// are parsed here, in-process; the program's main prints and exits.
#ifndef PULSE_OPTIMIZE_GRAPE_H_
#define PULSE_OPTIMIZE_GRAPE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "gradient.h"
#include "startup.h"

struct GrapeOptions {
  int starts = 12;            // random starts besides the start pulse
  std::uint64_t seed = 0;     // of the random starts
  bool seed_given = false;    // otherwise drawn from the system
  double max_time = 0.0;      // seconds of optimization; 0 for no limit
};

enum class ParseOutcome { run, help, error };

// Reads the command-line arguments (without the program name) into
// `options`. On `error`, `message` holds the one-line usage error.
ParseOutcome parse_grape_options(const std::vector<std::string>& args,
                                 GrapeOptions& options, std::string& message);

// The text of --help.
std::string grape_help();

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
// status (0, 1 when no search could run, 255 when optpulse.dat cannot be
// written, 128 + signal after an interrupt).
int run_grape(const StartPulse& pulse, const GrapeOptions& options);

// True for a problem whose offset window spans more than twice the largest
// amplitude allowed: there the local searches from random starts end in
// poor optima and the hopping phase runs.
bool is_broadband();

#endif  // PULSE_OPTIMIZE_GRAPE_H_
