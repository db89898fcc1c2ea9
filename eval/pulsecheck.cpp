// pulsecheck: the figure of merit of a given pulse beside exact propagation
// of the spin pair, across the grid of electron offsets.
#include <iostream>
#include <string>
#include <vector>

#include "eval/check.h"
#include "optimize/startup.h"

int main(int argc, char** argv) {
  CheckOptions options;
  const std::string error =
      parse_check_options(std::vector<std::string>(argv + 1, argv + argc),
                          options);
  if (!error.empty()) {
    std::cerr << "pulsecheck: " << error << "; " << kCheckUsage << std::endl;
    return 2;
  }
  if (options.help) {
    print_check_help(std::cout);
    return 0;
  }
  const StartPulse pulse = startup(Program::pulsecheck);
  const Scalings scalings = startup_scalings();
  const std::vector<inputs::Coupling> couplings =
      startup_couplings(options.couplings);
  return run_check(pulse.x, options, scalings, couplings);
}
