// pulsecheck: the figure of merit of a given pulse beside the exact nuclear
// polarization that rep_number passes of its block build, at each offset of
// pulsescan's grid.
//
// The figure of merit reduces one pass to an effective Hamiltonian and each
// transition to a two-level problem. The check propagates the density
// matrix instead: rho(0) = rho0x Sx + rho0y Sy + rho0z Sz, rho(nT) =
// U^n rho(0) U^-n with U the block propagator (the ordered product of the
// element propagators, each here from the eigen-decomposition of its
// Hamiltonian: unitary and accurate to rounding, where the figure of
// merit's Taylor exponentials stop at 1e-12 per element), and
// P(n) = Tr[rho(nT) Iz] / Tr[Iz Iz], so that complete transfer gives +-1
// with the sign of the nuclear polarization built, as the FOM's sign is.
#ifndef PULSE_EVAL_CHECK_H_
#define PULSE_EVAL_CHECK_H_

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/aux_parse.h"
#include "core/ensemble.h"
#include "core/exact.h"
#include "core/gradient.h"
#include "core/pauli.h"
#include "core/relaxation.h"
#include "eval/check_options.h"
#include "optimize/startup.h"

// The passes at which P(n) is evaluated: every n = 1 ... rep_number up to
// kEveryPass passes; beyond that kEveryPass evenly spaced n, the last
// being rep_number. pass_count gives their number, pass_at(i) the n of
// sample i = 0 ... pass_count - 1.
constexpr long long kEveryPass = 100000;
long long pass_count(int rep_number);
long long pass_at(long long i, int rep_number);

// MW field scalings of the pulse and their weights (summing to 1); the
// nominal field alone is {1} with weight {1}.
struct Scalings {
  std::vector<double> value{1.0}, weight{1.0};
  bool from_file = false;  // read from b1_inhom.dat
};

// The scalings of b1_inhom.dat with their summary on the console when the
// folder has one (an entry of that name, of any kind, counts), read by
// pulsetune's rules and messages; otherwise the nominal field, silently.
Scalings startup_scalings();

// One offset: the FOM as pulsescan computes it, the exact P(rep_number),
// and the P(n) of largest |P(n)| (signed) with the first n where it
// occurs; each the weighted mean over the members at that offset (MW field
// scalings and couplings). `zero_field` is set when some member has no
// effective field, and the rest is then unset. With relaxation the P
// figures are the relaxing pair's (check_relaxation.h), and with its steady
// state P_steady and t_buildup (us) are set too (NaN otherwise).
struct CheckRow {
  double offset = 0, fom = 0, p_final = 0, p_max = 0;
  long long n_max = 0;
  bool zero_field = false;
  double p_steady = std::numeric_limits<double>::quiet_NaN();
  double t_buildup = std::numeric_limits<double>::quiet_NaN();
};

// The ensemble of the check: the offset grid of par.dat, the scalings, and
// the couplings (par.dat's A and B when there are none).
Ensemble check_ensemble(const Scalings& scalings,
                        const std::vector<inputs::Coupling>& couplings);

// The rows of offsets first ... first + count - 1 of `ensemble` for the
// pulse `x` of `system`'s elements, each
// member's terms computed in parallel through the ensemble's one sum, then
// the rows' P curves in parallel; with `relaxation` (not null) the P
// figures of the relaxing pair.
std::vector<CheckRow> check_rows(const std::vector<double>& x,
                                 const FomSystem& system,
                                 const Ensemble& ensemble, int first,
                                 int count,
                                 const Relaxation* relaxation = nullptr);

// How many rows check_rows is given at once: their members' evolutions are
// the memory a check holds.
int rows_at_once(const Ensemble& ensemble);

// The row of one offset.
CheckRow check_point(const std::vector<double>& x, double offset,
                     const Scalings& scalings,
                     const std::vector<inputs::Coupling>& couplings = {});

// Means over the grid and the largest |FOM - P_final| with its offset.
// Rows whose difference is not a number do not count for the largest; rows
// whose FOM or P_final is not a number are counted, with the offset of the
// first.
struct CheckSummary {
  long long rows = 0;
  double fom_sum = 0, p_sum = 0, steady_sum = 0, buildup_sum = 0;
  double worst = -1, worst_offset = 0;
  long long not_finite = 0;
  double first_not_finite = 0;
  void add(const CheckRow& row);
};

// How check_offsets ended: every row written; at the first offset without
// effective field, the rows before it written (the run then ends as
// pulsescan's does); or at a row that could not be written.
enum class CheckEnd { complete, zero_field, unwritable };

// Writes the header and one "offset FOM P_final P_max n_max" row per point
// of the offset grid to `out`, in sweep order (with `relaxation`, the
// relaxing pair's P figures, and "P_steady t_buildup" after them where
// steady_state_status holds), and one progress line per
// block of rows to `progress`. Rows are computed in parallel a block at a
// time, so the work's memory does not grow with the grid (the text of the
// rows does, some 80 bytes a row, when `out` keeps it to write it whole).
CheckEnd check_offsets(const std::vector<double>& x, const FomSystem& system,
                       const Scalings& scalings,
                       const std::vector<inputs::Coupling>& couplings,
                       std::ostream& out, std::ostream& progress,
                       CheckSummary& summary,
                       const Relaxation* relaxation = nullptr);

// The build-up at one offset, prepared before any file is written: for
// each member at that offset (scaling and coupling) the effective
// Hamiltonians from which the figure of merit predicts the transfer after
// any number of passes, and the exact evolution; both by the member's
// index in `members`, the ensemble at that offset, whose sum weighs them.
struct BuildupModel {
  Mat4 Heff_x;
  Mat2 Heff_x_1spin;
};
struct Buildup {
  // `zero_field`: some member has no effective field at the offset, so the
  // model has nothing to predict; `not_finite`: the propagation there
  // overflows (every value would be NaN).
  enum class State { ready, zero_field, not_finite };
  double offset = 0;
  Ensemble members;
  std::vector<BuildupModel> models;
  std::vector<PassEvolution<4>> evolutions;
  State state = State::ready;
};

// The build-up of pulse `x` on `system` (whose pulse it is) at `offset`,
// over the members of `ensemble` at one offset.
Buildup prepare_buildup(const std::vector<double>& x, const FomSystem& system,
                        const Ensemble& ensemble, double offset);

// Writes a ready build-up: a header ending in `note` (what the columns
// average over), then "n P(n) model(n)" for every sampled pass, where
// model(n) is the FOM's own prediction after n passes, p (ZQ - DQ transfer
// at time nT). Returns false when a line cannot be written.
bool write_buildup(const Buildup& buildup, const std::string& note,
                   std::ostream& out);

// nuI folded into the band +-1/(2 time_length) of frequencies that one pass
// can represent (MHz).
double folded_nuclear_frequency(double nuI, double time_length);

// Whether the figure of merit is unreliable for this block length: the
// folded nuI is small against the pseudo-secular coupling B.
bool model_unreliable(double nuI, double B, double time_length);

// The rest of pulsecheck after the start-up: the hardware options checked
// against par.dat's limits (a usage error) and against the pulse (an input
// error, status 1), the build-up's offset checked
// when one is asked for (a usage error, status 2, where the pulse cannot be
// propagated; status 1 where it has no effective field), the warning, the
// offset grid to check_outfile.dat, the build-up, the summary. Returns the
// exit status.
int run_check(const StartPulse& pulse, const CheckOptions& options,
              const Scalings& scalings,
              const std::vector<inputs::Coupling>& couplings);

#endif  // PULSE_EVAL_CHECK_H_
