#include "optimize/objective.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <new>

#include <nlopt.hpp>

#include "core/out_of_memory.h"
#include "optimize/best_pulse.h"
#include "optimize/flat_objective.h"
#include "optimize/interrupt.h"
#include "optimize/kept_propagators.h"
#include "optimize/startup.h"
#include "optimize/state.h"

namespace fom_pairs {

std::int64_t pair_count(int offsets, int scalings) {
  return static_cast<std::int64_t>(offsets) * scalings;
}

Pair pair_at(std::int64_t p, int scalings) {
  return {static_cast<int>(p / scalings), static_cast<int>(p % scalings)};
}

std::int64_t block_count(std::int64_t pairs) {
  return (pairs + kBlockPairs - 1) / kBlockPairs;
}

Block block_at(std::int64_t b, std::int64_t pairs) {
  const std::int64_t first = b * kBlockPairs;
  return {first, static_cast<int>(std::min(kBlockPairs, pairs - first))};
}

}  // namespace fom_pairs

namespace {

using fom_pairs::Pair;

const char kWorkingMemory[] = "the working memory of the figure of merit";

// The first pair with no effective field that a trial pulse met, told once
// for the whole run: it explains a sudden FOM near -1 in the log, and later
// ones add nothing.
void tell_zero_field(std::int64_t p) {
  static bool told = false;
  if (told) return;
  told = true;
  const Pair pair = fom_pairs::pair_at(p, sim::B1length);
  std::cerr << "Warning: a trial pulse has no effective field at offset "
            << offset_at(pair.offset, sim::pts, sim::zero_off, sim::e_offS)
            << " MHz, B1 scaling " << sim::B1val[pair.scaling]
            << "; such pairs count as the lowest FOM, -1" << std::endl;
}

// The two effective Hamiltonians of one pair of a block, how many of them
// are known, and the pair's weighted figure of merit once both are.
struct PairSlot {
  Mat4 two_spin;
  Mat2 one_spin;
  std::atomic<int> known{0};
  double value = 0.0;
};

// A pair's work comes in two halves, its two-spin and its one-spin
// effective Hamiltonian, each a task of its own: a single offset with a few
// scalings then still gives every thread work to the end.
enum class Half { two_spin, one_spin };

// One half of the work of one (offset, B1 scaling) pair: the pulse scaled
// by the pair's field factor (every scaling starts again from the unscaled
// pulse) and the effective Hamiltonian of that half, along `how` or from the
// propagators kept for pair `p` when `kept` has them. `scaled` is the
// calling thread's scratch pulse.
template <Propagation how>
void compute_half(Half half, std::int64_t p, Pair pair,
                  const std::vector<double>& x, KeptPropagators* kept,
                  std::vector<double>& scaled, PairSlot& slot) {
  using namespace sim;
  const double factor = B1val[pair.scaling];
  for (std::size_t k = 0; k < x.size(); ++k) scaled[k] = x[k] * factor;
  const double offset = offset_at(pair.offset, pts, zero_off, e_offS);
  if (half == Half::two_spin) {
    ElementPropagators<4>* k4 = kept ? kept->two_spin(p) : nullptr;
    slot.two_spin =
        k4 ? Heff_gen(Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id, offset, length,
                      time_step, time_length, scaled, *k4)
           : Heff_gen<how>(Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id, offset,
                           length, time_step, time_length, scaled);
  } else {
    ElementPropagators<2>* k2 = kept ? kept->one_spin(p) : nullptr;
    slot.one_spin =
        k2 ? Heff_gen1spin(Ix1, Iy1, Iz1, Id1, offset, length, time_step,
                           time_length, scaled, *k2)
           : Heff_gen1spin<how>(Ix1, Iy1, Iz1, Id1, offset, length,
                                time_step, time_length, scaled);
  }
}

// The B1-weighted figure of merit of one pair from its two Hamiltonians,
// or -weight with `zero` set when the electron has no effective field.
double pair_fom(const PairSlot& slot, Pair pair, bool& zero) {
  using namespace sim;
  const double weight = B1weight[pair.scaling];
  const double f = FOM(slot.two_spin, slot.one_spin, Ix1, Iy1, Iz1, Sx, Sy, Sz,
                       Ip, Im, Iz, rho0, time_length, rep_number, zero);
  return zero ? -weight : f * weight;
}

// Task t of a block of `count` pairs: the two-spin halves, the costlier,
// come first, so that the block ends on short tasks.
Half half_of_task(int t, int count) {
  return t < count ? Half::two_spin : Half::one_spin;
}

// What the tasks of one evaluation share besides the simulation state.
struct Evaluation {
  const std::vector<double>& x;
  ZeroField zero_field;
  KeptPropagators* kept;  // the element propagators kept per pair, if any
  std::vector<PairSlot>& slots;
  std::atomic<std::int64_t>& first_zero;  // lowest pair without a field
};

// A pair of weight 0 adds exactly 0 whatever it is, and is not propagated.
bool counts(Pair pair) { return sim::B1weight[pair.scaling] != 0.0; }

// Runs task t of `block` on the calling thread. Whichever thread completes
// the second half of a pair computes the pair's weighted figure of merit
// and resets the slot's count for the next block.
template <Propagation how>
void run_task(int t, const fom_pairs::Block& block, const Evaluation& ev,
              std::vector<double>& scaled) {
  const int s = t < block.count ? t : t - block.count;
  const std::int64_t p = block.first + s;
  const Pair pair = fom_pairs::pair_at(p, sim::B1length);
  if (!counts(pair)) return;
  PairSlot& slot = ev.slots[s];
  compute_half<how>(half_of_task(t, block.count), p, pair, ev.x, ev.kept,
                    scaled, slot);
  // The release publishes this half to the thread that completes the
  // pair, whose acquire makes it visible there.
  if (slot.known.fetch_add(1, std::memory_order_acq_rel) != 1) return;
  bool zero = false;
  slot.value = pair_fom(slot, pair, zero);
  slot.known.store(0, std::memory_order_relaxed);
  if (!zero) return;
  if (ev.zero_field == ZeroField::end_run) exit_no_effective_field();
  std::int64_t first = ev.first_zero.load(std::memory_order_relaxed);
  while (p < first && !ev.first_zero.compare_exchange_weak(first, p)) {
  }
}

// calculateFOM proper.
template <Propagation how>
double sum_over_pairs(const std::vector<double>& x, ZeroField zero_field,
                      KeptPropagators* kept) {
  // The pairs are worked through block by block, each block's tasks handed
  // out one at a time; only one block's Hamiltonians are held at once. The
  // slots and scratch pulses are taken before the parallel region. Inside
  // it only the pulse copy an effective Hamiltonian takes and the matrix
  // logarithm allocate, a little; should that fail, the exception cannot
  // travel out of the region, so the failure is recorded and raised again
  // once the region has ended. Workers only read the
  // simulation state and x. Once a block is complete, one thread adds its
  // pairs' values in pair order: the sum is the same to the last bit
  // whatever the number of threads and whichever thread did which task.
  const std::int64_t pairs = fom_pairs::pair_count(sim::pts, sim::B1length);
  const std::int64_t blocks = fom_pairs::block_count(pairs);
  if (kept != nullptr) kept->prepare(pairs, sim::length);
  std::vector<PairSlot> slots(
      static_cast<std::size_t>(std::min(pairs, fom_pairs::kBlockPairs)));
  std::vector<std::vector<double>> scratch(
      static_cast<std::size_t>(omp_get_max_threads()),
      std::vector<double>(x.size()));
  std::atomic<std::int64_t> first_zero{pairs};
  const Evaluation ev{x, zero_field, kept, slots, first_zero};
  double cFOM = 0.0;
  std::atomic<bool> out_of_memory{false};
#pragma omp parallel
  {
    std::vector<double>& scaled = scratch[omp_get_thread_num()];
    for (std::int64_t b = 0; b < blocks; ++b) {
      const fom_pairs::Block block = fom_pairs::block_at(b, pairs);
#pragma omp for schedule(dynamic, 1)
      for (int t = 0; t < 2 * block.count; ++t) {
        if (out_of_memory.load(std::memory_order_relaxed)) continue;
        try {
          run_task<how>(t, block, ev, scaled);
        } catch (const std::bad_alloc&) {
          out_of_memory = true;
        }
      }
#pragma omp single
      for (int s = 0; s < block.count; ++s) {
        if (counts(fom_pairs::pair_at(block.first + s, sim::B1length))) {
          cFOM += slots[s].value;
        }
      }
      // The closing barrier of the sum: the block's slots are free again.
    }
  }
  if (out_of_memory) throw std::bad_alloc();
  if (first_zero < pairs) tell_zero_field(first_zero);
  return cFOM;
}

}  // namespace

// The weighted sum over pairs, not divided by pts (objective.h).
template <Propagation how>
double calculateFOM(const std::vector<double>& x, ZeroField zero_field,
                    KeptPropagators* kept) {
  try {
    return sum_over_pairs<how>(x, zero_field, kept);
  } catch (const std::bad_alloc&) {
    // Named here: the optimizer turns the exception into a status of its
    // own and raises a new one only where the stage began.
    memory::failed_allocating(kWorkingMemory);
    throw;
  }
}

template double calculateFOM<Propagation::fixed_size>(
    const std::vector<double>&, ZeroField, KeptPropagators*);
template double calculateFOM<Propagation::sparse_reference>(
    const std::vector<double>&, ZeroField, KeptPropagators*);

const char kFomNotANumber[] =
    "Error: the figure of merit is not a number; amplitudes, offsets, time "
    "step or B1 scalings are too large to propagate";

double objective_function(const std::vector<double>& x,
                          std::vector<double>& /*grad*/, void* f_data) {
  // A recorded interrupt ends the stage before more work is spent; the
  // best pulse so far is already kept.
  if (interrupt::received() != 0) throw nlopt::forced_stop();
  auto* watch = static_cast<ObjectiveWatch*>(f_data);
  const double cFOM = calculateFOM(x, ZeroField::lowest,
                                   watch != nullptr ? watch->kept : nullptr);
  interrupt::console() << std::setprecision(16) << "iteration: "
                       << sim::counter << " average FOM: "
                       << cFOM / static_cast<double>(sim::pts) << std::endl;
  ++sim::counter;
  // A figure of merit that is not a number (propagators overflowed by
  // absurdly large amplitudes, offsets, time steps or B1 scalings) gives
  // the search nothing to compare: it would wander for ever. The stage is
  // stopped instead, and reports its failure.
  // NLopt may still ask for a few points before it heeds the stop; the
  // reason is told once.
  if (std::isnan(cFOM)) {
    static bool told = false;
    if (!told) {
      std::cerr << kFomNotANumber << std::endl;
      told = true;
    }
    throw nlopt::forced_stop();
  }
  if (watch != nullptr && watch->best != nullptr) watch->best->offer(x, cFOM);
  if (watch != nullptr && watch->flat != nullptr && watch->flat->record(cFOM)) {
    throw nlopt::forced_stop();
  }
  return cFOM;
}
