// The objectives of the vector lanes against the scalar reference and
// against pulsecheck's rows, on every instruction set this processor runs.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/gradient.h"
#include "core/term_exact.h"
#include "core/isa.h"
#include "eval/check.h"
#include "tests/support/differential.h"
#include "tests/support/pair_system.h"

namespace {

using testing_support::DifferentialCase;
using testing_support::draw_case;
using testing_support::lane_discrepancies;

DifferentialCase seeded_case(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  return draw_case([&] { return u(rng); });
}

// Random problems, values with and without the gradient and the gradient
// itself, every instruction set against the scalar reference. The lanes of
// one call are independent problems: a fault that shows only when lanes of
// different kinds share a register (as a Jacobi sweep that went on for a
// lane already converged did) needs ensembles of many members of many
// kinds, which these are.
TEST(LanesAgainstTheReference, RandomProblemsOnEveryInstructionSet) {
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    const DifferentialCase c = seeded_case(seed);
    for (const std::string& line : lane_discrepancies(c)) {
      ADD_FAILURE() << "seed " << seed << ": " << line;
    }
  }
}

// pulsecheck's rows hold the same exact polarization: the sum of their
// per-offset means is the ensemble's weighted sum.
TEST(LanesAgainstTheReference, PulsecheckRowsGiveTheSameExactPolarization) {
  int checked = 0;
  for (std::uint64_t seed = 100; checked < 12; ++seed) {
    DifferentialCase c = seeded_case(seed);
    const ExactTerm exact;
    c.term = &exact;
    const ObjectiveSum sum =
        weighted_objective(c.system, c.ensemble, exact, c.x, nullptr);
    const std::vector<CheckRow> rows =
        check_rows(c.x, c.system, c.ensemble, 0, c.ensemble.offsets);
    double total = 0;
    for (const CheckRow& row : rows) total += row.p_final;
    const double bound = rounding_bound(c.system, c.ensemble, c.x);
    EXPECT_NEAR(total, sum.total, bound * (1.0 + std::abs(total)))
        << "seed " << seed << ": " << c.description;
    ++checked;
  }
}

// A pulse whose passes of 20 elements over 11 offsets gave an average
// P_final of 1.17 on AVX-512 (the truth is 0.2008518936633517, as an
// independent propagation finds): one converged lane's Jacobi rotations
// went on beside a slower lane until they were no longer unitary.
TEST(LanesAgainstTheReference, TheBroadbandPulseThatGaveAPolarizationAboveOne) {
  const std::vector<double> x = {
      25, 25, 25, 25, 1.84063465018821, -9.807506085392161, 1.476829993197175,
      4.047517369542522, -8.656703577600762, 4.911828690668978,
      -3.939549437780677, -7.25607217781132, -3.725440888909745,
      -2.757557931307808, -10.33549587625463, 22.47458868333153,
      -8.845481579896274, 1.178626438896201, 1.35565082271979, 25,
      // y channel
      25, 25, 25, 25, -4.555910090456642, -4.264992696289553,
      -18.00462276873532, 0.8563493486789914, -13.40771007713351,
      2.180145481546133, 4.66863829529694, -5.188129202614798,
      -8.553795291460091, -2.47513950679809, 2.663059009085029, 25, 25, 25,
      25, 25};
  const FomSystem s = testing_support::pair_system(
      1.2, 2.0, 14.8, Eigen::Vector3d::UnitZ(), 20, 0.002, 20);
  Ensemble e;
  e.offsets = 11;
  e.offset = [](int i) { return -25.0 + 5.0 * i; };
  e.couplings = {inputs::Coupling{1.2, 2.0, 1.0}};
  const ExactTerm exact;
  for (const Isa isa : all_isas()) {
    if (!isa_supported(isa)) continue;
    force_isa(isa);
    std::vector<double> grad;
    const double with_gradient =
        weighted_objective(s, e, exact, x, &grad).total / 11;
    const double alone = weighted_objective(s, e, exact, x, nullptr).total / 11;
    force_isa(best_isa());
    EXPECT_NEAR(with_gradient, 0.2008518936633517, 1e-12) << isa_name(isa);
    EXPECT_NEAR(alone, 0.2008518936633517, 1e-12) << isa_name(isa);
  }
  EXPECT_NEAR(reference_objective(s, e, exact, x).total / 11,
              0.2008518936633517, 1e-12);
}

}  // namespace
