#include "objective.h"

#include <iomanip>
#include <cmath>
#include <iostream>

#include <nlopt.hpp>

#include "best_pulse.h"
#include "flat_objective.h"
#include "interrupt.h"
#include "state.h"

namespace {

// The first pair with no effective field that a trial pulse met, told once
// for the whole run: it explains a sudden FOM near -1 in the log, and later
// ones add nothing.
void tell_zero_field(int pair) {
  static bool told = false;
  if (told) return;
  told = true;
  std::cerr << "Warning: a trial pulse has no effective field at offset "
            << sim::off_vec[pair / sim::B1length] << " MHz, B1 scaling "
            << sim::B1val[pair % sim::B1length]
            << "; such pairs count as the lowest FOM, -1" << std::endl;
}

}  // namespace

double calculateFOM(const std::vector<double>& x) {
  return calculateFOM(x, Propagation::fixed_size);
}

double calculateFOM(const std::vector<double>& x, Propagation how) {
  return calculateFOM(x, how, ZeroField::end_run);
}

double calculateFOM(const std::vector<double>& x, Propagation how,
                    ZeroField zero_field) {
  using namespace sim;
  // Each (offset, B1 scaling) pair needs a two-spin and a one-spin effective
  // Hamiltonian; these are the units of work, handed out one at a time with
  // the costlier two-spin ones first, so that even a single offset with a
  // few scalings keeps every thread busy to the end. The figures of merit
  // follow once all Hamiltonians are known. Workers only read the simulation
  // state and x; each keeps its own scaled pulse and partial sum, which meet
  // in one atomic addition.
  const int pairs = pts * B1length;
  std::vector<Mat4> Heff_x(pairs);
  std::vector<Mat2> Heff_x_1spin(pairs);
  double cFOM = 0.0;
  int first_zero = pairs;  // lowest pair with no effective field, if any
#pragma omp parallel
  {
    std::vector<double> xtemp(x.size());
#pragma omp for schedule(dynamic, 1)
    for (int task = 0; task < 2 * pairs; ++task) {
      const int p = task % pairs;
      const int i = p / B1length;
      const int j = p % B1length;
      if (B1weight[j] == 0.0) continue;  // adds exactly 0 whatever it is
      // Every scaling starts again from the unscaled pulse.
      for (std::size_t k = 0; k < x.size(); ++k) xtemp[k] = x[k] * B1val[j];
      if (task < pairs) {
        Heff_x[p] = Heff_gen(how, Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id,
                             off_vec[i], length, time_step, time_length,
                             xtemp);
      } else {
        Heff_x_1spin[p] = Heff_gen1spin(how, Ix1, Iy1, Iz1, Id1, off_vec[i],
                                        length, time_step, time_length, xtemp);
      }
    }
    double partial = 0.0;
#pragma omp for schedule(static)
    for (int p = 0; p < pairs; ++p) {
      const double weight = B1weight[p % B1length];
      if (weight == 0.0) continue;
      bool zero = false;
      const double f = FOM(Heff_x[p], Heff_x_1spin[p], Ix1, Iy1, Iz1, Sx, Sy,
                           Sz, Ip, Im, Iz, rho0, time_length, rep_number, zero);
      if (!zero) {
        partial += f * weight;
        continue;
      }
      if (zero_field == ZeroField::end_run) exit_no_effective_field();
      partial -= weight;
#pragma omp critical(pulse_first_zero_field)
      if (p < first_zero) first_zero = p;
    }
#pragma omp atomic update
    cFOM += partial;
  }
  if (first_zero < pairs) tell_zero_field(first_zero);
  return cFOM;
}

double objective_function(const std::vector<double>& x,
                          std::vector<double>& /*grad*/, void* f_data) {
  // A recorded interrupt ends the stage before more work is spent; the
  // best pulse so far is already kept.
  if (interrupt::received() != 0) throw nlopt::forced_stop();
  const double cFOM =
      calculateFOM(x, Propagation::fixed_size, ZeroField::lowest);
  interrupt::console() << std::setprecision(16) << "iteration: "
                       << sim::counter << " average FOM: "
                       << cFOM / static_cast<double>(sim::pts) << std::endl;
  ++sim::counter;
  // A figure of merit that is not a number (propagators overflowed by
  // absurdly large amplitudes, offsets, time steps or B1 scalings) gives
  // the search nothing to compare: it would wander for ever. The stage is
  // stopped instead, and reports its failure.
  // NLopt may still ask for a few points before it heeds the stop; the
  // reason is told once.
  if (std::isnan(cFOM)) {
    static bool told = false;
    if (!told) {
      std::cerr << "Error: the figure of merit is not a number; amplitudes, "
                   "offsets, time step or B1 scalings are too large to "
                   "propagate"
                << std::endl;
      told = true;
    }
    throw nlopt::forced_stop();
  }
  auto* watch = static_cast<ObjectiveWatch*>(f_data);
  if (watch != nullptr && watch->best != nullptr) watch->best->offer(x, cFOM);
  if (watch != nullptr && watch->flat != nullptr && watch->flat->record(cFOM)) {
    throw nlopt::forced_stop();
  }
  return cFOM;
}
