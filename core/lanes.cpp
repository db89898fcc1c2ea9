#include "core/lanes.h"

#include "core/isa.h"
#include "core/lanes_isa.h"

template <int N>
void expm_lanes(const LaneMatrices<N>& A, LaneMatrices<N>& P, int count) {
  switch (active_isa()) {
    case Isa::avx512:
      return expm_lanes_avx512<N>(A, P, count);
    case Isa::avx2:
      return expm_lanes_avx2<N>(A, P, count);
    default:
      return expm_lanes_sse2<N>(A, P, count);
  }
}

template void expm_lanes<2>(const LaneMatrices<2>&, LaneMatrices<2>&, int);
template void expm_lanes<4>(const LaneMatrices<4>&, LaneMatrices<4>&, int);

template <int N>
void pass_lanes(const LanePassInput<N>& in, int count, LaneMatrices<N>& U,
                LaneMatrices<N>* propagators, LaneMatrices<N>* before) {
  switch (active_isa()) {
    case Isa::avx512:
      return pass_lanes_avx512<N>(in, count, U, propagators, before);
    case Isa::avx2:
      return pass_lanes_avx2<N>(in, count, U, propagators, before);
    default:
      return pass_lanes_sse2<N>(in, count, U, propagators, before);
  }
}

template void pass_lanes<2>(const LanePassInput<2>&, int, LaneMatrices<2>&,
                            LaneMatrices<2>*, LaneMatrices<2>*);
template void pass_lanes<4>(const LanePassInput<4>&, int, LaneMatrices<4>&,
                            LaneMatrices<4>*, LaneMatrices<4>*);

void pair_pass_lanes(const PairPassInput& in, int count, bool propagate,
                     LaneMatrices<4>& U, PairLaneElement* elements) {
  switch (active_isa()) {
    case Isa::avx512:
      return pair_pass_lanes_avx512(in, count, propagate, U, elements);
    case Isa::avx2:
      return pair_pass_lanes_avx2(in, count, propagate, U, elements);
    default:
      return pair_pass_lanes_sse2(in, count, propagate, U, elements);
  }
}
