// The hardware's map of --bandwidth (pulse_map.h): the programmed pulse to
// the field behind the resonator (core/resonator.h), 2 M constant steps of
// time_step / (2 M) per element. Linear in the programmed amplitudes, and
// it couples every element to all earlier ones (and, through the periodic
// steady state, to the later ones): its pull-back is the filter's
// transpose.
#ifndef PULSE_OPTIMIZE_RESONATOR_MAP_H_
#define PULSE_OPTIMIZE_RESONATOR_MAP_H_

#include <memory>

#include "optimize/pulse_map.h"

// The resonator of `bandwidth` (MHz) for `programmed`'s elements, with
// Resonator::substeps_for its sub-steps.
std::shared_ptr<const PulseMap> resonator_map(double bandwidth,
                                              const PulseGrid& programmed);

#endif  // PULSE_OPTIMIZE_RESONATOR_MAP_H_
