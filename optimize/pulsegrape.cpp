// pulsegrape: optimizes a shaped pulse like pulsetune, with gradient
// searches in place of the random search; see grape.h.
#include <iostream>
#include <string>
#include <vector>

#include "optimize/grape.h"
#include "optimize/interrupt.h"
#include "optimize/startup.h"

int main(int argc, char** argv) {
  GrapeOptions options;
  std::string message;
  switch (parse_grape_options(std::vector<std::string>(argv + 1, argv + argc),
                              options, message)) {
    case ParseOutcome::help:
      std::cout << grape_help();
      return 0;
    case ParseOutcome::error:
      std::cerr << message << std::endl;
      return 2;
    case ParseOutcome::run:
      break;
  }
  // A closed log pipe or a full log must not cost the result.
  interrupt::ignore_write_signals();
  const StartPulse pulse = startup(Program::pulsetune);
  startup_b1_scalings();
  const std::vector<inputs::Coupling> couplings =
      startup_couplings(options.couplings);
  return run_grape(pulse, options, couplings);
}
