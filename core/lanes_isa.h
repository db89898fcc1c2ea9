// The lane kernels of each instruction set; lanes.cpp dispatches to them.
#ifndef PULSE_CORE_LANES_ISA_H_
#define PULSE_CORE_LANES_ISA_H_

#include "core/lanes.h"

// Declares the kernels once per instruction set, the set's name ending each function's name so
// that all versions can link into one program. A call works on lanes 0 to count - 1 side by side;
// a forward pass fills U and the elements, which the adjoint sweep reads back for the gradient.
// The templates have no body here, so each N in use needs an instantiation where they are defined.
template <int N>
void expm_lanes_sse2(const LaneMatrices<N>& A, LaneMatrices<N>& P, int count);
template <int N>
void expm_lanes_avx2(const LaneMatrices<N>& A, LaneMatrices<N>& P, int count);
template <int N>
void expm_lanes_avx512(const LaneMatrices<N>& A, LaneMatrices<N>& P,
                       int count);

// X and Y must act on the electron alone, or the adjoint sweep aborts.
#define PULSE_LANES_PASS(isa)                                            \
  template <int N>                                                       \
  void adjoint_lanes_##isa(                                              \
      const LaneElement<N>* elements, int length,                        \
      const LaneMatrices<N>& G_U, const LaneMatrices<N>& U,              \
      const Eigen::Matrix<std::complex<double>, N, N>& X,                \
      const Eigen::Matrix<std::complex<double>, N, N>& Y, double tau,    \
      int count, double (*grad)[kMaxLanes]);                             \
  void spin_pass_lanes_##isa(const LanePassInput<2>& in, int count,      \
                             LaneMatrices<2>& U, LaneElement<2>* elements); \
  template <int N>                                                       \
  void unitary_spectra_lanes_##isa(const LaneMatrices<N>& U, int count,  \
                                   LaneMatrices<N>& vectors,             \
                                   double (*phases)[kMaxLanes]);
// Token pasting turns each line into four declarations, such as spin_pass_lanes_sse2.
PULSE_LANES_PASS(sse2)
PULSE_LANES_PASS(avx2)
PULSE_LANES_PASS(avx512)
#undef PULSE_LANES_PASS

void pair_pass_lanes_sse2(const PairPassInput& in, int count, bool propagate,
                          LaneMatrices<4>& U, PairLaneElement* elements);
void pair_pass_lanes_avx2(const PairPassInput& in, int count, bool propagate,
                          LaneMatrices<4>& U, PairLaneElement* elements);
// Null elements ask for U alone; otherwise the array needs in.length entries.
void pair_pass_lanes_avx512(const PairPassInput& in, int count, bool propagate,
                            LaneMatrices<4>& U, PairLaneElement* elements);

#endif  // PULSE_CORE_LANES_ISA_H_
