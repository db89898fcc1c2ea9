// The blocks of an objective's sum over the ensemble, and which process
// computes which. A sum over the ensemble is formed in two stages: each
// block of kBlockMembers consecutive members (ensemble.h) is summed in
// member order from zero, value and gradient, into its partial; the
// partials are then added in block order. The order of the additions is
// thereby fixed by the ensemble alone, so the blocks may be computed by
// any number of threads or processes and the sum is the same to the bit.
//
// A process that computes all blocks itself (every program without MPI)
// has no share installed. Under MPI (optimize/mpi_share.h) each rank
// computes a fixed contiguous range of blocks and the ranks exchange their
// partials, so that every rank adds all of them in the same order and holds
// the same bits.
#ifndef PULSE_CORE_BLOCK_SHARE_H_
#define PULSE_CORE_BLOCK_SHARE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/gradient.h"

// One block's share of a sum: its members' weight * value and slopes,
// added in member order from zero, and the first verdict among them that
// is not `differentiable`. `present` is false for a block a stop left out.
struct BlockPartial {
  double total = 0;
  Differentiability verdict = Differentiability::differentiable;
  bool present = false;
  std::vector<double> grad;  // empty for a sum without gradient
};

// Blocks first ... end - 1.
struct BlockRange {
  std::int64_t first = 0, end = 0;
};

class BlockShare {
 public:
  virtual ~BlockShare() = default;
  // The blocks this process computes of a sum of `blocks` blocks.
  virtual BlockRange mine(std::int64_t blocks) const = 0;
  // Every block's partial, in block order and the same on every process,
  // from this process's own (mine(blocks), in order). `gradient_size` is
  // the length of each partial's grad (0: none). A collective call: every
  // process makes it for every sum, in the same order.
  virtual std::vector<BlockPartial> gather(
      std::int64_t blocks, const std::vector<BlockPartial>& own,
      std::size_t gradient_size) const = 0;
  // The processes that share the blocks (MPI ranks).
  virtual int processes() const = 0;
  // Whether the run that makes the sums is to stop, the same on every
  // process: `here` (this process's own reasons, its signal or its clock's
  // deadline) is sent with the next exchange, and the answer is what the
  // processes agreed at the last one, for good once true. The processes
  // thus stop at the same point of the same path, whichever saw the reason.
  virtual bool agreed_stop(bool here) const = 0;
  // Ends every process at once, with the one line `line` from this one: a
  // process whose share of a sum failed (out of memory) would otherwise
  // leave the others waiting in the exchange for good.
  [[noreturn]] virtual void abandon(const std::string& line) const = 0;
};

// The share of this process's sums: null (the default) when it computes all
// blocks. Installed once, before any sum, by a program's main; the share
// outlives every sum.
void set_block_share(const BlockShare* share);
const BlockShare* block_share();

// The blocks of a sum over `members` members.
inline std::int64_t blocks_of(std::int64_t members) {
  return (members + kBlockMembers - 1) / kBlockMembers;
}

#endif  // PULSE_CORE_BLOCK_SHARE_H_
