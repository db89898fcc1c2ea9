/*
 * Turns the design options into checks, maps and objective values. design_problem and
 * refuse_unpropagated run first and turn bad combinations into messages or exit statuses;
 * compose_maps then builds the design and hardware maps and relies on those checks having passed.
 * The last two functions send a programmed pulse through the hardware maps before the ensemble sum
 * is taken. Pulses and limits share one layout: the first half of a vector is the x amplitudes,
 * the second half the y amplitudes of the same elements. Nothing here keeps state between calls.
 */
#include "optimize/design_options.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "core/resonator.h"
#include "optimize/entry.h"
#include "optimize/parametrization.h"
#include "optimize/resonator_map.h"
#include "optimize/startup.h"

// A const array at namespace scope has internal linkage by default. The extern declarations in the
// header, included above, make these texts visible to the design_entries template in other
// translation units.
const char kCouplingsHelp[] =
    "a distribution of hyperfine couplings, one line\n"
    "\"A B weight\" (MHz, MHz, weight >= 0) each, in place\n"
    "of A and B of par.dat; every value is averaged over\n"
    "them (tools/powder-couplings writes a powder's)";
const char kMaxAmplitudeHelp[] =
    "every element within |x + iy| <= R MHz as well as\n"
    "within the limits of par.dat: an amplifier's power in\n"
    "any direction";
const char kPhaseOnlyHelp[] =
    "every element of amplitude R MHz, only its phase\n"
    "free (an amplifier chain that cannot modulate\n"
    "amplitude); R must not exceed a limit of par.dat";
// The 4, 2 and 1000 are literal text, not taken from Resonator's constants, so a change there must
// be repeated here.
const char kBandwidthHelp[] =
    "the field at the spins is the pulse behind a\n"
    "resonator of bandwidth BW MHz (nu0 / Q): a first-order\n"
    "low-pass of time constant 1 / (pi BW), in its periodic\n"
    "steady state; each element is propagated in M\n"
    "sub-steps, 4 per time constant and at least 2, each\n"
    "by a fourth-order Magnus rule of two steps; at most\n"
    "1000 sub-steps (a wider bandwidth, likely one in\n"
    "kHz or Hz, is refused)";
const char kT1eHelp[] =
    "the electron's longitudinal relaxation time T1e (us):\n"
    "Sz recovers towards its thermal value; with any of\n"
    "--t1e, --t2e, --t1n, --t2n, --delay the pair relaxes\n"
    "(docs/computation.md), without them it is lossless";
const char kT2eHelp[] =
    "the electron's transverse relaxation time T2e (us),\n"
    "the phase memory time: Sx and Sy decay during the\n"
    "contact";
const char kT1nHelp[] =
    "the nucleus's longitudinal relaxation time T1n (us):\n"
    "the polarization earlier contacts built leaks away";
const char kT2nHelp[] = "the nucleus's transverse relaxation time T2n (us)";
const char kDelayHelp[] =
    "free evolution without microwaves after each contact\n"
    "of the repeated experiment (us, default 0): the\n"
    "electron recovers by T1e";

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string mhz(double value) {
  std::ostringstream text;
  text << value << " MHz";
  return text.str();
}

}  // namespace

Relaxation relaxation_of(const DesignOptions& o) {
  Relaxation r;
  r.t1e = o.t1e;
  r.t2e = o.t2e;
  r.t1n = o.t1n;
  r.t2n = o.t2n;
  r.delay = o.delay.value_or(0.0);
  return r;
}

// Tests whether an option was given, not its value: --delay 0 alone already counts as relaxing.
bool relaxing(const DesignOptions& o) {
  return o.t1e || o.t2e || o.t1n || o.t2n || o.delay;
}

std::string relaxation_line(const Relaxation& r, const FomSystem& system) {
  std::ostringstream line;
  line << "Relaxation (us):";
  // Pointers to the optionals let one loop print all four times without copying them; they stay
  // valid because r outlives the loop.
  const std::pair<const char*, const std::optional<double>*> times[] = {
      {"T1e", &r.t1e}, {"T2e", &r.t2e}, {"T1n", &r.t1n}, {"T2n", &r.t2n}};
  for (const auto& [name, time] : times) {
    line << " " << name << " ";
    // The first dereference reaches the optional, the second its value, so a time that is absent
    // prints "none" and is never read.
    if (*time) {
      line << **time << ",";
    } else {
      line << "none,";
    }
  }
  line << " delay " << r.delay << "; a loop of " << loop_length(system, r)
       << " us (" << system.rep_number << " passes of "
       << system.time_length << " us, then the delay)";
  return line.str();
}

// Reports the first problem found: the relaxation alone, then the two amplitude options against
// each other, then each element against its own limits.
std::string design_problem(const DesignOptions& o,
                           const std::vector<double>& lb,
                           const std::vector<double>& ub) {
  const inputs::Status relaxation = relaxation_status(relaxation_of(o));
  if (!relaxation.ok()) return relaxation.message;
  const std::size_t L = lb.size() / 2;
  if (o.phase_only && o.max_amplitude && *o.phase_only > *o.max_amplitude) {
    return "--phase-only " + mhz(*o.phase_only) +
           " exceeds --max-amplitude " + mhz(*o.max_amplitude);
  }
  for (std::size_t k = 0; k < L; ++k) {
    if (o.phase_only) {
      // The radius of the largest circle around zero that fits the element's box. With x in [-10,
      // 8] and y in [-10, 10] it is min(8, 10, 10, 10) = 8, so 9 MHz is refused and 8 passes. A
      // box that leaves out zero makes the limit negative, which refuses every positive amplitude.
      const double limit = std::min({ub[k], -lb[k], ub[L + k], -lb[L + k]});
      if (*o.phase_only > limit) {
        return "--phase-only " + mhz(*o.phase_only) +
               " exceeds the amplitude limits of par.dat (" + mhz(limit) +
               " in some direction)";
      }
    }
    // Skipped with --phase-only, because compose_maps then builds no circle_map and the comparison
    // above has already kept the amplitude within the circle.
    if (o.max_amplitude && !o.phase_only) {
      const double cx = 0.5 * (lb[k] + ub[k]);
      const double cy = 0.5 * (lb[L + k] + ub[L + k]);
      // The centre must lie strictly inside the circle: for x in [0, 10] and y in [-5, 5] it is
      // (5, 0), so R = 5 is refused and R = 6 passes. The negated comparison also refuses a centre
      // that is not a number.
      if (!(std::hypot(cx, cy) < *o.max_amplitude)) {
        return "--max-amplitude " + mhz(*o.max_amplitude) +
               " leaves out the centre of the amplitude limits of par.dat";
      }
    }
  }
  return "";
}

namespace {

// Three significant digits, so 7957.7 prints as 7.96e+03; mhz above keeps the stream's default of
// six.
std::string text_of(double value) {
  std::ostringstream text;
  text << std::setprecision(3) << value;
  return text.str();
}

}  // namespace

std::string bandwidth_problem(const DesignOptions& o, double time_step,
                              int length) {
  if (!o.bandwidth || Resonator::modelled(*o.bandwidth, time_step)) return "";
  const double bandwidth = *o.bandwidth;
  const std::string given = "--bandwidth " + text_of(bandwidth) + " MHz";
  // A double, so a count far beyond the range of int can still be compared and printed. Since the
  // bandwidth is already known not to be modelled, a count within the limit leaves the time
  // constant as the cause.
  const double substeps = Resonator::substeps_needed(bandwidth, time_step);
  if (substeps <= Resonator::kMost) {  // too narrow to be modelled
    return given + " has a time constant 1 / (pi BW) beyond what a double "
                   "holds against elements of " + text_of(time_step) +
           " us: the field behind it would never move; the bandwidth is in "
           "MHz (nu0 / Q)";
  }
  // The widest bandwidth within the limit: kPerTimeConstant dt / tau
  // sub-steps, tau = 1 / (pi BW).
  const double widest = Resonator::kMost /
                        (Resonator::kPerTimeConstant * kPi * time_step);
  // With 4 sub-steps per time constant, at most 1000 and elements of 0.01 us, the widest bandwidth
  // is 1000 / (4 pi 0.01), about 7960 MHz. The factor 2 in the costs is the two field steps of
  // each sub-step.
  return given + " would take " + text_of(substeps) +
         " sub-steps per element of " + text_of(time_step) + " us, " +
         text_of(2 * substeps * length) + " field steps per pass: " +
         text_of(2 * substeps) +
         " times the memory and time of the pulse alone; at most " +
         std::to_string(Resonator::kMost) +
         " sub-steps are taken (a bandwidth up to " + text_of(widest) +
         " MHz here): is the bandwidth in kHz or Hz? It is in MHz (nu0 / Q)";
}

// Takes each channel by itself, not the length of (x, y): an element (3, 4) counts as 4, not 5. An
// empty vector gives 0.
double largest_amplitude(const std::vector<double>& x) {
  double largest = 0;
  for (double v : x) largest = std::max(largest, std::abs(v));
  return largest;
}

double largest_amplitude(const DesignOptions& o, const std::vector<double>& lb,
                         const std::vector<double>& ub) {
  double largest = std::max(largest_amplitude(lb), largest_amplitude(ub));
  // Each option can only lower the bound: limits of 20 MHz with --max-amplitude 15 give 15, with
  // --max-amplitude 30 still 20.
  if (o.phase_only) largest = std::min(largest, *o.phase_only);
  if (o.max_amplitude) largest = std::min(largest, *o.max_amplitude);
  return largest;
}

std::string largest_term(const SpinFrequencies& f) {
  const double largest = std::max({f.offset, f.field, f.nuclear, f.coupling});
  // Exact comparison works because std::max returns one of the four values unchanged. In a tie the
  // earlier test wins: couplings, field, offsets, then nuI.
  if (largest == f.coupling) {
    return "the hyperfine couplings (|A| + |B| up to " + text_of(f.coupling) +
           " MHz)";
  }
  if (largest == f.field) {
    return "the MW field (up to " + text_of(f.field) +
           " MHz, amplitude times B1 scaling)";
  }
  if (largest == f.offset) {
    return "the electron offsets (up to " + text_of(f.offset) + " MHz)";
  }
  return "the nuclear Zeeman frequency nuI (" + text_of(f.nuclear) + " MHz)";
}

std::string phase_fault(const FomSystem& system, const Ensemble& ensemble,
                        double amplitude) {
  const SpinFrequencies f = largest_frequencies(system, ensemble, amplitude);
  const double phase = element_phase(system, f);
  // A phase equal to the limit passes, while one that is not a number fails the comparison and is
  // reported.
  if (phase <= kMostElementPhase) return "";
  return "Error: one element of " + text_of(system.time_step) +
         " us (time_step) turns the spins through up to " + text_of(phase) +
         " rad, most of it by " + largest_term(f) + ", beyond the " +
         text_of(kMostElementPhase) +
         " rad within which double precision propagates an element to 1e-6";
}

// The bandwidth is checked first, so a problem with both faults ends with the usage status.
int refuse_unpropagated(Program program, const DesignOptions& options,
                        const FomSystem& system, const Ensemble& ensemble,
                        double amplitude) {
  const std::string problem =
      bandwidth_problem(options, system.time_step, system.length);
  if (!problem.empty()) return usage_error(program, problem);
  const std::string fault = phase_fault(system, ensemble, amplitude);
  return fault.empty() ? 0 : fail_with(kFailureStatus, fault);
}

PulseMaps compose_maps(const DesignOptions& o,
                       const std::vector<double>& lb,
                       const std::vector<double>& ub, double time_step) {
  const int length = static_cast<int>(lb.size() / 2);
  PulseMaps maps;
  // Exactly one design map is chosen. Phase-only comes first because its fixed amplitude already
  // meets the other two constraints once design_problem has passed.
  if (o.phase_only) {
    maps.design.then(phase_only_map(length, *o.phase_only));
  } else if (o.max_amplitude) {
    maps.design.then(circle_map(lb, ub, *o.max_amplitude));
  } else {
    maps.design.then(box_map(lb, ub));
  }
  // Without --bandwidth the hardware chain stays empty, which programmed_objective takes as its
  // direct path.
  if (o.bandwidth) {
    maps.hardware.then(resonator_map(*o.bandwidth, {length, time_step}));
  }
  return maps;
}

ObjectiveSum programmed_objective(const FomSystem& field_system,
                                  const MapChain& hardware,
                                  const Ensemble& ensemble,
                                  const ObjectiveTerm& term,
                                  const std::vector<double>& x,
                                  std::vector<double>* grad_x,
                                  const std::function<bool()>& stop) {
  // No hardware means the field is the programmed pulse itself, so the gradient goes straight into
  // grad_x.
  if (hardware.empty()) {
    return weighted_objective(field_system, ensemble, term, x, grad_x, stop);
  }
  // Holds the gradient with respect to the field at the spins, not the programmed amplitudes, so
  // it must not reach the caller before pull_back. It is requested only when the caller wants a
  // gradient.
  std::vector<double> grad_field;
  const ObjectiveSum sum =
      weighted_objective(field_system, ensemble, term, hardware.apply(x),
                         grad_x ? &grad_field : nullptr, stop);
  if (grad_x) *grad_x = hardware.pull_back(x, grad_field);
  return sum;
}

ObjectiveSum programmed_reference(const FomSystem& field_system,
                                  const MapChain& hardware,
                                  const Ensemble& ensemble,
                                  const ObjectiveTerm& term,
                                  const std::vector<double>& x) {
  // Must apply the same hardware maps as programmed_objective; otherwise the two values would
  // describe different fields and could not check each other.
  return reference_objective(field_system, ensemble, term, hardware.apply(x));
}
