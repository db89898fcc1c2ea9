// What lies between the optimizer's parameters and the field the spins
// see, as maps that compose: each takes a vector of parameters to a pulse
// (2 N amplitudes, x channel first, on a grid of N elements) and pulls the
// gradient of a function of that pulse back onto its parameters, so that
// the chain rule runs through any composition of them. A map also states
// its feasible set (the bounds of its parameters, the parameters of a
// given pulse brought into its region, the first element of a given pulse
// outside it) and describes itself on the console.
//
// Two chains make up a program's maps (PulseMaps): the design's, from the
// searches' parameters to the programmed pulse that optpulse.dat holds
// (the box of par.dat, the circle of --max-amplitude, the circle of
// --phase-only), and the hardware's, from the programmed pulse to the
// field at the spins (the resonator of --bandwidth, which cuts each element
// into steps). pulsegrape searches through both; pulsecheck applies the
// hardware's to the pulse it is given and holds that pulse to the design's
// region. The pull-back is the transpose of the whole Jacobian, not of a
// diagonal one: a map may couple elements (a limit on the slew between
// neighbouring elements, or the resonator's memory of earlier ones).
#ifndef PULSE_OPTIMIZE_PULSE_MAP_H_
#define PULSE_OPTIMIZE_PULSE_MAP_H_

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "core/gradient.h"

// The time grid of a pulse: `length` elements of `time_step` (us).
struct PulseGrid {
  int length = 0;
  double time_step = 0;
};

class PulseMap {
 public:
  virtual ~PulseMap() = default;

  // The number of parameters the map takes.
  virtual int size() const = 0;

  // The pulse of the parameters `p`.
  virtual std::vector<double> apply(const std::vector<double>& p) const = 0;

  // The gradient with respect to `p` of a function whose gradient with
  // respect to apply(p) is `grad`.
  virtual std::vector<double> pull_back(
      const std::vector<double>& p, const std::vector<double>& grad) const = 0;

  // The grid of the pulse apply gives, for parameters that come on
  // `given`'s: the same unless the map resamples the pulse in time.
  virtual PulseGrid grid(const PulseGrid& given) const { return given; }

  // The feasible set: bounds of the parameters, size() entries each, or
  // none (empty) where every parameter is free.
  virtual std::vector<double> lower() const { return {}; }
  virtual std::vector<double> upper() const { return {}; }

  // Parameters whose pulse is `x` brought into the region the map can
  // give; `moved`, if not null, counts the elements that had to move. A
  // map that takes the pulse itself as its parameters (the hardware's
  // response to a programmed pulse) takes any pulse as it is: the default.
  virtual std::vector<double> parameters(const std::vector<double>& x,
                                         int* moved = nullptr) const;

  // The line that reports the first element of a given pulse outside the
  // region, to the digits a pulse file holds; empty when there is none.
  virtual std::string fault(const std::vector<double>& x) const;

  // The map's name, for messages and tests.
  virtual std::string name() const = 0;
  // The console lines of the hardware section, none by default.
  virtual void describe(std::ostream& out) const;
  // How parameters() moves an element into the region, in the words that
  // end the start pulse's line ("scaled into ..."); nothing when it moves
  // none.
  virtual void moving(std::ostream& out) const;
};

// Maps applied one after the other, the first to the chain's parameters.
class MapChain {
 public:
  MapChain& then(std::shared_ptr<const PulseMap> map);

  const std::vector<std::shared_ptr<const PulseMap>>& maps() const {
    return maps_;
  }
  bool empty() const { return maps_.empty(); }

  // Those of the first map, infinite where it has none; an empty chain is
  // the identity, of no parameters of its own.
  std::vector<double> lower() const;
  std::vector<double> upper() const;

  std::vector<double> apply(const std::vector<double>& p) const;
  // Through each map, last first; a chain of more than one map applies
  // the maps again to know each one's parameters.
  std::vector<double> pull_back(const std::vector<double>& p,
                                const std::vector<double>& grad) const;
  PulseGrid grid(const PulseGrid& given) const;

  // Through each map's parameters, last first; `moved` (if not null) gets
  // each map's count, in the chain's order.
  std::vector<double> parameters(const std::vector<double>& x,
                                 std::vector<int>* moved = nullptr) const;
  // The first map's fault of `x`, in the chain's order.
  std::string fault(const std::vector<double>& x) const;

 private:
  std::vector<std::shared_ptr<const PulseMap>> maps_;
};

// A program's maps, composed once from its options (compose_maps,
// design_options.h).
struct PulseMaps {
  MapChain design;    // the searches' parameters -> the programmed pulse
  MapChain hardware;  // the programmed pulse -> the field at the spins

  // The system whose elements are the field's: `programmed`'s on the
  // hardware's grid, the same block and passes.
  FomSystem field_system(FomSystem programmed) const;

  // The console's hardware section: every map's lines between two
  // separators, nothing when no map has any.
  void describe(std::ostream& out) const;
};

#endif  // PULSE_OPTIMIZE_PULSE_MAP_H_
