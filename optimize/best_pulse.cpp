/*
 * Keeps a running maximum, with an empty pulse vector standing for nothing kept yet.
 */
#include "optimize/best_pulse.h"

#include <cmath>

void BestPulse::offer(const std::vector<double>& x, double value) {
  if (std::isnan(value)) return;  // comparable with nothing
  if (!x_.empty() && !(value > value_)) return;
  x_ = x;
  value_ = value;
}
