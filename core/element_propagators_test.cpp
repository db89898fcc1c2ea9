/*
 * Checks that propagators kept from one evaluation to the next give the same Hamiltonians, bit for
 * bit, as computing them afresh, and that just the changed elements are exponentiated again. The
 * pulse tests list evaluations that run() takes in order through one pair of stores, so an
 * expected count depends on the step before it.
 */
#include "core/element_propagators.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/pauli.h"
#include "core/spin.h"

namespace {

using C = std::complex<double>;

// Compares bytes rather than values, so +0 and -0 count as different, which == would miss.
template <typename M>
bool same_bits(const M& a, const M& b) {
  return std::memcmp(a.data(), b.data(), sizeof(C) * a.size()) == 0;
}

// One evaluation of a sequence: the pulse and offset it is made at, and how
// many elements the kept propagators must exponentiate for it.
struct Step {
  std::string what;
  std::vector<double> x;
  double e_off;
  double time_step;
  int exponentiated;
};

class ElementPropagatorsTest : public ::testing::Test {
 protected:
  ElementPropagatorsTest() {
    pauli_init2spin(Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz);
    pauli_init1spin(Id1, Ix1, Iy1, Iz1);
    Izmat = 14.8 * Iz;
    IzSzmat = 1.2 * IzSz;
    IxSzmat = 2.0 * IxSz;
  }

  // Runs the steps through one pair of kept propagators, each against a
  // fresh computation of the same Hamiltonians.
  void run(const std::vector<Step>& steps) {
    // Declared outside the loop because the reuse under test is what they carry from step to step.
    ElementPropagators<4> kept4;
    ElementPropagators<2> kept2;
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      // The x amplitudes of all elements come first, then the y amplitudes, so 24 values make 12
      // elements.
      const int length = static_cast<int>(s.x.size() / 2);
      const double T = s.time_step * length;
      const Mat4 fresh4 = Heff_gen(Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id,
                                   s.e_off, length, s.time_step, T, s.x);
      const Mat2 fresh2 = Heff_gen1spin(Ix1, Iy1, Iz1, Id1, s.e_off, length,
                                        s.time_step, T, s.x);
      const Mat4 reused4 = Heff_gen(Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id,
                                    s.e_off, length, s.time_step, T, s.x,
                                    kept4);
      const Mat2 reused2 = Heff_gen1spin(Ix1, Iy1, Iz1, Id1, s.e_off, length,
                                         s.time_step, T, s.x, kept2);
      EXPECT_TRUE(same_bits(reused4, fresh4)) << reused4 - fresh4;
      EXPECT_TRUE(same_bits(reused2, fresh2)) << reused2 - fresh2;
      EXPECT_EQ(kept4.last_exponentiated(), s.exponentiated);
      EXPECT_EQ(kept2.last_exponentiated(), s.exponentiated);
    }
  }

  Mat4 Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz, Izmat, IzSzmat, IxSzmat;
  Mat2 Id1, Ix1, Iy1, Iz1;
};

std::vector<double> random_pulse(int length, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> amplitude(-25.0, 25.0);
  std::vector<double> x(2 * static_cast<std::size_t>(length));
  for (double& v : x) v = amplitude(gen);
  return x;
}

TEST_F(ElementPropagatorsTest, OnlyChangedElementsAreExponentiatedAgain) {
  const int L = 12;
  const double tau = 0.0025;
  const std::vector<double> a = random_pulse(L, 1);
  auto with = [&a](std::vector<std::pair<int, double>> changes) {
    std::vector<double> x = a;
    for (auto [k, v] : changes) x[k] = v;
    return x;
  };
  std::vector<double> one_ulp = a;
  one_ulp[5] = std::nextafter(a[5], 100.0);
  // A step is counted against the latest pulse only: the one-ulp step counts 2 because element 11
  // returns to its old value while element 5 changes. In the step after it, indices 3 and 15 are
  // both element 3, and with element 9 and the restored element 5 that makes 3.
  run({
      {"first evaluation", a, 3.0, tau, L},
      {"the same pulse again", a, 3.0, tau, 0},
      {"first element, x channel", with({{0, 7.5}}), 3.0, tau, 1},
      {"back to the pulse before", a, 3.0, tau, 1},
      {"last element, y channel", with({{2 * L - 1, -4.0}}), 3.0, tau, 1},
      {"one ulp in the middle", one_ulp, 3.0, tau, 2},
      {"both channels of one element and a third",
       with({{3, 1.0}, {L + 3, 2.0}, {9, 25.0}}), 3.0, tau, 3},
      {"another offset: all afresh", a, -1.5, tau, L},
      {"another time step: all afresh", a, -1.5, 0.002, L},
      {"an entirely new pulse", random_pulse(L, 2), -1.5, 0.002, L},
  });
}

TEST_F(ElementPropagatorsTest, SignedZerosAndNewLengthsAreNotTakenForOld) {
  // +0 and -0 compare equal but give exponents with zeros of other signs;
  // each is exponentiated for what it is.
  std::vector<double> zeros(8, 0.0);
  std::vector<double> negative = zeros;
  // Indices 1 and 5 are the x and y amplitudes of element 1 of 4, hence a count of 1.
  negative[1] = -0.0;
  negative[5] = -0.0;
  std::vector<double> longer = random_pulse(6, 3);
  std::vector<double> shorter(longer.begin(), longer.begin() + 2);
  // Shares its x amplitude with the first element of the longer pulse, yet must be exponentiated
  // because the length, and with it the y amplitude, differs.
  std::vector<double> single = {shorter[0], shorter[1]};
  // The empty pulse leaves nothing to reuse, so the same single element counts 1 again after it.
  run({
      {"zero pulse", zeros, 0.0, 0.005, 4},
      {"negative zeros in element 1", negative, 0.0, 0.005, 1},
      {"longer pulse", longer, 2.0, 0.005, 6},
      {"one element", single, 2.0, 0.005, 1},
      {"no elements", {}, 2.0, 0.005, 0},
      {"one element again", single, 2.0, 0.005, 1},
  });
}

TEST_F(ElementPropagatorsTest, LongRandomWalkStaysBitIdentical) {
  // Moves of a local search: one or two amplitudes at a time, sometimes
  // back to where they were, over a pulse of 30 elements.
  const int L = 30;
  std::vector<double> x = random_pulse(L, 4);
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> entry(0, 2 * L - 1);
  std::uniform_real_distribution<double> amplitude(-25.0, 25.0);
  std::vector<Step> steps = {{"start", x, 1.0, 0.001, L}};
  for (int s = 0; s < 40; ++s) {
    const int k = entry(gen);
    // Two moves in three set m to k, and the second draw then overwrites the first.
    const int m = s % 3 == 0 ? entry(gen) : k;
    x[k] = amplitude(gen);
    x[m] = amplitude(gen);
    // Entries 4 and 34 are the x and y amplitudes of element 4, so changing both costs one
    // exponential.
    const int changed = (k % L == m % L) ? 1 : 2;
    steps.push_back({"move " + std::to_string(s), x, 1.0, 0.001, changed});
  }
  run(steps);
}

TEST(ElementPropagatorsBytes, GrowWithTheNumberOfElements) {
  EXPECT_EQ(ElementPropagators<4>::bytes_for(0), 0u);
  EXPECT_EQ(ElementPropagators<4>::bytes_for(100),
            100 * ElementPropagators<4>::bytes_for(1));
  // Two 4x4 complex matrices and two amplitudes per element.
  EXPECT_EQ(ElementPropagators<4>::bytes_for(1), 2 * 256u + 16u);
  EXPECT_EQ(ElementPropagators<2>::bytes_for(1), 2 * 64u + 16u);
}

}  // namespace
