// The print-and-exit edge of the input readers.
#include "core/aux.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "core/aux_parse.h"
#include "core/input_source.h"
#include "core/out_of_memory.h"

namespace {

// Reports an input fault and ends the process. Standard output is flushed
// first so the console keeps the lines printed before the fault, in order.
[[noreturn]] void fail_input(const std::string& message) {
  std::cout.flush();
  std::cerr << message << std::endl;
  input_source().fault_told();
  std::exit(1);
}

// A read error part-way through a file would otherwise pass for its end,
// and the lines before it for the whole file; it comes first, since what
// the reader made of those lines (an empty file, too few values) is not
// what went wrong.
void exit_on_failure(const inputs::Status& status, const std::istream& in,
                     const std::string& open_message) {
  if (in.bad()) fail_input(open_message);
  if (!status.ok()) fail_input(status.message);
}

// The stream of `filename` from the input source (a directory counts as a
// file that cannot be opened), or the end of the process with
// `open_message`.
std::unique_ptr<std::istream> open_input(const std::string& filename,
                                         const std::string& open_message) {
  std::unique_ptr<std::istream> in = input_source().open(filename);
  if (!in) fail_input(open_message);
  return in;
}

// `text` with its control characters shown as '?', so that a path from the
// command line stays within the one line of its message.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

}  // namespace

void readDataFile(const std::string& filename,
                  std::vector<double>& parameters) {
  memory::Allocating scope("the values of par.dat");
  const std::string open_message =
      "Error in par file: Failed to open par file: " + filename;
  const std::unique_ptr<std::istream> in = open_input(filename, open_message);
  exit_on_failure(inputs::parse_par(*in, parameters), *in, open_message);
}

void define_pars(std::vector<double> parameters, double& A, double& B,
                 double& nuI, double& zero_off, double& e_offS, int& pts,
                 double& max_rfx, double& min_rfx, double& max_rfy,
                 double& min_rfy, Eigen::Vector3d& rho0, int& rep_number,
                 double& time_step) {
  inputs::ParValues p;
  const inputs::Status status = inputs::interpret_par(parameters, p, std::cout);
  if (!status.ok()) fail_input(status.message);
#define PULSE_PAR_OUTPUT(type, name, zero) name = p.name;
  PULSE_PAR_VALUES(PULSE_PAR_OUTPUT)
#undef PULSE_PAR_OUTPUT
}

void readPulseFile(const std::string& filename, std::vector<double>& Scx,
                   std::vector<double>& Scy, int& length, double max_rfx,
                   double min_rfx, double max_rfy, double min_rfy) {
  memory::Allocating scope("the pulse of pulse.dat");
  const std::string open_message =
      "Error in pulse file: Failed to open pulse file";
  const std::unique_ptr<std::istream> in = open_input(filename, open_message);
  const inputs::Limits limits{max_rfx, min_rfx, max_rfy, min_rfy};
  exit_on_failure(inputs::parse_pulse(*in, limits, Scx, Scy, length), *in,
                  open_message);
}

void readB1inhomFile(const std::string& filename, std::vector<double>& val,
                     std::vector<double>& weight, int& length) {
  memory::Allocating scope("the scalings of b1_inhom.dat");
  const std::string open_message =
      "Error in b1_inhom file: Failed to open B1 inhomogeneity file";
  const std::unique_ptr<std::istream> in = open_input(filename, open_message);
  exit_on_failure(inputs::parse_b1(*in, val, weight, length), *in,
                  open_message);
}

void readCouplingsFile(const std::string& path,
                       std::vector<inputs::Coupling>& couplings) {
  memory::Allocating scope("the couplings of the couplings file");
  const std::string open_message =
      "Error in couplings file: Failed to open couplings file: " +
      one_line(path);
  const std::unique_ptr<std::istream> in = open_input(path, open_message);
  exit_on_failure(inputs::parse_couplings(*in, couplings), *in,
                  open_message);
}
