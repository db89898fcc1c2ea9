#include "sweep.h"

#include <atomic>
#include <fstream>
#include <iomanip>
#include <iostream>

#include "startup.h"
#include "state.h"

double scan_point(const std::vector<double>& x, double offset,
                  bool& zero_field, Propagation how) {
  using namespace sim;
  const Mat4 Heff_x = Heff_gen(how, Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id,
                               offset, length, time_step, time_length, x);
  const Mat2 Heff_x_1spin = Heff_gen1spin(how, Ix1, Iy1, Iz1, Id1, offset,
                                          length, time_step, time_length, x);
  return FOM(Heff_x, Heff_x_1spin, Ix1, Iy1, Iz1, Sx, Sy, Sz, Ip, Im, Iz,
             rho0, time_length, rep_number, zero_field);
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
  const int points = pts;
  out << std::setprecision(16) << "#Electron offset frequency (MHz), FOM\n";
  out.flush();
  if (!out) return false;
  std::atomic<bool> failed{false};
  // Points are handed out one at a time; the ordered block writes them in
  // sweep order while later points are already being computed.
#pragma omp parallel for schedule(dynamic, 1) ordered
  for (int i = 0; i < points; ++i) {
    const double offset = offset_at(i, points, zero_off, e_offS);
    bool zero_field = false;
    const double aux = failed ? 0.0 : scan_point(x, offset, zero_field);
#pragma omp ordered
    {
      if (!failed) {
        if (zero_field) exit_no_effective_field();
        if (!write_row(out, offset, aux)) failed = true;
      }
    }
  }
  return !failed;
}

int run_sweep(const std::vector<double>& x) {
  std::cout << "Results will be printed in FOM_outfile.dat" << std::endl;
  std::ofstream outfile("FOM_outfile.dat");
  if (!outfile) {
    std::cerr << "Error opening file for writing" << std::endl;
    return 1;
  }
  bool ok = sweep_offsets(x, outfile);
  outfile.close();
  if (!ok || !outfile) {
    std::cerr << "Error writing to FOM_outfile.dat" << std::endl;
    return 1;
  }
  return 0;
}
