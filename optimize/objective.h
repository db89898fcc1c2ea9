// The figure of merit of a pulse summed over the offset grid and weighted
// over the MW field scalings, and the logged objective the optimizer
// maximizes.
#ifndef PULSE_OPTIMIZE_OBJECTIVE_H_
#define PULSE_OPTIMIZE_OBJECTIVE_H_

#include <cstdint>
#include <vector>

#include "core.h"

// Sum over the offsets of the B1-weighted figure of merit of pulse `x`
// (2 length amplitudes, x channel first). Not divided by the number of
// offsets. One parallel region over the (offset, B1 scaling) pairs, worked
// through in blocks of bounded size.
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

// The optimizer's objective: calculateFOM of `x`, with the propagators
// given to keep_propagators, logged as an average over the offsets with the
// running `counter`. `grad` and `f_data` are unused: both optimization
// stages are derivative-free.
double objective_function(const std::vector<double>& x,
                          std::vector<double>& grad, void* f_data);

// The (offset, B1 scaling) pairs of one evaluation and the blocks they are
// worked through in. Pairs are numbered offset-major: pair p is offset
// p / scalings at scaling p % scalings. The number of offsets and the number
// of scalings each fit an int; their product need not, so every count and
// index of pairs is 64-bit.
namespace fom_pairs {

struct Pair {
  int offset;   // index into the offset grid
  int scaling;  // index into B1val and B1weight
};

// Pairs held at once: the effective Hamiltonians of one block are all the
// memory an evaluation needs beyond the pulse, whatever the grid.
constexpr std::int64_t kBlockPairs = 512;

struct Block {
  std::int64_t first;  // index of its first pair
  int count;           // pairs in it, 1 ... kBlockPairs
};

std::int64_t pair_count(int offsets, int scalings);
Pair pair_at(std::int64_t p, int scalings);
std::int64_t block_count(std::int64_t pairs);
// Block b of the `pairs` pairs: blocks 0 ... block_count - 1 cover them in
// order, each full but the last.
Block block_at(std::int64_t b, std::int64_t pairs);

}  // namespace fom_pairs

#endif  // PULSE_OPTIMIZE_OBJECTIVE_H_
