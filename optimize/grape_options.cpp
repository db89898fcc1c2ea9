#include "optimize/grape_options.h"

#include "optimize/search_state.h"

using options::Domain;

namespace {

std::vector<options::Option<GrapeOptions>> entries() {
  using O = GrapeOptions;
  std::vector<options::Option<O>> all = {
      {"--objective", "fom|exact",
       options::choice(&O::objective, {{"fom", Objective::fom},
                                       {"exact", Objective::exact}}),
       "what the searches maximize, averaged over the\n"
       "offsets, MW field scalings and couplings: fom, the\n"
       "figure of merit (default); exact, the nuclear\n"
       "polarization P_final after rep_number passes as\n"
       "pulsecheck computes it (where pulsecheck warns that\n"
       "the figure of merit is unreliable)"},
  };
  for (auto& e : design_entries<O>()) all.push_back(e);
  all.push_back({"--starts", "K", options::whole(&O::starts, 0, 1000000),
                 "random starts besides the start pulse (default 12)"});
  all.push_back({"--seed", "S", options::whole(&O::seed),
                 "seed of the random starts and hops, for a run that\n"
                 "can be repeated; by default one is drawn and shown"});
  all.push_back({"--max-time", "SECONDS",
                 options::number(&O::max_time, Domain::positive, "seconds"),
                 "stop the searches after this long, list those never\n"
                 "run and write the best pulse so far, status 0\n"
                 "(default: 600 for a broadband problem, 60 for any\n"
                 "other, whose hops mostly end sooner on evidence; a\n"
                 "time beyond what the clock can count is none)"});
  all.push_back({"--max-hops", "N",
                 options::whole(&O::max_hops, 1, 1000000000),
                 "end the hops after N hops:\n"
                 "a budget that, with --seed, gives the same pulse on\n"
                 "any machine and any number of threads (no default\n"
                 "time limit then; with --max-time, whichever comes\n"
                 "first)"});
  all.push_back({"--state", "FILE", options::path(&O::state),
                 "keep the search state in FILE (default\n"
                 "pulsegrape.state): replaced whole every --state-every\n"
                 "seconds and at an interrupt, removed when the run\n"
                 "ends with its pulse written"});
  all.push_back({"--state-every", "SECONDS",
                 options::number(&O::state_every, Domain::non_negative,
                                 "seconds"),
                 "write the state at most this often (default 30; 0:\n"
                 "after every search and every round of hops), and the\n"
                 "best pulse so far to optpulse.dat with it"});
  all.push_back({"--resume", "", options::flag(&O::resume),
                 "go on from the state of a run that was stopped, to\n"
                 "the pulse a run never stopped ends with: options not\n"
                 "given are the state's, those given must agree with\n"
                 "it, except --max-time, --max-hops, --state-every"});
  return all;
}

}  // namespace

bool is_budget_or_keeping(const std::string& name) {
  for (const char* n : {"--max-time", "--max-hops", "--state", "--state-every",
                        "--resume"}) {
    if (name == n) return true;
  }
  return false;
}

std::string state_path(const GrapeOptions& options) {
  return options.state.value_or(kStateFile);
}

const options::Table<GrapeOptions>& grape_options() {
  using O = GrapeOptions;
  static const options::Table<O> table{
      "pulsegrape",
      "Optimizes a shaped pulse like pulsetune, from the same par.dat,\n"
      "pulse.dat and b1_inhom.dat in the working folder, within the same\n"
      "bounds, for the average figure of merit or, with --objective exact,\n"
      "the exact nuclear polarization, and writes the best pulse to\n"
      "optpulse.dat in the same format, its trailer \"#average FOM: \" or\n"
      "\"#average P_final: \". Instead of a random search it runs bounded\n"
      "L-BFGS searches driven by the exact gradient: one from the start pulse\n"
      "and K from random points of the amplitude box (its corners; half of\n"
      "them inside it unless the problem is broadband), spread over the\n"
      "threads (OMP_NUM_THREADS); with --objective exact each start is\n"
      "searched once more, under the figure of merit first. It then hops\n"
      "from the best optima to perturbed copies of them and searches again,\n"
      "keeping what is better, until the time limit (--max-time, or ten\n"
      "minutes where the offset window is more than twice the amplitude\n"
      "limit, a broadband problem, and one minute otherwise), the number of\n"
      "hops given with --max-hops, or for a problem that is not broadband\n"
      "until the evidence says the best is found: several independent\n"
      "searches reached it, or many hops in a row brought no new best. At\n"
      "the end it says how many distinct optima the searches found, how\n"
      "many reached the best, and which evidence ended the run.\n",
      entries(),
      "Ctrl-C (SIGINT), SIGTERM or SIGHUP end the run after writing the best\n"
      "pulse so far to optpulse.dat and the search state; the exit status is\n"
      "then 128 + signal. pulsegrape --resume goes on from the state, also\n"
      "after a kill (SIGKILL, a node lost), from its last write.\n"
      "A usage error is one line on standard error and status 2.\n"};
  return table;
}
