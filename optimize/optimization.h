// The two optimization stages of pulsetune and its result file.
#ifndef PULSE_OPTIMIZE_OPTIMIZATION_H_
#define PULSE_OPTIMIZE_OPTIMIZATION_H_

#include <functional>
#include <string>
#include <vector>

#include <nlopt.hpp>

#include "startup.h"

// Called with each stage's optimizer after the program configured it and
// before it runs (stage 1 or 2). The programs pass none; tests use it to
// make a stage fail.
using StageHook = std::function<void(nlopt::opt& opt, int stage)>;

// Runs a global controlled random search and then a local Subplex search on
// `pulse.x` within its bounds, and writes the result to optpulse.dat.
// Returns the exit status of the program.
int optimize_pulse(StartPulse& pulse, const StageHook& hook = nullptr);

// Puts every amplitude of `x` that lies inside its box but within 1e-12 of
// the box width of a bound onto that bound. Subplex takes its initial step
// from the distance to the nearer bound (three quarters of it), so an
// amplitude that the random search left a few ulps inside the box would give
// a simplex of rounding size, which collapses at once and reports success.
// On the bound the step is the ordinary quarter of the box width.
void snap_to_bounds(std::vector<double>& x, const std::vector<double>& lb,
                    const std::vector<double>& ub);

// Writes the pulse rows and the "#average FOM: " trailer to `path`: into a
// temporary file beside it, renamed over `path` only once every byte is on
// disk, so a failed write leaves an earlier result untouched. On failure
// returns false with the line to report in `error`.
bool write_pulse_file(const std::string& path, const std::vector<double>& x,
                      int length, double average, std::string& error);

#endif  // PULSE_OPTIMIZE_OPTIMIZATION_H_
