#include "eval/check.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>

#include "core/aux_parse.h"
#include "core/carried_exception.h"
#include "core/exact.h"
#include "core/gradient.h"
#include "core/lanes.h"
#include "core/out_of_memory.h"
#include "core/term_fom.h"
#include "eval/check_relaxation.h"
#include "eval/sweep.h"
#include "optimize/entry.h"
#include "optimize/result_file.h"
#include "optimize/startup.h"
#include "optimize/state.h"

namespace {

// Below this |folded nuI| / |B| the figure of merit stops predicting the
// exact transfer; see README, "How far to trust the figure of merit".
constexpr double kUnreliableBelow = 1.0;

// Offsets computed in parallel between two writes, and passes evaluated
// between two looks for the largest |P(n)|: both bound the memory.
constexpr int kRowBlock = 64;
constexpr int kPassBlock = 1024;

}  // namespace

Scalings startup_scalings() {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status("b1_inhom.dat", ec);
  if (!std::filesystem::exists(status)) return Scalings{};
  startup_b1_scalings();
  Scalings s;
  s.value = sim::B1val;
  s.weight = sim::B1weight;
  s.from_file = true;
  return s;
}

long long pass_count(int rep_number) {
  return std::min<long long>(rep_number, kEveryPass);
}

long long pass_at(long long i, int rep_number) {
  if (rep_number <= kEveryPass) return i + 1;
  return (i + 1) * rep_number / kEveryPass;
}

namespace {

std::vector<double> scaled(const std::vector<double>& x, double scaling) {
  std::vector<double> out(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) out[k] = x[k] * scaling;
  return out;
}

// Adds weight * term to the weighted mean `sum`; the first term is set, so
// that the nominal field (weight 1) passes every bit of its value through.
void accumulate(double& sum, double weight, double term, bool first) {
  sum = first ? weight * term : sum + weight * term;
}

// One member's values at `count` consecutive samples of a row's curves,
// and whether it has no effective field at one of them.
struct SeriesTerm {
  std::vector<double> values;
  bool zero_field = false;
};

// The weighted mean over the members at the offset `row` of `ensemble`,
// sample by sample, into out[0 ... count - 1], through the ensemble's one
// sum: series(member, values, zero_field) gives a member's `count` samples.
// Returns whether some member had no effective field. The members of a row
// are one group, on one thread: each sample costs a few operations, the
// rows are computed in parallel, and the build-up's one row needs no more.
template <class Series>
bool member_means(const Ensemble& ensemble, int row, int count, double* out,
                  Series series) {
  const std::int64_t per = ensemble.per_offset();
  bool first = true, zero_field = false;
  std::fill(out, out + count, 0.0);
  ensemble_sum_groups<SeriesTerm>(
      ensemble, row * per, (row + 1) * per, static_cast<int>(per),
      [&](const Member* members, int size, SeriesTerm* terms) {
        for (int q = 0; q < size; ++q) {
          terms[q].values.resize(count);
          terms[q].zero_field = false;
          series(members[q], terms[q].values.data(), terms[q].zero_field);
        }
      },
      [&](const Member& m, const SeriesTerm& term) {
        for (int k = 0; k < count; ++k) {
          accumulate(out[k], m.weight, term.values[k], first);
        }
        first = false;
        zero_field = zero_field || term.zero_field;
      },
      [] { return false; });
  return zero_field;
}

// The exact evolutions of the members at one offset of an ensemble, each at
// its place among them (member index - row * per_offset); those of weight 0
// are left unset, as the sum leaves them out.
struct RowMembers {
  const Ensemble* ensemble = nullptr;
  int row = 0;
  std::vector<PassEvolution<4>> evolutions;
  bool any = false;  // some member of positive weight
  double fom = 0;
  bool zero_field = false;

  void place(const Member& m, const PassEvolution<4>& evolution) {
    evolutions[m.index - row * ensemble->per_offset()] = evolution;
    any = true;
  }
  const PassEvolution<4>& of(const Member& m) const {
    return evolutions[m.index - row * ensemble->per_offset()];
  }
};

RowMembers row_members(const Ensemble& ensemble, int row) {
  RowMembers r;
  r.ensemble = &ensemble;
  r.row = row;
  r.evolutions.resize(static_cast<std::size_t>(ensemble.per_offset()));
  return r;
}

// The weighted mean of P over the members at the samples
// first ... first + count - 1 of `rep` passes, into out[0 ... count - 1].
void mean_series(const RowMembers& row, int rep, long long first, int count,
                 double* out) {
  member_means(*row.ensemble, row.row, count, out,
               [&](const Member& m, double* values, bool&) {
                 const PassEvolution<4>& evolution = row.of(m);
                 if (rep <= kEveryPass) {
                   evolution.consecutive(first + 1, count, values);
                   return;
                 }
                 for (int k = 0; k < count; ++k) {
                   values[k] = evolution.at(pass_at(first + k, rep));
                 }
               });
}

// What one member gives its row: the figure of merit as pulsescan computes
// it (with the member's coupling) and the exact evolution.
struct CheckTerm {
  double fom = 0;
  bool zero_field = false;
  PassEvolution<4> evolution;
};

// The terms of `count` members, their exact passes propagated together.
void check_terms(const FomSystem& system, const std::vector<double>& x,
                 const Member* members, int count, CheckTerm* terms) {
  Mat4 U[kMaxLanes];
  exact_pass_propagators(system, x, members, count, U);
  for (int q = 0; q < count; ++q) {
    const Member& m = members[q];
    CheckTerm& term = terms[q];
    const FomSystem s = with_coupling(system, m.A, m.B);
    const std::vector<double> xs = scaled(x, m.scaling);
    term.zero_field =
        fom_value(s, m.offset, xs, term.fom) == Differentiability::zero_field;
    term.evolution = PassEvolution<4>(U[q], initial_density(s), s.Iz);
  }
}

// P_final and the extreme of the row's mean curve over `rep` passes.
void finish_row(const RowMembers& members, int rep, CheckRow& row) {
  const long long samples = pass_count(rep);
  std::vector<double> p(kPassBlock);
  double largest = -1;
  row.p_max = std::numeric_limits<double>::quiet_NaN();
  row.p_final = row.p_max;
  if (!members.any) return;
  for (long long first = 0; first < samples; first += kPassBlock) {
    const int count = static_cast<int>(std::min<long long>(kPassBlock,
                                                           samples - first));
    mean_series(members, rep, first, count, p.data());
    for (int k = 0; k < count; ++k) {
      if (std::abs(p[k]) > largest) {
        largest = std::abs(p[k]);
        row.p_max = p[k];
        row.n_max = pass_at(first + k, rep);
      }
    }
    row.p_final = p[count - 1];  // the last sample is rep_number
  }
}

// The relaxing pair's figures in the row.
void relax(const FomSystem& system, const Relaxation& relaxation,
           const std::vector<Member>& members, const std::vector<double>& x,
           CheckRow& row) {
  const RelaxingRow r = relaxing_row(system, relaxation, members, x);
  row.p_final = r.p_final;
  row.p_max = r.p_max;
  row.n_max = r.n_max;
  row.p_steady = r.p_steady;
  row.t_buildup = r.t_buildup;
}

// Members of the rows worked on at once, bounding their evolutions' memory.
constexpr std::int64_t kMembersAtOnce = 4096;

}  // namespace

Ensemble check_ensemble(const Scalings& scalings,
                        const std::vector<inputs::Coupling>& couplings) {
  Ensemble e = ensemble_from_state(couplings);
  e.scalings = scalings.value;
  e.scaling_weights = scalings.weight;
  return e;
}

int rows_at_once(const Ensemble& ensemble) {
  return static_cast<int>(std::clamp<std::int64_t>(
      kMembersAtOnce / ensemble.per_offset(), 1, kRowBlock));
}

std::vector<CheckRow> check_rows(const std::vector<double>& x,
                                 const FomSystem& system,
                                 const Ensemble& ensemble, int first,
                                 int count, const Relaxation* relaxation) {
  std::vector<RowMembers> members;
  for (int k = 0; k < count; ++k) {
    members.push_back(row_members(ensemble, first + k));
  }
  const std::int64_t per = ensemble.per_offset();
  ensemble_sum_groups<CheckTerm>(
      ensemble, first * per, (first + count) * per, kMaxLanes,
      [&](const Member* group, int size, CheckTerm* terms) {
        check_terms(system, x, group, size, terms);
      },
      [&](const Member& m, const CheckTerm& term) {
        RowMembers& row = members[m.offset_index - first];
        accumulate(row.fom, m.weight, term.fom, !row.any);
        row.zero_field = row.zero_field || term.zero_field;
        row.place(m, term.evolution);
      },
      [] { return false; });
  std::vector<CheckRow> rows(count);
  CarriedException carried;  // the P curves' blocks are allocated here
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < count; ++k) {
    carried.run([&] {
      rows[k].offset = ensemble.offset(first + k);
      rows[k].zero_field = members[k].zero_field;
      if (rows[k].zero_field) return;
      rows[k].fom = members[k].fom;
      if (relaxation) {
        relax(system, *relaxation, offset_members(ensemble, first + k), x,
              rows[k]);
      } else {
        finish_row(members[k], system.rep_number, rows[k]);
      }
    });
  }
  carried.rethrow();
  return rows;
}

CheckRow check_point(const std::vector<double>& x, double offset,
                     const Scalings& scalings,
                     const std::vector<inputs::Coupling>& couplings) {
  Ensemble e = check_ensemble(scalings, couplings);
  e.offsets = 1;
  e.offset = [offset](int) { return offset; };
  return check_rows(x, system_from_state(), e, 0, 1)[0];
}

void CheckSummary::add(const CheckRow& row) {
  ++rows;
  if (!std::isfinite(row.fom) || !std::isfinite(row.p_final)) {
    if (not_finite++ == 0) first_not_finite = row.offset;
  }
  fom_sum += row.fom;
  p_sum += row.p_final;
  steady_sum += row.p_steady;
  buildup_sum += row.t_buildup;
  const double difference = std::abs(row.fom - row.p_final);
  if (difference > worst) {
    worst = difference;
    worst_offset = row.offset;
  }
}

namespace {

// What the P columns are: every pass, or samples of them; and over what.
std::string sampling_note(const Scalings& scalings,
                          const std::vector<inputs::Coupling>& couplings) {
  const int rep = sim::rep_number;
  std::ostringstream note;
  if (rep <= kEveryPass) {
    note << "exact P(n) at every pass n = 1 ... " << rep;
  } else {
    note << "exact P(n) at " << kEveryPass
         << " evenly spaced passes n up to " << rep << ", the last included";
  }
  if (scalings.from_file && !couplings.empty()) {
    note << "; weighted means over the MW field scalings of b1_inhom.dat and "
            "the couplings of the couplings file";
  } else if (scalings.from_file) {
    note << "; weighted means over the MW field scalings of b1_inhom.dat";
  } else if (!couplings.empty()) {
    note << "; weighted means over the couplings of the couplings file";
  }
  return note.str();
}

bool write_row(std::ostream& out, const CheckRow& row, bool steady) {
  out << row.offset << " " << row.fom << " " << row.p_final << " "
      << row.p_max << " " << row.n_max;
  if (steady) out << " " << row.p_steady << " " << row.t_buildup;
  out << "\n";
  return static_cast<bool>(out);
}

bool steady_columns(const Relaxation* relaxation) {
  return relaxation && steady_state_status(*relaxation).ok();
}

// The header of check_outfile.dat.
std::string check_header(const FomSystem& system, const Scalings& scalings,
                         const std::vector<inputs::Coupling>& couplings,
                         const Relaxation* relaxation) {
  std::string header =
      "#Electron offset frequency (MHz), FOM, P_final, P_max, n_max";
  if (steady_columns(relaxation)) header += ", P_steady, t_buildup (us)";
  header += "; " + sampling_note(scalings, couplings);
  if (relaxation) header += "; " + relaxation_line(*relaxation, system);
  return header;
}

}  // namespace

CheckEnd check_offsets(const std::vector<double>& x, const FomSystem& system,
                       const Scalings& scalings,
                       const std::vector<inputs::Coupling>& couplings,
                       std::ostream& out, std::ostream& progress,
                       CheckSummary& summary, const Relaxation* relaxation) {
  const Ensemble ensemble = check_ensemble(scalings, couplings);
  const int points = ensemble.offsets;
  const int block = rows_at_once(ensemble);
  out << std::setprecision(16)
      << check_header(system, scalings, couplings, relaxation) << "\n";
  if (!out) return CheckEnd::unwritable;
  for (int first = 0; first < points; first += block) {
    const int count = std::min(block, points - first);
    const std::vector<CheckRow> rows =
        check_rows(x, system, ensemble, first, count, relaxation);
    for (int k = 0; k < count; ++k) {
      if (rows[k].zero_field) return CheckEnd::zero_field;
      if (!write_row(out, rows[k], steady_columns(relaxation))) {
        return CheckEnd::unwritable;
      }
      summary.add(rows[k]);
    }
    progress << "Offsets checked: " << first + count << " of " << points
             << std::endl;
  }
  return CheckEnd::complete;
}

namespace {

// The weighted means of the figure of merit after passes_at(k) passes,
// k = 0 ... count - 1, into out[k]. Returns whether some member has no
// effective field.
template <class PassesAt>
bool model_means(const Buildup& b, int count, double* out,
                 PassesAt passes_at) {
  using namespace sim;
  return member_means(
      b.members, 0, count, out,
      [&](const Member& member, double* values, bool& zero_field) {
        const BuildupModel& m = b.models[member.index];
        for (int k = 0; k < count; ++k) {
          bool none = false;
          values[k] = FOM(m.Heff_x, m.Heff_x_1spin, Ix1, Iy1, Iz1, Sx, Sy, Sz,
                          Ip, Im, Iz, rho0, time_length, passes_at(k), none);
          zero_field = zero_field || none;
        }
      });
}

// The exact evolutions of a build-up as the row of its one offset.
RowMembers buildup_row(const Buildup& b) {
  RowMembers row = row_members(b.members, 0);
  row.evolutions = b.evolutions;
  row.any = true;
  return row;
}

// What one member gives the build-up.
struct BuildupTerm {
  BuildupModel model;
  PassEvolution<4> evolution;
};

}  // namespace

Buildup prepare_buildup(const std::vector<double>& x, const FomSystem& system,
                        const Ensemble& ensemble, double offset) {
  Ensemble e = ensemble;
  e.offsets = 1;
  e.offset = [offset](int) { return offset; };
  Buildup b;
  b.offset = offset;
  b.members = e;
  b.models.resize(static_cast<std::size_t>(e.size()));
  b.evolutions.resize(static_cast<std::size_t>(e.size()));
  bool any = false;
  ensemble_sum<BuildupTerm>(
      e,
      [&](const Member& m, BuildupTerm& term) {
        const FomSystem s = with_coupling(system, m.A, m.B);
        const std::vector<double> xs = scaled(x, m.scaling);
        term.model = {
            Heff_gen(s.Sx, s.Sy, s.Sz, s.Izmat, s.IzSzmat, s.IxSzmat, s.Id,
                     offset, s.length, s.time_step, s.time_length, xs),
            Heff_gen1spin(s.Ix1, s.Iy1, s.Iz1, s.Id1, offset, s.length,
                          s.time_step, s.time_length, xs)};
        term.evolution = PassEvolution<4>(exact_pass_propagator(s, offset, xs),
                                          initial_density(s), s.Iz);
      },
      [&](const Member& m, const BuildupTerm& term) {
        b.models[m.index] = term.model;
        b.evolutions[m.index] = term.evolution;
        any = true;
      });
  // Overflowing element exponentials give a propagator that is not finite,
  // and with it NaN for every pass of both columns: the means of the
  // model's and the exact values at the last pass tell (each |P| <= 1 where
  // it is finite, so a mean is finite exactly when all its values are).
  double model = 0, exact = 0;
  const bool zero_field =
      model_means(b, 1, &model, [](int) { return sim::rep_number; });
  if (any) {
    member_means(b.members, 0, 1, &exact,
                 [&](const Member& m, double* value, bool&) {
                   *value = b.evolutions[m.index].at(sim::rep_number);
                 });
  }
  const bool finite = std::isfinite(model) && std::isfinite(exact);
  b.state = zero_field ? Buildup::State::zero_field
            : finite   ? Buildup::State::ready
                       : Buildup::State::not_finite;
  return b;
}

bool write_buildup(const Buildup& b, const std::string& note,
                   std::ostream& out) {
  using namespace sim;
  out << std::setprecision(16) << "#Passes n, exact P(n), model p (ZQ - DQ "
      << "transfer after n passes) at electron offset " << b.offset
      << " MHz; " << note << "\n";
  const RowMembers members = buildup_row(b);
  const long long samples = pass_count(rep_number);
  std::vector<double> p(kPassBlock), model(kPassBlock);
  for (long long first = 0; first < samples && out; first += kPassBlock) {
    const int count = static_cast<int>(std::min<long long>(kPassBlock,
                                                           samples - first));
    mean_series(members, rep_number, first, count, p.data());
    model_means(b, count, model.data(), [&](int k) {
      return static_cast<int>(pass_at(first + k, rep_number));
    });
    for (int k = 0; k < count; ++k) {
      out << pass_at(first + k, rep_number) << " " << p[k] << " " << model[k]
          << "\n";
    }
  }
  out.flush();
  return static_cast<bool>(out);
}

double folded_nuclear_frequency(double nuI, double time_length) {
  return std::remainder(nuI, 1.0 / time_length);
}

bool model_unreliable(double nuI, double B, double time_length) {
  return std::abs(folded_nuclear_frequency(nuI, time_length)) <
         kUnreliableBelow * std::abs(B);
}

namespace {

void print_summary(std::ostream& out, const CheckSummary& s,
                   const Relaxation* relaxation) {
  const double rows = static_cast<double>(s.rows);
  out << "\n"
      << kSeparator << "\n"
      << "Mean FOM: " << s.fom_sum / rows << "\n"
      << "Mean exact P_final: " << s.p_sum / rows << "\n";
  if (steady_columns(relaxation)) {
    out << "Mean P_steady: " << s.steady_sum / rows << "\n"
        << "Mean t_buildup (us): " << s.buildup_sum / rows << "\n";
  }
  if (relaxation) {
    out << "Loop length (us): "
        << loop_length(system_from_state(), *relaxation) << "\n";
  }
  if (s.worst < 0) {
    out << "Largest |FOM - P_final|: nan" << std::endl;
  } else {
    out << "Largest |FOM - P_final|: " << s.worst << " at offset "
        << s.worst_offset << " MHz" << std::endl;
  }
}

// An offset as the console shows it elsewhere.
std::string offset_text(double offset) {
  std::ostringstream text;
  text << offset;
  return text.str();
}

// With a distribution of couplings the largest |B| of positive weight
// decides: the pairs of strongest pseudo-secular coupling fail first.
void warn_if_unreliable(const std::vector<inputs::Coupling>& couplings) {
  using namespace sim;
  double largest = std::abs(B);
  if (!couplings.empty()) {
    largest = 0;
    for (const inputs::Coupling& c : couplings) {
      if (c.weight > 0) largest = std::max(largest, std::abs(c.B));
    }
  }
  if (!model_unreliable(nuI, largest, time_length)) return;
  std::cerr << "Warning: the figure of merit is unreliable for this block "
               "length: nuI folded into +-1/(2T) is "
            << folded_nuclear_frequency(nuI, time_length)
            << " MHz, close to zero compared with |B| = " << largest
            << " MHz" << std::endl;
}

// The line that reports a result file that cannot be replaced: kept from
// the days it was written in place, since scripts match it.
void report_unwritable(const char* name, const std::string& error) {
  std::cout.flush();
  if (error == kCouldNotOpen) {
    std::cerr << "Error opening " << name << " for writing" << std::endl;
  } else {
    std::cerr << "Error writing to " << name << std::endl;
  }
}

// Before the check: whether `name` can be replaced (not a FIFO, a device
// or a folder in its place, a folder where a file can be made).
bool replaceable(const char* name) {
  std::string error;
  if (check_result_file(name, error)) return true;
  report_unwritable(name, error);
  return false;
}

// Builds the text of `name` in memory by `write` and writes it whole
// (write_file_whole): a reader, or a second pulsecheck in the same folder,
// sees the old file or the new one, never a mix. Returns what `write`
// returned, or `failed` when the file could not be written. `rows` names
// what is computed and kept meanwhile, should memory run out.
template <typename End, typename Write>
End write_whole(const char* name, const char* rows, End failed, Write write) {
  std::string text;
  End end;
  {
    memory::Allocating scope(rows);
    std::ostringstream out;
    // Running out of memory must raise std::bad_alloc, not mark the
    // stream bad and pass for a write error.
    out.exceptions(std::ios::badbit);
    end = write(out);
    text = std::move(out).str();
  }
  std::string error;
  if (end != failed && !write_file_whole(name, text, error)) {
    report_unwritable(name, error);
    return failed;
  }
  return end;
}

// The line that ends a check with values that are not numbers: where, and
// what most likely took the propagation out of range.
std::string not_a_number_line(const CheckSummary& summary,
                              const Ensemble& ensemble,
                              const std::vector<double>& programmed) {
  const SpinFrequencies f = largest_frequencies(
      system_from_state(), ensemble, largest_amplitude(programmed));
  std::ostringstream line;
  line << "Error: the check is not a number at " << summary.not_finite
       << " of " << summary.rows << " offsets (the first at "
       << summary.first_not_finite
       << " MHz), written so to check_outfile.dat: numbers out of range in "
          "the propagation of elements of "
       << sim::time_step << " us, whose largest frequency is that of "
       << largest_term(f);
  return line.str();
}

// The rows of the grid to check_outfile.dat and the summary, after a
// buildup to buildup_outfile.dat when asked for. Returns the exit status.
int write_results(const std::vector<double>& x, const FomSystem& system,
                  const StartPulse& pulse, const CheckOptions& options,
                  const Scalings& scalings,
                  const std::vector<inputs::Coupling>& couplings,
                  const Buildup& buildup) {
  if (!replaceable("check_outfile.dat") ||
      (options.buildup && !replaceable("buildup_outfile.dat")) ||
      (options.loops && !replaceable("loops_outfile.dat"))) {
    return 1;
  }
  const std::optional<Relaxation> relaxation =
      relaxing(options) ? std::optional<Relaxation>(relaxation_of(options))
                        : std::nullopt;
  const Relaxation* relaxing_pair = relaxation ? &*relaxation : nullptr;
  std::cout << "Results will be printed in check_outfile.dat" << std::endl;
  warn_if_unreliable(couplings);
  CheckSummary summary;
  const CheckEnd end = write_whole(
      "check_outfile.dat", "the rows of check_outfile.dat",
      CheckEnd::unwritable, [&](std::ostream& out) {
        return check_offsets(x, system, scalings, couplings, out, std::cout,
                             summary, relaxing_pair);
      });
  if (end == CheckEnd::unwritable) return 1;
  if (end == CheckEnd::zero_field) exit_no_effective_field();
  if (summary.not_finite > 0) {
    return fail_with(kFailureStatus,
                     not_a_number_line(summary,
                                       check_ensemble(scalings, couplings),
                                       pulse.x));
  }
  if (options.buildup) {
    if (!write_whole("buildup_outfile.dat",
                     "the rows of buildup_outfile.dat", false, [&](std::ostream& out) {
          return write_buildup(buildup, sampling_note(scalings, couplings),
                               out);
        })) {
      return 1;
    }
    std::cout << "Build-up at offset " << *options.buildup
              << " MHz written to buildup_outfile.dat" << std::endl;
  }
  if (options.loops) {
    if (!write_whole("loops_outfile.dat", "the loops of loops_outfile.dat",
                     false, [&](std::ostream& out) {
                       return write_loops(system, relaxation_of(options),
                                          check_ensemble(scalings, couplings),
                                          x, *options.loops, out);
                     })) {
      return 1;
    }
    std::cout << "Build-up over " << *options.loops
              << " loops written to loops_outfile.dat" << std::endl;
  }
  print_summary(std::cout, summary, relaxing_pair);
  return 0;
}

}  // namespace

namespace {

// The build-up asked for, prepared before any file is written so that an
// offset it cannot use ends the run first: one where an element turns
// further than the grid may (kMostElementPhase), or where the propagation
// overflows, is a usage error; one without effective field an error.
// Returns 0, or the status to end with.
int prepare_asked_buildup(const std::vector<double>& x,
                          const FomSystem& system, const Ensemble& ensemble,
                          const CheckOptions& options, double amplitude,
                          Buildup& buildup) {
  if (!options.buildup) return 0;
  const double offset = *options.buildup;
  Ensemble at = ensemble;
  at.offsets = 1;
  at.offset = [offset](int) { return offset; };
  const bool beyond = !phase_fault(system_from_state(), at, amplitude).empty();
  if (!beyond) buildup = prepare_buildup(x, system, ensemble, offset);
  if (beyond || buildup.state == Buildup::State::not_finite) {
    return usage_error(Program::pulsecheck,
                       "the pulse cannot be propagated at the --buildup "
                       "offset " + offset_text(offset) +
                           " MHz (numbers out of range)");
  }
  if (buildup.state == Buildup::State::zero_field) {
    return fail_with(kFailureStatus,
                     "Error: the --buildup offset " + offset_text(offset) +
                         " MHz has no effective field for this pulse: the "
                         "build-up there is undefined");
  }
  return 0;
}

}  // namespace

int run_check(const StartPulse& pulse, const CheckOptions& options,
              const Scalings& scalings,
              const std::vector<inputs::Coupling>& couplings) {
  const std::string problem = design_problem(options, pulse.lb, pulse.ub);
  if (!problem.empty()) return usage_error(Program::pulsecheck, problem);
  // The maps the pulse was designed through: it is held to the design's
  // region, and the spins see it through the hardware's.
  const PulseMaps maps =
      compose_maps(options, pulse.lb, pulse.ub, sim::time_step);
  const std::string outside = maps.design.fault(pulse.x);
  if (!outside.empty()) {
    std::cout.flush();
    std::cerr << outside << std::endl;
    return 1;
  }
  const Ensemble ensemble = check_ensemble(scalings, couplings);
  const int refused =
      refuse_unpropagated(Program::pulsecheck, options, system_from_state(),
                          ensemble, largest_amplitude(pulse.x));
  if (refused != 0) return refused;
  maps.describe(std::cout);
  if (relaxing(options)) {
    std::cout << relaxation_line(relaxation_of(options), system_from_state())
              << std::endl;
  }
  // The spins see the hardware's field: the pulse of its steps, on the
  // system of its steps.
  const FomSystem system = maps.field_system(system_from_state());
  const std::vector<double> x = maps.hardware.apply(pulse.x);
  Buildup buildup;
  if (const int status = prepare_asked_buildup(x, system, ensemble, options,
                                               largest_amplitude(pulse.x),
                                               buildup)) {
    return status;
  }
  return write_results(x, system, pulse, options, scalings, couplings,
                       buildup);
}
