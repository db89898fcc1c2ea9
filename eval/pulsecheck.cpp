// pulsecheck: the figure of merit of a given pulse beside exact propagation
// of the spin pair, across the grid of electron offsets.
#include "eval/check.h"
#include "optimize/entry.h"

int main(int argc, char** argv) {
  return program_main(Program::pulsecheck, check_options(), argc, argv,
                      [](StartPulse& pulse, const CheckOptions& options) {
                        const Scalings scalings = startup_scalings();
                        return run_check(
                            pulse, options, scalings,
                            startup_couplings(options.couplings.value_or("")));
                      });
}
