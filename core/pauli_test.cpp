/*
 * Pins the spin operators entry by entry along separate routes: Kronecker products, literal
 * matrices and the commutation relations. TwoSpin and OneSpin fill themselves in their
 * constructors through the functions under test, and each test builds its own. Comparisons take no
 * tolerance, because the entries are small binary fractions whose products and sums are exact in
 * double.
 */
#include "core/pauli.h"

#include <complex>

#include <gtest/gtest.h>
#include <unsupported/Eigen/KroneckerProduct>

namespace {

using C = std::complex<double>;
const C I(0.0, 1.0);

struct TwoSpin {
  Mat4 Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz;
  TwoSpin() {
    pauli_init2spin(Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz);
  }
};

struct OneSpin {
  Mat2 Id, Ix, Iy, Iz;
  OneSpin() { pauli_init1spin(Id, Ix, Iy, Iz); }
};

// Exact equality, entry by entry: the operators are exact binary fractions.
void expect_exact(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
  // A size mismatch returns from this helper before an index can run past the end of b; the
  // calling test goes on.
  ASSERT_EQ(a.rows(), b.rows());
  for (int r = 0; r < a.rows(); ++r)
    for (int c = 0; c < a.cols(); ++c)
      EXPECT_EQ(a(r, c), b(r, c)) << "entry (" << r << ", " << c << ")";
}

TEST(PauliTest, TwoSpinOperatorsAreKroneckerProductsElectronOuter) {
  const OneSpin s;
  const TwoSpin t;
  const Mat2 one = Mat2::Identity();
  using Eigen::kroneckerProduct;
  // The first factor is the outer one: entry (2, 0) of Sx is Ix(1, 0) * one(0, 0) = 0.5. Swapping
  // the arguments would give the nuclear Ix instead.
  expect_exact(t.Sx, kroneckerProduct(s.Ix, one).eval());
  expect_exact(t.Sy, kroneckerProduct(s.Iy, one).eval());
  expect_exact(t.Sz, kroneckerProduct(s.Iz, one).eval());
  expect_exact(t.Ix, kroneckerProduct(one, s.Ix).eval());
  expect_exact(t.Iy, kroneckerProduct(one, s.Iy).eval());
  expect_exact(t.Iz, kroneckerProduct(one, s.Iz).eval());
  expect_exact(t.Id, Mat4::Identity());
  expect_exact(t.IzSz, kroneckerProduct(s.Iz, s.Iz).eval());
  expect_exact(t.IxSz, kroneckerProduct(s.Iz, s.Ix).eval());
}

TEST(PauliTest, OneSpinOperatorsArePauliMatricesOverTwo) {
  const OneSpin s;
  Mat2 px, py, pz;
  px << 0, 1, 1, 0;
  py << 0, -I, I, 0;
  pz << 1, 0, 0, -1;
  expect_exact(s.Ix, 0.5 * px);
  expect_exact(s.Iy, 0.5 * py);
  expect_exact(s.Iz, 0.5 * pz);
  expect_exact(s.Id, Mat2::Identity());
}

TEST(PauliTest, ElectronIsTheOuterFactor) {
  const TwoSpin t;
  // Literal diagonals fix the basis order without relying on the one-spin operators or the
  // Kronecker convention.
  const Mat4 sz = Eigen::Vector4cd(0.5, 0.5, -0.5, -0.5).asDiagonal();
  const Mat4 iz = Eigen::Vector4cd(0.5, -0.5, 0.5, -0.5).asDiagonal();
  expect_exact(t.Sz, sz);
  expect_exact(t.Iz, iz);
}

// The spin commutation relations and squares, exactly, for a spin triple.
template <typename M>
void expect_spin_algebra(const M& x, const M& y, const M& z, const M& id) {
  const M xy = x * y - y * x, yz = y * z - z * y, zx = z * x - x * z;
  // The order of the product fixes the sign of y: for one spin, entry (0, 0) of x y is 0.25i and
  // of y x is -0.25i, so the difference is 0.5i = i * 0.5.
  expect_exact(xy, I * z);
  expect_exact(yz, I * x);
  expect_exact(zx, I * y);
  expect_exact(x * x, id / 4.0);
  expect_exact(y * y, id / 4.0);
  expect_exact(z * z, id / 4.0);
  for (const M* m : {&x, &y, &z, &id}) expect_exact(*m, m->adjoint());
}

TEST(PauliTest, SpinAlgebraHoldsExactly) {
  const OneSpin s;
  const TwoSpin t;
  expect_spin_algebra(s.Ix, s.Iy, s.Iz, s.Id);
  expect_spin_algebra(t.Ix, t.Iy, t.Iz, t.Id);
  expect_spin_algebra(t.Sx, t.Sy, t.Sz, t.Id);
  // The products belong to no spin triple, so the helper does not reach them and their Hermiticity
  // is checked here.
  expect_exact(t.IzSz, t.IzSz.adjoint());
  expect_exact(t.IxSz, t.IxSz.adjoint());
}

TEST(PauliTest, NuclearAndElectronOperatorsCommuteAndFormTheProducts) {
  const TwoSpin t;
  for (const Mat4* n : {&t.Ix, &t.Iy, &t.Iz})
    for (const Mat4* e : {&t.Sx, &t.Sy, &t.Sz})
      expect_exact(*n * *e - *e * *n, Mat4::Zero());
  expect_exact(t.IzSz, t.Iz * t.Sz);
  expect_exact(t.IzSz, t.Sz * t.Iz);
  expect_exact(t.IxSz, t.Ix * t.Sz);
  expect_exact(t.IxSz, t.Sz * t.Ix);
}

TEST(PauliTest, EveryEntryIsOverwritten) {
  const TwoSpin fresh;
  Mat4 Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz;
  // No operator contains 7 - 3i, so an entry left unwritten would differ from its counterpart in
  // `fresh`.
  for (Mat4* m : {&Id, &Ix, &Iy, &Iz, &Sx, &Sy, &Sz, &IzSz, &IxSz})
    m->setConstant(C(7.0, -3.0));
  pauli_init2spin(Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz);
  expect_exact(Id, fresh.Id);
  expect_exact(Ix, fresh.Ix);
  expect_exact(Iy, fresh.Iy);
  expect_exact(Iz, fresh.Iz);
  expect_exact(Sx, fresh.Sx);
  expect_exact(Sy, fresh.Sy);
  expect_exact(Sz, fresh.Sz);
  expect_exact(IzSz, fresh.IzSz);
  expect_exact(IxSz, fresh.IxSz);

  const OneSpin fresh1;
  Mat2 id, x, y, z;
  for (Mat2* m : {&id, &x, &y, &z}) m->setConstant(C(-1.0, 2.0));
  pauli_init1spin(id, x, y, z);
  expect_exact(id, fresh1.Id);
  expect_exact(x, fresh1.Ix);
  expect_exact(y, fresh1.Iy);
  expect_exact(z, fresh1.Iz);
}

}  // namespace
