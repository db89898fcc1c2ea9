// pulsegrape's optimizer: bounded quasi-Newton searches (L-BFGS) driven by
// the exact gradient of the averaged objective, from the start pulse and
// from random points of the amplitude box (vertices; for a problem that is
// not broadband also interior points), for the exact objective also guided
// by the figure of merit, spread over the threads; then a phase that hops
// between optima.
#ifndef PULSE_OPTIMIZE_GRAPE_H_
#define PULSE_OPTIMIZE_GRAPE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/gradient.h"
#include "optimize/grape_options.h"
#include "optimize/grape_report.h"
#include "optimize/resume.h"
#include "optimize/startup.h"

// Everything after the start-up: the check of optpulse.dat, the start
// pulse's value, the searches, the result file. A run cut by its time
// limit says how many searches ran and lists those that never began, and
// ends as a finished one. `couplings` replace par.dat's A and B when there
// are any. Before the best pulse is written, its average is computed once
// more by the scalar reference (result_checked). Returns the exit
// status (0; 1 when the start pulse has no effective field somewhere or
// its value is not a number, or when the result disagrees with the
// reference; 255 when
// optpulse.dat or the state file cannot be written; 128 + signal after an
// interrupt). The search state is kept as search_state.h says: written at
// most every options.state_every seconds and at an interrupt, removed when
// the pulse has been written.
// `given`: the options as the command line gave them, which the search
// state keeps; `resumed`: the state a resumed run goes on from
// (resume.h), its options in `options` and `given` already.
int run_grape(const StartPulse& pulse, const GrapeOptions& options,
              const std::vector<inputs::Coupling>& couplings,
              const GivenOptions& given = {},
              const std::optional<SearchRecord>& resumed = std::nullopt);

// The point of the steady clock `seconds` after `now`, or none when the
// clock cannot count that far (about 292 years from its start for a clock
// of nanoseconds): a time limit beyond it is no limit.
std::optional<std::chrono::steady_clock::time_point> deadline_after(
    std::chrono::steady_clock::time_point now, double seconds);

// The relative difference between the average about to be written and
// the same average by the scalar reference above which the result is not
// written: at least 1e-9, or the rounding the two may part by on long pass
// trains (rounding_bound, which stays below 1e-9 for up to some thousand
// passes): beyond it the difference is a fault, never rounding. Averages
// below 1e-3 in magnitude are compared against 1e-3: these objectives are
// polarizations, whose absolute digits matter.
constexpr double kResultTolerance = 1e-9;

// Whether the average `written` of the objective named `name` agrees with
// `reference` within the relative `tolerance`; if not, the line that says
// so, naming both, e.g. "Error: the result does not agree with the
// reference evaluation: average P_final 1.166874066058323 by the searches,
// 0.2008518936633517 by the reference; not written, the pulse follows".
std::optional<std::string> result_disagreement(double written,
                                               double reference,
                                               double tolerance,
                                               const std::string& name);

// Whether the pulse `x` of `length` elements may be written with the
// average `written`: when it agrees with `reference` within `tolerance`,
// the line "Checked by the reference evaluation: agrees to <difference>" on
// `out` and true; otherwise result_disagreement's line and the pulse (its
// trailer the reference's average) on `err`, and false: the run then ends
// with status 1 and writes nothing.
bool result_checked(const std::vector<double>& x, int length, double written,
                    double reference, double tolerance,
                    const std::string& name, std::ostream& out,
                    std::ostream& err);

// True for a problem whose offset window spans more than twice the largest
// amplitude allowed: there the local searches from random starts end in
// poor optima, the starts are vertices, and the hops run until the time
// limit (600 s by default) with no evidence stop.
bool is_broadband();

#endif  // PULSE_OPTIMIZE_GRAPE_H_
