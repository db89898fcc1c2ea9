#include "optimize/objective_terms.h"

#include "core/term_exact.h"
#include "core/term_fom.h"
#include "core/term_steady.h"

namespace {

// The figure of merit models the lossless pair only: with relaxation it
// would optimize something else than what the options describe.
MadeTerm make_fom(const DesignOptions& options) {
  if (relaxing(options)) {
    return {nullptr,
            "--objective fom does not model relaxation (--t1e, --t2e, "
            "--t1n, --t2n, --delay); use --objective exact or steady"};
  }
  return {std::make_unique<FomTerm>(), ""};
}

// Without relaxation options the lossless pair's term, bit for bit as
// before there was relaxation; with them P_final of the relaxing pair.
MadeTerm make_exact(const DesignOptions& options) {
  if (!relaxing(options)) return {std::make_unique<ExactTerm>(), ""};
  return {std::make_unique<RelaxingTerm>(relaxation_of(options), false), ""};
}

MadeTerm make_steady(const DesignOptions& options) {
  const Relaxation relaxation = relaxation_of(options);
  const inputs::Status status = steady_state_status(relaxation);
  if (!status.ok()) return {nullptr, "--objective steady: " + status.message};
  return {std::make_unique<RelaxingTerm>(relaxation, true), ""};
}

}  // namespace

const std::vector<ObjectiveKind>& objective_kinds() {
  static const std::vector<ObjectiveKind> kinds = {
      {&FomTerm::kNames, make_fom},
      {&ExactTerm::kNames, make_exact},
      {&RelaxingTerm::kSteadyNames, make_steady},
  };
  return kinds;
}

const ObjectiveKind* default_objective() { return &objective_kinds()[0]; }
