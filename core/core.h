// The numerical core shared by pulsetune and pulsescan: spin operators,
// input files and matrix exponential, effective Hamiltonians and the figure
// of merit.
#ifndef PULSE_CORE_CORE_H_
#define PULSE_CORE_CORE_H_

#include "core/aux.h"
#include "core/pauli.h"
#include "core/spin.h"

#endif  // PULSE_CORE_CORE_H_
