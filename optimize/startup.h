// The start-up shared by the four programs: builds the operator set, reads
// the input files into the simulation state, builds the pulse vector with
// its bounds and prints the parameter, pulse and B1 summaries.
#ifndef PULSE_OPTIMIZE_STARTUP_H_
#define PULSE_OPTIMIZE_STARTUP_H_

#include <string>
#include <vector>

#include "core/aux_parse.h"
#include "core/ensemble.h"
#include "core/gradient.h"

enum class Program { pulsetune, pulsescan, pulsegrape, pulsecheck };

// "pulsetune", ...: the name the program is run by.
const char* program_name(Program program);

// pulsetune and pulsegrape, which optimize the pulse of pulse.dat; the
// other two evaluate it as given.
bool is_optimizer(Program program);

// The line of 43 asterisks that sets the sections of the console apart.
extern const char kSeparator[];

// The start pulse and its per-entry bounds: x-channel entries first, then
// the y channel, 2 length entries each.
struct StartPulse {
  std::vector<double> x, ub, lb;
};

// Operators, par.dat, pulse.dat and their summaries, the pulse vector and
// its table. The optimizers head the table as their initial pulse; the
// programs that evaluate the pulse as given share the other heading.
StartPulse startup(Program program);

// Reads the MW field scalings and weights of b1_inhom.dat into the
// simulation state and prints their summary: the optimizers, and
// pulsecheck when the folder has one. The offset grid needs no start-up:
// offset_at works out each point where it is used.
void startup_b1_scalings();

// Reads the couplings file at `path` and prints its summary: the number of
// couplings and the weighted means of A, B and B^2. An empty path reads
// nothing and returns no couplings: par.dat's A and B then stand alone.
std::vector<inputs::Coupling> startup_couplings(const std::string& path);

// The simulation state as the objectives' system, and its ensemble: the
// offset grid, the MW field scalings of b1_inhom.dat (pulsetune's and
// pulsegrape's), and `couplings`, or the one coupling of par.dat when there
// are none.
FomSystem system_from_state();
Ensemble ensemble_from_state(const std::vector<inputs::Coupling>& couplings);

// Offset i of the grid of `pts` points from zero_off - e_offS to
// zero_off + e_offS; for pts = 1 the grid is zero_off alone.
double offset_at(int i, int pts, double zero_off, double e_offS);

#endif  // PULSE_OPTIMIZE_STARTUP_H_
