// Recognizes an objective that does not depend on the pulse. The controlled
// random search ends only once its population has drawn together; on an
// objective that is flat but for rounding noise (no hyperfine coupling, no
// nuclear Zeeman frequency, or a single element that cannot move rho0 along
// z at a single offset) the noise keeps it accepting points all over the
// box, and the search, with its log, runs for ever. When the whole first
// population (the first `window` evaluations) lies within `tolerance` of
// its first value, the objective is taken to be flat and the stage can
// stop. A first population whose values differ by more leaves the search
// alone.
#ifndef PULSE_OPTIMIZE_FLAT_OBJECTIVE_H_
#define PULSE_OPTIMIZE_FLAT_OBJECTIVE_H_

class FlatObjective {
 public:
  // `window`: the search's population size, 10 (n + 1) for n parameters.
  // `tolerance`: the largest difference from the first value still counted
  // as the same value (0: exactly the same).
  FlatObjective(long window, double tolerance)
      : window_(window), tolerance_(tolerance) {}

  // Records the next value; true exactly when it is the window-th value
  // and all values so far were the same (NaN is the same as nothing).
  bool record(double value);

  // Whether record has returned true.
  bool flat() const { return flat_; }

 private:
  long window_;
  double tolerance_;
  long seen_ = 0;
  bool same_so_far_ = true;
  double first_ = 0.0;
  bool flat_ = false;
};

#endif  // PULSE_OPTIMIZE_FLAT_OBJECTIVE_H_
