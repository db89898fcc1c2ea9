/*
 * Propagates the relaxing spin pair and reduces its nuclear polarization to weighted means, for
 * one offset's row or for the loop-by-loop text. offset_members selects the members that
 * relaxing_row expects; relaxing_row averages their final values, scans their mean curve for its
 * extreme and adds the steady-state figures where that state exists. write_loops instead averages
 * over the members of all offsets together.
 */
#include "eval/check_relaxation.h"

#include <cmath>
#include <iomanip>
#include <limits>

#include "eval/check.h"
#include "optimize/design_options.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The weighted mean curve of the members' polarization after the sampled
// passes, from rho0, over the offset's total weight.
std::vector<double> mean_curve(const FomSystem& s, const Relaxation& r,
                               const std::vector<Member>& members,
                               const std::vector<double>& x) {
  const long long samples = pass_count(s.rep_number);
  std::vector<double> mean(static_cast<std::size_t>(samples), 0.0);
  double total = 0;
  for (const Member& m : members) {
    const Liouville pass = relaxing_pass(s, member_generators(s, r, m), x);
    LiouvilleVector v = initial_state(s);
    long long next = 0;
    // The samples rise with n, so one forward sweep meets them all: with rep_number 200000 every
    // second pass is recorded and the others only advance the state.
    for (long long n = 1; n <= s.rep_number && next < samples; ++n) {
      v = (pass * v).eval();
      if (n == pass_at(next, s.rep_number)) {
        mean[next++] += m.weight * v(kNuclearZ);
      }
    }
    total += m.weight;
  }
  // The weights need not sum to 1 here: weights 1 and 3 with values 0.2 and 0.6 give 2.0 / 4 =
  // 0.5.
  for (double& p : mean) p /= total;
  return mean;
}

}  // namespace

std::vector<Member> offset_members(const Ensemble& ensemble, int row) {
  const std::int64_t per = ensemble.per_offset();
  std::vector<Member> members;
  // The members of one offset are contiguous: with 6 per offset, row 2 covers indices 12 to 17.
  for (std::int64_t i = row * per; i < (row + 1) * per; ++i) {
    members.push_back(member_at(ensemble, i));
  }
  return members;
}

RelaxingRow relaxing_row(const FomSystem& s, const Relaxation& r,
                         const std::vector<Member>& members,
                         const std::vector<double>& x) {
  RelaxingRow row;
  double total = 0;
  for (const Member& m : members) {
    row.p_final += m.weight * relaxing_p_final(s, r, m, x);
    total += m.weight;
  }
  row.p_final /= total;
  const std::vector<double> curve = mean_curve(s, r, members, x);
  // Starting below zero lets a curve of zeros still set n_max. The strict comparison keeps the
  // earliest of equal magnitudes, so 0.3, -0.5, 0.5 gives -0.5. A NaN sample never compares
  // larger, and a curve of only NaN leaves p_max NaN.
  double largest = -1;
  row.p_max = kNaN;
  for (std::size_t i = 0; i < curve.size(); ++i) {
    if (std::abs(curve[i]) > largest) {
      largest = std::abs(curve[i]);
      row.p_max = curve[i];
      row.n_max = pass_at(static_cast<long long>(i), s.rep_number);
    }
  }
  if (!steady_state_status(r).ok()) {
    row.p_steady = row.t_buildup = kNaN;
    return row;
  }
  row.p_steady = loop_curve(s, r, members, x, 0).steady;
  row.t_buildup = buildup_time(s, r, members, x, kMostBuildupLoops);
  return row;
}

bool write_loops(const FomSystem& s, const Relaxation& r,
                 const Ensemble& ensemble, const std::vector<double>& x,
                 int loops, std::ostream& out) {
  std::vector<Member> members;
  for (std::int64_t i = 0; i < ensemble.size(); ++i) {
    members.push_back(member_at(ensemble, i));
  }
  const LoopCurve curve = loop_curve(s, r, members, x, loops);
  const double length = loop_length(s, r);
  out << std::setprecision(16)
      << "#Loop k, time since the thermal start (us), P: the weighted mean "
         "nuclear polarization over every member at the start of contact "
         "k + 1; ";
  // Without T1e and T1n the loops have no unique fixed point to name.
  if (steady_state_status(r).ok()) {
    out << "steady state P_steady " << curve.steady;
  } else {
    out << "no steady state without T1e and T1n";
  }
  out << "; " << relaxation_line(r, s) << "\n";
  for (int k = 1; k <= loops && out; ++k) {
    out << k << " " << k * length << " " << curve.polarization[k - 1] << "\n";
  }
  // Flushing first lets a failure on buffered text show in the stream state returned below.
  out.flush();
  return static_cast<bool>(out);
}
