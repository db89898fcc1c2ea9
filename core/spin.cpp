// Effective Hamiltonians of one pass of a pulse train and the figure of
// merit of electron-to-nucleus transfer computed from them.
#include "core/spin.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <thread>
#include <type_traits>

#include <unsupported/Eigen/MatrixFunctions>

#include "core/aux.h"
#include "core/element_propagators.h"
#include "core/lanes.h"

namespace {

using C = std::complex<double>;

constexpr double kMinusTwoPi = -6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kSqrt2 = 1.4142135623730951;

// log(propmat) / (-2 pi i time_length), or NaN where the logarithm is not
// defined by a unitary propagator.
template <int N>
Eigen::Matrix<C, N, N> effective_hamiltonian(
    const Eigen::Matrix<C, N, N>& propmat, double time_length) {
  using M = Eigen::Matrix<C, N, N>;
  if (!is_unitary(propmat)) {
    return M::Constant(C(std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::quiet_NaN()));
  }
  const M logarithm = propmat.log();
  // Entry by entry with the scalar complex division, which scales its
  // operands; Eigen's packet division squares the divisor first.
  const C divisor(0.0, kMinusTwoPi * time_length);
  return logarithm.unaryExpr([divisor](const C& v) { return v / divisor; });
}

// exp(exponent) for an anti-Hermitian exponent: i exponent = V L V^H is
// Hermitian, so exp(exponent) = V exp(-i L) V^H, unitary to rounding. The
// phases L carry a rounding of |L| 1e-16 rad; beyond 1e10 rad (an element
// of absurd amplitude or length) that exceeds 1e-6 rad and the propagator
// is noise, so it is NaN then, as is that of a non-finite exponent, which
// never enters the eigen-solver.
template <int N>
Eigen::Matrix<C, N, N> spectral_propagator(
    const Eigen::Matrix<C, N, N>& exponent) {
  using M = Eigen::Matrix<C, N, N>;
  const M not_a_number =
      M::Constant(C(std::numeric_limits<double>::quiet_NaN(), 0.0));
  if (!exponent.allFinite()) return not_a_number;
  const M hermitian = C(0.0, 1.0) * exponent;
  const Eigen::SelfAdjointEigenSolver<M> eigen(hermitian);
  if (eigen.info() != Eigen::Success ||
      eigen.eigenvalues().cwiseAbs().maxCoeff() > 1e10) {
    return not_a_number;
  }
  const auto& V = eigen.eigenvectors();
  Eigen::Matrix<C, N, 1> phases;
  for (int j = 0; j < N; ++j) phases(j) = std::polar(1.0, -eigen.eigenvalues()(j));
  return V * phases.asDiagonal() * V.adjoint();
}

// Element propagator exp(exponent) along path `how`, one element at a time
// (the fixed-size path works on several at once, in propagate).
template <Propagation how, int N>
Eigen::Matrix<C, N, N> element_propagator(
    const Eigen::Matrix<C, N, N>& exponent) {
  if constexpr (how == Propagation::spectral) {
    return spectral_propagator<N>(exponent);
  } else {
    return expm(Eigen::MatrixXcd(exponent));
  }
}

// U_{L-1} ... U_1 U_0 start: element 0 acts first, so it stands rightmost.
// `steps`, if not null, records the pass (PassSteps).
template <Propagation how, int N>
Eigen::Matrix<C, N, N> propagate(const Eigen::Matrix<C, N, N>& H0,
                                 const Eigen::Matrix<C, N, N>& X,
                                 const Eigen::Matrix<C, N, N>& Y,
                                 const Eigen::Matrix<C, N, N>& start,
                                 int length, double time_step,
                                 const std::vector<double>& x,
                                 PassSteps<N>* steps = nullptr) {
  using M = Eigen::Matrix<C, N, N>;
  M propmat = start;
  const C time_twopi(0.0, kMinusTwoPi * time_step);
  if (steps) {
    steps->propagator.resize(length);
    steps->before.resize(length);
  }
  // The element step, once its propagator is known.
  auto step = [&](int i, const M& element) {
    if (steps) {
      steps->propagator[i] = element;
      steps->before[i] = propmat;
    }
    propmat = (element * propmat).eval();
  };
  if constexpr (how == Propagation::fixed_size) {
    // The exponentials do not depend on each other: kMaxLanes of them at
    // once through the lane kernel, then their product in order.
    LaneMatrices<N> exponents, elements;
    for (int first = 0; first < length; first += kMaxLanes) {
      const int count = std::min(kMaxLanes, length - first);
      for (int l = 0; l < count; ++l) {
        const int i = first + l;
        exponents.set(l, element_exponent<N>(H0, X, Y, time_twopi, x[i],
                                             x[length + i]));
      }
      exponents.clear_from(count);
      expm_lanes<N>(exponents, elements, count);
      for (int l = 0; l < count; ++l) step(first + l, elements.get(l));
    }
  } else {
    for (int i = 0; i < length; ++i) {
      step(i, element_propagator<how, N>(
                  element_exponent<N>(H0, X, Y, time_twopi, x[i],
                                      x[length + i])));
    }
  }
  return propmat;
}

// The static two-spin Hamiltonian of every element.
Mat4 two_spin_static(double e_off, const Mat4& Sz, const Mat4& Izmat,
                     const Mat4& IzSzmat, const Mat4& IxSzmat) {
  const Mat4 Szmat = e_off * Sz;
  return Szmat + Izmat + IzSzmat + IxSzmat;
}

}  // namespace

Mat4 effective_hamiltonian(const Mat4& U, double time_length) {
  return effective_hamiltonian<4>(U, time_length);
}

Mat2 effective_hamiltonian(const Mat2& U, double time_length) {
  return effective_hamiltonian<2>(U, time_length);
}

template <Propagation how>
Mat4 block_propagator(const Mat4& Sx, const Mat4& Sy, const Mat4& Sz,
                      const Mat4& Izmat, const Mat4& IzSzmat,
                      const Mat4& IxSzmat, const Mat4& Id, double e_off,
                      int length, double time_step,
                      const std::vector<double>& x) {
  const Mat4 H0 = two_spin_static(e_off, Sz, Izmat, IzSzmat, IxSzmat);
  return propagate<how, 4>(H0, Sx, Sy, Id, length, time_step, x);
}

template <Propagation how>
Mat4 Heff_gen(Mat4 Sx, Mat4 Sy, Mat4 Sz, Mat4 Izmat, Mat4 IzSzmat,
              Mat4 IxSzmat, Mat4 Id, double e_off, int length,
              double time_step, double time_length, std::vector<double> x) {
  const Mat4 propmat = block_propagator<how>(
      Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id, e_off, length, time_step, x);
  return effective_hamiltonian<4>(propmat, time_length);
}

template <Propagation how>
Mat2 electron_block_propagator(const Mat2& Ix, const Mat2& Iy, const Mat2& Iz,
                               const Mat2& Id1, double e_off, int length,
                               double time_step, const std::vector<double>& x,
                               PassSteps<2>* steps) {
  return propagate<how, 2>(e_off * Iz, Ix, Iy, Id1, length, time_step, x,
                           steps);
}

template <Propagation how>
Mat2 Heff_gen1spin(Mat2 Ix, Mat2 Iy, Mat2 Iz, Mat2 Id1, double e_off,
                   int length, double time_step, double time_length,
                   std::vector<double> x) {
  return effective_hamiltonian<2>(
      electron_block_propagator<how>(Ix, Iy, Iz, Id1, e_off, length,
                                     time_step, x),
      time_length);
}

// Every path for every member, so that callers need only the declarations.
#define PULSE_SPIN_PATH(how)                                                 \
  template Mat4 block_propagator<how>(                                       \
      const Mat4&, const Mat4&, const Mat4&, const Mat4&, const Mat4&,       \
      const Mat4&, const Mat4&, double, int, double,                         \
      const std::vector<double>&);                                           \
  template Mat4 Heff_gen<how>(Mat4, Mat4, Mat4, Mat4, Mat4, Mat4, Mat4,      \
                              double, int, double, double,                   \
                              std::vector<double>);                          \
  template Mat2 electron_block_propagator<how>(                              \
      const Mat2&, const Mat2&, const Mat2&, const Mat2&, double, int, double, \
      const std::vector<double>&, PassSteps<2>*);                            \
  template Mat2 Heff_gen1spin<how>(Mat2, Mat2, Mat2, Mat2, double, int,      \
                                   double, double, std::vector<double>);
PULSE_SPIN_PATH(Propagation::fixed_size)
PULSE_SPIN_PATH(Propagation::sparse_reference)
PULSE_SPIN_PATH(Propagation::spectral)
#undef PULSE_SPIN_PATH

namespace {

// The pass propagator from the element propagators kept in an
// ElementPropagators<N>, or on the fixed-size path with its steps recorded
// in a PassSteps<N>.
template <int N, class Pass>
Eigen::Matrix<C, N, N> pass_propagator(
    const Eigen::Matrix<C, N, N>& H0, const Eigen::Matrix<C, N, N>& X,
    const Eigen::Matrix<C, N, N>& Y, const Eigen::Matrix<C, N, N>& start,
    int length, double time_step, const std::vector<double>& x, Pass& pass) {
  if constexpr (std::is_same_v<Pass, PassSteps<N>>) {
    return propagate<Propagation::fixed_size, N>(H0, X, Y, start, length,
                                                 time_step, x, &pass);
  } else {
    return pass.propagate(H0, X, Y, start, length, time_step, x);
  }
}

}  // namespace

template <class Pass>
Mat4 Heff_gen(const Mat4& Sx, const Mat4& Sy, const Mat4& Sz,
              const Mat4& Izmat, const Mat4& IzSzmat, const Mat4& IxSzmat,
              const Mat4& Id, double e_off, int length, double time_step,
              double time_length, const std::vector<double>& x, Pass& pass) {
  const Mat4 H0 = two_spin_static(e_off, Sz, Izmat, IzSzmat, IxSzmat);
  return effective_hamiltonian<4>(
      pass_propagator<4, Pass>(H0, Sx, Sy, Id, length, time_step, x, pass),
      time_length);
}

template <class Pass>
Mat2 Heff_gen1spin(const Mat2& Ix, const Mat2& Iy, const Mat2& Iz,
                   const Mat2& Id1, double e_off, int length,
                   double time_step, double time_length,
                   const std::vector<double>& x, Pass& pass) {
  const Mat2 H0 = e_off * Iz;
  return effective_hamiltonian<2>(
      pass_propagator<2, Pass>(H0, Ix, Iy, Id1, length, time_step, x, pass),
      time_length);
}

// The two kinds of pass for each size.
#define PULSE_SPIN_PASS(Pass4, Pass2)                                        \
  template Mat4 Heff_gen<Pass4>(                                             \
      const Mat4&, const Mat4&, const Mat4&, const Mat4&, const Mat4&,       \
      const Mat4&, const Mat4&, double, int, double, double,                 \
      const std::vector<double>&, Pass4&);                                   \
  template Mat2 Heff_gen1spin<Pass2>(const Mat2&, const Mat2&, const Mat2&,  \
                                     const Mat2&, double, int, double,       \
                                     double, const std::vector<double>&,     \
                                     Pass2&);
PULSE_SPIN_PASS(ElementPropagators<4>, ElementPropagators<2>)
PULSE_SPIN_PASS(PassSteps<4>, PassSteps<2>)
#undef PULSE_SPIN_PASS

// Several workers may meet the zero field at once; the first prints the line
// and ends the process at once, without running destructors under the feet
// of the other workers, which wait for it. Result files written so far were
// flushed row by row and stay as they are.
void exit_no_effective_field() {
  static std::atomic<bool> reported{false};
  if (!reported.exchange(true)) {
    std::cout << "No effective field for this pulse/offset combination. "
                 "Restart optimization"
              << std::endl;
    std::_Exit(1);
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

namespace {

// Electron operators of the frame whose z axis lies along the effective
// field e = (esx, esy, esz): half the raising and lowering operators and the
// spin component along e.
struct FieldFrame {
  Mat4 eQ1mat, eQ2mat, eSmat;
};

// For esz >= 0 the frame follows the closed-form expressions in |e| + esz.
// Towards -z that sum cancels, so there it is taken as
// rho^2 / (|e| - esz), rho^2 = esx^2 + esy^2, which keeps every digit. Along
// -z itself the rotation taking z onto e is a half turn whose axis is free;
// the frame of any axis gives the same figure of merit, and the one used is
// the limit of the tilted frames at azimuth 0.
FieldFrame field_frame(double esx, double esy, double esz, const Mat4& Sx,
                       const Mat4& Sy, const Mat4& Sz) {
  const C i(0.0, 1.0);
  double auxd1, auxd2, c;  // c = 1 + esz auxd2 = (|e| + esz) / |e|
  if (esz >= 0) {
    auxd1 = esx * esx + esy * esy +
            esz * (std::sqrt(esx * esx + esy * esy + esz * esz) + esz);
    auxd2 = 1.0 / std::sqrt(esx * esx + esy * esy + esz * esz);
    c = 1.0 + esz * auxd2;
  } else {
    const double rho2 = esx * esx + esy * esy;
    const double e = std::sqrt(rho2 + esz * esz);
    const double e_plus_esz = rho2 / (e - esz);
    auxd1 = e * e_plus_esz;
    auxd2 = 1.0 / e;
    c = e_plus_esz / e;
    if (auxd1 == 0) return {-0.5 * (Sx - i * Sy), -0.5 * (Sx + i * Sy), -Sz};
  }
  const C w(esx, esy), v(esx, -esy);
  const Mat4 transverse = esx * Sx + esy * Sy;
  const double root_c = std::sqrt(c);
  const double root_auxd1 = std::sqrt(auxd1);
  FieldFrame f;
  f.eQ1mat = 0.5 * ((Sx + i * Sy) - (w / auxd1) * transverse -
                    (w * root_c / root_auxd1) * Sz);
  f.eQ2mat = 0.5 * ((Sx - i * Sy) - (v / auxd1) * transverse -
                    (v * root_c / root_auxd1) * Sz);
  // 2c equals 2 + 2 auxd2 esz bit for bit: scaling by two is exact.
  const double q = std::sqrt(2.0 * c) * root_auxd1;
  f.eSmat = (c * esx * kSqrt2 / q) * Sx + (c * esy * kSqrt2 / q) * Sy +
            (1.0 - esx * esx / auxd1 - esy * esy / auxd1) * Sz;
  return f;
}

// Transfer of one two-level transition after rep_number passes:
// amplitude sin^2(angle), with coupling product `coupling` (|element|^2 for
// a Hermitian Hamiltonian) and squared detuning term `detuning`. With no
// coupling and no detuning the transition does not nutate and transfers
// nothing; that limit is taken instead of the 0/0 of the amplitude.
double transfer(C coupling, double detuning, int rep_number,
                double time_length) {
  const C denominator = coupling + detuning;
  if (denominator == C(0.0, 0.0)) return 0.0;
  const double angle =
      rep_number * kHalfPi * std::sqrt(denominator).real() * time_length;
  const double amplitude = (coupling / denominator).real();
  return amplitude * std::sin(angle) * std::sin(angle);
}

}  // namespace

double FOM(Mat4 Heff_x, Mat2 Heff_x_1spin, Mat2 Ix1, Mat2 Iy1, Mat2 Iz1,
           Mat4 Sx, Mat4 Sy, Mat4 Sz, Mat4 Ip, Mat4 Im, Mat4 Iz,
           Eigen::Vector3d rho0, double time_length, int rep_number) {
  bool zero_field = false;
  const double f = FOM(Heff_x, Heff_x_1spin, Ix1, Iy1, Iz1, Sx, Sy, Sz, Ip, Im,
                       Iz, rho0, time_length, rep_number, zero_field);
  if (zero_field) exit_no_effective_field();
  return f;
}

double FOM(const Mat4& Heff_x, const Mat2& Heff_x_1spin, const Mat2& Ix1,
           const Mat2& Iy1, const Mat2& Iz1, const Mat4& Sx, const Mat4& Sy,
           const Mat4& Sz, const Mat4& Ip, const Mat4& Im, const Mat4& Iz,
           const Eigen::Vector3d& rho0, double time_length, int rep_number,
           bool& zero_field) {
  // The electron's effective field, from its own one-spin Hamiltonian.
  const double esx = project(Heff_x_1spin, Ix1).real();
  const double esy = project(Heff_x_1spin, Iy1).real();
  const double esz = project(Heff_x_1spin, Iz1).real();
  Eigen::Vector3d zeffS(esx, esy, esz);
  const double field = zeffS.norm();
  zero_field = field == 0;
  if (zero_field) return 0.0;
  zeffS /= field;

  // Field-axis, zero-quantum and double-quantum parts of the two-spin
  // Hamiltonian in the field frame.
  const double eii = project(Heff_x, Iz).real();
  const FieldFrame f = field_frame(esx, esy, esz, Sx, Sy, Sz);
  const Mat4 eZQ1mat = f.eQ1mat * Im;
  const Mat4 eZQ2mat = f.eQ2mat * Ip;
  const Mat4 eDQ1mat = f.eQ1mat * Ip;
  const Mat4 eDQ2mat = f.eQ2mat * Im;
  const C eZQ1 = project(Heff_x, eZQ1mat);
  const C eZQ2 = project(Heff_x, eZQ2mat);
  const C eDQ1 = project(Heff_x, eDQ1mat);
  const C eDQ2 = project(Heff_x, eDQ2mat);
  const double ess = project(Heff_x, f.eSmat).real();

  const double aux01 = 4 * (eii - ess) * (eii - ess);
  const double aux02 = 4 * (eii + ess) * (eii + ess);
  const double zero_quantum =
      transfer(eZQ1 * eZQ2, aux01, rep_number, time_length);
  const double double_quantum =
      transfer(eDQ1 * eDQ2, aux02, rep_number, time_length);
  const double p = rho0.dot(zeffS);
  return p * zero_quantum - p * double_quantum;
}
