/*
 * Turns a member's number into its offset, scaling, coupling and weight, and raises again what the
 * computation of a sum threw.
 */
#include "core/ensemble.h"

#include <new>

#include "core/out_of_memory.h"

Member member_at(const Ensemble& e, std::int64_t index) {
  const std::int64_t couplings = static_cast<std::int64_t>(e.couplings.size());
  const std::int64_t scalings = static_cast<std::int64_t>(e.scalings.size());
  Member m;
  m.index = index;
  m.coupling_index = static_cast<int>(index % couplings);
  // With 2 scalings and 3 couplings, index 16 gives coupling 1 and pair 5, hence scaling 1 and
  // offset 2.
  const std::int64_t pair = index / couplings;
  m.scaling_index = static_cast<int>(pair % scalings);
  m.offset_index = static_cast<int>(pair / scalings);
  m.offset = e.offset(m.offset_index);
  m.scaling = e.scalings[m.scaling_index];
  const inputs::Coupling& c = e.couplings[m.coupling_index];
  m.A = c.A;
  m.B = c.B;
  m.weight = e.scaling_weights[m.scaling_index] * c.weight;
  return m;
}

void rethrow_from_sum(const CarriedException& carried) {
  if (!carried.failed()) return;
  try {
    carried.rethrow();
  } catch (const std::bad_alloc&) {
    // Exceptions of other types pass through without this call.
    memory::failed_allocating("the working memory of the ensemble sum");
    throw;
  }
}
