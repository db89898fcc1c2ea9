#include "core/objective_term.h"

#include <algorithm>
#include <exception>
#include <new>

#include "core/block_share.h"
#include "core/lanes.h"
#include "core/out_of_memory.h"

namespace {

// Adds one member's weighted value, verdict and slope to its block's
// partial.
void add_member(BlockPartial& partial, const Member& m, const MemberTerm& t) {
  partial.total += t.value * m.weight;
  if (partial.verdict == Differentiability::differentiable) {
    partial.verdict = t.verdict;
  }
  for (std::size_t k = 0; k < partial.grad.size(); ++k) {
    partial.grad[k] += t.slope[k];
  }
}

// The partials of the blocks `range` of a sum over `members` members, each
// from zero; those that `stop`, asked before each, leaves out are absent.
template <class SumBlock>
std::vector<BlockPartial> own_partials(BlockRange range, std::int64_t members,
                                       std::size_t grad_size,
                                       const std::function<bool()>& stop,
                                       SumBlock& sum_block) {
  std::vector<BlockPartial> own(
      static_cast<std::size_t>(range.end - range.first));
  for (std::int64_t b = range.first; b < range.end; ++b) {
    if (stop()) break;
    BlockPartial& partial = own[static_cast<std::size_t>(b - range.first)];
    partial.grad.assign(grad_size, 0.0);
    sum_block(b * kBlockMembers, std::min(members, (b + 1) * kBlockMembers),
              partial);
    partial.present = true;
  }
  return own;
}

// The partials `all` added in block order; an absent one makes the sum
// incomplete.
ObjectiveSum fold(const std::vector<BlockPartial>& all, std::size_t grad_size,
                  std::vector<double>* grad) {
  ObjectiveSum sum;
  if (grad) grad->assign(grad_size, 0.0);
  for (const BlockPartial& partial : all) {
    if (!partial.present) {
      sum.complete = false;
      continue;
    }
    sum.total += partial.total;
    if (sum.verdict == Differentiability::differentiable) {
      sum.verdict = partial.verdict;
    }
    for (std::size_t k = 0; k < partial.grad.size(); ++k) {
      (*grad)[k] += partial.grad[k];
    }
  }
  return sum;
}

// The sum in two stages (block_share.h): sum_block(from, to, partial) adds
// members from ... to - 1 into `partial` (zero on entry) in member order,
// for the blocks of this process; the partials of all blocks, exchanged
// with the other processes when there are any, are then added in block
// order. `stop` is asked before each block; a block it leaves out makes
// the sum incomplete. Without `share`, this process computes all blocks;
// with one, a failure of this process's share ends every process
// (BlockShare::abandon) rather than leave the others in the exchange.
template <class SumBlock>
ObjectiveSum sum_in_blocks(const BlockShare* share, const Ensemble& ensemble,
                           std::size_t grad_size, std::vector<double>* grad,
                           const std::function<bool()>& stop,
                           SumBlock sum_block) {
  const std::int64_t members = ensemble.size();
  const std::int64_t blocks = blocks_of(members);
  const BlockRange range = share ? share->mine(blocks) : BlockRange{0, blocks};
  std::vector<BlockPartial> all;
  try {
    all = own_partials(range, members, grad_size, stop, sum_block);
    if (share) all = share->gather(blocks, all, grad_size);
  } catch (const std::bad_alloc&) {
    if (share) share->abandon(memory::out_of_memory_message());
    throw;
  } catch (const std::exception& e) {
    if (share) share->abandon(e.what());
    throw;
  }
  return fold(all, grad_size, grad);
}

}  // namespace

ObjectiveSum weighted_objective(const FomSystem& system,
                                const Ensemble& ensemble,
                                const ObjectiveTerm& term,
                                const std::vector<double>& x,
                                std::vector<double>* grad,
                                const std::function<bool()>& stop) {
  const std::unique_ptr<const TermLanes> lanes = term.lanes(system, x);
  // The slopes of up to a block of members, kept by each thread that sums.
  static thread_local std::vector<MemberTerm> kept_terms;
  return sum_in_blocks(
      block_share(), ensemble, grad ? x.size() : 0, grad, stop,
      [&](std::int64_t from, std::int64_t to, BlockPartial& partial) {
        ensemble_sum_groups<MemberTerm>(
            ensemble, from, to, kMaxLanes, kept_terms,
            [&](const Member* members, int count, MemberTerm* terms) {
              lanes->group({members, count, grad != nullptr}, terms);
            },
            [&](const Member& m, const MemberTerm& t) {
              add_member(partial, m, t);
            },
            [] { return false; });
      });
}

ObjectiveSum reference_objective(const FomSystem& system,
                                 const Ensemble& ensemble,
                                 const ObjectiveTerm& term,
                                 const std::vector<double>& x,
                                 std::vector<double>* grad) {
  // Computed whole by every process, in the same blocks: the check before
  // a write is made by rank 0 alone when a signal ends the run, so it may
  // not wait for an exchange.
  return sum_in_blocks(
      nullptr, ensemble, grad ? x.size() : 0, grad, [] { return false; },
      [&](std::int64_t from, std::int64_t to, BlockPartial& partial) {
        ensemble_sum<MemberTerm>(
            ensemble, from, to,
            [&](const Member& m, MemberTerm& t) {
              const FomSystem s = with_coupling(system, m.A, m.B);
              std::vector<double> scaled(x);
              for (double& v : scaled) v *= m.scaling;
              // d/dx of F(b x) is b F'(b x).
              if (grad) t.slope.assign(x.size(), 0.0);
              t.value = 0;
              t.verdict =
                  term.reference(s, m.offset, scaled, m.weight * m.scaling,
                                 t.value, grad ? &t.slope : nullptr);
            },
            [&](const Member& m, const MemberTerm& t) {
              add_member(partial, m, t);
            },
            [] { return false; });
      });
}
