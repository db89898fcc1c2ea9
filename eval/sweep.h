// The offset sweep of pulsescan: the figure of merit of one given pulse at
// each point of the electron offset grid.
#ifndef PULSE_EVAL_SWEEP_H_
#define PULSE_EVAL_SWEEP_H_

#include <ostream>
#include <vector>

// Figure of merit of the unscaled pulse `x` at one electron offset (MHz);
// no MW field scalings here. A zero effective field is reported in
// `zero_field` rather than ending the process.
double scan_point(const std::vector<double>& x, double offset,
                  bool& zero_field);

// Writes the header and one "offset FOM" row per point of the offset grid to
// `out`. The points are computed in parallel; the rows are written in sweep
// order, each flushed as soon as it and all rows before it are complete, so
// the file is the same whatever the number of threads. A zero effective
// field at point k ends the process once rows 0 ... k-1 are written, as a
// sweep one point after another would. Returns false as soon as a row
// cannot be written.
bool sweep_offsets(const std::vector<double>& x, std::ostream& out);

// The rest of pulsescan after the start-up: announces and opens
// FOM_outfile.dat and sweeps. Returns the exit status.
int run_sweep(const std::vector<double>& x);

#endif  // PULSE_EVAL_SWEEP_H_
