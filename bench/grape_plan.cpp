// pulsegrape with another plan of its hop phase, for the studies that
// compare plans (bench/broadband_study.sh, bench/search_study.sh): the first
// argument is the plan (HopPlan, read_plan; "default" for pulsegrape's),
// optionally preceded by --narrow and the plan of problems that are not
// broadband (NarrowPlan, read_narrow); the rest are pulsegrape's own
// options. Everything else is pulsegrape's run.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "optimize/entry.h"
#include "optimize/grape.h"

namespace {

// "elites:step:largest[:restart_after[:screen[:near_step[:to_limit
// [:poor_restart_after[:poor_margin[:best_every]]]]]]]", every field a
// number. An omitted field is 0, that part of the plan off (no restarts,
// no screening, no near hops, ...), and poor_margin, which only matters
// with poor_restart_after, is then the plan's: the plans of the studies
// kept in the examples' READMEs were written that way.
bool read_plan(const std::string& text, HopPlan& plan) {
  std::vector<double> f;
  std::istringstream in(text);
  for (std::string field; std::getline(in, field, ':');) {
    char* end = nullptr;
    f.push_back(std::strtod(field.c_str(), &end));
    if (field.empty() || *end != '\0') return false;
  }
  if (f.size() < 3 || f.size() > 10) return false;
  const double margin = f.size() > 8 ? f[8] : HopPlan().poor_margin;
  f.resize(10, 0.0);
  if (!(f[0] >= 1 && f[0] <= 1e6 && f[3] >= 0 && f[3] <= 1e9 && f[7] >= 0 &&
        f[7] <= 1e9 && f[9] >= 0 && f[9] <= 1e9)) {
    return false;
  }
  plan.elites = static_cast<int>(f[0]);
  plan.step = f[1];
  plan.largest_step = f[2];
  plan.restart_after = static_cast<int>(f[3]);
  plan.screen = f[4];
  plan.near_step = f[5];
  plan.to_limit = f[6];
  plan.poor_restart_after = static_cast<int>(f[7]);
  plan.poor_margin = margin;
  plan.best_every = static_cast<int>(f[9]);
  // Whole counts, and fractions where fractions belong.
  return f[0] == plan.elites && f[3] == plan.restart_after &&
         f[7] == plan.poor_restart_after && f[9] == plan.best_every &&
         plan.step > 0 &&
         plan.largest_step >= plan.step && plan.screen >= 0 &&
         plan.screen < 1 && plan.near_step >= 0 && plan.near_step <= 1 &&
         plan.to_limit >= 0 && plan.to_limit <= 1 && plan.poor_margin >= 0 &&
         plan.poor_margin <= 1;
}

// "interior:to_limit:agree:patience", NarrowPlan's fields in its order;
// agree or patience 0 turns that evidence off.
bool read_narrow(const std::string& text, NarrowPlan& plan) {
  std::istringstream in(text);
  char c1 = 0, c2 = 0, c3 = 0;
  if (!(in >> plan.interior >> c1 >> plan.to_limit >> c2 >>
        plan.evidence.agree >> c3 >> plan.evidence.patience) ||
      c1 != ':' || c2 != ':' || c3 != ':' || !in.eof()) {
    return false;
  }
  return plan.interior >= 0 && plan.interior <= 1 && plan.to_limit >= 0 &&
         plan.to_limit <= 1 && plan.evidence.agree >= 0 &&
         plan.evidence.patience >= 0;
}

}  // namespace

// The plan pulsegrape runs, in the fields read_plan reads.
std::string default_plan() {
  const HopPlan p;
  std::ostringstream out;
  out << p.elites << ":" << p.step << ":" << p.largest_step << ":"
      << p.restart_after << ":" << p.screen << ":" << p.near_step << ":"
      << p.to_limit << ":" << p.poor_restart_after << ":" << p.poor_margin
      << ":" << p.best_every;
  return out.str();
}

int main(int argc, char** argv) {
  HopPlan plan;
  NarrowPlan narrow;
  if (argc >= 3 && std::string(argv[1]) == "--narrow") {
    if (!read_narrow(argv[2], narrow)) {
      std::fprintf(stderr,
                   "usage: grape_plan --narrow INTERIOR:TO_LIMIT:AGREE:"
                   "PATIENCE PLAN [pulsegrape options]\n");
      return 2;
    }
    argv += 2;
    argc -= 2;
  }
  const bool pulsegrapes = argc >= 2 && std::string(argv[1]) == "default";
  if (argc < 2 || (!pulsegrapes && !read_plan(argv[1], plan))) {
    std::fprintf(stderr,
                 "usage: grape_plan "
                 "ELITES:STEP:LARGEST[:RESTART_AFTER[:SCREEN[:NEAR[:TO_LIMIT"
                 "[:POOR_RESTART_AFTER[:POOR_MARGIN[:BEST_EVERY]]]]]]] "
                 "[pulsegrape options]\n"
                 "an omitted field is 0 (that part of the plan off); "
                 "pulsegrape's plan is %s\n",
                 default_plan().c_str());
    return 2;
  }
  argv[1] = argv[0];
  return program_main(Program::pulsegrape, grape_options(), argc - 1, argv + 1,
                      [&](StartPulse& pulse, const GrapeOptions& given) {
                        GrapeOptions options = given;
                        options.hops = plan;
                        options.narrow = narrow;
                        startup_b1_scalings();
                        return run_grape(
                            pulse, options,
                            startup_couplings(options.couplings.value_or("")));
                      });
}
