// The lane kernels of each instruction set; lanes.cpp dispatches to them.
#ifndef PULSE_CORE_LANES_ISA_H_
#define PULSE_CORE_LANES_ISA_H_

#include "core/lanes.h"

template <int N>
void expm_lanes_sse2(const LaneMatrices<N>& A, LaneMatrices<N>& P, int count);
template <int N>
void expm_lanes_avx2(const LaneMatrices<N>& A, LaneMatrices<N>& P, int count);
template <int N>
void expm_lanes_avx512(const LaneMatrices<N>& A, LaneMatrices<N>& P,
                       int count);

#endif  // PULSE_CORE_LANES_ISA_H_
