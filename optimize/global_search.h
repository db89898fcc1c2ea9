// The global search of pulsegrape, as a policy apart from the physics:
// where the first round starts (vertices, interior points), guided climbs,
// and the hop phase: which points to search from next, what to keep, when
// to stop. Searches run in rounds of fixed size whose start points depend
// only on what earlier rounds found, added in index order, so that a seed
// gives one result whatever the number of threads.
//
// - Elites: the best distinct optima found so far (distinct: values apart
//   by more than kSameOptimum, relative). Each hop starts from a perturbed
//   copy of one of them, the better ones more often; a found optimum joins
//   them when it beats the worst.
// - The hop's step: each amplitude moves, with odds `fraction`, to a
//   uniform point of its range or, with odds `to_limit`, to one of its
//   limits: the best pulses of broadband problems drive at the amplitude
//   limit in most elements, and searches from points inside the range
//   tend to end in smooth optima far below them. After a run of hops
//   without gain the fraction grows (farther basins), after a gain it
//   falls back. A plan may make every other hop a near one, with a small
//   fraction of its own.
// - Screening: a hop's search may end early, and be converged only when it
//   could become the best.
// - The tally of every search's end: how many distinct optima, and how
//   many searches reached the best, which tells the user how sure the best
//   is.
#ifndef PULSE_OPTIMIZE_GLOBAL_SEARCH_H_
#define PULSE_OPTIMIZE_GLOBAL_SEARCH_H_

#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <vector>

// Two optima whose values differ by less than this, relative to the
// larger magnitude (at least 1e-3), are taken for one: more than a search
// screened at HopPlan::screen leaves unconverged.
constexpr double kSameOptimum = 1e-5;

bool same_optimum(double a, double b);

// How many of `values` lie in the optimum of the highest (0 when none).
int hits_of_best(const std::vector<double>& values);

class OptimaTally {
 public:
  OptimaTally() = default;
  explicit OptimaTally(std::vector<double> values)
      : values_(std::move(values)) {}
  void add(double value);
  // Every finite end added, in order.
  const std::vector<double>& values() const { return values_; }
  int searches() const { return static_cast<int>(values_.size()); }
  // Distinct optima among the ends, and how many ends reached the best.
  int distinct() const;
  int hits_of_best() const { return ::hits_of_best(values_); }

 private:
  std::vector<double> values_;
};

class ElitePool {
 public:
  struct Elite {
    std::vector<double> x;
    double value;
  };
  explicit ElitePool(int capacity) : capacity_(capacity) {}
  // A pool as it stood: `elites` best first, as elites() gave them.
  ElitePool(int capacity, std::vector<Elite> elites)
      : capacity_(capacity), elites_(std::move(elites)) {}

  // Offers an optimum. One of the same value as an elite replaces it only
  // when higher; otherwise it joins when there is room or it beats the
  // worst. Returns true when it is the new best (strictly higher).
  bool offer(const std::vector<double>& x, double value);

  int size() const { return static_cast<int>(elites_.size()); }
  int capacity() const { return capacity_; }
  const std::vector<Elite>& elites() const { return elites_; }
  const std::vector<double>& x(int rank) const { return elites_[rank].x; }
  double value(int rank) const { return elites_[rank].value; }

  // The rank of the elite to hop from: rank r with odds proportional to
  // 1 / (r + 1), so the best is chosen most often and every elite now
  // and then.
  int pick(std::mt19937_64& rng) const;

 private:
  int capacity_;
  std::vector<Elite> elites_;  // best first
};

// The fraction of amplitudes a hop moves.
class HopStep {
 public:
  HopStep(double start, double largest) : start_(start), largest_(largest),
                                          fraction_(start) {}
  // A step as it stood, its fraction and the hops since it last changed.
  HopStep(double start, double largest, double fraction, int idle)
      : start_(start), largest_(largest), fraction_(fraction), idle_(idle) {}
  double start() const { return start_; }
  double largest() const { return largest_; }
  double fraction() const { return fraction_; }
  int idle() const { return idle_; }
  // After a round of hops: with a gain back to the start; after `kPatient`
  // hops in a row without one, half as large again, up to `largest`.
  void after(bool gained, int hops);
  static constexpr int kPatient = 8;

 private:
  double start_, largest_, fraction_;
  int idle_ = 0;
};

// `from` with each amplitude, with odds `fraction`, moved to a uniform
// point of [lb, ub], or with odds `to_limit` to lb or ub (equal odds); at
// least one moves.
std::vector<double> perturbed(const std::vector<double>& from,
                              const std::vector<double>& lb,
                              const std::vector<double>& ub, double fraction,
                              double to_limit, std::mt19937_64& rng);

// A generator of its own for every start or hop, so that each is the same
// whatever thread makes it and in whatever order.
std::mt19937_64 generator(std::uint64_t seed, std::uint64_t stream,
                          std::uint64_t index);

// ---------------------------------------------------------- start points

// Start `index` >= 1 of the first round: a random vertex of the box
// [lb, ub], every amplitude at one of its limits with equal odds.
std::vector<double> random_vertex(const std::vector<double>& lb,
                                  const std::vector<double>& ub,
                                  std::uint64_t seed, int index);

// Start `index` >= 1: a uniform point of the box's interior.
std::vector<double> random_interior(const std::vector<double>& lb,
                                    const std::vector<double>& ub,
                                    std::uint64_t seed, int index);

// Whether start `index` >= 1 is drawn from the interior when a share
// `interior` of the starts is: the interior starts spread evenly among the
// vertices (share 0.5: every even start), so that any number of starts has
// its share of both.
bool interior_start(double interior, int index);

// Start `index` >= 1 of a first round whose share `interior` of random
// starts lies inside the box: random_interior or random_vertex.
std::vector<double> random_start(const std::vector<double>& lb,
                                 const std::vector<double>& ub,
                                 std::uint64_t seed, int index,
                                 double interior);

// How the hop phase runs.
struct HopPlan {
  int round = 2;           // hops per round, searched side by side
  int elites = 1;          // optima kept to hop from
  double step = 0.25;      // the hop's starting fraction
  double largest_step = 0.25;
  // Unless until_stopped, the phase ends after this many hops in a row
  // without gain. pulsegrape sets until_stopped: it hops until its time
  // limit, its hop budget (max_hops) or a signal.
  int patience = 24;
  bool until_stopped = false;
  // A chain of hops that has gone this many hops without beating its own
  // best ends, and a fresh chain starts from random points; the pool keeps
  // the best of every chain. 0: one chain for the whole phase.
  int restart_after = 60;
  // > 0: a chain whose best lies under the pool's best by more than
  // `poor_margin` of its magnitude (at least 1e-3) ends after this many
  // hops without gain (restart_after if fewer) instead: effort goes to the
  // chains that may still reach the best, and more chains begin.
  int poor_restart_after = 15;
  double poor_margin = 0.05;
  // > 0: every other hop of a round (the second, fourth, ...) moves this
  // fraction instead, a near hop beside each far one.
  double near_step = 0.05;
  // A hop's search is screened at this relative change of the objective
  // (screened_search). 0: every hop converged.
  double screen = 1e-6;
  // The odds that an amplitude a hop moves lands on a limit of its range
  // rather than inside it (perturbed).
  double to_limit = 1;
  // > 0: every best_every-th hop (hop numbers best_every, 2 best_every,
  // ...) starts from the pool's best instead of the chain's elites: the
  // best is hopped from for as long as the phase runs, while chains that
  // find nothing still end and fresh ones begin. Every other hop here: in
  // traced runs of broadband_b1 the best was often reached only after
  // hundreds of hops without gain from an optimum near it, far longer than
  // a chain may wait if fresh chains are to keep their share.
  int best_every = 2;
  // > 0: the phase ends after this many hops (the last round cut to fit),
  // a budget that, unlike a time limit, gives a seed the same hops on any
  // machine.
  int max_hops = 0;
};

// The end of one search of a round: its best point and value; `ran` false
// when it never began (a stop came first).
struct SearchEnd {
  std::vector<double> x;
  double value = 0;
  bool ran = false;
};

// A local search from `from` that climbs until the objective changes by
// less than `tolerance`, relatively, and returns its end.
using Climb = std::function<SearchEnd(const std::vector<double>& from,
                                      double tolerance)>;

// A search guided by a cheaper objective: `surrogate` climbs from `from`,
// then `costly` from where that ended (from `from` when it found nothing),
// both to `tolerance`. Where the surrogate's optima lie in the costly
// objective's good basins, this reaches basins too narrow for a start to
// fall into.
SearchEnd guided_climb(const Climb& surrogate, const Climb& costly,
                       const std::vector<double>& from, double tolerance);

// Whether a screened end may still climb above `best` when converged:
// when it is above already, or below by less than kScreenMargin
// (relative) without being the best's own optimum found again.
constexpr double kScreenMargin = 1e-3;
bool could_beat(double screened, double best);

// The local search of a hop. Most hops end in optima below the best, whose
// last digits nobody needs: the search climbs to `screen` only, and on to
// `converged` from its end only when that end could beat `to_beat` (the
// best so far), so that every end that can become the best is converged.
// `screen` 0: one climb to `converged`.
SearchEnd screened_search(const Climb& climb, const std::vector<double>& from,
                          double screen, double converged, double to_beat);

// Searches `count` start points, point_at(k) for k = 0 ... count - 1,
// numbered first_index + k, and returns their ends in that order.
using SearchRound = std::function<std::vector<SearchEnd>(
    int count, int first_index,
    const std::function<std::vector<double>(int)>& point_at)>;

// What the hop phase did.
struct HopSummary {
  int hops = 0;           // searches run
  // Of which found an optimum above the best (the best's own optimum
  // found again a little higher is none).
  int gains = 0;
  // The number of the hop whose point is the best: the one that found it,
  // or a later one that found its optimum again a little higher.
  int last_gain = -1;
  int chains = 1;         // chains of hops begun
  // The best of every chain that found an optimum, in the order they
  // began (the last one's as the phase ended): how many chains reached
  // the best tells more than how many hops did, since a chain that has
  // reached it finds it again and again. The hops from the best
  // (HopPlan::best_every) follow as one chain more when they raised the
  // best, with the highest they raised it to.
  std::vector<double> chain_bests;
};

// Where the hop phase stands between two rounds: with the pool and the
// tally, everything it needs to go on as if it had never stopped (the
// generators are drawn anew for every hop from the seed and the hop's
// number, so they need no state of their own).
struct HopState {
  HopSummary summary;  // chain_bests: of the chains ended so far
  HopStep step, best_step;  // of the chain's hops, of the hops from the best
  ElitePool chain;
  double best_hops_best;  // -inf until a hop from the best raised the best
  int idle = 0;        // hops in a row without gain to the pool
  int chain_idle = 0;  // hops in a row without gain to the chain
  int index = 0;       // hops begun, in whole rounds
};

// Evidence that a phase of hops has found the best, from searches that
// began apart: the searches of the first round (`first_round`, their ends'
// values) and the chains of hops, each counted once. The first chain
// begins from the first round's optima, so it counts only when it
// reached the best that no search of the first round reached.
int independent_hits(const std::vector<double>& first_round,
                     const HopState& state, const ElitePool& pool);

// Why a phase of hops may end before its budgets: the best reached by
// `agree` independent searches (independent_hits), or `patience` hops in
// a row without a new best (HopState::idle). 0 turns either off.
struct Evidence {
  int agree = 0;
  int patience = 0;
};
enum class Settled { no, agreed, idle };
Settled settled(const Evidence& evidence,
                const std::vector<double>& first_round, const HopState& state,
                const ElitePool& pool);

// How a problem that is not broadband is searched, beside the hop plan
// it shares with broadband ones: the share of its first round's random
// starts drawn inside the box (the rest are vertices), the odds that a hop
// moves an amplitude onto a limit (HopPlan::to_limit), and when its hops
// end on evidence. Its optima lie inside the box as often as on it. The
// numbers are measured (docs/computation.md): with half the starts inside,
// 5 seeds of 5 reached 99 % of the best known on each example problem,
// fewer with corners alone or interior points alone; a patience of 48 or
// 300 hops ended the exact runs of examples/commensurate far below it.
struct NarrowPlan {
  double interior = 0.5;
  double to_limit = 0.5;
  Evidence evidence{3, 1000};
};

// The state before the first hop: one chain, with the elites of `pool`.
HopState hop_start(const HopPlan& plan, const ElitePool& pool);

// Hops from the elites of the current chain (at first those of `pool`)
// until `stop()` (checked before each round), until plan.max_hops hops (if
// set) or, unless plan.until_stopped, until plan.patience hops in a row
// bring no gain to `pool`. Every end goes to `tally` and is offered to
// `pool`, and the chain's own hops' to the chain. `progress(summary,
// fraction)` is called after each round, and `boundary(state)` after each
// round that ran whole: there `state`, `pool` and `tally` are where a
// phase continued from them with hop_phase goes on as this one does, hop
// for hop. A round during which the stop came (a search never begun or
// cut where it stood) leaves them past that point, and has no boundary. Hop k (from 0) starts from perturbed(elite, lb, ub,
// fraction, plan.to_limit, generator(seed, 2, k)), with plan.near_step
// for fraction on the near hops (every other one), the elite picked by
// generator(seed, 3, k); the first round of a fresh chain from points
// drawn anew, perturbed with fraction 1. With plan.best_every, hop k
// starts from the pool's best instead when k + 1 is a multiple of it
// (near and far in turn), and a chain's restart counts its own hops only.
HopSummary hop_phase(const HopPlan& plan, HopState& state, ElitePool& pool,
                     OptimaTally& tally, const std::vector<double>& lb,
                     const std::vector<double>& ub, std::uint64_t seed,
                     const SearchRound& search,
                     const std::function<bool()>& stop,
                     const std::function<void(const HopSummary&, double)>&
                         progress,
                     const std::function<void(const HopState&)>& boundary =
                         [](const HopState&) {});

// The phase from its start: hop_phase from hop_start(plan, pool).
HopSummary hop_phase(const HopPlan& plan, ElitePool& pool, OptimaTally& tally,
                     const std::vector<double>& lb,
                     const std::vector<double>& ub, std::uint64_t seed,
                     const SearchRound& search,
                     const std::function<bool()>& stop,
                     const std::function<void(const HopSummary&, double)>&
                         progress);

#endif  // PULSE_OPTIMIZE_GLOBAL_SEARCH_H_
