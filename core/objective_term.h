// An objective as one term per member of the ensemble (ensemble.h), in the
// manner of a first-order function: for one member, its value and the
// pull-back of its gradient onto the pulse's amplitudes. Each objective
// gives it twice, side by side: a scalar reference, member by member, and
// the vector lanes (lanes.h), a group of up to kMaxLanes members at once,
// which production takes and the tests hold to the reference. The sums
// over the ensemble are shared by every objective (weighted_objective,
// reference_objective), and so are the member's conditions: its coupling
// and the scaling of the whole pulse enter the same way for all.
//
// A term is an object: it carries its own configuration (the programs
// build it from their options, optimize/objective_terms.h), and it names
// itself wherever the programs show its average.
#ifndef PULSE_CORE_OBJECTIVE_TERM_H_
#define PULSE_CORE_OBJECTIVE_TERM_H_

#include <functional>
#include <memory>
#include <vector>

#include "core/ensemble.h"
#include "core/gradient.h"

// How the programs speak of an objective.
struct TermNames {
  const char* option;   // its word after --objective: "fom"
  const char* average;  // its average on the console and in optpulse.dat's
                        // trailer, "#average <average>: ": "FOM"
  const char* plan;     // what the searches maximize, in the plan: "figure
                        // of merit FOM"
  const char* help;     // its part of --objective's help: "the figure of
                        // merit"
};

// What one member gives the sum.
struct MemberTerm {
  double value = 0;
  Differentiability verdict = Differentiability::differentiable;
  // weight * scaling * d(value)/dx, with a gradient, where `verdict` is
  // `differentiable` (zero elsewhere).
  std::vector<double> slope;
};

// A group of members for the lanes: lane l is members[l], l < count <=
// kMaxLanes, each under the pulse of its TermLanes times its scaling.
struct LaneGroup {
  const Member* members;
  int count;
  bool with_gradient;
};

// The lanes of one term for one sum over the ensemble of one system: formed
// once per sum (what every member shares), then asked for the groups from
// several threads at once.
class TermLanes {
 public:
  virtual ~TermLanes() = default;
  // Sets value and verdict of terms[0 ... count - 1] and, with the
  // gradient, their slopes (resized to x.size()).
  virtual void group(const LaneGroup& group, MemberTerm* terms) const = 0;
};

class ObjectiveTerm {
 public:
  virtual ~ObjectiveTerm() = default;

  virtual const TermNames& names() const = 0;

  // The scalar reference for one member: its value in `value` for the pulse
  // `x` its elements see (the member's scaling applied) at the electron
  // offset `offset` of `system` (the member's coupling in place), and with
  // `grad` (not null) factor * d(value)/dx[k] added to (*grad)[k] for every
  // k when the result is `differentiable` (grad left as it was otherwise).
  // Shares no kernel with the lanes. Safe to call from several threads.
  virtual Differentiability reference(const FomSystem& system, double offset,
                                      const std::vector<double>& x,
                                      double factor, double& value,
                                      std::vector<double>* grad) const = 0;

  // The lanes over `system`'s members for the pulse `x` (both outlive the
  // result): each member agrees with `reference` to rounding, and its value
  // is the same bits with and without the gradient.
  virtual std::unique_ptr<const TermLanes> lanes(
      const FomSystem& system, const std::vector<double>& x) const = 0;
};

// How a sum over the ensemble ended.
struct ObjectiveSum {
  double total = 0;  // sum over the members of weight * value
  // The first member's verdict that is not `differentiable`, if any: the
  // gradient is then not to be used; `total` still sums what each member
  // gave (0 for a member without field).
  Differentiability verdict = Differentiability::differentiable;
  bool complete = true;  // false: `stop` ended the sum early
};

// The sum over the ensemble's members of weight * term(scaling x) in
// `total`, and with `grad` (when not null) its gradient, resized to
// x.size(), by the term's lanes. Each member's pulse is the whole pulse
// times its scaling, so its slope enters times the scaling. The members
// are added block by block, and the blocks' partials in block order
// (block_share.h): the same bits for any number of threads or MPI ranks.
// `stop` is
// asked between blocks of members (ensemble.h); once it says true the sum
// ends, incomplete. Members agree with the reference to rounding: within
// 1e-12 in the tests, values and gradients alike.
ObjectiveSum weighted_objective(const FomSystem& system,
                                const Ensemble& ensemble,
                                const ObjectiveTerm& term,
                                const std::vector<double>& x,
                                std::vector<double>* grad,
                                const std::function<bool()>& stop = [] {
                                  return false;
                                });

// weighted_objective by the term's scalar reference alone, member by
// member, without any vector lane: what a result computed by the lanes is
// checked against before it is written (without `grad`), and what the
// tests hold the lanes' gradient to (with it). The verdict is as
// weighted_objective's, and so are the blocks and their order, but every
// process computes all of them itself (block_share.h).
ObjectiveSum reference_objective(const FomSystem& system,
                                 const Ensemble& ensemble,
                                 const ObjectiveTerm& term,
                                 const std::vector<double>& x,
                                 std::vector<double>* grad = nullptr);

#endif  // PULSE_CORE_OBJECTIVE_TERM_H_
