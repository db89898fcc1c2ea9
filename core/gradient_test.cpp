#include "core/gradient.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unsupported/Eigen/MatrixFunctions>

#include "core/block_share.h"
#include "core/exact.h"
#include "core/isa.h"
#include "core/lanes.h"
#include "core/objective_term.h"
#include "core/term_exact.h"
#include "core/term_fom.h"
#include "core/pauli.h"
#include "core/spin.h"
#include "tests/support/pair_system.h"

namespace {

using C = std::complex<double>;

// The system of the examples (X band, a proton) with its couplings and
// initial state replaceable.
FomSystem make_system(double A, double B, double nuI,
                      const Eigen::Vector3d& rho0, int length, double tau,
                      int reps) {
  return testing_support::pair_system(A, B, nuI, rho0, length, tau, reps);
}

using testing_support::random_pulse;

// The figure of merit straight from the effective Hamiltonians of exact
// element propagators, each from the eigen-decomposition of its complex
// exponent (another path than the objective's): the reference the value
// and the gradient are held against.
double fom_at(const FomSystem& s, double e_off, const std::vector<double>& x) {
  const Mat4 H4 = Heff_gen<Propagation::spectral>(
      s.Sx, s.Sy, s.Sz, s.Izmat, s.IzSzmat, s.IxSzmat, s.Id, e_off, s.length,
      s.time_step, s.time_length, x);
  const Mat2 H2 = Heff_gen1spin<Propagation::spectral>(
      s.Ix1, s.Iy1, s.Iz1, s.Id1, e_off, s.length, s.time_step, s.time_length,
      x);
  bool zero_field = false;
  return FOM(H4, H2, s.Ix1, s.Iy1, s.Iz1, s.Sx, s.Sy, s.Sz, s.Ip, s.Im, s.Iz,
             s.rho0, s.time_length, s.rep_number, zero_field);
}

// An ensemble of the offsets, scalings and couplings listed.
Ensemble ensemble_of(const std::vector<double>& offsets,
                     const std::vector<double>& scalings,
                     const std::vector<double>& weights,
                     const std::vector<inputs::Coupling>& couplings) {
  Ensemble e;
  e.offsets = static_cast<int>(offsets.size());
  e.offset = [offsets](int i) { return offsets[i]; };
  e.scalings = scalings;
  e.scaling_weights = weights;
  e.couplings = couplings;
  return e;
}

// The sum over the ensemble written out member by member, each value from
// `value(system, offset, pulse)`: the reference for weighted_objective.
template <typename Value>
double weighted_at(const FomSystem& s, const Ensemble& e,
                   const std::vector<double>& x, Value value) {
  double total = 0.0;
  for (int i = 0; i < e.offsets; ++i) {
    for (std::size_t j = 0; j < e.scalings.size(); ++j) {
      for (const inputs::Coupling& c : e.couplings) {
        const double weight = e.scaling_weights[j] * c.weight;
        if (weight == 0) continue;
        std::vector<double> scaled = x;
        for (double& v : scaled) v *= e.scalings[j];
        total += weight * value(with_coupling(s, c.A, c.B), e.offset(i),
                                scaled);
      }
    }
  }
  return total;
}

// P(rep_number) from a block propagator made along another path than the
// objective's (each element by the eigen-decomposition of its complex
// Hamiltonian) and evolved pass by pass: the independent reference.
double p_final_by_passes(const FomSystem& s, double e_off,
                         const std::vector<double>& x) {
  const Mat4 U = block_propagator<Propagation::spectral>(
      s.Sx, s.Sy, s.Sz, s.Izmat, s.IzSzmat, s.IxSzmat, s.Id, e_off, s.length,
      s.time_step, x);
  Mat4 rho = initial_density(s);
  for (int n = 0; n < s.rep_number; ++n) rho = (U * rho * U.adjoint()).eval();
  return (rho * s.Iz).trace().real() / (s.Iz * s.Iz).trace().real();
}

// Central differences with one Richardson step (error O(h^4)), the step
// scaled to each amplitude (5e-4 of it, at least 5e-4 MHz): rounding of
// about 1e-15 in the figure of merit becomes errors near 1e-12, while the
// O(h^4) term stays below 1e-9.
// A smooth objective (the exact one) takes a smaller step where it
// oscillates fast, over many passes.
template <typename F>
std::vector<double> finite_differences(const F& f, std::vector<double> x,
                                       double step = 5e-4) {
  std::vector<double> d(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double x0 = x[k];
    const double h = step * std::max(1.0, std::abs(x0));
    auto central = [&](double step) {
      x[k] = x0 + step;
      const double up = f(x);
      x[k] = x0 - step;
      const double down = f(x);
      x[k] = x0;
      return (up - down) / (2 * step);
    };
    d[k] = (4 * central(h / 2) - central(h)) / 3;
  }
  return d;
}

// Every component within 1e-6 of its own size, or of a thousandth of the
// largest component for those that nearly vanish.
void expect_close(const std::vector<double>& grad,
                  const std::vector<double>& fd, const std::string& what) {
  double largest = 0.0;
  for (double v : fd) largest = std::max(largest, std::abs(v));
  ASSERT_GT(largest, 0.0) << what;
  for (std::size_t k = 0; k < fd.size(); ++k) {
    const double scale = std::max(std::abs(fd[k]), 1e-3 * largest);
    EXPECT_NEAR(grad[k], fd[k], 1e-6 * scale)
        << what << ", amplitude " << k << " of " << fd.size();
  }
}

struct Case {
  const char* name;
  int length;
  double tau, B, e_off;
  Eigen::Vector3d rho0;
  double limit;
};

TEST(FomGradient, AgreesWithFiniteDifferencesAtOneOffset) {
  const Eigen::Vector3d z(0, 0, 1), x(1, 0, 0), y(0, 1, 0),
      oblique(0.3, -0.5, 0.8);
  const Case cases[] = {
      {"one element, rho0 z", 1, 0.01, 2.0, 1.5, z, 25},
      {"three elements, rho0 x", 3, 0.01, 2.0, -3.0, x, 25},
      {"six elements, rho0 y", 6, 0.005, 2.0, 4.0, y, 25},
      {"twelve elements, oblique rho0", 12, 0.0025, 2.0, -2.0, oblique, 25},
      {"thirty elements, oblique rho0", 30, 0.001, 2.0, 10.0, oblique, 25},
      {"weak pulse, field near -z", 6, 0.005, 2.0, -6.0, oblique, 0.05},
      {"weak pulse, field near +z", 6, 0.005, 2.0, 6.0, x, 0.05},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    const FomSystem s = make_system(1.2, c.B, 14.8, c.rho0, c.length, c.tau, 20);
    const std::vector<double> pulse = random_pulse(c.length, c.limit, ++seed);
    GradientWorkspace work;
    std::vector<double> grad(pulse.size(), 0.0);
    double fom = 0.0;
    ASSERT_EQ(fom_gradient(s, c.e_off, pulse, 1.0, fom, grad, work),
              Differentiability::differentiable)
        << c.name;
    // The figure of merit of exact propagators, to rounding; pulsescan's,
    // whose Taylor exponentials drop entries below 1e-12, to about that.
    EXPECT_NEAR(fom, fom_at(s, c.e_off, pulse), 1e-13) << c.name;
    printf("%s %.17g\n", c.name, fom);
    double scanned = 0.0;
    fom_value(s, c.e_off, pulse, scanned);
    EXPECT_NEAR(fom, scanned, 1e-10) << c.name;
    const auto f = [&](const std::vector<double>& v) {
      return fom_at(s, c.e_off, v);
    };
    expect_close(grad, finite_differences(f, pulse), c.name);
  }
}

// The value takes the pass's logarithm from its eigen-decomposition; where
// eigenphases of the pass nearly coincide it is still the value of Eigen's
// logarithm on another path, to rounding. A constant drive of nuI on
// resonance matches the electron's nutation to the nucleus: the pair's
// levels cross but for the pseudo-secular coupling B, which splits them by
// about B / 4 and transfers polarization all the same.
TEST(FomGradient, ValueHoldsWhereEigenphasesNearlyCoincide) {
  const double nuI = 14.8;
  for (double B : {1e-2, 1e-5, 1e-8}) {
    const FomSystem s = make_system(0.0, B, nuI, Eigen::Vector3d(1, 0, 0), 4,
                                    0.01, 20);
    std::vector<double> pulse(8, 0.0);
    for (int k = 0; k < 4; ++k) pulse[k] = nuI;
    GradientWorkspace work;
    std::vector<double> grad(pulse.size(), 0.0);
    double fom = 0.0;
    fom_gradient(s, 0.0, pulse, 1.0, fom, grad, work);
    const double expected = fom_at(s, 0.0, pulse);
    // The transfer grows as B^2 (1.6 B^2 here); rounding of 1e-16 of the
    // 15 MHz of Heff leaves a relative error of about 1e-15 / B in it.
    EXPECT_GT(expected, B * B) << "B = " << B;
    EXPECT_NEAR(fom, expected, 1e-13 / B * expected) << "B = " << B;
  }
}

// Along -z itself the frame is a limit; the figure of merit is smooth there
// and so is its gradient. Element 0 turns the electron by 2 pi about its
// tilted field (U_0 = -1), element 1 lets it precess about z: the pass
// leaves the field on -z, to 1e-10 of its size, while the two-spin part,
// which the hyperfine couplings keep from turning fully, stays generic.
TEST(FomGradient, AgreesWithFiniteDifferencesWithTheFieldAlongMinusZ) {
  const double tau = 0.01, e_off = 5.0;
  const FomSystem s = make_system(1.2, 2.0, 14.8,
                                  Eigen::Vector3d(0.3, -0.5, 0.8), 2, tau, 20);
  const std::vector<double> pulse = {
      std::sqrt(1 / (tau * tau) - e_off * e_off), 0.0, 0.0, 0.0};
  const Mat2 H2 = Heff_gen1spin(s.Ix1, s.Iy1, s.Iz1, s.Id1, e_off, 2, tau,
                                s.time_length, pulse);
  const double esz = project(H2, s.Iz1).real();
  ASSERT_LT(esz, 0.0);
  ASSERT_LT(std::hypot(project(H2, s.Ix1).real(), project(H2, s.Iy1).real()),
            1e-10 * std::abs(esz));
  GradientWorkspace work;
  std::vector<double> grad(pulse.size(), 0.0);
  double fom = 0.0;
  ASSERT_EQ(fom_gradient(s, e_off, pulse, 1.0, fom, grad, work),
            Differentiability::differentiable);
  const auto f = [&](const std::vector<double>& v) {
    return fom_at(s, e_off, v);
  };
  expect_close(grad, finite_differences(f, pulse), "field along -z");
}

// Without the pseudo-secular coupling the nuclear z component is conserved:
// no pulse transfers anything, and the gradient vanishes with the figure of
// merit.
TEST(FomGradient, VanishesWithoutPseudoSecularCoupling) {
  const FomSystem s = make_system(1.2, 0.0, 14.8,
                                  Eigen::Vector3d(0.3, -0.5, 0.8), 8, 0.004, 20);
  const std::vector<double> pulse = random_pulse(8, 25, 21);
  GradientWorkspace work;
  std::vector<double> grad(pulse.size(), 0.0);
  double fom = 1.0;
  ASSERT_EQ(fom_gradient(s, 1.0, pulse, 1.0, fom, grad, work),
            Differentiability::differentiable);
  EXPECT_NEAR(fom, 0.0, 1e-15);
  for (double g : grad) EXPECT_NEAR(g, 0.0, 1e-15);
}

TEST(FomGradient, FactorScalesAndAddsToTheGradient) {
  const FomSystem s =
      make_system(1.2, 2.0, 14.8, Eigen::Vector3d(0, 0, 1), 5, 0.006, 20);
  const std::vector<double> pulse = random_pulse(5, 25, 77);
  GradientWorkspace work;
  double fom = 0.0;
  std::vector<double> once(10, 0.0), twice(10, 1.0);
  fom_gradient(s, 2.0, pulse, 1.0, fom, once, work);
  fom_gradient(s, 2.0, pulse, -2.5, fom, twice, work);
  for (int k = 0; k < 10; ++k) {
    EXPECT_NEAR(twice[k], 1.0 - 2.5 * once[k], 1e-12 * (1 + std::abs(once[k])));
  }
}

const FomTerm kFom;
const ExactTerm kExact;
const ObjectiveTerm* const kTerms[] = {&kFom, &kExact};

// The objective of each member, for the objective given, by another path
// than its term's.
double member_value(const ObjectiveTerm* objective, const FomSystem& s,
                    double e_off, const std::vector<double>& x) {
  return objective == &kFom ? fom_at(s, e_off, x) : exact_p_final(s, e_off, x);
}

TEST(WeightedObjective, AgreesWithFiniteDifferencesOverTheEnsemble) {
  const FomSystem s = make_system(1.2, 2.0, 14.8, Eigen::Vector3d(0, 0, 1), 10,
                                  0.003, 20);
  // A scaling of 0 switches the pulse off for its members; a coupling of
  // weight 0 is left out.
  const std::vector<inputs::Coupling> couplings = {
      {1.2, 2.0, 0.5}, {-0.4, 0.7, 0.3}, {2.5, -1.5, 0.2}, {9.0, 9.0, 0.0}};
  const Ensemble e = ensemble_of({-6.0, -2.0, 2.0, 6.0}, {0.0, 0.8, 1.0, 1.2},
                                 {0.1, 0.2, 0.5, 0.2}, couplings);
  const std::vector<double> pulse = random_pulse(10, 25, 5);
  for (const ObjectiveTerm* objective : kTerms) {
    const char* name = objective->names().option;
    std::vector<double> grad;
    const ObjectiveSum sum = weighted_objective(s, e, *objective, pulse, &grad);
    ASSERT_EQ(sum.verdict, Differentiability::differentiable) << name;
    ASSERT_TRUE(sum.complete);
    const auto f = [&](const std::vector<double>& v) {
      return weighted_at(s, e, v, [&](const FomSystem& m, double off,
                                      const std::vector<double>& y) {
        return member_value(objective, m, off, y);
      });
    };
    EXPECT_NEAR(sum.total, f(pulse), 1e-13) << name;
    // Without the gradient the elements' exponentials take their Taylor
    // polynomials instead of a decomposition: the same value to rounding.
    EXPECT_NEAR(weighted_objective(s, e, *objective, pulse, nullptr).total,
                sum.total, 1e-15)
        << name;
    expect_close(grad, finite_differences(f, pulse), name);
  }
}

// The sum in one stage, every member's term added to the total in member
// order: the ensemble sum before its blocks' partials.
ObjectiveSum member_order_sum(const FomSystem& s, const Ensemble& e,
                              const ObjectiveTerm& term,
                              const std::vector<double>& x,
                              std::vector<double>& grad) {
  ObjectiveSum sum;
  grad.assign(x.size(), 0.0);
  const std::unique_ptr<const TermLanes> lanes = term.lanes(s, x);
  ensemble_sum_groups<MemberTerm>(
      e, 0, e.size(), kMaxLanes,
      [&](const Member* members, int count, MemberTerm* terms) {
        lanes->group({members, count, true}, terms);
      },
      [&](const Member& m, const MemberTerm& t) {
        sum.total += t.value * m.weight;
        for (std::size_t k = 0; k < x.size(); ++k) grad[k] += t.slope[k];
      },
      [] { return false; });
  return sum;
}

// Couplings of a dipolar powder, `count` polar angles weighted by sin.
std::vector<inputs::Coupling> powder_couplings(int count) {
  std::vector<inputs::Coupling> couplings;
  double total = 0;
  for (int i = 0; i < count; ++i) total += std::sin(M_PI * (i + 0.5) / count);
  for (int i = 0; i < count; ++i) {
    const double t = M_PI * (i + 0.5) / count;
    couplings.push_back({3 * std::cos(t) * std::cos(t) - 1,
                         3 * std::sin(t) * std::cos(t), std::sin(t) / total});
  }
  return couplings;
}

// Within one block the sum is the member-order sum to the bit; over several,
// the blocks' partials added in block order agree with it to rounding.
TEST(WeightedObjective, BlockPartialsAgreeWithTheMemberOrderSum) {
  const FomSystem s = make_system(1.2, 2.0, 14.8, Eigen::Vector3d(0, 0, 1), 6,
                                  0.004, 20);
  const std::vector<double> pulse = random_pulse(6, 25, 13);
  struct Case {
    int couplings;  // x 11 offsets x 3 scalings
    bool one_block;
  };
  for (const Case c : {Case{10, true}, Case{15, true}, Case{40, false}}) {
    std::vector<double> offsets;
    for (int i = -5; i <= 5; ++i) offsets.push_back(i);
    const Ensemble e = ensemble_of(offsets, {0.9, 1.0, 1.1},
                                   {0.25, 0.5, 0.25},
                                   powder_couplings(c.couplings));
    ASSERT_EQ(e.size() <= kBlockMembers, c.one_block);
    for (const ObjectiveTerm* objective : kTerms) {
      const char* name = objective->names().option;
      std::vector<double> grad, plain_grad;
      const ObjectiveSum sum =
          weighted_objective(s, e, *objective, pulse, &grad);
      const ObjectiveSum plain =
          member_order_sum(s, e, *objective, pulse, plain_grad);
      if (c.one_block) {
        EXPECT_EQ(sum.total, plain.total) << name << " " << e.size();
        EXPECT_EQ(grad, plain_grad) << name << " " << e.size();
        continue;
      }
      // Each term is of order its weight, the sum of the weights 1: the
      // orders of addition part in the last bits of 1.
      EXPECT_NEAR(sum.total, plain.total, 1e-15) << name;
      for (std::size_t k = 0; k < grad.size(); ++k) {
        EXPECT_NEAR(grad[k], plain_grad[k], 1e-15) << name << " " << k;
      }
    }
  }
}

// Rank `rank` of `ranks` without MPI: its own partials go into `known`,
// shared by the ranks of one test, and every block known so far comes back.
class TableShare : public BlockShare {
 public:
  TableShare(int rank, int ranks, std::vector<BlockPartial>& known)
      : rank_(rank), ranks_(ranks), known_(known) {}
  BlockRange mine(std::int64_t blocks) const override {
    return {blocks * rank_ / ranks_, blocks * (rank_ + 1) / ranks_};
  }
  std::vector<BlockPartial> gather(std::int64_t blocks,
                                   const std::vector<BlockPartial>& own,
                                   std::size_t) const override {
    known_.resize(static_cast<std::size_t>(blocks));
    const BlockRange range = mine(blocks);
    EXPECT_EQ(own.size(), static_cast<std::size_t>(range.end - range.first));
    for (std::size_t b = 0; b < own.size(); ++b) {
      known_[range.first + b] = own[b];
    }
    return known_;
  }
  int processes() const override { return ranks_; }
  bool agreed_stop(bool here) const override { return here; }
  [[noreturn]] void abandon(const std::string& line) const override {
    throw std::runtime_error(line);
  }

 private:
  int rank_, ranks_;
  std::vector<BlockPartial>& known_;
};

// The ranks' shares of a sum cover its blocks, and all ranks' partials added
// give the bits of the sum made by one process; while some are missing the
// sum says it is incomplete.
TEST(WeightedObjective, RanksSharesGiveTheSameBits) {
  const FomSystem s = make_system(1.2, 2.0, 14.8, Eigen::Vector3d(0, 0, 1), 5,
                                  0.004, 20);
  const std::vector<double> pulse = random_pulse(5, 25, 17);
  std::vector<double> offsets;
  for (int i = -5; i <= 5; ++i) offsets.push_back(i);
  const Ensemble e = ensemble_of(offsets, {0.9, 1.0, 1.1}, {0.25, 0.5, 0.25},
                                 powder_couplings(40));  // 3 blocks
  for (const ObjectiveTerm* objective : kTerms) {
    std::vector<double> grad;
    const ObjectiveSum alone = weighted_objective(s, e, *objective, pulse, &grad);
    for (int ranks : {2, 3, 4}) {
      std::vector<BlockPartial> known;
      for (int pass = 0; pass < 2; ++pass) {
        for (int r = 0; r < ranks; ++r) {
          const TableShare share(r, ranks, known);
          set_block_share(&share);
          std::vector<double> shared_grad;
          const ObjectiveSum sum =
              weighted_objective(s, e, *objective, pulse, &shared_grad);
          set_block_share(nullptr);
          const bool all_known = pass == 1 || r == ranks - 1;
          EXPECT_EQ(sum.complete, all_known) << ranks << " " << r;
          if (!all_known) continue;
          EXPECT_EQ(sum.total, alone.total) << ranks << " " << r;
          EXPECT_EQ(shared_grad, grad) << ranks << " " << r;
        }
      }
    }
  }
}

TEST(WeightedObjective, SameBitsWithOneAndTwoThreads) {
  const FomSystem s = make_system(1.2, 2.0, 14.8, Eigen::Vector3d(0, 0, 1), 7,
                                  0.004, 20);
  const Ensemble e = ensemble_of({-3.0, 0.0, 3.0}, {0.9, 1.1}, {0.5, 0.5},
                                 {{1.2, 2.0, 0.6}, {0.3, 1.0, 0.4}});
  const std::vector<double> pulse = random_pulse(7, 25, 9);
  const int threads = omp_get_max_threads();
  for (const ObjectiveTerm* objective : kTerms) {
    std::vector<double> grad1, grad2;
    omp_set_num_threads(1);
    const double total1 =
        weighted_objective(s, e, *objective, pulse, &grad1).total;
    omp_set_num_threads(2);
    const double total2 =
        weighted_objective(s, e, *objective, pulse, &grad2).total;
    EXPECT_EQ(total1, total2);
    EXPECT_EQ(grad1, grad2);
  }
  omp_set_num_threads(threads);
}

// The exact objective against its definition, pass by pass, and its
// gradient against central differences, over blocks chosen to meet the
// propagator's (nearly) degenerate eigenvalues: a block whose length is a
// whole number of nuclear periods (T nuI = 2, 3) leaves the free nucleus
// where it was; without drive and couplings the pair's levels coincide in
// pairs; a drive of 1e-6 MHz splits them by that little.
TEST(ExactGradient, AgreesWithItsDefinitionAndFiniteDifferences) {
  struct ExactCase {
    const char* name;
    double A, B, nuI;
    int length, reps;
    double tau, e_off, limit, step;
    Eigen::Vector3d rho0;
  };
  const Eigen::Vector3d z(0, 0, 1), x(1, 0, 0), oblique(0.3, -0.5, 0.8);
  const ExactCase cases[] = {
      {"three elements, rho0 z", 1.2, 2.0, 14.8, 3, 20, 0.01, 1.5, 25, 5e-4, z},
      {"one pass", 1.2, 2.0, 14.8, 5, 1, 0.006, -2.0, 25, 5e-4, oblique},
      {"a thousand passes", 1.2, 2.0, 14.8, 4, 1000, 0.005, 3.0, 25, 2e-6, x},
      {"T nuI = 2", 1.2, 2.0, 14.8, 3, 20, 2.0 / (3 * 14.8), 0.5, 25, 1e-4, z},
      {"T nuI = 3, no hyperfine", 0.0, 0.0, 14.8, 6, 50, 3.0 / (6 * 14.8), 0.0,
       1e-6, 1e-2, oblique},
      {"no drive, no offset, levels in pairs", 0.0, 2.0, 0.0, 2, 30, 0.01, 0.0,
       1e-6, 1e-2, x},
      {"thirty elements", 1.2, 2.0, 14.8, 30, 50, 0.002, -4.0, 25, 1e-4,
       oblique},
  };
  unsigned seed = 40;
  for (const ExactCase& c : cases) {
    const FomSystem s =
        make_system(c.A, c.B, c.nuI, c.rho0, c.length, c.tau, c.reps);
    const std::vector<double> pulse = random_pulse(c.length, c.limit, ++seed);
    GradientWorkspace work;
    std::vector<double> grad(pulse.size(), 0.0);
    double p = 0.0;
    ASSERT_EQ(exact_gradient(s, c.e_off, pulse, 1.0, p, grad, work),
              Differentiability::differentiable)
        << c.name;
    EXPECT_EQ(p, exact_p_final(s, c.e_off, pulse)) << c.name;
    EXPECT_NEAR(p, p_final_by_passes(s, c.e_off, pulse), 1e-11) << c.name;
    const auto f = [&](const std::vector<double>& v) {
      return exact_p_final(s, c.e_off, v);
    };
    const std::vector<double> fd = finite_differences(f, pulse, c.step);
    double largest = 0.0;
    for (double v : fd) largest = std::max(largest, std::abs(v));
    if (largest < 1e-9) {
      // Nothing moves the polarization here to first order: the gradient
      // must vanish too.
      for (double g : grad) EXPECT_NEAR(g, 0.0, 1e-9) << c.name;
      continue;
    }
    expect_close(grad, fd, c.name);
  }
}

// The divided differences at exactly coinciding eigenphases take their
// limit: against central differences of s(n) along a direction that keeps
// U unitary, U(t) = exp(i t K) U, at a U with a doubly degenerate spectrum.
TEST(SignalGradient, TakesTheLimitAtCoincidingEigenphases) {
  Mat4 Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz, Id;
  pauli_init2spin(Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz);
  // exp(i 0.7 (2 Sz)): eigenphases +-0.7, each twice.
  const Mat4 U = (C(0.0, 1.4) * Sz).exp();
  const Mat4 rho = 0.6 * Sx + 0.8 * Sz;
  const Mat4 K = 0.3 * Sx + 0.2 * IxSz + 0.5 * Iz * Sy + 0.5 * Sy * Iz;
  for (long long n : {1LL, 7LL, 40LL}) {
    const PassSpectrum<4> spectrum(U);
    const Mat4 G = signal_gradient<4>(spectrum, rho, Iz, n);
    const auto s_at = [&](double t) {
      const Mat4 Ut = (C(0.0, t) * K).exp() * U;
      return PassEvolution<4>(Ut, rho, Iz).at(n);
    };
    const double h = 1e-5;
    const double fd = (s_at(h) - s_at(-h)) / (2 * h);
    const Mat4 dU = C(0.0, 1.0) * K * U;
    const double predicted = (G.adjoint() * dU).trace().real();
    EXPECT_NEAR(predicted, fd, 1e-7 * std::max(1.0, std::abs(fd))) << n;
  }
}

// The objective's sum, computed a group of members at once in vector lanes,
// against the scalar functions member by member, on every instruction set
// of this processor: values and gradients within 1e-12, also where the
// element or pass eigenvalues (nearly) coincide: no hyperfine coupling and
// whole nuclear periods (T nuI = 3), no drive on a member (scaling 0), a
// drive of 1e-6 MHz, and levels that coincide in pairs.
TEST(WeightedObjective, LanesAgreeWithTheScalarMembersOnEveryIsa) {
  struct LaneCase {
    const char* name;
    double nuI;
    int length, reps;
    double tau, limit;
    std::vector<double> offsets, scalings;
    std::vector<inputs::Coupling> couplings;
  };
  const std::vector<LaneCase> cases = {
      {"typical", 14.8, 12, 20, 0.003, 25, {-6.0, -1.0, 2.5, 7.0},
       {0.8, 1.0, 1.2}, {{1.2, 2.0, 0.5}, {-0.4, 0.7, 0.5}}},
      {"T nuI = 3, no hyperfine", 14.8, 6, 50, 3.0 / (6 * 14.8), 25,
       {-2.0, 0.5, 3.0}, {0.0, 1.0}, {{0.0, 0.0, 1.0}, {1.2, 2.0, 1.0}}},
      {"weak drive, levels in pairs", 0.0, 3, 30, 0.01, 1e-6,
       {0.3, 1.0}, {1.0}, {{0.0, 2.0, 1.0}, {0.0, 0.0, 1.0}}},
      {"a thousand passes", 14.8, 4, 1000, 0.005, 25, {-3.0, 3.0},
       {0.9, 1.1}, {{1.2, 2.0, 1.0}}},
  };
  const Isa best = best_isa();
  for (const LaneCase& c : cases) {
    const FomSystem s = make_system(1.2, 2.0, c.nuI, Eigen::Vector3d(0.3, 0, 1),
                                    c.length, c.tau, c.reps);
    std::vector<double> weights(c.scalings.size(), 1.0 / c.scalings.size());
    const Ensemble e = ensemble_of(c.offsets, c.scalings, weights, c.couplings);
    const std::vector<double> pulse = random_pulse(c.length, c.limit, 17);
    for (const ObjectiveTerm* objective : kTerms) {
      // The reference: the term's scalar functions, member by member.
      double total = 0.0;
      std::vector<double> expected(pulse.size(), 0.0);
      for (std::int64_t i = 0; i < e.size(); ++i) {
        const Member m = member_at(e, i);
        const FomSystem ms = with_coupling(s, m.A, m.B);
        std::vector<double> scaled = pulse;
        for (double& v : scaled) v *= m.scaling;
        double value = 0.0;
        const Differentiability d =
            objective->reference(ms, m.offset, scaled, m.weight * m.scaling,
                                 value, &expected);
        ASSERT_EQ(d, Differentiability::differentiable) << c.name << " " << i;
        total += m.weight * value;
      }
      for (Isa isa : all_isas()) {
        if (!isa_supported(isa)) continue;
        force_isa(isa);
        const std::string name = std::string(c.name) + ", " +
                                 objective->names().option + ", " +
                                 isa_name(isa);
        std::vector<double> grad;
        const ObjectiveSum sum =
            weighted_objective(s, e, *objective, pulse, &grad);
        ASSERT_EQ(sum.verdict, Differentiability::differentiable) << name;
        EXPECT_NEAR(sum.total, total, 1e-12) << name;
        for (std::size_t k = 0; k < grad.size(); ++k) {
          EXPECT_NEAR(grad[k], expected[k],
                      1e-12 * std::max(1.0, std::abs(expected[k])))
              << name << ", amplitude " << k;
        }
      }
      force_isa(best);
    }
  }
}

// Points without a derivative are named, and leave the gradient untouched.
TEST(FomGradient, ReportsPointsWithoutDerivative) {
  const double tau = 0.01;
  const int length = 4;  // T = 0.04 us: eigenphase pi at an offset of 25 MHz
  const FomSystem s = make_system(1.2, 2.0, 14.8, Eigen::Vector3d(0, 0, 1),
                                  length, tau, 20);
  const std::vector<double> zero(2 * length, 0.0);
  struct Point {
    const char* name;
    double e_off;
    std::vector<double> x;
    Differentiability expected;
  };
  const Point points[] = {
      {"no field at zero offset", 0.0, zero, Differentiability::zero_field},
      {"electron eigenphases at +-pi", 25.0, zero,
       Differentiability::eigenphase_at_pi},
      {"amplitudes that overflow", 1.0, std::vector<double>(8, 1e300),
       Differentiability::not_finite},
  };
  for (const Point& p : points) {
    GradientWorkspace work;
    std::vector<double> grad(p.x.size(), 0.5);
    double fom = 0.0;
    EXPECT_EQ(fom_gradient(s, p.e_off, p.x, 1.0, fom, grad, work), p.expected)
        << p.name;
    EXPECT_EQ(grad, std::vector<double>(p.x.size(), 0.5)) << p.name;
  }
  Ensemble e = ensemble_of({-1.0, 0.0, 1.0}, {1.0}, {1.0}, {{1.2, 2.0, 1.0}});
  EXPECT_EQ(weighted_objective(s, e, kFom, zero, nullptr).verdict,
            Differentiability::zero_field);
  // The exact objective needs no field axis.
  EXPECT_EQ(weighted_objective(s, e, kExact, zero, nullptr).verdict,
            Differentiability::differentiable);
  // Scaling 0 switches the pulse off: no field at offset 0, unless that
  // scaling weighs nothing and is left out, as the objective leaves it.
  const std::vector<double> pulse = random_pulse(length, 10, 3);
  std::vector<double> grad;
  e.scalings = {0.0, 1.0};
  e.scaling_weights = {0.5, 0.5};
  EXPECT_EQ(weighted_objective(s, e, kFom, pulse, &grad).verdict,
            Differentiability::zero_field);
  e.scaling_weights = {0.0, 1.0};
  EXPECT_EQ(weighted_objective(s, e, kFom, pulse, &grad).verdict,
            Differentiability::differentiable);
  // Overflowing amplitudes are not finite for either objective.
  const std::vector<double> huge(2 * length, 1e300);
  for (const ObjectiveTerm* objective : kTerms) {
    EXPECT_EQ(weighted_objective(s, e, *objective, huge, &grad).verdict,
              Differentiability::not_finite);
  }
}

}  // namespace
