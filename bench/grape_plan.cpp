// pulsegrape with another plan of its broadband hop phase, for the studies
// that compare plans (bench/broadband_study.sh): the first argument is the
// plan, "elites:step:largest_step[:restart_after]" (HopPlan), the rest are
// pulsegrape's own options. Everything else is pulsegrape's run.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "optimize/entry.h"
#include "optimize/grape.h"

namespace {

bool read_plan(const std::string& text, HopPlan& plan) {
  std::istringstream in(text);
  char colon1 = 0, colon2 = 0;
  in >> plan.elites >> colon1 >> plan.step >> colon2 >> plan.largest_step;
  if (!in.eof() && in.peek() == ':') in.ignore() >> plan.restart_after;
  return in && in.peek() == EOF && colon1 == ':' && colon2 == ':' &&
         plan.elites >= 1 && plan.step > 0 && plan.largest_step >= plan.step &&
         plan.restart_after >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  HopPlan plan;
  if (argc < 2 || !read_plan(argv[1], plan)) {
    std::fprintf(stderr,
                 "usage: grape_plan ELITES:STEP:LARGEST[:RESTART_AFTER] "
                 "[pulsegrape options]\n");
    return 2;
  }
  argv[1] = argv[0];
  return program_main(Program::pulsegrape, grape_options(), argc - 1, argv + 1,
                      [&plan](StartPulse& pulse, const GrapeOptions& given) {
                        GrapeOptions options = given;
                        options.hops = plan;
                        startup_b1_scalings();
                        return run_grape(
                            pulse, options,
                            startup_couplings(options.couplings.value_or("")));
                      });
}
