// The element propagators that the objective keeps from one evaluation to
// the next, one set per (offset, B1 scaling) pair, within a fixed budget of
// memory: a local search that moves an amplitude or two per step then pays
// for the exponentials of those elements only.
#ifndef PULSE_OPTIMIZE_KEPT_PROPAGATORS_H_
#define PULSE_OPTIMIZE_KEPT_PROPAGATORS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/element_propagators.h"

class KeptPropagators {
 public:
  // 64 MiB: all pairs of the standard problem (105 pairs of 100 elements
  // need 7 MB), and of anything up to about 1000 pairs of 100 elements.
  static constexpr std::size_t kDefaultBudget = std::size_t{64} << 20;

  explicit KeptPropagators(std::size_t budget_bytes = kDefaultBudget)
      : budget_(budget_bytes) {}

  // Makes room for `pairs` pairs of pulses of `length` elements: the first
  // pairs whose propagators fit into the budget keep them, the others are
  // computed afresh at every evaluation. Call before the parallel region;
  // keeps what it holds when nothing changed.
  void prepare(std::int64_t pairs, int length);

  // The kept propagators of pair `p`, or nullptr when it has none.
  ElementPropagators<4>* two_spin(std::int64_t p);
  ElementPropagators<2>* one_spin(std::int64_t p);

  // Bytes that one pair with pulses of `length` elements takes.
  static std::size_t bytes_per_pair(int length);

  // Number of pairs that keep their propagators.
  std::int64_t kept_pairs() const {
    return static_cast<std::int64_t>(two_spin_.size());
  }

 private:
  std::size_t budget_;
  std::int64_t pairs_ = -1;
  int length_ = -1;
  std::vector<ElementPropagators<4>> two_spin_;
  std::vector<ElementPropagators<2>> one_spin_;
};

#endif  // PULSE_OPTIMIZE_KEPT_PROPAGATORS_H_
