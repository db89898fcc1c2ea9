#include "sweep.h"

#include <fstream>
#include <iomanip>
#include <iostream>

#include "startup.h"
#include "state.h"

double calculateFOM(const std::vector<double>& x) {
  using namespace sim;
  double cFOM = 0.0;
#pragma omp parallel
  {
    double partial = 0.0;
#pragma omp for schedule(static)
    for (int i = 0; i < pts; ++i) {
      const std::vector<double> xtemp = x;
      const Mat4 Heff_x =
          Heff_gen(Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id, off_vec[i],
                   length, time_step, time_length, xtemp);
      const Mat2 Heff_x_1spin =
          Heff_gen1spin(Ix1, Iy1, Iz1, Id1, off_vec[i], length, time_step,
                        time_length, xtemp);
      partial += FOM(Heff_x, Heff_x_1spin, Ix1, Iy1, Iz1, Sx, Sy, Sz, Ip, Im,
                     Iz, rho0, time_length, rep_number);
    }
#pragma omp atomic update
    cFOM += partial;
  }
  return cFOM;
}

namespace {

bool write_row(std::ostream& out, double offset, double fom) {
  out << offset << " " << fom << "\n";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

bool sweep_offsets(const std::vector<double>& x, std::ostream& out) {
  using namespace sim;
  // Every evaluation covers the one offset held in off_vec[0].
  off_vec.assign(1, zero_off);
  const int aux_pts = pts;
  pts = 1;
  out << std::setprecision(16) << "#Electron offset frequency (MHz), FOM\n";
  out.flush();
  if (!out) return false;
  for (int i = 0; i < aux_pts; ++i) {
    off_vec[0] = offset_at(i, aux_pts, zero_off, e_offS);
    const double aux = calculateFOM(x);
    if (!write_row(out, off_vec[0], aux)) return false;
  }
  return true;
}

int run_sweep(const std::vector<double>& x) {
  std::cout << "Results will be printed in FOM_outfile.dat" << std::endl;
  std::ofstream outfile("FOM_outfile.dat");
  if (!outfile) {
    std::cerr << "Error opening file for writing" << std::endl;
    return 1;
  }
  if (!sweep_offsets(x, outfile)) {
    std::cerr << "Error writing to FOM_outfile.dat" << std::endl;
    return 1;
  }
  outfile.close();
  if (!outfile) {
    std::cerr << "Error writing to FOM_outfile.dat" << std::endl;
    return 1;
  }
  return 0;
}
