// pulsegrape's command-line options, parsed in-process: the program's main
// prints the help or the one-line usage error and ends.
#ifndef PULSE_OPTIMIZE_GRAPE_OPTIONS_H_
#define PULSE_OPTIMIZE_GRAPE_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/gradient.h"

struct GrapeOptions {
  int starts = 12;            // random starts besides the start pulse
  std::uint64_t seed = 0;     // of the random starts
  bool seed_given = false;    // otherwise drawn from the system
  double max_time = 0.0;      // seconds of optimization; 0 for no limit
  Objective objective = Objective::fom;
  std::string couplings;      // couplings file; empty: par.dat's A and B
};

enum class ParseOutcome { run, help, error };

// Reads the command-line arguments (without the program name) into
// `options`. On `error`, `message` holds the one-line usage error.
ParseOutcome parse_grape_options(const std::vector<std::string>& args,
                                 GrapeOptions& options, std::string& message);

// The text of --help.
std::string grape_help();

#endif  // PULSE_OPTIMIZE_GRAPE_OPTIONS_H_
