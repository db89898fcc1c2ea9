#include "optimize/objective_terms.h"

#include <cstring>

#include "core/term_exact.h"
#include "core/term_fom.h"

namespace {

// The kind of a term that takes nothing from the options.
template <class Term>
ObjectiveKind plain(const char* guide = nullptr) {
  return {&Term::kNames,
          [](const DesignOptions&) {
            return MadeTerm{std::make_unique<Term>(), ""};
          },
          guide};
}

}  // namespace

const std::vector<ObjectiveKind>& objective_kinds() {
  static const std::vector<ObjectiveKind> kinds = {
      plain<FomTerm>(),
      plain<ExactTerm>(FomTerm::kNames.option),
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
