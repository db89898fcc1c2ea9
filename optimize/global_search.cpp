#include "optimize/global_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

bool same_optimum(double a, double b) {
  const double scale = std::max({std::abs(a), std::abs(b), 1e-3});
  return std::abs(a - b) <= kSameOptimum * scale;
}

void OptimaTally::add(double value) {
  if (std::isfinite(value)) values_.push_back(value);
}

int OptimaTally::distinct() const {
  std::vector<double> v = values_;
  std::sort(v.begin(), v.end());
  int count = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i == 0 || !same_optimum(v[i], v[i - 1])) ++count;
  }
  return count;
}

int hits_of_best(const std::vector<double>& values) {
  if (values.empty()) return 0;
  const double best = *std::max_element(values.begin(), values.end());
  return static_cast<int>(std::count_if(
      values.begin(), values.end(),
      [best](double v) { return same_optimum(v, best); }));
}

bool ElitePool::offer(const std::vector<double>& x, double value) {
  if (!std::isfinite(value) || capacity_ < 1) return false;
  const bool best = elites_.empty() || value > elites_.front().value;
  for (Elite& e : elites_) {
    if (!same_optimum(e.value, value)) continue;
    if (value > e.value) e = {x, value};
    std::stable_sort(elites_.begin(), elites_.end(),
                     [](const Elite& a, const Elite& b) {
                       return a.value > b.value;
                     });
    return best;
  }
  if (static_cast<int>(elites_.size()) == capacity_) {
    if (value <= elites_.back().value) return false;
    elites_.pop_back();
  }
  const auto at = std::find_if(elites_.begin(), elites_.end(),
                               [value](const Elite& e) { return value > e.value; });
  elites_.insert(at, {x, value});
  return best;
}

int ElitePool::pick(std::mt19937_64& rng) const {
  double total = 0;
  for (int r = 0; r < size(); ++r) total += 1.0 / (r + 1);
  double u = std::uniform_real_distribution<double>(0.0, total)(rng);
  for (int r = 0; r < size(); ++r) {
    u -= 1.0 / (r + 1);
    if (u < 0) return r;
  }
  return size() - 1;
}

void HopStep::after(bool gained, int hops) {
  if (gained) {
    idle_ = 0;
    fraction_ = start_;
    return;
  }
  idle_ += hops;
  if (idle_ >= kPatient) {
    idle_ = 0;
    fraction_ = std::min(largest_, 1.5 * fraction_);
  }
}

std::vector<double> perturbed(const std::vector<double>& from,
                              const std::vector<double>& lb,
                              const std::vector<double>& ub, double fraction,
                              double to_limit, std::mt19937_64& rng) {
  std::vector<double> x = from;
  const auto unit = [&rng] {
    return static_cast<double>(rng() >> 11) * 0x1.0p-53;
  };
  // Where a moved amplitude lands: a uniform point of its range, or with
  // odds to_limit its lower or upper limit, the side by the same draw.
  // to_limit 0 makes no draw of its own, so such plans hop as they did.
  const auto land = [&](std::size_t k, double where) {
    const bool limit = to_limit > 0 && unit() < to_limit;
    if (limit) return where < 0.5 ? lb[k] : ub[k];
    return lb[k] + where * (ub[k] - lb[k]);
  };
  bool moved = false;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double move = unit();
    const double where = unit();
    if (move < fraction) {
      x[k] = land(k, where);
      moved = true;
    }
  }
  // A hop that moved nothing would search its own optimum again: move one
  // amplitude then (a draw that only such hops make, so the others stay).
  if (!moved && !x.empty() && fraction > 0) {
    const std::size_t k = static_cast<std::size_t>(unit() * x.size());
    x[k] = land(k, unit());
  }
  return x;
}

std::mt19937_64 generator(std::uint64_t seed, std::uint64_t stream,
                          std::uint64_t index) {
  std::seed_seq seq{static_cast<std::uint32_t>(seed),
                    static_cast<std::uint32_t>(seed >> 32),
                    static_cast<std::uint32_t>(stream),
                    static_cast<std::uint32_t>(index),
                    static_cast<std::uint32_t>(index >> 32)};
  return std::mt19937_64(seq);
}

std::vector<double> random_vertex(const std::vector<double>& lb,
                                  const std::vector<double>& ub,
                                  std::uint64_t seed, int index) {
  std::mt19937_64 rng = generator(seed, 1, static_cast<std::uint64_t>(index));
  std::vector<double> x(lb.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    x[k] = (rng() >> 63) != 0 ? ub[k] : lb[k];
  }
  return x;
}

std::vector<double> random_interior(const std::vector<double>& lb,
                                    const std::vector<double>& ub,
                                    std::uint64_t seed, int index) {
  std::mt19937_64 rng = generator(seed, 4, static_cast<std::uint64_t>(index));
  std::vector<double> x(lb.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double u = static_cast<double>(rng() >> 11) * 0x1.0p-53;
    x[k] = lb[k] + u * (ub[k] - lb[k]);
  }
  return x;
}

bool interior_start(double interior, int index) {
  return std::floor(index * interior) > std::floor((index - 1) * interior);
}

std::vector<double> random_start(const std::vector<double>& lb,
                                 const std::vector<double>& ub,
                                 std::uint64_t seed, int index,
                                 double interior) {
  return interior_start(interior, index) ? random_interior(lb, ub, seed, index)
                                         : random_vertex(lb, ub, seed, index);
}

SearchEnd guided_climb(const Climb& surrogate, const Climb& costly,
                       const std::vector<double>& from, double tolerance) {
  const SearchEnd guide = surrogate(from, tolerance);
  return costly(guide.ran && !guide.x.empty() ? guide.x : from, tolerance);
}

bool could_beat(double screened, double best) {
  const double inf = std::numeric_limits<double>::infinity();
  if (!(screened > -inf) || best == inf) return false;
  if (!(best > -inf) || screened > best) return true;  // no best yet
  const double scale = std::max(std::abs(best), 1e-3);
  return screened > best - kScreenMargin * scale &&
         !same_optimum(screened, best);
}

SearchEnd screened_search(const Climb& climb, const std::vector<double>& from,
                          double screen, double converged, double to_beat) {
  if (!(screen > 0)) return climb(from, converged);
  const SearchEnd end = climb(from, screen);
  if (!end.ran || !could_beat(end.value, to_beat)) return end;
  return climb(end.x, converged);
}

namespace {

// What an end offered to a pool did: `best`, it is the pool's best now
// (its point is the one kept); `gain`, it is an optimum above the best
// before. The best's own optimum found again a little higher (a search
// that stopped a few digits further on) replaces it but is no gain:
// counted as one, a chain that keeps finding its optimum again would
// never end.
struct Offered {
  bool best = false, gain = false;
};

Offered offer(ElitePool& pool, const SearchEnd& end) {
  const bool had = pool.size() > 0;
  const double before = had ? pool.value(0) : 0;
  Offered o;
  o.best = pool.offer(end.x, end.value);
  o.gain = o.best && (!had || !same_optimum(end.value, before));
  return o;
}

// Whether hop k (from 1) starts from the pool's best.
bool from_best(const HopPlan& plan, int k) {
  return plan.best_every > 0 && k % plan.best_every == 0;
}

// Whether hop k (from 1), the j-th of its round, is a near one. Near hops
// alternate with far ones: within a round, or with hops from the best,
// within each of the two kinds of hop.
bool near_hop(const HopPlan& plan, int k, int j) {
  if (plan.near_step <= 0) return false;
  if (plan.best_every <= 0) return j % 2 == 1;
  const int best_hops = k / plan.best_every;
  return from_best(plan, k) ? best_hops % 2 == 1 : (k - best_hops) % 2 == 0;
}

// Where the hops of the round after hop `index` start, and the share of
// the amplitudes each moves; fixed before any of its searches runs.
struct Starts {
  std::vector<std::vector<double>> from;
  std::vector<double> fraction;
};

Starts round_starts(const HopPlan& plan, const ElitePool& pool,
                    const ElitePool& chain, const HopStep& step,
                    const HopStep& best_step, const std::vector<double>& lb,
                    std::uint64_t seed, int index) {
  // A fresh chain's hops start from points drawn anew: every amplitude
  // moved from lb.
  Starts s{std::vector<std::vector<double>>(plan.round, lb),
           std::vector<double>(plan.round, 1.0)};
  for (int j = 0; j < plan.round; ++j) {
    const int k = index + j + 1;
    const bool near = near_hop(plan, k, j);
    if (from_best(plan, k)) {
      s.from[j] = pool.x(0);
      s.fraction[j] = near ? plan.near_step : best_step.fraction();
    } else if (chain.size() > 0) {
      std::mt19937_64 pick = generator(seed, 3, index + j);
      s.from[j] = chain.x(chain.pick(pick));
      s.fraction[j] = near ? plan.near_step : step.fraction();
    }
  }
  return s;
}

}  // namespace

HopState hop_start(const HopPlan& plan, const ElitePool& pool) {
  return {HopSummary{},
          HopStep(plan.step, plan.largest_step),
          HopStep(plan.step, plan.largest_step),
          pool,
          -std::numeric_limits<double>::infinity()};
}

int independent_hits(const std::vector<double>& first_round,
                     const HopState& state, const ElitePool& pool) {
  if (pool.size() == 0) return 0;
  const double best = pool.value(0);
  const auto at_best = [best](double v) { return same_optimum(v, best); };
  const int first = static_cast<int>(
      std::count_if(first_round.begin(), first_round.end(), at_best));
  std::vector<double> chains = state.summary.chain_bests;
  if (state.chain.size() > 0) chains.push_back(state.chain.value(0));
  int hits = first;
  for (std::size_t c = 0; c < chains.size(); ++c) {
    if (c == 0 && first > 0) continue;  // the first round's optimum again
    hits += at_best(chains[c]);
  }
  return hits;
}

Settled settled(const Evidence& evidence,
                const std::vector<double>& first_round, const HopState& state,
                const ElitePool& pool) {
  if (evidence.agree > 0 &&
      independent_hits(first_round, state, pool) >= evidence.agree) {
    return Settled::agreed;
  }
  if (evidence.patience > 0 && state.idle >= evidence.patience) {
    return Settled::idle;
  }
  return Settled::no;
}

namespace {

// Offers a round's ends to the tally, the pool and the chain and moves
// `state` past the round; returns the hops that ran.
int take_round(const HopPlan& plan, const std::vector<SearchEnd>& ends,
               int count, HopState& state, ElitePool& pool,
               OptimaTally& tally) {
  HopSummary& summary = state.summary;
  bool gained = false, chain_gained = false, best_gained = false;
  int ran = 0, chain_ran = 0, best_ran = 0;
  for (int j = 0; j < count; ++j) {
    if (!ends[j].ran) continue;
    ++ran;
    tally.add(ends[j].value);
    const bool by_best = from_best(plan, state.index + j + 1);
    if (by_best) {
      ++best_ran;
    } else {
      ++chain_ran;
      chain_gained |= offer(state.chain, ends[j]).gain;
    }
    const Offered to_pool = offer(pool, ends[j]);
    if (to_pool.best) summary.last_gain = state.index + j + 1;
    if (to_pool.gain) {
      gained = true;
      ++summary.gains;
      if (by_best) {
        best_gained = true;
        state.best_hops_best = ends[j].value;
      }
    }
  }
  summary.hops += ran;
  state.index += plan.round;
  state.idle = gained ? 0 : state.idle + ran;
  state.chain_idle = chain_gained ? 0 : state.chain_idle + chain_ran;
  state.step.after(chain_gained, chain_ran);
  if (best_ran > 0) state.best_step.after(best_gained, best_ran);
  return ran;
}

// A chain that has gone too long without gain ends, and a fresh one
// begins.
void restart_if_idle(const HopPlan& plan, const ElitePool& pool,
                     HopState& state) {
  const double poor_below =
      pool.value(0) -
      plan.poor_margin * std::max(std::abs(pool.value(0)), 1e-3);
  const bool poor = plan.poor_restart_after > 0 && state.chain.size() > 0 &&
                    state.chain.value(0) < poor_below;
  const int patience = poor
                           ? std::min(plan.poor_restart_after,
                                      plan.restart_after)
                           : plan.restart_after;
  if (plan.restart_after > 0 && state.chain_idle >= patience) {
    if (state.chain.size() > 0) {
      state.summary.chain_bests.push_back(state.chain.value(0));
    }
    state.chain = ElitePool(plan.elites);
    state.step = HopStep(plan.step, plan.largest_step);
    state.chain_idle = 0;
    ++state.summary.chains;
  }
}

}  // namespace

HopSummary hop_phase(const HopPlan& plan, HopState& state, ElitePool& pool,
                     OptimaTally& tally, const std::vector<double>& lb,
                     const std::vector<double>& ub, std::uint64_t seed,
                     const SearchRound& search,
                     const std::function<bool()>& stop,
                     const std::function<void(const HopSummary&, double)>&
                         progress,
                     const std::function<void(const HopState&)>& boundary) {
  while (!stop() && pool.size() > 0 &&
         (plan.until_stopped || state.idle < plan.patience) &&
         (plan.max_hops <= 0 || state.index < plan.max_hops)) {
    const int index = state.index;
    const int count = plan.max_hops > 0
                          ? std::min(plan.round, plan.max_hops - index)
                          : plan.round;
    const bool fresh = state.chain.size() == 0;
    const double fraction = fresh ? 1.0 : state.step.fraction();
    const Starts starts = round_starts(plan, pool, state.chain, state.step,
                                       state.best_step, lb, seed, index);
    const std::vector<SearchEnd> ends =
        search(count, index + 1, [&](int j) {
          std::mt19937_64 rng = generator(seed, 2, index + j);
          return perturbed(starts.from[j], lb, ub, starts.fraction[j],
                           plan.to_limit, rng);
        });
    const int ran = take_round(plan, ends, count, state, pool, tally);
    restart_if_idle(plan, pool, state);
    progress(state.summary, fraction);
    // A stop cut the round short: some searches never began, or ended
    // where the stop met them (a stop comes to stay, so one not met after
    // the round cut none of its searches).
    if (ran < count || stop()) break;
    boundary(state);
  }
  HopSummary summary = state.summary;
  if (state.chain.size() > 0) {
    summary.chain_bests.push_back(state.chain.value(0));
  }
  // The hops from the best count as one chain more, with the best they
  // raised the pool to: the optimum they start from, and find again and
  // again, was reached by another chain, so it is not theirs.
  if (std::isfinite(state.best_hops_best)) {
    summary.chain_bests.push_back(state.best_hops_best);
  }
  return summary;
}

HopSummary hop_phase(const HopPlan& plan, ElitePool& pool, OptimaTally& tally,
                     const std::vector<double>& lb,
                     const std::vector<double>& ub, std::uint64_t seed,
                     const SearchRound& search,
                     const std::function<bool()>& stop,
                     const std::function<void(const HopSummary&, double)>&
                         progress) {
  HopState state = hop_start(plan, pool);
  return hop_phase(plan, state, pool, tally, lb, ub, seed, search, stop,
                   progress);
}
