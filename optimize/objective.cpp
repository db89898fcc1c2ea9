#include "objective.h"

#include <iomanip>
#include <cmath>
#include <iostream>

#include <nlopt.hpp>

#include "kept_propagators.h"
#include "state.h"

namespace {

// Set and read on the thread that drives the optimizer only.
KeptPropagators* objective_kept = nullptr;

double sum_over_pairs(const std::vector<double>& x, Propagation how,
                      KeptPropagators* kept);

}  // namespace

void keep_propagators(KeptPropagators* kept) { objective_kept = kept; }

double calculateFOM(const std::vector<double>& x) {
  return calculateFOM(x, Propagation::fixed_size);
}

double calculateFOM(const std::vector<double>& x, Propagation how) {
  return sum_over_pairs(x, how, nullptr);
}

double calculateFOM(const std::vector<double>& x, KeptPropagators* kept) {
  return sum_over_pairs(x, Propagation::fixed_size, kept);
}

namespace {

double sum_over_pairs(const std::vector<double>& x, Propagation how,
                      KeptPropagators* kept) {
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
  if (kept != nullptr) kept->prepare(pairs, length);
  double cFOM = 0.0;
#pragma omp parallel
  {
    std::vector<double> xtemp(x.size());
#pragma omp for schedule(dynamic, 1)
    for (int task = 0; task < 2 * pairs; ++task) {
      const int p = task % pairs;
      const int i = p / B1length;
      const int j = p % B1length;
      // Every scaling starts again from the unscaled pulse.
      for (std::size_t k = 0; k < x.size(); ++k) xtemp[k] = x[k] * B1val[j];
      ElementPropagators<4>* kept4 = kept ? kept->two_spin(p) : nullptr;
      ElementPropagators<2>* kept2 = kept ? kept->one_spin(p) : nullptr;
      if (task < pairs && kept4 != nullptr) {
        Heff_x[p] = Heff_gen(*kept4, Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id,
                             off_vec[i], length, time_step, time_length,
                             xtemp);
      } else if (task < pairs) {
        Heff_x[p] = Heff_gen(how, Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id,
                             off_vec[i], length, time_step, time_length,
                             xtemp);
      } else if (kept2 != nullptr) {
        Heff_x_1spin[p] = Heff_gen1spin(*kept2, Ix1, Iy1, Iz1, Id1,
                                        off_vec[i], length, time_step,
                                        time_length, xtemp);
      } else {
        Heff_x_1spin[p] = Heff_gen1spin(how, Ix1, Iy1, Iz1, Id1, off_vec[i],
                                        length, time_step, time_length, xtemp);
      }
    }
    double partial = 0.0;
#pragma omp for schedule(static)
    for (int p = 0; p < pairs; ++p) {
      partial += FOM(Heff_x[p], Heff_x_1spin[p], Ix1, Iy1, Iz1, Sx, Sy, Sz, Ip,
                     Im, Iz, rho0, time_length, rep_number) *
                 B1weight[p % B1length];
    }
#pragma omp atomic update
    cFOM += partial;
  }
  return cFOM;
}

}  // namespace

double objective_function(const std::vector<double>& x,
                          std::vector<double>& /*grad*/, void* /*f_data*/) {
  const double cFOM = calculateFOM(x, objective_kept);
  std::cout << std::setprecision(16) << "iteration: " << sim::counter
            << " average FOM: " << cFOM / static_cast<double>(sim::pts)
            << std::endl;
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
  return cFOM;
}
