// The relaxing pair's P_final and P_steady (relaxation.h) for up to
// kMaxLanes ensemble members at once, one member per lane of the vector
// kernels (lanes.h, isa.h).
//
// Method. Each lane computes what relaxing_p_final and p_steady compute for
// its member alone: the element propagators interpolated from the
// exponentials at the lane's own amplitude nodes (relaxation_elements.h;
// the nodes depend on the member's scaling, so each lane keeps its own
// count, the coefficients of nodes beyond it zero), or exponentiated one by
// one where the lane's member takes no interpolation; their product and its
// rep_number-th power by repeated squaring on the lanes; then, per lane,
// the delay's map (delay_map, the reference's own, which members that
// differ in their scaling alone share) and the fixed point by LU of the
// lane's 15 x 15 system. The element and node exponentials on the lanes
// are truncated Taylor series instead of the reference's Pade approximants
// (relaxation_kernels.inc): both have a backward error below a unit of
// rounding. The delay's exponent has a norm of 1e4 to 1e5 and takes some
// 17 squarings; there the Taylor series' two or three squarings more
// moved P_steady by up to 1e-10 (the fixed point multiplies the loop's
// error by the loops of the build-up), against 1e-12 with the reference's
// map. A lane agrees with the reference to rounding: the tests hold every
// figure within 1e-11 of it, as the reference is held to the
// Liouville-space computation, on every instruction set.
//
// Independence. Nothing on one lane reads another: each lane scales its
// exponent by its own power of 2 and squares that often (the squarings of
// the lanes that need fewer are computed and discarded), and its nodes are
// its own. A lane's result is therefore the one it has alone, to the bit.
#ifndef PULSE_CORE_RELAXATION_LANES_H_
#define PULSE_CORE_RELAXATION_LANES_H_

#include <vector>

#include "core/lanes.h"
#include "core/relaxation.h"
#include "core/relaxation_elements.h"

// kMaxLanes real 16 x 16 matrices: entry (r, c) of lane l at e[r + 16 c][l].
struct LaneLiouville {
  alignas(64) double e[256][kMaxLanes];

  void set(int lane, const Liouville& m) {
    for (int a = 0; a < 256; ++a) e[a][lane] = m(a % 16, a / 16);
  }
  Liouville get(int lane) const {
    Liouville m;
    for (int a = 0; a < 256; ++a) m(a % 16, a / 16) = e[a][lane];
    return m;
  }
};

// The most elements one call of RelaxingLaneKernels::interpolate forms.
constexpr int kInterpolatedAtOnce = 4;

// The kernels of one instruction set on lanes 0 ... count - 1 (the other
// lanes are computed on whatever they hold and their results are
// meaningless).
struct RelaxingLaneKernels {
  // c = a b; c must be neither a nor b.
  void (*product)(const LaneLiouville& a, const LaneLiouville& b,
                  LaneLiouville& c, int count);
  // e = exp(a); NaN on a lane whose a is not finite.
  void (*expm)(const LaneLiouville& a, LaneLiouville& e, int count);
  // out[q] = Rot(phi_q) (sum_j l[q n + j] F[j]) Rot(phi_q)^T for q < m <=
  // kInterpolatedAtOnce and j < n <= relaxation_elements::kMostNodes, with
  // (cos phi_q, sin phi_q) = (c[q], s[q]) shared by the lanes, the rotation
  // skipped where turn[q] is false (relaxation_elements.h,
  // interpolated_element). The m elements are formed together, each node
  // read once for all of them.
  void (*interpolate)(const LaneLiouville* F, const double (*l)[kMaxLanes],
                      int n, int m, const double* c, const double* s,
                      const bool* turn, LaneLiouville* out, int count);
  // slope = L(a, e), the Frechet derivative of exp at a in the direction
  // e; NaN on a lane whose a or e is not finite.
  void (*frechet)(const LaneLiouville& a, const LaneLiouville& e,
                  LaneLiouville& slope, int count);
  // out[i n + j][l] = sum of the entries of w[i] o s[j] on lane l, for
  // i < m, j < n.
  void (*inner_products)(const LaneLiouville* w, int m, const LaneLiouville* s,
                         int n, double (*out)[kMaxLanes], int count);
};

// P_final with relaxation (`steady` false) or P_steady (true) of
// members[0 ... count - 1] (count <= kMaxLanes) under the pulse x, into
// p[0 ... count - 1]: relaxing_p_final and p_steady to rounding.
void relaxing_values_lanes(const FomSystem& system,
                           const Relaxation& relaxation,
                           const Member* members, int count,
                           const std::vector<double>& x, bool steady,
                           double* p);

// The values as relaxing_values_lanes gives them, each lane's status and
// its gradient: grad[k][l] and grad[L + k][l] receive dp/dx_k and dp/dy_k
// of lane l (x before the member's scaling, so the slope carries it), by
// the reverse sweep of relaxing_gradient on the lanes. Where the scalar
// sweep takes each node's slope along the x drive from the exponential's
// Frechet derivative, a lane whose interpolant is wide enough takes it
// from the interpolant's derivative (relaxation_lanes.cpp,
// differentiates): no further exponential; elsewhere the Frechet
// derivative, by the Taylor polynomial on the block matrix [[X, E], [0, X]].
// The tests hold every entry within 1e-11 of the scalar gradient relative
// to its largest entry (measured: a few 1e-12, where the fixed point is ill
// conditioned). A lane whose value or readout is not finite is not_finite,
// its gradient zero. grad has 2 system.length rows.
void relaxing_gradients_lanes(const FomSystem& system,
                              const Relaxation& relaxation,
                              const Member* members, int count,
                              const std::vector<double>& x, bool steady,
                              double* p, Differentiability* status,
                              double (*grad)[kMaxLanes]);

#endif  // PULSE_CORE_RELAXATION_LANES_H_
