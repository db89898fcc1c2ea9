// The options that say what sample the pulse meets and what the
// spectrometer can play: shared by the program that designs the pulse
// (pulsegrape) and the one that checks it (pulsecheck), so that the check
// sees what the design assumed, with one text of --help for both.
//
// - --couplings FILE: a distribution of hyperfine couplings (A, B) in
//   place of par.dat's pair.
// - --max-amplitude R: every element within |x + iy| <= R MHz besides the
//   box of par.dat.
// - --phase-only R: every element of amplitude R MHz, its phase free.
// - --bandwidth BW: the field at the spins is the envelope behind a
//   resonator of bandwidth BW MHz (core/resonator.h).
// - --t1e, --t2e, --t1n, --t2n US: the relaxation times of the pair, and
//   --delay US, the free evolution after each contact of the repeated
//   experiment (core/relaxation.h).
#ifndef PULSE_OPTIMIZE_DESIGN_OPTIONS_H_
#define PULSE_OPTIMIZE_DESIGN_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

#include "core/gradient.h"
#include "core/objective_term.h"
#include "core/relaxation.h"
#include "optimize/pulse_map.h"
#include "optimize/options.h"
#include "optimize/startup.h"

struct DesignOptions {
  std::optional<std::string> couplings;
  std::optional<double> max_amplitude, phase_only, bandwidth;  // MHz
  std::optional<double> t1e, t2e, t1n, t2n, delay;             // us
};

// The relaxation the options give (a time not given: no such decay; the
// delay 0 when not given), and whether any of its options was given:
// without them every figure is the lossless pair's.
Relaxation relaxation_of(const DesignOptions& options);
bool relaxing(const DesignOptions& options);

// The relaxation in force and the loop's length (rep_number passes of
// `system` and the delay) in one line, for the consoles and the files'
// headers: "Relaxation (us): T1e 50, T2e none, ...; a loop of ...".
std::string relaxation_line(const Relaxation& relaxation,
                            const FomSystem& system);

// The table entries of the design options, for a program whose options
// derive from DesignOptions.
template <typename O>
std::vector<options::Option<O>> design_entries();

// What the options cannot be, alone (relaxation_status: a time or delay
// that the parser's domains let through and the model refuses) and
// against the amplitude limits of par.dat (box.lb, box.ub: the limits of
// every amplitude): a phase-only amplitude beyond a limit, a circle that
// misses the box's centre. Returns the problem of the usage error, or an
// empty string.
std::string design_problem(const DesignOptions& options,
                           const std::vector<double>& lb,
                           const std::vector<double>& ub);

// What --bandwidth asks that cannot be modelled for elements of
// `time_step` (us), `length` of them a pass (Resonator::modelled): a time
// constant beyond a double, or more than Resonator::kMost sub-steps per
// element, with their cost and the likely mistake of unit. Returns the
// problem of the usage error, or an empty string.
std::string bandwidth_problem(const DesignOptions& options, double time_step,
                              int length);

// The largest amplitude of either channel a pulse may have: `x`'s for a
// given pulse; for a design, that of par.dat's limits `lb`, `ub`, within
// --phase-only or --max-amplitude.
double largest_amplitude(const std::vector<double>& x);
double largest_amplitude(const DesignOptions& options,
                         const std::vector<double>& lb,
                         const std::vector<double>& ub);

// Whether one element of `system` turns the spins of the ensemble's
// members through more than kMostElementPhase (gradient.h) for amplitudes
// up to `amplitude`: then the line to report, which names the element's
// length, the phase and the term of the Hamiltonian that dominates
// (offsets, MW field, nuI or couplings); otherwise an empty string.
std::string phase_fault(const FomSystem& system, const Ensemble& ensemble,
                        double amplitude);

// The term that dominates the frequencies, as the lines above name it,
// with its value: "the hyperfine couplings (|A| + |B| up to 2e+12 MHz)".
std::string largest_term(const SpinFrequencies& frequencies);

// Before any evaluation of `program`: bandwidth_problem as a usage error
// (status 2), then phase_fault as one line on standard error (status 1).
// Returns that status, or 0 when the problem can be propagated.
int refuse_unpropagated(Program program, const DesignOptions& options,
                        const FomSystem& system, const Ensemble& ensemble,
                        double amplitude);

// The maps of the options (pulse_map.h), composed once for both programs:
// the design's, the circle of --phase-only (design_problem has held it
// within --max-amplitude), else the circle of --max-amplitude, else the box
// of par.dat's limits `lb`, `ub`; the hardware's, the resonator of
// --bandwidth, for elements of `time_step`. A new constraint is one map
// and one line here.
PulseMaps compose_maps(const DesignOptions& options,
                       const std::vector<double>& lb,
                       const std::vector<double>& ub, double time_step);

// The sum over the ensemble (weighted_objective) for the programmed pulse
// `x`: the spins see hardware.apply(x) on the elements of `field_system`
// (PulseMaps::field_system), and `grad_x` (when not null) gets the
// gradient with respect to the programmed amplitudes, pulled back through
// the hardware's maps.
ObjectiveSum programmed_objective(const FomSystem& field_system,
                                  const MapChain& hardware,
                                  const Ensemble& ensemble,
                                  const ObjectiveTerm& term,
                                  const std::vector<double>& x,
                                  std::vector<double>* grad_x,
                                  const std::function<bool()>& stop = [] {
                                    return false;
                                  });

// The value of programmed_objective by the scalar reference
// (reference_objective), through the hardware's maps as well: no gradient,
// no vector lane. What a result is checked against before it is written.
ObjectiveSum programmed_reference(const FomSystem& field_system,
                                  const MapChain& hardware,
                                  const Ensemble& ensemble,
                                  const ObjectiveTerm& term,
                                  const std::vector<double>& x);

// ------------------------------------------------------------------------

extern const char kCouplingsHelp[], kMaxAmplitudeHelp[], kPhaseOnlyHelp[],
    kBandwidthHelp[], kT1eHelp[], kT2eHelp[], kT1nHelp[], kT2nHelp[],
    kDelayHelp[];

template <typename O>
std::vector<options::Option<O>> design_entries() {
  using options::Domain;
  std::optional<std::string> O::*couplings = &O::couplings;
  std::optional<double> O::*max_amplitude = &O::max_amplitude;
  std::optional<double> O::*phase_only = &O::phase_only;
  std::optional<double> O::*bandwidth = &O::bandwidth;
  std::optional<double> O::*t1e = &O::t1e;
  std::optional<double> O::*t2e = &O::t2e;
  std::optional<double> O::*t1n = &O::t1n;
  std::optional<double> O::*t2n = &O::t2n;
  std::optional<double> O::*delay = &O::delay;
  return {
      {"--couplings", "FILE", options::path(couplings), kCouplingsHelp},
      {"--max-amplitude", "R",
       options::number(max_amplitude, Domain::positive, "MHz"),
       kMaxAmplitudeHelp},
      {"--phase-only", "R", options::number(phase_only, Domain::positive, "MHz"),
       kPhaseOnlyHelp},
      {"--bandwidth", "BW", options::number(bandwidth, Domain::positive, "MHz"),
       kBandwidthHelp},
      {"--t1e", "US", options::number(t1e, Domain::positive, "us"), kT1eHelp},
      {"--t2e", "US", options::number(t2e, Domain::positive, "us"), kT2eHelp},
      {"--t1n", "US", options::number(t1n, Domain::positive, "us"), kT1nHelp},
      {"--t2n", "US", options::number(t2n, Domain::positive, "us"), kT2nHelp},
      {"--delay", "US", options::number(delay, Domain::non_negative, "us"),
       kDelayHelp},
  };
}

#endif  // PULSE_OPTIMIZE_DESIGN_OPTIONS_H_
