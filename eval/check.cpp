#include "eval/check.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>

#include "core/exact.h"
#include "eval/sweep.h"
#include "optimize/entry.h"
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

PassEvolution<4> exact_evolution(const std::vector<double>& x,
                                 double offset) {
  using namespace sim;
  const Mat4 U = block_propagator<Propagation::spectral>(
      Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id, offset, length, time_step, x);
  const Mat4 rho = rho0(0) * Sx + rho0(1) * Sy + rho0(2) * Sz;
  return PassEvolution<4>(U, rho, Iz);
}

// Adds weight * term to the weighted mean `sum`; the first term is set, so
// that the nominal field (weight 1) passes every bit of its value through.
void accumulate(double& sum, double weight, double term, bool first) {
  sum = first ? weight * term : sum + weight * term;
}

// The weighted mean of P over the scalings at the samples
// first ... first + count - 1, into out[0 ... count - 1].
void mean_series(const std::vector<PassEvolution<4>>& evolutions,
                 const Scalings& s, long long first, int count, double* out) {
  const int rep = sim::rep_number;
  std::vector<double> term(count);
  for (std::size_t j = 0; j < evolutions.size(); ++j) {
    if (rep <= kEveryPass) {
      evolutions[j].consecutive(first + 1, count, term.data());
    } else {
      for (int k = 0; k < count; ++k) {
        term[k] = evolutions[j].at(pass_at(first + k, rep));
      }
    }
    for (int k = 0; k < count; ++k) {
      accumulate(out[k], s.weight[j], term[k], j == 0);
    }
  }
}

}  // namespace

CheckRow check_point(const std::vector<double>& x, double offset,
                     const Scalings& scalings) {
  CheckRow row;
  row.offset = offset;
  std::vector<PassEvolution<4>> evolutions;
  for (std::size_t j = 0; j < scalings.value.size(); ++j) {
    const std::vector<double> xs = scaled(x, scalings.value[j]);
    const double fom = scan_point(xs, offset, row.zero_field);
    if (row.zero_field) return row;
    accumulate(row.fom, scalings.weight[j], fom, j == 0);
    evolutions.push_back(exact_evolution(xs, offset));
  }
  const long long samples = pass_count(sim::rep_number);
  std::vector<double> p(kPassBlock);
  double largest = -1;
  row.p_max = std::numeric_limits<double>::quiet_NaN();
  for (long long first = 0; first < samples; first += kPassBlock) {
    const int count = static_cast<int>(std::min<long long>(kPassBlock,
                                                           samples - first));
    mean_series(evolutions, scalings, first, count, p.data());
    for (int k = 0; k < count; ++k) {
      if (std::abs(p[k]) > largest) {
        largest = std::abs(p[k]);
        row.p_max = p[k];
        row.n_max = pass_at(first + k, sim::rep_number);
      }
    }
    row.p_final = p[count - 1];  // the last sample is rep_number
  }
  return row;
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
std::string sampling_note(const Scalings& scalings) {
  const int rep = sim::rep_number;
  std::ostringstream note;
  if (rep <= kEveryPass) {
    note << "exact P(n) at every pass n = 1 ... " << rep;
  } else {
    note << "exact P(n) at " << kEveryPass
         << " evenly spaced passes n up to " << rep << ", the last included";
  }
  if (scalings.from_file) {
    note << "; weighted means over the MW field scalings of b1_inhom.dat";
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
                   std::ostream& out, std::ostream& progress,
                   CheckSummary& summary) {
  using namespace sim;
  const int points = pts;
  out << std::setprecision(16)
      << "#Electron offset frequency (MHz), FOM, P_final, P_max, n_max; "
      << sampling_note(scalings) << "\n";
  out.flush();
  if (!out) return false;
  std::vector<CheckRow> rows(std::min(kRowBlock, points));
  for (int first = 0; first < points; first += kRowBlock) {
    const int count = std::min(kRowBlock, points - first);
#pragma omp parallel for schedule(dynamic, 1)
    for (int k = 0; k < count; ++k) {
      const double offset = offset_at(first + k, points, zero_off, e_offS);
      rows[k] = check_point(x, offset, scalings);
    }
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

// The weighted mean of the figure of merit after `passes` passes; sets
// `zero_field` when some scaling has no effective field.
double model_after(const std::vector<BuildupModel>& models, int passes,
                   bool& zero_field) {
  using namespace sim;
  double sum = 0;
  for (std::size_t j = 0; j < models.size(); ++j) {
    const BuildupModel& m = models[j];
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

Buildup prepare_buildup(const std::vector<double>& x, double offset,
                        const Scalings& scalings) {
  using namespace sim;
  Buildup b;
  b.offset = offset;
  for (std::size_t j = 0; j < scalings.value.size(); ++j) {
    const std::vector<double> xs = scaled(x, scalings.value[j]);
    b.models.push_back({Heff_gen(Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id,
                                 offset, length, time_step, time_length, xs),
                        Heff_gen1spin(Ix1, Iy1, Iz1, Id1, offset, length,
                                      time_step, time_length, xs),
                        scalings.weight[j]});
    b.evolutions.push_back(exact_evolution(xs, offset));
  }
  // Overflowing element exponentials give a propagator that is not finite,
  // and with it NaN for every pass of both columns: the model's and the
  // exact values at the last pass tell.
  bool zero_field = false;
  bool finite = std::isfinite(model_after(b.models, rep_number, zero_field));
  for (const PassEvolution<4>& e : b.evolutions) {
    finite = finite && std::isfinite(e.at(rep_number));
  }
  b.state = zero_field ? Buildup::State::zero_field
            : finite   ? Buildup::State::ready
                       : Buildup::State::not_finite;
  return b;
}

bool write_buildup(const Buildup& b, const Scalings& scalings,
                   std::ostream& out) {
  using namespace sim;
  out << std::setprecision(16) << "#Passes n, exact P(n), model p (ZQ - DQ "
      << "transfer after n passes) at electron offset " << b.offset
      << " MHz; " << sampling_note(scalings) << "\n";
  const long long samples = pass_count(rep_number);
  std::vector<double> p(kPassBlock);
  bool zero_field = false;
  for (long long first = 0; first < samples && out; first += kPassBlock) {
    const int count = static_cast<int>(std::min<long long>(kPassBlock,
                                                           samples - first));
    mean_series(b.evolutions, scalings, first, count, p.data());
    for (int k = 0; k < count; ++k) {
      const long long n = pass_at(first + k, rep_number);
      out << n << " " << p[k] << " "
          << model_after(b.models, static_cast<int>(n), zero_field) << "\n";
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

// An offset as the console shows it elsewhere.
std::string offset_text(double offset) {
  std::ostringstream text;
  text << offset;
  return text.str();
}

void warn_if_unreliable() {
  using namespace sim;
  if (!model_unreliable(nuI, B, time_length)) return;
  std::cerr << "Warning: the figure of merit is unreliable for this block "
               "length: nuI folded into +-1/(2T) is "
            << folded_nuclear_frequency(nuI, time_length)
            << " MHz, close to zero compared with |B| = " << std::abs(B)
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
              const Scalings& scalings) {
  // The build-up is prepared first, so that an offset it cannot use ends
  // the run before any file is written.
  Buildup buildup;
  if (options.buildup) {
    buildup = prepare_buildup(x, *options.buildup, scalings);
    if (buildup.state == Buildup::State::not_finite) {
      return usage_error(Program::pulsecheck,
                         "the pulse cannot be propagated at the --buildup "
                         "offset " + offset_text(buildup.offset) +
                             " MHz (numbers out of range)");
    }
    if (buildup.state == Buildup::State::zero_field) {
      std::cout.flush();
      std::cerr << "Error: the --buildup offset " << offset_text(buildup.offset)
                << " MHz has no effective field for this pulse: the "
                   "build-up there is undefined"
                << std::endl;
      return 1;
    }
  }
  std::cout << "Results will be printed in check_outfile.dat" << std::endl;
  warn_if_unreliable();
  CheckSummary summary;
  if (!write_file("check_outfile.dat", [&](std::ostream& out) {
        return check_offsets(x, scalings, out, std::cout, summary);
      })) {
    return 1;
  }
  if (options.buildup) {
    if (!write_file("buildup_outfile.dat", [&](std::ostream& out) {
          return write_buildup(buildup, scalings, out);
        })) {
      return 1;
    }
    std::cout << "Build-up at offset " << *options.buildup
              << " MHz written to buildup_outfile.dat" << std::endl;
  }
  print_summary(std::cout, summary);
  return 0;
}
