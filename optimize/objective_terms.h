// The objectives pulsegrape designs for: the one list of their terms
// (core/objective_term.h), from which --objective takes its words and its
// help, and each run its term, built from the options.
#ifndef PULSE_OPTIMIZE_OBJECTIVE_TERMS_H_
#define PULSE_OPTIMIZE_OBJECTIVE_TERMS_H_

#include <memory>
#include <string>
#include <vector>

#include "core/objective_term.h"
#include "optimize/design_options.h"

// A term built from the options, or the usage error that refuses them
// ("--objective <word> needs ..."): `term` is null exactly when `problem`
// is not empty.
struct MadeTerm {
  std::unique_ptr<const ObjectiveTerm> term;
  std::string problem;
};

// One objective of the list: how it is named before any term exists, and
// how its term is made from the options (a term that takes parameters
// reads them there, and refuses options that lack them).
struct ObjectiveKind {
  const TermNames* names;
  MadeTerm (*make)(const DesignOptions& options);
  // The --objective word of the kind whose optima start this one's guided
  // searches, or null: a cheaper objective whose landscape is smoother
  // where it holds leads into basins that a direct search from the
  // corners seldom reaches (the figure of merit guides the exact
  // polarization and the steady state, whose landscapes over a block near
  // the nuclear period are rougher). Nothing guides the figure of merit.
  const char* guide = nullptr;
};

// The objectives in the order --objective lists them; the first is the
// default.
const std::vector<ObjectiveKind>& objective_kinds();

// The default objective, objective_kinds()[0].
const ObjectiveKind* default_objective();

// The kind that guides `kind`'s searches (ObjectiveKind::guide), if any.
const ObjectiveKind* surrogate_of(const ObjectiveKind& kind);

// The term of that kind, made from the options without their relaxation
// (no term, no problem, when nothing guides `kind`). The guide is the
// lossless pair's cheaper, smoother landscape: its optima lead into the
// basins of the exact polarization and of the relaxing objectives, whose
// optima move little from the lossless ones while the decay during a
// contact is slow; the refinement under the objective itself does the
// rest.
MadeTerm guide_term(const ObjectiveKind& kind, const DesignOptions& options);

#endif  // PULSE_OPTIMIZE_OBJECTIVE_TERMS_H_
