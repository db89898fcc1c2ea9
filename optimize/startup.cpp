/*
 * Fills the process-wide simulation state from the input files, prints it, and copies it into the
 * structures the objectives take. The order in startup matters: the Hamiltonian terms need both
 * operators and parameters, and the pulse duration needs the time step and the pulse length. The
 * B1 scalings and the couplings are read by separate calls. system_from_state and
 * ensemble_from_state only read the state, so they must come after the calls that fill what they
 * copy.
 */
#include "optimize/startup.h"

#include <complex>
#include <iomanip>
#include <iostream>

#include "core/out_of_memory.h"
#include "optimize/state.h"

// The extern declaration in the header gives this array external linkage; a const at namespace
// scope would otherwise be private to this source file.
const char kSeparator[] = "*******************************************";

const char* program_name(Program program) {
  switch (program) {
    case Program::pulsetune:
      return "pulsetune";
    case Program::pulsescan:
      return "pulsescan";
    case Program::pulsegrape:
      return "pulsegrape";
    case Program::pulsecheck:
      return "pulsecheck";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so a
  // compiler can warn when a new program is not handled.
  return "pulsetune";
}

bool is_optimizer(Program program) {
  return program == Program::pulsetune || program == Program::pulsegrape;
}

namespace {

void build_operators() {
  using namespace sim;
  pauli_init2spin(Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz);
  pauli_init1spin(Id1, Ix1, Iy1, Iz1);
  const std::complex<double> i(0.0, 1.0);
  // Built from Ix and Iy, which pauli_init2spin has to fill first.
  Ip = 0.5 * (Ix + i * Iy);
  Im = 0.5 * (Ix - i * Iy);
}

void read_parameters() {
  using namespace sim;
  std::vector<double> parameters;
  readDataFile("par.dat", parameters);
  define_pars(parameters, A, B, nuI, zero_off, e_offS, pts, max_rfx, min_rfx,
              max_rfy, min_rfy, rho0, rep_number, time_step);
  // These scale the operators by the parameters just read. Before build_operators the operators
  // are zero matrices, and the terms would be zero too.
  Izmat = nuI * Iz;
  IxSzmat = B * IxSz;
  IzSzmat = A * IzSz;
}

void print_parameters(std::ostream& out) {
  using namespace sim;
  out << "Pauli matrices initialized\n"
      << "Simulation paramaters:\n"
      << "Nuclear Zeeman frequency (MHz): " << nuI << "\n"
      << "A (MHz): " << A << "\n"
      << "B (MHz): " << B << "\n"
      << "Offset around which the pulse sequence will be evaluated (MHz): "
      << zero_off << "\n"
      << "Span of electron offsets (MHz): +/-" << e_offS << "\n"
      << "Number of electron offset points (inc. 0): " << pts << "\n"
      << "Max (x/y) | Min (x/y) MW Amplitude (MHz): " << max_rfx << "/"
      << min_rfx << " | " << max_rfy << "/" << min_rfy << "\n"
      << "Initial rho0:\n"
      << rho0(0) << "*Sx+" << rho0(1) << "*Sy+" << rho0(2) << "*Sz\n"
      << "Number of repetitions: " << rep_number << "\n";
}

// Needs length, opt_pars and time_length to be set already. The total buildup time is one pass
// times rep_number.
void print_pulse_summary(std::ostream& out, Program program) {
  using namespace sim;
  out << "\n"
      << kSeparator << "\n"
      << "Pulse file was read correctly!\n"
      << "Number of pulses: " << length << "\n"
      << "Number of optimization paramaters: " << opt_pars << "\n"
      << "Time step: " << time_step << "\n"
      << "Modulation time (us): " << time_length << "\n"
      << "Total buildup time (us): "
      << time_length * static_cast<double>(rep_number) << "\n"
      << "\n"
      << kSeparator << "\n";
  if (is_optimizer(program)) {
    out << "Printing initial pulse\n";
  } else {
    out << "Printing pulse\n"
        << "(note that the max/min values are only relevant for the "
           "optimization script)\n";
  }
  out << "\n"
      << "x phase | max/min MW (MHz) :\n"
      << "\n";
}

// Appends one channel to the pulse vector and prints its rows. Each row
// switches standard output to 16 significant digits, which then hold for
// the rest of the run.
void append_channel(std::ostream& out, const std::vector<double>& amplitudes,
                    double upper, double lower, StartPulse& p) {
  // The three vectors grow together, so entry k of ub and lb bounds entry k of x. One pair of
  // limits serves the whole channel.
  for (double a : amplitudes) {
    p.x.push_back(a);
    p.ub.push_back(upper);
    p.lb.push_back(lower);
    out << std::setprecision(16) << p.x.back() << " | " << p.ub.back() << "/"
        << p.lb.back() << "\n";
  }
}

}  // namespace

StartPulse startup(Program program) {
  using namespace sim;
  std::ostream& out = std::cout;
  build_operators();
  read_parameters();
  print_parameters(out);

  std::vector<double> Scx, Scy;
  // Sets length, from which the next two lines derive their values: 100 elements of 0.002 us give
  // 200 parameters and a pass of 0.2 us. The amplitude limits passed here come from par.dat, so
  // that file is read first.
  readPulseFile("pulse.dat", Scx, Scy, length, max_rfx, min_rfx, max_rfy,
                min_rfy);
  opt_pars = 2 * length;
  time_length = time_step * static_cast<double>(length);
  print_pulse_summary(out, program);

  // Lives until the function returns, so it covers the growth of the vectors in both
  // append_channel calls.
  memory::Allocating scope("the pulse vector and its bounds");
  StartPulse pulse;
  append_channel(out, Scx, max_rfx, min_rfx, pulse);
  out << "\n"
      << "y phase | max/min MW (MHz) :\n"
      << "\n";
  // Must follow the x channel, as the position tells the channels apart: with length 100, element
  // 3 has its x entry at 3 and its y entry at 103.
  append_channel(out, Scy, max_rfy, min_rfy, pulse);
  out << "\n" << kSeparator << std::endl;
  return pulse;
}

double offset_at(int i, int pts, double zero_off, double e_offS) {
  // A single point would make the divisor below zero.
  if (pts < 2) return zero_off;
  // With zero_off = 5, e_offS = 1 and pts = 3, the points are 4 + 0/2 = 4, 4 + 2/2 = 5 and 4 + 4/2
  // = 6. The factor 2LL makes the doubling 64-bit, so a large i does not overflow int.
  return (zero_off - e_offS) +
         (e_offS * static_cast<double>(2LL * i)) / static_cast<double>(pts - 1);
}

void startup_b1_scalings() {
  using namespace sim;
  std::ostream& out = std::cout;
  readB1inhomFile("b1_inhom.dat", B1val, B1weight, B1length);
  out << "\n"
      << kSeparator << "\n"
      << "B1 inhomogeneity file was read correctly!\n"
      << "Number of B1 fields: " << B1length << "\n"
      << "Printing B1 fields/ weights \n"
      << "\n";
  // B1length alone bounds the loop, so both vectors must hold at least that many entries.
  for (int j = 0; j < B1length; ++j) {
    out << B1val[j] << "/" << B1weight[j] << "\n";
  }
  out << "\n" << kSeparator << std::endl;
}

std::vector<inputs::Coupling> startup_couplings(const std::string& path) {
  std::vector<inputs::Coupling> couplings;
  if (path.empty()) return couplings;
  readCouplingsFile(path, couplings);
  // Plain weighted sums, which are means when the weights add up to 1. Weights 0.25 and 0.75 with
  // B = 2 and 4 give b = 3.5 and b2 = 13, not the square of b.
  double a = 0, b = 0, b2 = 0;
  for (const inputs::Coupling& c : couplings) {
    a += c.weight * c.A;
    b += c.weight * c.B;
    b2 += c.weight * c.B * c.B;
  }
  std::cout << "\n"
            << kSeparator << "\n"
            << "Couplings file was read correctly!\n"
            << "Number of couplings: " << couplings.size() << "\n"
            << "Weighted mean A, B, B^2 (MHz, MHz, MHz^2): " << a << ", " << b
            << ", " << b2 << "\n"
            << "(these replace A and B of par.dat)\n"
            << "\n"
            << kSeparator << std::endl;
  return couplings;
}

// Copies the state, so later changes to it do not reach the returned system. A and B enter only
// through IzSzmat and IxSzmat.
FomSystem system_from_state() {
  using namespace sim;
  FomSystem s;
  s.Sx = Sx;
  s.Sy = Sy;
  s.Sz = Sz;
  s.Izmat = Izmat;
  s.IzSzmat = IzSzmat;
  s.IxSzmat = IxSzmat;
  s.Id = Id;
  s.Ip = Ip;
  s.Im = Im;
  s.Iz = Iz;
  s.IzSz = IzSz;
  s.IxSz = IxSz;
  s.Ix1 = Ix1;
  s.Iy1 = Iy1;
  s.Iz1 = Iz1;
  s.Id1 = Id1;
  s.rho0 = rho0;
  s.length = length;
  s.time_step = time_step;
  s.time_length = time_length;
  s.rep_number = rep_number;
  return s;
}

Ensemble ensemble_from_state(const std::vector<inputs::Coupling>& couplings) {
  Ensemble e;
  e.offsets = sim::pts;
  // Captures nothing and reads the grid parameters at each call, whereas the count and the
  // scalings are copied; the state must therefore stay unchanged while the ensemble is in use.
  e.offset = [](int i) {
    return offset_at(i, sim::pts, sim::zero_off, sim::e_offS);
  };
  e.scalings = sim::B1val;
  e.scaling_weights = sim::B1weight;
  e.couplings = couplings;
  // Weight 1 makes a weighted sum over this single coupling equal to its own value.
  if (e.couplings.empty()) e.couplings = {{sim::A, sim::B, 1.0}};
  return e;
}
