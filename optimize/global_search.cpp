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

}  // namespace

HopSummary hop_phase(const HopPlan& plan, ElitePool& pool, OptimaTally& tally,
                     const std::vector<double>& lb,
                     const std::vector<double>& ub, std::uint64_t seed,
                     const SearchRound& search,
                     const std::function<bool()>& stop,
                     const std::function<void(const HopSummary&, double)>&
                         progress) {
  HopSummary summary;
  HopStep step(plan.step, plan.largest_step);
  ElitePool chain = pool;
  int idle = 0;        // hops in a row without gain to the pool
  int chain_idle = 0;  // hops in a row without gain to the chain
  int index = 0;
  while (!stop() && pool.size() > 0 &&
         (plan.until_stopped || idle < plan.patience)) {
    const bool fresh = chain.size() == 0;
    // The round's start points, fixed before any of its searches runs.
    std::vector<std::vector<double>> from(plan.round, lb);
    for (int j = 0; j < plan.round && !fresh; ++j) {
      std::mt19937_64 pick = generator(seed, 3, index + j);
      from[j] = chain.x(chain.pick(pick));
    }
    const double fraction = fresh ? 1.0 : step.fraction();
    const std::vector<SearchEnd> ends =
        search(plan.round, index + 1, [&](int j) {
          std::mt19937_64 rng = generator(seed, 2, index + j);
          const bool near = !fresh && plan.near_step > 0 && j % 2 == 1;
          return perturbed(from[j], lb, ub, near ? plan.near_step : fraction,
                           plan.to_limit, rng);
        });
    bool gained = false, chain_gained = false;
    int ran = 0;
    for (int j = 0; j < plan.round; ++j) {
      if (!ends[j].ran) continue;
      ++ran;
      tally.add(ends[j].value);
      chain_gained |= offer(chain, ends[j]).gain;
      const Offered to_pool = offer(pool, ends[j]);
      if (to_pool.best) summary.last_gain = index + j + 1;
      if (to_pool.gain) {
        gained = true;
        ++summary.gains;
      }
    }
    summary.hops += ran;
    index += plan.round;
    idle = gained ? 0 : idle + ran;
    chain_idle = chain_gained ? 0 : chain_idle + ran;
    step.after(chain_gained, ran);
    const double poor_below =
        pool.value(0) -
        plan.poor_margin * std::max(std::abs(pool.value(0)), 1e-3);
    const bool poor = plan.poor_restart_after > 0 && chain.size() > 0 &&
                      chain.value(0) < poor_below;
    const int patience =
        poor ? std::min(plan.poor_restart_after, plan.restart_after)
             : plan.restart_after;
    if (plan.restart_after > 0 && chain_idle >= patience) {
      if (chain.size() > 0) summary.chain_bests.push_back(chain.value(0));
      chain = ElitePool(plan.elites);
      step = HopStep(plan.step, plan.largest_step);
      chain_idle = 0;
      ++summary.chains;
    }
    progress(summary, fraction);
    if (ran < plan.round) break;  // a stop cut the round short
  }
  if (chain.size() > 0) summary.chain_bests.push_back(chain.value(0));
  return summary;
}
