// The offset sweep of pulsescan: the figure of merit of one given pulse at
// each point of the electron offset grid.
#ifndef PULSE_EVAL_SWEEP_H_
#define PULSE_EVAL_SWEEP_H_

#include <ostream>
#include <vector>

// Sum over the first `pts` offsets of off_vec of the figure of merit of the
// unscaled pulse `x`; no MW field scalings here.
double calculateFOM(const std::vector<double>& x);

// Writes the header and one "offset FOM" row per sweep point to `out`, each
// row flushed as soon as it is complete. Returns false as soon as a row
// cannot be written.
bool sweep_offsets(const std::vector<double>& x, std::ostream& out);

// The rest of pulsescan after the start-up: announces and opens
// FOM_outfile.dat and sweeps. Returns the exit status.
int run_sweep(const std::vector<double>& x);

#endif  // PULSE_EVAL_SWEEP_H_
