// The best pulse evaluated so far in a whole run, kept by the program itself
// rather than read back from the optimizer: NLopt hands back its best point
// only when a stage ends normally, and an interrupted or failed stage would
// otherwise lose it. Every evaluated pulse is offered with its own objective
// value, so the value kept always belongs to the pulse kept.
#ifndef PULSE_OPTIMIZE_BEST_PULSE_H_
#define PULSE_OPTIMIZE_BEST_PULSE_H_

#include <vector>

class BestPulse {
 public:
  // Keeps `x` if `value` is greater than every value offered before. A value
  // that is not a number is never kept; of equal values the first stays.
  void offer(const std::vector<double>& x, double value);

  // True until a pulse has been kept.
  bool empty() const { return x_.empty(); }

  // The pulse kept and its objective value (meaningful unless empty()).
  const std::vector<double>& x() const { return x_; }
  double value() const { return value_; }

 private:
  std::vector<double> x_;
  double value_ = 0.0;
};

#endif  // PULSE_OPTIMIZE_BEST_PULSE_H_
