#include "core/objective_term.h"

#include <algorithm>

#include "core/block_share.h"
#include "core/lanes.h"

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

// The sum in two stages (block_share.h): sum_block(from, to, partial) adds
// members from ... to - 1 into `partial` (zero on entry) in member order,
// for the blocks of this process; the partials of all blocks, exchanged
// with the other processes when there are any, are then added in block
// order. `stop` is asked before each block; a block it leaves out makes
// the sum incomplete. Without `share`, this process computes all blocks.
template <class SumBlock>
ObjectiveSum sum_in_blocks(const BlockShare* share, const Ensemble& ensemble,
                           std::size_t grad_size, std::vector<double>* grad,
                           const std::function<bool()>& stop,
                           SumBlock sum_block) {
  const std::int64_t members = ensemble.size();
  const std::int64_t blocks = blocks_of(members);
  const BlockRange range = share ? share->mine(blocks) : BlockRange{0, blocks};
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
  const std::vector<BlockPartial> all =
      share ? share->gather(blocks, own, grad_size) : std::move(own);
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
