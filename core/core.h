// The heart of the numerical core in one header: spin operators, the input
// files and the matrix exponential, effective Hamiltonians and the figure of
// merit. Every program uses it; pulsegrape and pulsecheck add the ensemble,
// the objectives as terms with their gradients and the vector lanes
// (ensemble.h, objective_term.h, lanes.h).
#ifndef PULSE_CORE_CORE_H_
#define PULSE_CORE_CORE_H_

#include "core/aux.h"
#include "core/pauli.h"
#include "core/spin.h"

#endif  // PULSE_CORE_CORE_H_
