#include "objective.h"

#include <iomanip>
#include <iostream>

#include "state.h"

double calculateFOM(const std::vector<double>& x) {
  using namespace sim;
  double cFOM = 0.0;
  // Workers only read the simulation state and x; each keeps its own pulse
  // copy and partial sum, which meet in one atomic addition.
#pragma omp parallel
  {
    double partial = 0.0;
    std::vector<double> xtemp;
#pragma omp for schedule(static)
    for (int i = 0; i < pts; ++i) {
      xtemp = x;
      for (int j = 0; j < B1length; ++j) {
        // Every scaling starts again from the unscaled pulse.
        for (std::size_t k = 0; k < x.size(); ++k) xtemp[k] = x[k] * B1val[j];
        const Mat4 Heff_x =
            Heff_gen(Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id, off_vec[i],
                     length, time_step, time_length, xtemp);
        const Mat2 Heff_x_1spin = Heff_gen1spin(
            Ix1, Iy1, Iz1, Id1, off_vec[i], length, time_step, time_length,
            xtemp);
        partial += FOM(Heff_x, Heff_x_1spin, Ix1, Iy1, Iz1, Sx, Sy, Sz, Ip,
                       Im, Iz, rho0, time_length, rep_number) *
                   B1weight[j];
      }
    }
#pragma omp atomic update
    cFOM += partial;
  }
  return cFOM;
}

double objective_function(const std::vector<double>& x,
                          std::vector<double>& /*grad*/, void* /*f_data*/) {
  const double cFOM = calculateFOM(x);
  std::cout << std::setprecision(16) << "iteration: " << sim::counter
            << " average FOM: " << cFOM / static_cast<double>(sim::pts)
            << std::endl;
  ++sim::counter;
  return cFOM;
}
