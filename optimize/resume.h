// A pulsegrape run that goes on from its search state (search_state.h):
// the options it was started with, and the inputs, checked against those
// of now, so that it goes on with the problem it began.
#ifndef PULSE_OPTIMIZE_RESUME_H_
#define PULSE_OPTIMIZE_RESUME_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "optimize/grape_options.h"
#include "optimize/search_state.h"

using GivenOptions = std::vector<std::pair<std::string, std::string>>;

// The input files of the problem, each with its digest ("none" for a file
// that is not there): par.dat, pulse.dat, b1_inhom.dat and the couplings
// file of `options`, if any.
GivenOptions input_digests(const GrapeOptions& options);

// The start of a fresh run's state: the options `given` without those of
// keeping (--resume, --state, --state-every), the seed of the run among
// them, the inputs' digests, the instruction set, `searches` in the first
// round.
SearchRecord state_header(const GivenOptions& given, std::uint64_t seed,
                          const GrapeOptions& options, int searches);

// The options of a resumed run: those `kept` in the state, with the
// budgets (--max-time, --max-hops) and the keeping options given `now`.
// Returns the problem of a usage error when an option given now that
// defines the problem differs from the state's or was not among them
// (e.g. "--resume: --objective exact differs from the state's --objective
// fom"); empty otherwise.
std::string merged_options(const GivenOptions& kept, const GivenOptions& now,
                           GivenOptions& merged);

// What a resumed run goes on with.
struct Resumed {
  GrapeOptions options;
  GivenOptions given;
  SearchRecord record;
};

// Reads the state file of `now` (state_path) and checks it against the
// options `given` now and the input files. Returns the problem of a usage
// error naming what is missing or differs, or the file's fault; empty when
// the run can go on.
std::string resume(const GrapeOptions& now, const GivenOptions& given,
                   Resumed& out);

#endif  // PULSE_OPTIMIZE_RESUME_H_
