// One instruction set's lane kernels as a table of the entry points that
// lanes.cpp dispatches to. lane_kernels.inc fills one per instruction set,
// `lanes_<name>::table` in the instruction set's own namespace; isa.cpp
// keeps the one that runs.
#ifndef PULSE_CORE_LANE_TABLE_H_
#define PULSE_CORE_LANE_TABLE_H_

#include "core/isa.h"
#include "core/lanes.h"
#include "core/relaxation_lanes.h"

// The kernels of lanes.h for N x N matrices.
template <int N>
struct SizedLaneKernels {
  using Matrix = Eigen::Matrix<std::complex<double>, N, N>;
  void (*expm)(const LaneMatrices<N>& A, LaneMatrices<N>& P, int count);
  void (*adjoint)(const LaneElement<N>* elements, int length,
                  const LaneMatrices<N>& G_U, const LaneMatrices<N>& U,
                  const Matrix& X, const Matrix& Y, double tau, int count,
                  double (*grad)[kMaxLanes]);
  void (*unitary_spectra)(const LaneMatrices<N>& U, int count,
                          LaneMatrices<N>& vectors,
                          double (*phases)[kMaxLanes]);
};

struct LaneKernels {
  // Whether this processor has the instructions the kernels were compiled
  // for: compiled for the baseline, callable on any processor.
  bool (*runs_here)();
  int width;  // doubles per vector register
  SizedLaneKernels<2> two;
  SizedLaneKernels<4> four;
  void (*spin_pass)(const LanePassInput<2>& in, int count, LaneMatrices<2>& U,
                    LaneElement<2>* elements);
  void (*pair_pass)(const PairPassInput& in, int count, bool propagate,
                    LaneMatrices<4>& U, PairLaneElement* elements);
  // The relaxing pair's (relaxation_kernels.inc).
  const RelaxingLaneKernels* relaxing;

  template <int N>
  const SizedLaneKernels<N>& sized() const;
};

template <>
inline const SizedLaneKernels<2>& LaneKernels::sized<2>() const {
  return two;
}
template <>
inline const SizedLaneKernels<4>& LaneKernels::sized<4>() const {
  return four;
}

#define PULSE_LANE_TABLE_DECLARATION(name) \
  namespace lanes_##name {                 \
  extern const LaneKernels table;          \
  }
PULSE_ISAS(PULSE_LANE_TABLE_DECLARATION)
#undef PULSE_LANE_TABLE_DECLARATION

// The table of the instruction set the kernels use (isa.h, active_isa).
const LaneKernels& active_lane_kernels();

#endif  // PULSE_CORE_LANE_TABLE_H_
