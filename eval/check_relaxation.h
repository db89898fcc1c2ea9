// pulsecheck with relaxation (core/relaxation.h): each offset's P_final,
// P_max and n_max of the relaxing pair in place of the lossless ones, and
// with T1e and T1n its P_steady and t_buildup; the build-up of the
// repeated experiment over the whole ensemble, loop by loop.
#ifndef PULSE_EVAL_CHECK_RELAXATION_H_
#define PULSE_EVAL_CHECK_RELAXATION_H_

#include <ostream>
#include <vector>

#include "core/ensemble.h"
#include "core/gradient.h"
#include "core/relaxation.h"

// t_buildup is NaN where the mean has not reached 1 - 1/e of its steady
// value after this many loops.
constexpr int kMostBuildupLoops = 1000000;

// What the relaxing pair gives one offset, each a weighted mean over the
// members there; p_steady and t_buildup NaN without the steady state
// (steady_state_status not ok).
struct RelaxingRow {
  double p_final = 0, p_max = 0;
  long long n_max = 0;
  double p_steady = 0, t_buildup = 0;
};

// The members of `ensemble` at offset `row`.
std::vector<Member> offset_members(const Ensemble& ensemble, int row);

// The row of `members` (one offset's) for pulse `x` on `system`: P_final
// by relaxing_p_final; P_max and n_max from the mean curve over the
// passes sampled as the lossless rows are (pass_at), each pass one matrix
// times the state; P_steady and t_buildup by loop_curve and buildup_time.
RelaxingRow relaxing_row(const FomSystem& system, const Relaxation& relaxation,
                         const std::vector<Member>& members,
                         const std::vector<double>& x);

// Writes loops_outfile.dat's text: a header line naming the columns, the
// steady state (where steady_state_status holds; else that there is none)
// and `relaxation_line`, then "k time_us P" for k = 1 ...
// loops, P the weighted mean over every member of `ensemble` of the
// nuclear polarization at the start of contact k + 1 from the thermal
// start (loop_curve), time_us = k loop_length. Returns false when a line
// cannot be written.
bool write_loops(const FomSystem& system, const Relaxation& relaxation,
                 const Ensemble& ensemble, const std::vector<double>& x,
                 int loops, std::ostream& out);

#endif  // PULSE_EVAL_CHECK_RELAXATION_H_
