// The ensemble of electron-nucleus pairs that a pulse is designed for or
// checked against, and the one weighted sum over it.
//
// A member is one pair at one electron offset of the grid, under one MW field
// scaling (the whole pulse multiplied by it: B1 inhomogeneity), with one
// hyperfine coupling (A, B) of a distribution (a powder, a spread of
// distances; without one, the single coupling of par.dat). Its weight is the
// product of the scaling's and the coupling's normalized weights, so that
// the sum over the members at one offset is a weighted mean.
//
// Every objective and every check is a sum of one term per member. The
// members are numbered offset-major, then scaling, then coupling, and the
// terms are added in that order whatever the number of threads, so results
// do not depend on it; an objective's sum adds them block by block and then
// the blocks' partials (block_share.h), so that its blocks may be spread
// over processes as well. A new objective or a new kind of member is a new
// term, not another loop.
#ifndef PULSE_CORE_ENSEMBLE_H_
#define PULSE_CORE_ENSEMBLE_H_

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/aux_parse.h"
#include "core/carried_exception.h"

struct Ensemble {
  int offsets = 0;                    // number of offsets of the grid
  std::function<double(int)> offset;  // offset i in MHz, 0 <= i < offsets
  std::vector<double> scalings{1.0}, scaling_weights{1.0};
  std::vector<inputs::Coupling> couplings{inputs::Coupling{}};

  // Members in all, and at each offset.
  std::int64_t size() const { return offsets * per_offset(); }
  std::int64_t per_offset() const {
    return static_cast<std::int64_t>(scalings.size()) *
           static_cast<std::int64_t>(couplings.size());
  }
};

struct Member {
  std::int64_t index = 0;  // position in the sum
  int offset_index = 0, scaling_index = 0, coupling_index = 0;
  double offset = 0;   // MHz
  double scaling = 1;  // of the whole pulse
  double A = 0, B = 0;  // MHz
  double weight = 1;   // scaling weight times coupling weight
};

Member member_at(const Ensemble& ensemble, std::int64_t index);

// Members worked on at once: the terms of one block are all the memory a sum
// needs beyond its result, whatever the size of the ensemble.
constexpr std::int64_t kBlockMembers = 512;

// Raises what a block's computation threw, naming running out of memory
// as the ensemble sum's.
void rethrow_from_sum(const CarriedException& carried);

// The members first ... end - 1 of positive weight, in blocks of
// kBlockMembers: compute(members, count, terms) for groups of up to `batch`
// consecutive members of a block in parallel, each group on one thread,
// then add(member, term) on the calling thread in member order. Members of
// weight 0 are neither computed nor added. `stop()` is asked before each
// block; once it says true, the sum ends there and returns false (the terms
// added so far stand, the rest are missing). Term must be
// default-constructible; the terms of a block are reused from block to
// block, so compute must set all of a term it reads back in add. The
// groups are the same for any number of threads, and so is the sum.
// `terms` holds a block's terms: a caller that sums often keeps it from
// call to call, so that terms that own memory (a gradient's slopes) keep it
// instead of allocating it again each time. An exception from `compute`
// (std::bad_alloc above all) ends the sum: it is carried out of the
// parallel region and raised again on the calling thread, with the terms
// of that block not added; running out of memory is recorded as such
// (out_of_memory.h).
template <class Term, class ComputeGroup, class Add, class Stop>
bool ensemble_sum_groups(const Ensemble& ensemble, std::int64_t first,
                         std::int64_t end, int batch, std::vector<Term>& terms,
                         ComputeGroup compute, Add add, Stop stop) {
  const std::int64_t members = std::max<std::int64_t>(end - first, 0);
  terms.resize(static_cast<std::size_t>(std::min(members, kBlockMembers)));
  std::vector<Member> block(terms.size());
  for (std::int64_t from = first; from < end; from += kBlockMembers) {
    if (stop()) return false;
    int count = 0;
    const std::int64_t to = std::min(end, from + kBlockMembers);
    for (std::int64_t m = from; m < to; ++m) {
      const Member member = member_at(ensemble, m);
      if (member.weight > 0) block[count++] = member;
    }
    const int groups = (count + batch - 1) / batch;
    CarriedException carried;
    // Inside a parallel region (pulsegrape's searches, one per thread) the
    // groups run on the calling thread: the threads are the searches',
    // whatever OMP_MAX_ACTIVE_LEVELS allows, and the sum does not depend
    // on it. No more threads than groups are woken: a sum of one group
    // runs on the calling thread.
#pragma omp parallel for schedule(dynamic, 1) if (!omp_in_parallel()) \
    num_threads(std::max(1, std::min(groups, omp_get_max_threads())))
    for (int g = 0; g < groups; ++g) {
      carried.run([&] {
        const int q = g * batch;
        compute(&block[q], std::min(batch, count - q), &terms[q]);
      });
    }
    rethrow_from_sum(carried);
    for (int q = 0; q < count; ++q) add(block[q], terms[q]);
  }
  return true;
}

// The same with the terms' storage its own.
template <class Term, class ComputeGroup, class Add, class Stop>
bool ensemble_sum_groups(const Ensemble& ensemble, std::int64_t first,
                         std::int64_t end, int batch, ComputeGroup compute,
                         Add add, Stop stop) {
  std::vector<Term> terms;
  return ensemble_sum_groups<Term>(ensemble, first, end, batch, terms, compute,
                                   add, stop);
}

// The same with compute(member, term) for one member at a time.
template <class Term, class Compute, class Add, class Stop>
bool ensemble_sum(const Ensemble& ensemble, std::int64_t first,
                  std::int64_t end, Compute compute, Add add, Stop stop) {
  return ensemble_sum_groups<Term>(
      ensemble, first, end, 1,
      [&](const Member* members, int count, Term* terms) {
        for (int q = 0; q < count; ++q) compute(members[q], terms[q]);
      },
      add, stop);
}

// The whole ensemble, without a stop.
template <class Term, class Compute, class Add>
void ensemble_sum(const Ensemble& ensemble, Compute compute, Add add) {
  ensemble_sum<Term>(ensemble, 0, ensemble.size(), compute, add,
                     [] { return false; });
}

#endif  // PULSE_CORE_ENSEMBLE_H_
