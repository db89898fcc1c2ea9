/*
 * Shares a memory budget out as propagator slots: prepare sizes both vectors alike, then lookups
 * by pair index return a slot or nullptr.
 */
#include "optimize/kept_propagators.h"

#include <algorithm>

std::size_t KeptPropagators::bytes_per_pair(int length) {
  return ElementPropagators<4>::bytes_for(length) +
         ElementPropagators<2>::bytes_for(length) +
         sizeof(ElementPropagators<4>) + sizeof(ElementPropagators<2>);
}

void KeptPropagators::prepare(std::int64_t pairs, int length) {
  if (pairs == pairs_ && length == length_) return;
  pairs_ = pairs;
  length_ = length;
  const std::size_t fit = budget_ / bytes_per_pair(length);
  // A budget of 3.5 pairs keeps 3; a negative count becomes 0 before the unsigned cast.
  const std::size_t kept = std::min(
      fit, static_cast<std::size_t>(std::max(pairs, std::int64_t{0})));
  // Replaces every entry, so pointers handed out earlier become invalid.
  two_spin_.assign(kept, ElementPropagators<4>());
  one_spin_.assign(kept, ElementPropagators<2>());
  two_spin_.shrink_to_fit();
  one_spin_.shrink_to_fit();
}

ElementPropagators<4>* KeptPropagators::two_spin(std::int64_t p) {
  return p < kept_pairs() ? &two_spin_[static_cast<std::size_t>(p)] : nullptr;
}

ElementPropagators<2>* KeptPropagators::one_spin(std::int64_t p) {
  // kept_pairs counts two_spin_, which prepare makes equally long.
  return p < kept_pairs() ? &one_spin_[static_cast<std::size_t>(p)] : nullptr;
}
