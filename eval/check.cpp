#include "eval/check.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>

#include "core/aux_parse.h"
#include "core/exact.h"
#include "eval/sweep.h"
#include "core/gradient.h"
#include "core/lanes.h"
#include "optimize/startup.h"
#include "optimize/state.h"

const char kCheckUsage[] =
    "usage: pulsecheck [--buildup OFFSET] [--couplings FILE] [--help]";

namespace {

// Below this |folded nuI| / |B| the figure of merit stops predicting the
// exact transfer; see README, "How far to trust the figure of merit".
constexpr double kUnreliableBelow = 1.0;

// Offsets computed in parallel between two writes, and passes evaluated
// between two looks for the largest |P(n)|: both bound the memory.
constexpr int kRowBlock = 64;
constexpr int kPassBlock = 1024;

// The argument as it may appear inside a one-line message.
std::string printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

// A whole argument that is one number by the rules of the input files:
// no nan, no infinity, nothing after it.
bool parse_offset(const std::string& text, double& value) {
  std::size_t pos = 0;
  return inputs::scan_number(text, pos, value) && pos == text.size();
}

}  // namespace

std::string parse_check_options(const std::vector<std::string>& args,
                                CheckOptions& options) {
  const std::string flag = "--buildup";
  const std::string couplings = "--couplings";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    std::string value;
    if (arg == couplings || arg.rfind(couplings + "=", 0) == 0) {
      if (arg == couplings) {
        if (i + 1 == args.size()) return couplings + " needs a file name";
        value = args[++i];
      } else {
        value = arg.substr(couplings.size() + 1);
      }
      if (!options.couplings.empty()) return couplings + " given twice";
      if (value.empty()) return couplings + " needs a file name";
      options.couplings = value;
      continue;
    }
    if (arg == flag) {
      if (i + 1 == args.size()) return flag + " needs an offset in MHz";
      value = args[++i];
    } else if (arg.rfind(flag + "=", 0) == 0) {
      value = arg.substr(flag.size() + 1);
    } else {
      return "unknown argument '" + printable(arg) + "'";
    }
    if (options.buildup) return flag + " given twice";
    if (!parse_offset(value, options.buildup_offset)) {
      return flag + " needs a finite offset in MHz, not '" + printable(value) +
             "'";
    }
    options.buildup = true;
  }
  return "";
}

void print_check_help(std::ostream& out) {
  out << kCheckUsage << "\n"
      << "\n"
      << "Checks the pulse of pulse.dat against exact propagation: for each\n"
      << "electron offset of the grid of par.dat, the figure of merit as\n"
      << "pulsescan computes it beside the exact nuclear polarization P(n)\n"
      << "after rep_number passes of the block, and the largest |P(n)| on\n"
      << "the way. With a b1_inhom.dat in the folder every value is the\n"
      << "weighted mean over its MW field scalings. Writes\n"
      << "check_outfile.dat.\n"
      << "\n"
      << "  --buildup OFFSET  also write buildup_outfile.dat: P(n) and the\n"
      << "                    figure of merit's prediction after n passes, for\n"
      << "                    every pass at the electron offset OFFSET (MHz)\n"
      << "  --couplings FILE  average every value also over the hyperfine\n"
      << "                    couplings of FILE, one line \"A B weight\" (MHz,\n"
      << "                    MHz, weight >= 0) each, in place of A and B of\n"
      << "                    par.dat\n"
      << "  --help            print this and end\n";
}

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

// The members of one row: the exact evolution of each, with its weight.
struct RowMembers {
  std::vector<PassEvolution<4>> evolutions;
  std::vector<double> weights;
  double fom = 0;
  bool zero_field = false;
};

// The weighted mean of P over the members at the samples
// first ... first + count - 1, into out[0 ... count - 1].
void mean_series(const RowMembers& row, long long first, int count,
                 double* out) {
  const int rep = sim::rep_number;
  std::vector<double> term(count);
  std::fill(out, out + count, 0.0);
  for (std::size_t j = 0; j < row.evolutions.size(); ++j) {
    if (rep <= kEveryPass) {
      row.evolutions[j].consecutive(first + 1, count, term.data());
    } else {
      for (int k = 0; k < count; ++k) {
        term[k] = row.evolutions[j].at(pass_at(first + k, rep));
      }
    }
    for (int k = 0; k < count; ++k) {
      accumulate(out[k], row.weights[j], term[k], j == 0);
    }
  }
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

// P_final and the extreme of the row's mean curve.
void finish_row(const RowMembers& members, CheckRow& row) {
  const long long samples = pass_count(sim::rep_number);
  std::vector<double> p(kPassBlock);
  double largest = -1;
  row.p_max = std::numeric_limits<double>::quiet_NaN();
  row.p_final = row.p_max;
  if (members.evolutions.empty()) return;
  for (long long first = 0; first < samples; first += kPassBlock) {
    const int count = static_cast<int>(std::min<long long>(kPassBlock,
                                                           samples - first));
    mean_series(members, first, count, p.data());
    for (int k = 0; k < count; ++k) {
      if (std::abs(p[k]) > largest) {
        largest = std::abs(p[k]);
        row.p_max = p[k];
        row.n_max = pass_at(first + k, sim::rep_number);
      }
    }
    row.p_final = p[count - 1];  // the last sample is rep_number
  }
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
                                 const Ensemble& ensemble, int first,
                                 int count) {
  const FomSystem system = system_from_state();
  std::vector<RowMembers> members(count);
  const std::int64_t per = ensemble.per_offset();
  ensemble_sum_groups<CheckTerm>(
      ensemble, first * per, (first + count) * per, kMaxLanes,
      [&](const Member* group, int size, CheckTerm* terms) {
        check_terms(system, x, group, size, terms);
      },
      [&](const Member& m, const CheckTerm& term) {
        RowMembers& row = members[m.offset_index - first];
        accumulate(row.fom, m.weight, term.fom, row.evolutions.empty());
        row.zero_field = row.zero_field || term.zero_field;
        row.evolutions.push_back(term.evolution);
        row.weights.push_back(m.weight);
      },
      [] { return false; });
  std::vector<CheckRow> rows(count);
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < count; ++k) {
    rows[k].offset = ensemble.offset(first + k);
    rows[k].zero_field = members[k].zero_field;
    if (rows[k].zero_field) continue;
    rows[k].fom = members[k].fom;
    finish_row(members[k], rows[k]);
  }
  return rows;
}

CheckRow check_point(const std::vector<double>& x, double offset,
                     const Scalings& scalings,
                     const std::vector<inputs::Coupling>& couplings) {
  Ensemble e = check_ensemble(scalings, couplings);
  e.offsets = 1;
  e.offset = [offset](int) { return offset; };
  return check_rows(x, e, 0, 1)[0];
}

void CheckSummary::add(const CheckRow& row) {
  ++rows;
  fom_sum += row.fom;
  p_sum += row.p_final;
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

bool write_row(std::ostream& out, const CheckRow& row) {
  out << row.offset << " " << row.fom << " " << row.p_final << " "
      << row.p_max << " " << row.n_max << "\n";
  return static_cast<bool>(out);
}

}  // namespace

bool check_offsets(const std::vector<double>& x, const Scalings& scalings,
                   const std::vector<inputs::Coupling>& couplings,
                   std::ostream& out, std::ostream& progress,
                   CheckSummary& summary) {
  const Ensemble ensemble = check_ensemble(scalings, couplings);
  const int points = ensemble.offsets;
  const int block = rows_at_once(ensemble);
  out << std::setprecision(16)
      << "#Electron offset frequency (MHz), FOM, P_final, P_max, n_max; "
      << sampling_note(scalings, couplings) << "\n";
  out.flush();
  if (!out) return false;
  for (int first = 0; first < points; first += block) {
    const int count = std::min(block, points - first);
    const std::vector<CheckRow> rows = check_rows(x, ensemble, first, count);
    for (int k = 0; k < count; ++k) {
      if (rows[k].zero_field) {
        out.flush();
        exit_no_effective_field();
      }
      if (!write_row(out, rows[k])) return false;
      summary.add(rows[k]);
    }
    out.flush();
    if (!out) return false;
    progress << "Offsets checked: " << first + count << " of " << points
             << std::endl;
  }
  return true;
}

namespace {

// The effective Hamiltonians of one member, from which the figure of merit
// predicts the transfer after any number of passes.
struct Model {
  Mat4 Heff_x;
  Mat2 Heff_x_1spin;
  double weight;
};

// The weighted mean of the figure of merit after `passes` passes; sets
// `zero_field` when some member has no effective field.
double model_after(const std::vector<Model>& models, int passes,
                   bool& zero_field) {
  using namespace sim;
  double sum = 0;
  for (std::size_t j = 0; j < models.size(); ++j) {
    const Model& m = models[j];
    bool none = false;
    const double fom =
        FOM(m.Heff_x, m.Heff_x_1spin, Ix1, Iy1, Iz1, Sx, Sy, Sz, Ip, Im, Iz,
            rho0, time_length, passes, none);
    zero_field = zero_field || none;
    accumulate(sum, m.weight, fom, j == 0);
  }
  return sum;
}

}  // namespace

bool write_buildup(const std::vector<double>& x, double offset,
                   const Scalings& scalings,
                   const std::vector<inputs::Coupling>& couplings,
                   std::ostream& out) {
  using namespace sim;
  Ensemble e = check_ensemble(scalings, couplings);
  e.offsets = 1;
  e.offset = [offset](int) { return offset; };
  const FomSystem system = system_from_state();
  std::vector<Model> models;
  RowMembers members;
  for (std::int64_t i = 0; i < e.size(); ++i) {
    const Member m = member_at(e, i);
    if (!(m.weight > 0)) continue;
    const FomSystem s = with_coupling(system, m.A, m.B);
    const std::vector<double> xs = scaled(x, m.scaling);
    models.push_back({Heff_gen(s.Sx, s.Sy, s.Sz, s.Izmat, s.IzSzmat,
                               s.IxSzmat, s.Id, offset, length, time_step,
                               time_length, xs),
                      Heff_gen1spin(s.Ix1, s.Iy1, s.Iz1, s.Id1, offset, length,
                                    time_step, time_length, xs),
                      m.weight});
    members.evolutions.emplace_back(exact_pass_propagator(s, offset, xs),
                                    initial_density(s), s.Iz);
    members.weights.push_back(m.weight);
  }
  bool zero_field = false;
  model_after(models, rep_number, zero_field);
  if (zero_field) exit_no_effective_field();
  out << std::setprecision(16) << "#Passes n, exact P(n), model p (ZQ - DQ "
      << "transfer after n passes) at electron offset " << offset
      << " MHz; " << sampling_note(scalings, couplings) << "\n";
  const long long samples = pass_count(rep_number);
  std::vector<double> p(kPassBlock);
  for (long long first = 0; first < samples && out; first += kPassBlock) {
    const int count = static_cast<int>(std::min<long long>(kPassBlock,
                                                           samples - first));
    mean_series(members, first, count, p.data());
    for (int k = 0; k < count; ++k) {
      const long long n = pass_at(first + k, rep_number);
      out << n << " " << p[k] << " "
          << model_after(models, static_cast<int>(n), zero_field) << "\n";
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

void print_summary(std::ostream& out, const CheckSummary& s) {
  const double rows = static_cast<double>(s.rows);
  out << "\n"
      << kSeparator << "\n"
      << "Mean FOM: " << s.fom_sum / rows << "\n"
      << "Mean exact P_final: " << s.p_sum / rows << "\n";
  if (s.worst < 0) {
    out << "Largest |FOM - P_final|: nan" << std::endl;
  } else {
    out << "Largest |FOM - P_final|: " << s.worst << " at offset "
        << s.worst_offset << " MHz" << std::endl;
  }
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

// Opens `name`, lets `write` fill it, and reports either failure on
// standard error. Returns whether all went well.
template <typename Write>
bool write_file(const char* name, Write write) {
  std::ofstream file(name);
  if (!file) {
    std::cerr << "Error opening " << name << " for writing" << std::endl;
    return false;
  }
  const bool ok = write(file);
  file.close();
  if (!ok || !file) {
    std::cerr << "Error writing to " << name << std::endl;
    return false;
  }
  return true;
}

}  // namespace

int run_check(const std::vector<double>& x, const CheckOptions& options,
              const Scalings& scalings,
              const std::vector<inputs::Coupling>& couplings) {
  std::cout << "Results will be printed in check_outfile.dat" << std::endl;
  warn_if_unreliable(couplings);
  CheckSummary summary;
  if (!write_file("check_outfile.dat", [&](std::ostream& out) {
        return check_offsets(x, scalings, couplings, out, std::cout, summary);
      })) {
    return 1;
  }
  if (options.buildup) {
    if (!write_file("buildup_outfile.dat", [&](std::ostream& out) {
          return write_buildup(x, options.buildup_offset, scalings, couplings,
                               out);
        })) {
      return 1;
    }
    std::cout << "Build-up at offset " << options.buildup_offset
              << " MHz written to buildup_outfile.dat" << std::endl;
  }
  print_summary(std::cout, summary);
  return 0;
}
