/*
 * Adapts the resonator filter to the PulseMap interface: amplitudes go forward through it,
 * gradients come back through its transpose, and both passes use the one filter built for the
 * programmed grid.
 */
#include "optimize/resonator_map.h"

#include <ostream>

#include "core/resonator.h"

namespace {

class ResonatorMap : public PulseMap {
 public:
  ResonatorMap(double bandwidth, const PulseGrid& programmed)
      : bandwidth_(bandwidth),
        length_(programmed.length),
        resonator_(bandwidth, programmed.time_step,
                   Resonator::substeps_for(bandwidth, programmed.time_step)) {}
  // Each element has two amplitudes, so 100 elements make 200 variables.
  int size() const override { return 2 * length_; }
  std::vector<double> apply(const std::vector<double>& x) const override {
    return resonator_.field(x);
  }
  // The pulse itself goes unused: the map is linear, so its transpose is the same at every point.
  std::vector<double> pull_back(const std::vector<double>&,
                                const std::vector<double>& g) const override {
    return resonator_.pull_back(g);
  }
  // Splits elements without changing the total duration: with 4 steps, 100 elements of 0.5 become
  // 400 of 0.125.
  PulseGrid grid(const PulseGrid& given) const override {
    return {given.length * resonator_.steps(),
            given.time_step / resonator_.steps()};
  }
  std::string name() const override { return "resonator"; }
  void describe(std::ostream& out) const override {
    out << "Resonator bandwidth (MHz): " << bandwidth_
        << "; time constant (us): " << resonator_.time_constant() << "\n"
        << "Sub-steps per element: " << resonator_.substeps()
        << " (fourth-order Magnus, " << resonator_.steps() << " steps)\n";
  }

 private:
  double bandwidth_;  // MHz
  int length_;
  Resonator resonator_;
};

}  // namespace

std::shared_ptr<const PulseMap> resonator_map(double bandwidth,
                                              const PulseGrid& programmed) {
  return std::make_shared<ResonatorMap>(bandwidth, programmed);
}
