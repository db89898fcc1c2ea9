// The figure of merit of a pulse summed over the offset grid and weighted
// over the MW field scalings, and the logged objective the optimizer
// maximizes.
#ifndef PULSE_OPTIMIZE_OBJECTIVE_H_
#define PULSE_OPTIMIZE_OBJECTIVE_H_

#include <cstdint>
#include <vector>

#include "core/core.h"

class BestPulse;
class FlatObjective;
class KeptPropagators;

// What a pair of offset and B1 scaling whose scaled pulse leaves the
// electron no effective field does to the sum. The start pulse must have a
// field everywhere: the program ends, as the figure of merit itself would.
// A trial pulse of the optimizer that reaches such a point (amplitudes
// clamped onto their bounds can cancel) instead scores the lowest figure of
// merit there, -1 times the pair's weight, so the search moves away.
enum class ZeroField { end_run, lowest };

// The weighted sum, not yet a figure of merit: the sum over the offsets of
// the B1-weighted figure of merit of pulse `x` (2 length amplitudes,
// x channel first), not divided by the number of offsets. The average FOM
// the console and optpulse.dat show is this sum over pts; the optimizer
// maximizes the sum itself, which differs from the average only by that
// constant factor.
//
// One parallel region over the (offset, B1 scaling) pairs, worked through in
// blocks of bounded size and summed in pair order, so that the result does
// not depend on the number of threads; pairs of weight 0 contribute exactly
// 0 and are not propagated. The element propagators are computed along
// `how` (core/spin.h); only the tests and the benchmark ask for another
// path than the programs' fixed-size one.
//
// A zero effective field is handled as `zero_field` says: by default it
// ends the program; with ZeroField::lowest the first such pair of the
// process is told once on standard error, with its offset and scaling.
// Pairs that have element propagators in `kept` (if not null) are computed
// from those, on the fixed-size path: only elements whose amplitudes changed
// since the last evaluation with `kept` are exponentiated again, and the
// result is bit-identical to an evaluation without.
template <Propagation how = Propagation::fixed_size>
double calculateFOM(const std::vector<double>& x,
                    ZeroField zero_field = ZeroField::end_run,
                    KeptPropagators* kept = nullptr);

// What the objective keeps about a run, passed as its `f_data`: every
// evaluated pulse is offered to `best`; during stage 1 `flat` watches for an
// objective that does not depend on the pulse and ends the stage (through
// NLopt's forced stop) once it sees one; during stage 2, whose steps move
// one or two amplitudes, `kept` holds the element propagators of the last
// pulse. Any may be null.
struct ObjectiveWatch {
  BestPulse* best = nullptr;
  FlatObjective* flat = nullptr;
  KeptPropagators* kept = nullptr;
};

// The line on standard error when the figure of merit of a pulse is not a
// number, which ends an optimization with status 1 and no result file.
extern const char kFomNotANumber[];

// The optimizer's objective: calculateFOM of `x` (ZeroField::lowest, with
// the watch's kept propagators), logged as an average over the offsets with
// the running `counter`. `grad` is unused: both optimization stages are
// derivative-free. `f_data` is an ObjectiveWatch or null. Ends the stage
// through NLopt's forced stop, before evaluating, once a stop signal was
// recorded (interrupt.h), and after evaluating, when the value is not a
// number or the objective is flat.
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
