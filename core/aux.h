// Input files and matrix exponential.
//
// The readers are what the programs call at start-up: each reads its file,
// and on the first fault prints one line on standard error and ends the
// process with status 1. When a reader returns, all of its checks have
// passed and all of its outputs are set. The parsing itself lives in
// aux_parse.h, where it can be exercised without ending the process.
#ifndef PULSE_CORE_AUX_H_
#define PULSE_CORE_AUX_H_

#include <string>
#include <vector>

#include <Eigen/Dense>

#include "core/aux_parse.h"

// Appends the value of every value line of par.dat to `parameters`.
void readDataFile(const std::string& filename, std::vector<double>& parameters);

// Validates the values of par.dat in file order and sets every output.
void define_pars(std::vector<double> parameters, double& A, double& B,
                 double& nuI, double& zero_off, double& e_offS, int& pts,
                 double& max_rfx, double& min_rfx, double& max_rfy,
                 double& min_rfy, Eigen::Vector3d& rho0, int& rep_number,
                 double& time_step);

// Appends the x and y amplitudes of pulse.dat to `Scx` and `Scy`, sets
// `length`, and checks every amplitude against its channel's limits.
void readPulseFile(const std::string& filename, std::vector<double>& Scx,
                   std::vector<double>& Scy, int& length, double max_rfx,
                   double min_rfx, double max_rfy, double min_rfy);

// Appends the MW field scalings and their weights, normalized to sum 1.
void readB1inhomFile(const std::string& filename, std::vector<double>& val,
                     std::vector<double>& weight, int& length);

// Appends the couplings of the couplings file at `path`, weights
// normalized to sum 1.
void readCouplingsFile(const std::string& path,
                       std::vector<inputs::Coupling>& couplings);

// exp(A) for a square complex matrix by scaling and squaring around a pruned
// Taylor series; see aux_expm.cpp for the method and its accuracy.
Eigen::MatrixXcd expm(const Eigen::MatrixXcd& A);

// The work one exponential did: Taylor terms formed after the identity, and
// squarings. Lets tests and benchmarks compare implementations step for step.
struct ExpmStats {
  int terms = 0;
  int squarings = 0;
};

// expm that also reports its work in `stats`.
Eigen::MatrixXcd expm(const Eigen::MatrixXcd& A, ExpmStats& stats);

#endif  // PULSE_CORE_AUX_H_
