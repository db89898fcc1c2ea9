/*
 * Prints what pulsegrape tells its user in the course of a run: the plan, a line for a finished
 * search, the progress of the hops, notes on a resumed or replaced state, why the run stopped, the
 * optima found and the best pulse. The functions turn facts they are handed into text and leave
 * the search as it is. What they print goes to interrupt::console(). A line with a precision of
 * its own is first built in a string stream, which leaves the console's format untouched and sends
 * the line out in one piece.
 */
#include "optimize/grape_report.h"

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>

#include "core/block_share.h"
#include "optimize/interrupt.h"
#include "optimize/startup.h"

// Lists the searches that did not run, neighbours joined into ranges: `ran` = {1, 0, 0, 1, 0} with
// first_index 0 gives "1-2, 4". The loop works on positions in `ran`, and first_index is added
// only in printing. The text is empty when every search ran.
std::string never_run(const std::vector<char>& ran, int first_index) {
  std::ostringstream out;
  const int n = static_cast<int>(ran.size());
  const char* separator = "";
  for (int k = 0; k < n;) {
    if (ran[k]) {
      ++k;
      continue;
    }
    // `last` ends on the final unset flag of the group, so a group of one prints without a dash
    // and k goes on behind the group.
    int last = k;
    while (last + 1 < n && !ran[last + 1]) ++last;
    out << separator << first_index + k;
    if (last > k) out << "-" << first_index + last;
    separator = ", ";
    k = last + 1;
  }
  return out.str();
}

void report_start_moved(const PulseMap& map, int moved, int length) {
  std::ostream& out = interrupt::console();
  std::ostringstream how;
  // The scratch stream takes over the console's precision and flags, so numbers the map writes
  // look as if written to the console directly.
  how.copyfmt(out);
  map.moving(how);
  // A map with nothing to say about moving has no line at all, whatever `moved` is.
  if (how.str().empty()) return;
  out << "Start pulse: " << moved << " of " << length << " elements "
      << how.str() << "\n"
      << std::flush;
}

namespace {

// What the searches maximize, in one line of the plan.
std::string objective_line(const TermNames& objective) {
  return std::string(objective.plan) + " (--objective " + objective.option +
         ")";
}

// The first round's starts and what follows them, in one line.
std::string searches_line(const PlanFacts& p) {
  const GrapeOptions& o = *p.options;
  int interior = 0;
  // k counts the random starts from 1. Each is put to interior_start, so the rule is not restated
  // here; with 12 starts of which 6 are interior the line names 6 corners and 6 points inside. For
  // a broadband problem the condition fails at once and all are corners.
  for (int k = 1; k <= o.starts && !p.broadband; ++k) {
    interior += interior_start(o.narrow.interior, k);
  }
  std::ostringstream line;
  line << "the start pulse and " << o.starts - interior
       << " random corners of the amplitude box";
  if (interior > 0) line << " and " << interior << " random points inside it";
  if (p.surrogate) {
    line << ", each searched directly and guided (climbed under "
         << p.surrogate->average << " first)";
  }
  line << (p.broadband ? ", then hops between optima (broadband problem)"
                       : ", then hops between optima until the evidence says "
                         "the best is found");
  return line.str();
}

// p.time_limit is the limit in force, and o.max_time > 0 tells whether the user set it. If it is
// empty although a time was given, the clock cannot count that far: --max-time 1e300 prints that
// there is no limit and, without --max-hops, also the line on how to stop the hops. A time limit
// and a hop limit may both be printed.
void plan_limits(std::ostream& out, const PlanFacts& p) {
  const GrapeOptions& o = *p.options;
  if (p.time_limit) {
    out << "Time limit (s): " << *p.time_limit;
    if (!(o.max_time > 0)) {
      out << (p.broadband ? " (the default for a broadband problem"
                          : " (the default, unless the evidence says the best "
                            "is found sooner")
          << "; --max-time sets another)";
    }
    out << "\n";
  } else if (o.max_time > 0) {
    out << "Time limit (s): " << o.max_time
        << ", beyond what the clock can count: no limit\n";
  }
  if (o.max_hops) {
    out << "Hop limit: " << *o.max_hops << " hops\n";
  } else if (!p.time_limit) {
    out << "Hop limit: none, the hops go on until stopped (Ctrl-C, SIGTERM, "
           "SIGHUP) or --max-hops\n";
  }
}

// The threads, and under MPI the ranks that share each sum.
std::string threads_line(int threads) {
  // Null when no other process shares the sums; otherwise 2 ranks of 8 threads print as "2 x 8".
  const BlockShare* share = block_share();
  if (!share) return "Threads: " + std::to_string(threads);
  return "Ranks x threads: " + std::to_string(share->processes()) + " x " +
         std::to_string(threads);
}

// The relaxation in force beside the objective, a line of its own.
std::string relaxation_text(const GrapeOptions& options) {
  // The newline belongs to this text and not to the caller, so the plan shows no blank line when
  // there is no relaxation.
  if (!relaxing(options)) return "";
  return relaxation_line(relaxation_of(options), system_from_state()) + "\n";
}

}  // namespace

void report_plan(const PlanFacts& p) {
  std::ostream& out = interrupt::console();
  out << "\n"
      << kSeparator << "\n"
      << "Gradient optimization (L-BFGS with the exact gradient)\n"
      << "Objective: " << objective_line(*p.options->objective->names) << "\n"
      << relaxation_text(*p.options)
      << "Searches: " << searches_line(p) << "\n"
      << "Seed: " << p.seed << "\n"
      << threads_line(p.threads) << "\n";
  plan_limits(out, p);
  // Flushed here, so the plan is on the screen before the first long search.
  out << "\n" << kSeparator << std::endl;
}

void report_search(const StartSummary& s, const TermNames& objective) {
  // The line is made before the critical section, which then covers a single write: lines of
  // searches that end together do not mix, and no thread waits while another formats. The average
  // gets 10 digits, the seconds 3.
  std::ostringstream line;
  line << std::setprecision(10) << s.kind << " " << s.index << ": average "
       << objective.average << " " << s.average << ", "
       << s.evaluations << " evaluations, " << s.gradients << " gradients, "
       << std::setprecision(3) << s.seconds << " s";
#pragma omp critical(grape_console)
  interrupt::console() << line.str() << std::endl;
}

void report_hops(const HopSummary& s, double best, double fraction,
                 const TermNames& objective, const HopPlan& plan,
                 std::optional<double> seconds_left) {
  std::ostringstream line;
  line << std::setprecision(10) << "Hops: " << s.hops
       << " so far, best average " << objective.average << " " << best;
  // Zero means that no hop has brought a new best yet, so there is no hop to name.
  if (s.last_gain > 0) line << " (hop " << s.last_gain << ")";
  if (seconds_left) {
    // The limit may have passed by the time this line is made; max shows 0 then and not a negative
    // rest.
    line << ", " << std::setprecision(3) << std::max(0.0, *seconds_left)
         << " s left";
  }
  if (plan.restart_after > 0) line << ", chain " << s.chains;
  // Reads on from the chain's number, as in "chain 3 and one hop in 4 from the best".
  if (plan.best_every > 0) {
    line << " and one hop in " << plan.best_every << " from the best";
  }
  // A fraction of 0.25 prints as "25 %". The precision is set again because the stream is still at
  // 10 digits when there is no time limit.
  line << ", each hop moving " << std::setprecision(3) << 100 * fraction
       << " % of the amplitudes";
  if (plan.near_step > 0) {
    line << ", every other one " << 100 * plan.near_step << " %";
  }
  // Exactly 1 has its own wording in place of "100 % of them"; at 0 nothing is said.
  if (plan.to_limit == 1) {
    line << ", to their limits";
  } else if (plan.to_limit > 0) {
    line << ", " << 100 * plan.to_limit << " % of them to their limits";
  }
  interrupt::console() << line.str() << std::endl;
}

void report_resumed(const std::string& path, const SearchRecord& r,
                    const std::string& isa) {
  std::ostream& out = interrupt::console();
  out << "Resuming from " << path << ": " << r.first_ends.size() << " of "
      << r.searches << " searches";
  // Empty when the state holds no hop phase, and then only the searches are counted.
  if (r.hops) out << " and " << r.hops->state.summary.hops << " hops";
  std::ostringstream used;
  used << std::setprecision(3) << r.seconds;
  out << " done, " << used.str() << " s used\n";
  // Another instruction set may round differently, which is worth a note but does not stop the
  // run.
  if (r.isa != isa) {
    out << "Note: the state was computed on " << r.isa << ", this run on "
        << isa
        << ": its pulse may differ in the last digits from that of a run "
           "never stopped\n";
  }
  out << std::flush;
}

void report_replaced_state(const std::string& path) {
  interrupt::console() << "Note: " << path
                       << " of an earlier run is replaced; pulsegrape "
                          "--resume goes on from it instead"
                       << std::endl;
}

void report_optima(const OptimaTally& tally, const HopSummary& hops,
                   Settled settled, const Evidence& evidence,
                   bool seeded) {
  if (tally.searches() == 0) return;
  std::ostream& out = interrupt::console();
  const std::vector<double>& chains = hops.chain_bests;
  // Called for an empty list too, when there were no chains of hops; the count is printed only if
  // there are some.
  const int at_best = hits_of_best(chains);
  out << "\n"
      << "Optima: " << tally.distinct() << " distinct among "
      << tally.searches() << " searches; the best reached by "
      << tally.hits_of_best();
  if (!chains.empty()) {
    out << ", in " << at_best << " of " << chains.size() << " chains of hops";
  }
  out << "\n";
  if (settled == Settled::agreed) {
    out << "Stopped on evidence: the best reached independently by "
        << evidence.agree << " searches or chains of hops\n";
  } else if (settled == Settled::idle) {
    out << "Stopped on evidence: no new best in " << evidence.patience
        << " hops\n";
  }
  // The order decides which single hint is given. With 13 searches, a best reached once gives the
  // first; reached by 3 of them but by 1 of 4 chains, the second. A run that stopped as idle can
  // still get a hint, since many hops without gain do not show that independent searches agree.
  if (settled == Settled::agreed || !seeded) {
    // The evidence says the best is found, or no search depends on the
    // seed: more seeds would change nothing.
  } else if (tally.hits_of_best() == 1 && tally.searches() > 1) {
    out << "Hint: the best was reached by one search only; run more seeds "
           "(--seed) before trusting it as the optimum of this problem\n";
  } else if (at_best == 1 && chains.size() > 1) {
    out << "Hint: the best was reached by one chain of hops only; run more "
           "seeds (--seed) before trusting it as the optimum of this "
           "problem\n";
  }
  out << std::flush;
}

void report_hop_limit(int hops) {
  interrupt::console() << "\n"
                       << "Hop limit reached after " << hops << " hops"
                       << std::endl;
}

void report_time_limit(const std::vector<char>& ran, int started, int hops) {
  std::ostream& out = interrupt::console();
  out << "\n"
      << "Time limit reached after " << started << " of " << ran.size()
      << " searches";
  if (hops > 0) out << " and " << hops << " hops";
  out << "\n";
  // When every search has begun, the limit fell later and there is no list. The numbers in the
  // list count from 0.
  if (started < static_cast<int>(ran.size())) {
    out << "Searches never run: " << never_run(ran, 0) << "\n";
  }
  out << std::flush;
}

// Belongs before the file is written, as its last line announces the writing; report_written
// follows once that is done.
void report_best(const StartSummary& best, bool from_start,
                 const TermNames& objective, const TermNames* guide) {
  std::ostream& out = interrupt::console();
  out << "\n"
      << kSeparator << "\n"
      << "Best average " << objective.average << ": " << best.average
      << " (" << best.kind;
  if (!from_start) out << " " << best.index;
  // `guide` is null for an objective without one, and the kind is then not looked at. As a
  // std::string the kind is compared by its text.
  if (guide && std::string(best.kind) == kGuidedKind) {
    out << ": refined from an optimum of " << guide->average;
  }
  out << ")\n"
      << kSeparator << "\n"
      << "Writing pulse file to disk" << std::endl;
}

void report_written(const std::string& path) {
  interrupt::console() << "Optimized pulse written to " << path << std::endl;
}
