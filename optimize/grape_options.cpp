/*
 * Builds the table by which pulsegrape's command line is parsed and its --help printed. The words
 * of --objective, its help, the trailers and the list of guided objectives are generated from
 * objective_kinds(), so a new kind appears in them without an edit here. grape_options() joins the
 * paragraph on top, the rows and the check `conflicts` once and hands the same table to each
 * caller. Texts passed on as C pointers live in static strings, so that the pointers stay valid
 * after the functions that made them return.
 */
#include "optimize/grape_options.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "optimize/search_state.h"

using options::Domain;

namespace {

// The widths of pulsegrape's --help: the options' column and the text
// around it.
constexpr std::size_t kHelpWidth = 51;
constexpr std::size_t kAboutWidth = 72;

// A blank that `wrapped` does not break at, as inside a trailer.
constexpr char kUnbroken = '\x1f';

// `text` in lines of at most `width` characters, broken at blanks.
std::string wrapped(const std::string& text, std::size_t width) {
  // Reading by >> drops blanks and newlines alike, so the spacing of `text` is lost. kUnbroken is
  // no whitespace to the stream and keeps its word whole.
  std::istringstream words(text);
  std::string out, line, word;
  while (words >> word) {
    // The 1 is the blank before the word: at width 10 a line of 6 characters takes a word of 3 (6
    // + 1 + 3 = 10) but not one of 4. An empty line takes any word, so one longer than the width
    // stands alone and overruns it instead of being cut.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  // The last line gets no newline; a caller that needs one adds it, as about() does.
  out += line;
  // Only once the lines are broken: earlier, these blanks would be places to break at. One
  // character replaces one, so the widths hold.
  std::replace(out.begin(), out.end(), kUnbroken, ' ');
  return out;
}

// --objective from the list of objectives: its words, "fom|exact", and its
// help, each objective's part in turn, the first the default.
options::Option<GrapeOptions> objective_entry() {
  // Static because the option returned carries pointers into both strings, which locals would
  // leave dangling. `words` is only appended to, so a second call would double the list;
  // grape_options() makes the call once.
  static std::string words, help;
  std::vector<std::pair<std::string, const ObjectiveKind*>> choices;
  help = "what the searches maximize, averaged over the offsets, MW field "
         "scalings and couplings:";
  const char* separator = " ";
  for (const ObjectiveKind& kind : objective_kinds()) {
    const TermNames& n = *kind.names;
    // `choices` is still empty for the first kind, which therefore gets no bar before its word and
    // "(default)" after its help.
    words += (choices.empty() ? "" : "|") + std::string(n.option);
    help += separator + std::string(n.option) + ", " + n.help +
            (choices.empty() ? " (default)" : "");
    separator = "; ";
    // The address of the kind in the list, not a copy: the objective parsed points into the list
    // itself, which has to stay in place as long as the options are used.
    choices.emplace_back(n.option, &kind);
  }
  help = wrapped(help, kHelpWidth);
  return {"--objective", words.c_str(),
          options::choice(&GrapeOptions::objective, choices), help.c_str()};
}

// The objectives that a cheaper one guides, as "--objective exact" (or
// "none" in a list without any).
std::string guided_list() {
  std::string list;
  for (const ObjectiveKind& kind : objective_kinds()) {
    if (!surrogate_of(kind)) continue;
    // The option's name stands before the first word only: two guided kinds a and b would read
    // "--objective a, b".
    list += (list.empty() ? "--objective " : ", ") + std::string(kind.names->option);
  }
  return list.empty() ? "none" : list;
}

// The paragraph of --help on what pulsegrape does, the trailers of its
// result file taken from the list of objectives.
const char* about() {
  // Static, since the caller gets a pointer into it; another call would assign it anew and could
  // leave the earlier pointer dangling.
  static std::string text;
  std::string trailers;
  // kinds[0] is read below for the default objective, so the list must not be empty.
  const std::vector<ObjectiveKind>& kinds = objective_kinds();
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    // With three kinds the separators are nothing, ", " and " or ". The test for k == 0 comes
    // first, so a list of one gets no " or ". kUnbroken keeps each quoted trailer on one line.
    trailers += std::string(k == 0 ? "" : k + 1 == kinds.size() ? " or " : ", ") +
                "\"#average" + kUnbroken + kinds[k].names->average + ":" +
                kUnbroken + "\"";
  }
  text = wrapped(
             "Optimizes a shaped pulse like pulsetune, from the same par.dat, "
             "pulse.dat and b1_inhom.dat in the working folder, within the "
             "same bounds, for the average of the objective that --objective "
             "names (" +
                 std::string(kinds[0].names->help) +
                 " by default), and writes the best pulse to optpulse.dat in "
                 "the same format, its trailer " +
                 trailers +
                 ". Instead of a random search it runs bounded L-BFGS "
                 "searches driven by the exact gradient: one from the start "
                 "pulse and K from random points of the amplitude box (its "
                 "corners; half of them inside it unless the problem is "
                 "broadband), spread over the threads (OMP_NUM_THREADS); for an "
                 "objective that a cheaper one guides (" +
                 guided_list() +
                 ") each start is searched once more, under the guide first. "
                 "It then hops from the best optima to perturbed copies of "
                 "them and searches again, keeping what is better, until the "
                 "time limit (--max-time, or ten minutes where the offset "
                 "window is more than twice the amplitude limit, a broadband "
                 "problem, and one minute otherwise), the number of hops given "
                 "with --max-hops, or for a problem that is not broadband until "
                 "the evidence says the best is found: several independent "
                 "searches reached it, or many hops in a row brought no new "
                 "best. At the end it says how many distinct optima the "
                 "searches found, how many reached the best, and which "
                 "evidence ended the run.",
             kAboutWidth) +
         "\n";
  return text.c_str();
}

// The rows in the order in which --help shows them: the objective, the options shared through
// DesignOptions, then pulsegrape's own. A field whose option is absent keeps the default of
// GrapeOptions, so a default quoted in a help text here (12 starts, 30 s between states) has to
// change together with the one in the struct.
std::vector<options::Option<GrapeOptions>> entries() {
  using O = GrapeOptions;
  std::vector<options::Option<O>> all = {objective_entry()};
  for (auto& e : design_entries<O>()) all.push_back(e);
  all.push_back({"--starts", "K", options::whole(&O::starts, 0, 1000000),
                 "random starts besides the start pulse (default 12)"});
  // Without bounds, `whole` takes the full range of the field, 0 to 18446744073709551615. Zero is
  // a seed like the others; an empty optional means that none was given.
  all.push_back({"--seed", "S", options::whole(&O::seed),
                 "seed of the random starts and hops, for a run that\n"
                 "can be repeated; by default one is drawn and shown"});
  // Domain::positive refuses 0, so on the command line a max_time of 0 can only mean that the
  // option was not given. The plan tells a default limit from a chosen one by this.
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
  // Zero has a meaning here, so the domain is non_negative where --max-time has positive.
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

// What the objective refuses among the options (the steady state without
// T1e or T1n, the figure of merit with relaxation), told before any file
// is read. A resumed run's options come from the state: run_grape checks
// those once it has them.
std::string conflicts(const GrapeOptions& o) {
  if (o.resume) return "";
  // The term is made only to learn whether these options allow it, and is dropped again; without a
  // term, `problem` holds the reason.
  const MadeTerm made = o.objective->make(o);
  if (!made.term) return made.problem;
  // The guide's term is tried with the same options, since a guided search needs both. An empty
  // text lets the run go on.
  return guide_term(*o.objective, o).problem;
}

}  // namespace

// Names are compared whole, dashes included, as the table spells them. A new option that a resumed
// run may change has to be added here, or it counts as part of the problem.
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
  // Built at the first call and shared from then on; the functions that fill static strings for it
  // rely on running once.
  static const options::Table<O> table{
      "pulsegrape",
      about(),
      entries(),
      "Ctrl-C (SIGINT), SIGTERM or SIGHUP end the run after writing the best\n"
      "pulse so far to optpulse.dat and the search state; the exit status is\n"
      "then 128 + signal. pulsegrape --resume goes on from the state, also\n"
      "after a kill (SIGKILL, a node lost), from its last write.\n"
      "A usage error is one line on standard error and status 2.\n",
      conflicts};
  return table;
}
