/*
 * Compares each value with the first, not the previous one, so slow drift beyond the tolerance
 * counts.
 */
#include "optimize/flat_objective.h"

#include <cmath>

bool FlatObjective::record(double value) {
  if (seen_ == 0) first_ = value;
  same_so_far_ = same_so_far_ && std::fabs(value - first_) <= tolerance_;
  ++seen_;
  // Equality with the window makes this true at most once.
  const bool now = seen_ == window_ && same_so_far_;
  flat_ = flat_ || now;
  return now;
}
