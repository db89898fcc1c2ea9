// pulsetune with one optimization stage made to fail: the stage named by the
// first argument (1 or 2) gets bounds that cross, which NLopt rejects with
// an exception when the stage runs. Everything else is the real program.
#include <cstdlib>
#include <vector>

#include "optimize/entry.h"
#include "optimize/optimization.h"

int main(int argc, char** argv) {
  const int failing = argc > 1 ? std::atoi(argv[1]) : 0;
  return program_main(Program::pulsetune, [failing](StartPulse& pulse) {
    startup_b1_scalings();
    return optimize_pulse(pulse, [failing](nlopt::opt& opt, int stage) {
      if (stage != failing) return;
      const std::vector<double> lb = opt.get_upper_bounds();
      std::vector<double> above(lb.size());
      for (std::size_t k = 0; k < lb.size(); ++k) above[k] = lb[k] + 1.0;
      opt.set_lower_bounds(above);
    });
  });
}
