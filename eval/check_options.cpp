/*
 * Builds pulsecheck's table of command-line options and hands out one shared instance of it. The
 * check's own two options come first and the design options shared with other tools are appended
 * to them. The rule on options that exclude each other goes into the table as a function, which
 * returns a message for a conflict and an empty string for none.
 */
#include "eval/check_options.h"

namespace {

std::vector<options::Option<CheckOptions>> entries() {
  using O = CheckOptions;
  std::vector<options::Option<O>> all = {
      {"--buildup", "OFFSET",
       options::number(&O::buildup, options::Domain::finite, "MHz"),
       "also write buildup_outfile.dat: P(n) and the\n"
       "figure of merit's prediction after n passes, for\n"
       "every pass at the electron offset OFFSET (MHz)"},
      {"--loops", "N", options::whole(&O::loops, 1, 10000000),
       "also write loops_outfile.dat: the mean nuclear\n"
       "polarization after each of N loops (a contact, then\n"
       "--delay) from the thermal start, with the time"},
  };
  // CheckOptions derives from DesignOptions, so the shared entries can be instantiated for it and
  // sit in the same list as the two above.
  for (auto& e : design_entries<O>()) all.push_back(e);
  return all;
}

// The lossless build-up beside the relaxing pair's figures, told before
// any file is read.
std::string conflicts(const CheckOptions& o) {
  // This asks whether the offset was given, not what it is: --buildup 0 with a relaxing option is
  // a conflict too.
  if (o.buildup && relaxing(o)) {
    return "--buildup follows the lossless pair; with relaxation --loops "
           "writes the build-up of the repeated experiment";
  }
  return "";
}

}  // namespace

const options::Table<CheckOptions>& check_options() {
  using O = CheckOptions;
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers that hold it.
  static const options::Table<O> table{
      "pulsecheck",
      "Checks the pulse of pulse.dat against exact propagation: for each\n"
      "electron offset of the grid of par.dat, the figure of merit as\n"
      "pulsescan computes it beside the exact nuclear polarization P(n)\n"
      "after rep_number passes of the block, and the largest |P(n)| on\n"
      "the way. With a b1_inhom.dat in the folder every value is the\n"
      "weighted mean over its MW field scalings, with --couplings over the\n"
      "couplings too. --max-amplitude and --phase-only check that every\n"
      "element keeps what the design assumed; --bandwidth evaluates the\n"
      "field the spins see behind the resonator. With --t1e, --t2e, --t1n,\n"
      "--t2n or --delay the pair relaxes: P_final, P_max and n_max are the\n"
      "relaxing pair's, and with --t1e and --t1n each offset also has its\n"
      "P_steady, the polarization of the repeated experiment's steady\n"
      "state, and t_buildup (us). Writes check_outfile.dat.\n",
      entries(),
      "An offset where the pulse cannot be propagated (numbers out of range)\n"
      "is a usage error: one line on standard error and status 2, as for\n"
      "any other.\n",
      conflicts};
  return table;
}
