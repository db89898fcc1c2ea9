// Spin dynamics of one pulse at one electron offset: the effective
// Hamiltonians of one pass of the pulse train, and the figure of merit of
// electron-to-nucleus transfer computed from them.
#ifndef PULSE_CORE_SPIN_H_
#define PULSE_CORE_SPIN_H_

#include <complex>
#include <vector>

#include <Eigen/Dense>

#include "core/pauli.h"

// How each element propagator U_k = exp(-2 pi i time_step H_k) is computed.
// `fixed_size`: the Taylor kernel of aux_expm_fixed.h, run by the lane
// kernel of lanes.h on kMaxLanes elements at once, the programs' path.
// `sparse_reference`: the sparse expm of aux.h, which the fixed-size kernel
// reproduces term for term; it stays as the reference the tests and the
// benchmark compare against. `spectral`: from the
// eigen-decomposition of each element Hamiltonian, unitary and accurate to
// rounding (about 1e-15) where the Taylor series stops at 1e-12 per
// element; for exact propagation over many passes.
enum class Propagation { fixed_size, sparse_reference, spectral };

template <int N>
class ElementPropagators;

// The steps of one pass, kept for derivatives with respect to the
// amplitudes: propagator[k] = U_k and before[k] = U_{k-1} ... U_0 (the
// identity for k = 0). A caller that keeps one across calls reuses its
// storage.
template <int N>
struct PassSteps {
  std::vector<Eigen::Matrix<std::complex<double>, N, N>> propagator, before;
};

// Effective Hamiltonians (MHz) of one pass of the pulse train, one family.
//
// Heff_gen, two spins: (i / (2 pi time_length)) log(U_{L-1} ... U_1 U_0),
// with U_k = exp(-2 pi i time_step (H0 + x_k Sx + y_k Sy)),
// H0 = e_off Sz + Izmat + IzSzmat + IxSzmat, x_k = x[k], y_k = x[length + k].
// Element 0 acts first. Heff_gen1spin, the electron alone: the same with
// Ix, Iy for Sx, Sy and H0 = e_off Iz. The logarithm is the principal one;
// where the pass propagator is not unitary to 1e-4 (overflowing exponents)
// the result is NaN.
//
// Every member takes the same arguments in the same order; what differs is
// how the element propagators are obtained:
//   Heff_gen(Sx, ..., x)            the fixed-size path, as the programs run
//   Heff_gen<how>(Sx, ..., x)       along another Propagation path
//   Heff_gen(Sx, ..., x, pass)      on the fixed-size path, with what one
//                                   pass leaves behind: an
//                                   ElementPropagators<N> `kept`
//                                   exponentiates only the elements whose
//                                   amplitudes differ from those it was last
//                                   used with; a PassSteps<N> is filled
// With `pass` the result is the first one's bit for bit. N is 4 for
// Heff_gen, 2 for Heff_gen1spin; no other `pass` type is provided.
template <Propagation how = Propagation::fixed_size>
Mat4 Heff_gen(Mat4 Sx, Mat4 Sy, Mat4 Sz, Mat4 Izmat, Mat4 IzSzmat,
              Mat4 IxSzmat, Mat4 Id, double e_off, int length,
              double time_step, double time_length, std::vector<double> x);
template <Propagation how = Propagation::fixed_size>
Mat2 Heff_gen1spin(Mat2 Ix, Mat2 Iy, Mat2 Iz, Mat2 Id1, double e_off,
                   int length, double time_step, double time_length,
                   std::vector<double> x);

template <class Pass>
Mat4 Heff_gen(const Mat4& Sx, const Mat4& Sy, const Mat4& Sz,
              const Mat4& Izmat, const Mat4& IzSzmat, const Mat4& IxSzmat,
              const Mat4& Id, double e_off, int length, double time_step,
              double time_length, const std::vector<double>& x, Pass& pass);
template <class Pass>
Mat2 Heff_gen1spin(const Mat2& Ix, const Mat2& Iy, const Mat2& Iz,
                   const Mat2& Id1, double e_off, int length,
                   double time_step, double time_length,
                   const std::vector<double>& x, Pass& pass);

// The propagator of one pass, U_{L-1} ... U_1 U_0, with the element
// propagators and static Hamiltonian of Heff_gen along path `how`: the
// matrix whose logarithm Heff_gen takes.
template <Propagation how = Propagation::fixed_size>
Mat4 block_propagator(const Mat4& Sx, const Mat4& Sy, const Mat4& Sz,
                      const Mat4& Izmat, const Mat4& IzSzmat,
                      const Mat4& IxSzmat, const Mat4& Id, double e_off,
                      int length, double time_step,
                      const std::vector<double>& x);

// The electron's pass propagator, U_{L-1} ... U_1 U_0 under
// e_off Iz + x_k Ix + y_k Iy along path `how`: the matrix whose logarithm
// Heff_gen1spin takes. `steps`, if not null, records the pass.
template <Propagation how = Propagation::fixed_size>
Mat2 electron_block_propagator(const Mat2& Ix, const Mat2& Iy, const Mat2& Iz,
                               const Mat2& Id1, double e_off, int length,
                               double time_step, const std::vector<double>& x,
                               PassSteps<2>* steps = nullptr);

// The effective Hamiltonian of a pass propagator U as Heff_gen and
// Heff_gen1spin take it: log(U) / (-2 pi i time_length) with the principal
// logarithm, NaN where U is not unitary to 1e-4.
Mat4 effective_hamiltonian(const Mat4& U, double time_length);
Mat2 effective_hamiltonian(const Mat2& U, double time_length);

// A product of unitary element propagators is unitary up to rounding. Far
// from that (overflowing exponents, squarings that amplified rounding into
// garbage) a matrix logarithm or eigen-decomposition is meaningless and may
// not even terminate. The tolerance is loose: each element exponential is
// unitary to about 2^s * 1e-12 (s its squarings), so even hundreds of
// elements of exponents with norms in the hundreds stay below 1e-6, far
// inside 1e-4.
template <int N>
bool is_unitary(const Eigen::Matrix<std::complex<double>, N, N>& U) {
  using M = Eigen::Matrix<std::complex<double>, N, N>;
  if (!U.allFinite()) return false;
  const M defect = U.adjoint() * U - M::Identity();
  return defect.cwiseAbs().maxCoeff() <= 1e-4;
}

// Coefficient of `detect` in `Hami` expanded over trace-orthogonal
// operators: tr(detect^H Hami) / tr(detect^H detect).
template <typename T, int N>
std::complex<T> project(
    const Eigen::Matrix<std::complex<T>, N, N>& Hami,
    const Eigen::Matrix<std::complex<T>, N, N>& detect) {
  return (detect.adjoint() * Hami).trace() /
         (detect.adjoint() * detect).trace();
}

// Electron-to-nucleus transfer after rep_number passes: zero-quantum
// transfer minus double-quantum transfer, weighted by the part of rho0 along
// the electron's effective field. Ends the process when there is no
// effective field (exit_no_effective_field).
double FOM(Mat4 Heff_x, Mat2 Heff_x_1spin, Mat2 Ix1, Mat2 Iy1, Mat2 Iz1,
           Mat4 Sx, Mat4 Sy, Mat4 Sz, Mat4 Ip, Mat4 Im, Mat4 Iz,
           Eigen::Vector3d rho0, double time_length, int rep_number);

// FOM that reports a zero effective field in `zero_field` (and returns 0)
// instead of ending the process, for callers that must first finish what
// comes before; they end it with exit_no_effective_field.
double FOM(const Mat4& Heff_x, const Mat2& Heff_x_1spin, const Mat2& Ix1,
           const Mat2& Iy1, const Mat2& Iz1, const Mat4& Sx, const Mat4& Sy,
           const Mat4& Sz, const Mat4& Ip, const Mat4& Im, const Mat4& Iz,
           const Eigen::Vector3d& rho0, double time_length, int rep_number,
           bool& zero_field);

// Prints "No effective field for this pulse/offset combination. Restart
// optimization" on standard output and ends the process with status 1: with
// no effective field the electron has no quantization axis for the figure
// of merit to refer to. Safe to call from any thread, also from several.
[[noreturn]] void exit_no_effective_field();

#endif  // PULSE_CORE_SPIN_H_
