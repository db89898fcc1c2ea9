#include "optimize/objective_terms.h"

#include <cstring>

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
      {&ExactTerm::kNames, make_exact, FomTerm::kNames.option},
      {&RelaxingTerm::kSteadyNames, make_steady, FomTerm::kNames.option},
  };
  return kinds;
}

const ObjectiveKind* default_objective() { return &objective_kinds()[0]; }

const ObjectiveKind* surrogate_of(const ObjectiveKind& kind) {
  if (!kind.guide) return nullptr;
  for (const ObjectiveKind& k : objective_kinds()) {
    if (std::strcmp(k.names->option, kind.guide) == 0) return &k;
  }
  return nullptr;
}

MadeTerm guide_term(const ObjectiveKind& kind, const DesignOptions& options) {
  const ObjectiveKind* guide = surrogate_of(kind);
  if (!guide) return {};
  DesignOptions lossless = options;
  lossless.t1e = lossless.t2e = lossless.t1n = lossless.t2n =
      lossless.delay = std::nullopt;
  return guide->make(lossless);
}
