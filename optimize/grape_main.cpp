/*
 * Starts a pulsegrape run from its command line: the table of options parses the arguments, and
 * the callback then either begins a new run from the start pulse or takes options and record from
 * a saved state, with startup_b1_scalings before run_grape in both cases.
 */
#include "optimize/grape_main.h"

#include <string>
#include <vector>

#include "optimize/entry.h"
#include "optimize/grape.h"
#include "optimize/resume.h"

int grape_main(int argc, char** argv) {
  // Taken apart from the parsed options, which have the defaults filled in; argv + 1 skips the
  // program's name.
  const GivenOptions given =
      options::given(grape_options(), std::vector<std::string>(argv + 1,
                                                               argv + argc));
  return program_main(
      Program::pulsegrape, grape_options(), argc, argv,
      [&given](StartPulse& pulse, const GrapeOptions& options) {
        if (!options.resume) {
          startup_b1_scalings();
          return run_grape(pulse, options,
                           startup_couplings(options.couplings.value_or("")),
                           given);
        }
        // A resumed run has the options of the state, checked against
        // those given now and against the input files.
        Resumed r;
        // A non-empty `problem` ends the run as a usage error before the scalings and the
        // couplings are looked at; `r` is used only when it is empty.
        const std::string problem = resume(options, given, r);
        if (!problem.empty()) return usage_error(Program::pulsegrape, problem);
        startup_b1_scalings();
        return run_grape(pulse, r.options,
                         startup_couplings(r.options.couplings.value_or("")),
                         r.given, r.record);
      });
}
