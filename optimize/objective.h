// The figure of merit of a pulse summed over the offset grid and weighted
// over the MW field scalings, and the logged objective the optimizer
// maximizes.
#ifndef PULSE_OPTIMIZE_OBJECTIVE_H_
#define PULSE_OPTIMIZE_OBJECTIVE_H_

#include <vector>

#include "core.h"

// Sum over the offsets of the B1-weighted figure of merit of pulse `x`
// (2 length amplitudes, x channel first). Not divided by the number of
// offsets. One parallel region over the (offset, B1 scaling) pairs.
double calculateFOM(const std::vector<double>& x);

// calculateFOM with the element propagators computed along `how`.
double calculateFOM(const std::vector<double>& x, Propagation how);

class KeptPropagators;

// calculateFOM along the fixed-size path, reusing for every pair that has
// them the element propagators `kept` holds from the last evaluation (null:
// none). Bit-identical to calculateFOM(x).
double calculateFOM(const std::vector<double>& x, KeptPropagators* kept);

// From now on objective_function evaluates with the element propagators
// kept in `kept` (null: none, as at the start). Stage 2 sets it for its
// run: its steps move one or two amplitudes at a time.
void keep_propagators(KeptPropagators* kept);

// The optimizer's objective: calculateFOM of `x`, logged as an average over
// the offsets with the running `counter`. `grad` and `f_data` are unused:
// both optimization stages are derivative-free.
double objective_function(const std::vector<double>& x,
                          std::vector<double>& grad, void* f_data);

#endif  // PULSE_OPTIMIZE_OBJECTIVE_H_
