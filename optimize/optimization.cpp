#include "optimization.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "kept_propagators.h"
#include "objective.h"
#include "out_of_memory.h"
#include "state.h"

namespace {

const char kSeparator[] = "*******************************************";

// The objective keeps element propagators while one of these lives.
struct KeepDuringStage {
  explicit KeepDuringStage(KeptPropagators* kept) { keep_propagators(kept); }
  ~KeepDuringStage() { keep_propagators(nullptr); }
  KeepDuringStage(const KeepDuringStage&) = delete;
  KeepDuringStage& operator=(const KeepDuringStage&) = delete;
};

double average(double total) { return total / static_cast<double>(sim::pts); }

// Stage 1: a global controlled random search over the whole box. A failure
// is reported and the pulse goes on to stage 2 as the search left it.
void random_search(StartPulse& pulse, double tol_random, double& minf,
                   const StageHook& hook) {
  std::ostream& out = std::cout;
  memory::Allocating scope("the controlled random search");
  try {
    out << "\n"
        << kSeparator << "\n"
        << "Carrying out local Controlled Random Search optimization\n"
        << "Relative tolerance on optimization parameters: " << tol_random
        << "\n\n"
        << kSeparator << "\n\n"
        << std::flush;
    nlopt::opt opt(nlopt::GN_CRS2_LM, sim::opt_pars);
    opt.set_max_objective(objective_function, nullptr);
    opt.set_lower_bounds(pulse.lb);
    opt.set_upper_bounds(pulse.ub);
    opt.set_xtol_rel(tol_random);
    if (hook) hook(opt, 1);
    opt.optimize(pulse.x, minf);
    out << "\n"
        << kSeparator << "\n"
        << "Controlled Random Search Optimization done!!!\n"
        << "Average Trace: " << average(minf) << "\n\n"
        << kSeparator << std::endl;
  } catch (const std::bad_alloc&) {
    throw;  // not a failure of the search: the program cannot go on
  } catch (const std::exception&) {
    out << "Controlled random search optimization failed :(" << std::endl;
  }
}

// Stage 2: a local Subplex search with a finer tolerance, then the result
// file. Returns the exit status.
int subplex_search(StartPulse& pulse, double tol_subplex, double& minf,
                   const StageHook& hook) {
  std::ostream& out = std::cout;
  memory::Allocating scope("the Subplex search");
  try {
    nlopt::opt subplex_opt(nlopt::LN_SBPLX, sim::opt_pars);
    subplex_opt.set_lower_bounds(pulse.lb);
    subplex_opt.set_upper_bounds(pulse.ub);
    subplex_opt.set_max_objective(objective_function, nullptr);
    subplex_opt.set_xtol_rel(tol_subplex);
    // Subplex moves one or two amplitudes per step: the other elements'
    // propagators are kept from the step before.
    KeptPropagators kept;
    const KeepDuringStage keeping(&kept);
    if (hook) hook(subplex_opt, 2);
    subplex_opt.optimize(pulse.x, minf);
    out << "SubPlex Optimization done!!!\n"
        << "Final average FOM: " << average(minf) << "\n\n"
        << kSeparator << "\n"
        << "Writing pulse file to disk" << std::endl;
    std::string error;
    if (!write_pulse_file("optpulse.dat", pulse.x, sim::length,
                          average(minf), error)) {
      std::cerr << error << std::endl;
      return 255;
    }
    out << "Optimized Pulse File written in disk!! Goodbye :)" << std::endl;
    return 0;
  } catch (const std::bad_alloc&) {
    throw;  // not a failure of the search: the program cannot go on
  } catch (const std::exception&) {
    // No pulse was written: a batch script must be able to tell.
    out << "SubPlex optimization failed :(" << std::endl;
    return 1;
  }
}

bool write_all(int fd, const std::string& content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int optimize_pulse(StartPulse& pulse, const StageHook& hook) {
  std::ostream& out = std::cout;
  out << "\n"
      << kSeparator << "\n"
      << "Initialization of the non-linear optimization algorithm\n\n"
      << kSeparator << std::endl;
  // Computed before the line is begun: should the start pulse meet a zero
  // effective field, that message then stands on a line of its own.
  const double start = average(calculateFOM(pulse.x));
  out << "Staring average FOM: " << start << "\n\n" << kSeparator << std::endl;
  const double tol_random = 1e-6;
  const double tol_subplex = 1e-9;
  double minf = 0.0;
  random_search(pulse, tol_random, minf, hook);
  sim::counter = 1;
  out << "\n"
      << kSeparator << "\n"
      << "Carrying out local SubPlex optimization with finer tolerance\n"
      << "Relative tolerance on optimization parameters: " << tol_subplex
      << "\n\n"
      << kSeparator << "\n"
      << std::endl;
  snap_to_bounds(pulse.x, pulse.lb, pulse.ub);
  return subplex_search(pulse, tol_subplex, minf, hook);
}

void snap_to_bounds(std::vector<double>& x, const std::vector<double>& lb,
                    const std::vector<double>& ub) {
  const double closeness = 1e-12;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double near = closeness * (ub[k] - lb[k]);
    if (x[k] >= lb[k] && x[k] - lb[k] <= near) {
      x[k] = lb[k];
    } else if (x[k] <= ub[k] && ub[k] - x[k] <= near) {
      x[k] = ub[k];
    }
  }
}

bool write_pulse_file(const std::string& path, const std::vector<double>& x,
                      int length, double average, std::string& error) {
  memory::Allocating scope("the text of optpulse.dat");
  std::ostringstream text;
  // A stream swallows a failed allocation into its state; let it through.
  text.exceptions(std::ios::badbit);
  text << std::setprecision(16);
  for (int k = 0; k < length; ++k) {
    text << x[k] << " " << x[length + k] << "\n";
  }
  text << "#average FOM: " << average << "\n";
  const std::string content = text.str();

  const std::filesystem::path target(path);
  std::string temp =
      (target.parent_path() / (target.filename().string() + ".XXXXXX"))
          .string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = "Error: Could not open file.";
    return false;
  }
  // mkstemp makes the file private; give it the permissions a plainly
  // created file would have.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  bool ok = write_all(fd, content) && fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    error = "Error: Could not write " + path + ": " + std::strerror(saved);
  }
  return ok;
}
