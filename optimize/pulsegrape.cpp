// pulsegrape: optimizes a shaped pulse like pulsetune, with gradient
// searches in place of the random search; see grape.h.
#include "optimize/entry.h"
#include "optimize/grape.h"

int main(int argc, char** argv) {
  return program_main(Program::pulsegrape, grape_options(), argc, argv,
                      [](StartPulse& pulse, const GrapeOptions& options) {
                        startup_b1_scalings();
                        return run_grape(
                            pulse, options,
                            startup_couplings(options.couplings.value_or("")));
                      });
}
