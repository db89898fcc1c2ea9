#include "optimize/objective_terms.h"

#include "core/term_exact.h"
#include "core/term_fom.h"

namespace {

// The kind of a term that takes nothing from the options.
template <class Term>
ObjectiveKind plain() {
  return {&Term::kNames, [](const DesignOptions&) {
            return MadeTerm{std::make_unique<Term>(), ""};
          }};
}

}  // namespace

const std::vector<ObjectiveKind>& objective_kinds() {
  static const std::vector<ObjectiveKind> kinds = {
      plain<FomTerm>(),
      plain<ExactTerm>(),
  };
  return kinds;
}

const ObjectiveKind* default_objective() { return &objective_kinds()[0]; }
