// The relaxing pair's figures on the lanes; the method and its accuracy are
// stated in relaxation_lanes.h.
#include "core/relaxation_lanes.h"

#include <algorithm>
#include <cmath>

#include "core/lane_table.h"
#include "core/relaxation_elements.h"

namespace {

using relaxation_elements::AmplitudeNodes;
using relaxation_elements::kMostNodes;

// What one group of members works on, kept by each thread from call to call.
struct GroupWork {
  MemberGenerators generators[kMaxLanes];
  AmplitudeNodes nodes[kMaxLanes];
  LaneLiouville at_nodes[kMostNodes];  // F_j of each lane (zero beyond its count)
  LaneLiouville element, exponent, scratch, square;
  // The pass and the power, each with a second buffer that a product
  // writes into before the two trade places.
  LaneLiouville buffers[4];
  LaneLiouville *pass = &buffers[0], *pass_next = &buffers[1];
  LaneLiouville *power = &buffers[2], *power_next = &buffers[3];
  alignas(64) double l[kMostNodes][kMaxLanes];
};

// The exponentials of every lane's nodes, the lanes of fewer nodes zero
// beyond their count; the largest count.
int node_exponentials(const FomSystem& s, int count, GroupWork& w) {
  const RelaxingLaneKernels& k = *active_lane_kernels().relaxing;
  int most = 0;
  for (int l = 0; l < count; ++l) most = std::max(most, w.nodes[l].count);
  for (int j = 0; j < most; ++j) {
    for (int l = 0; l < count; ++l) {
      const Liouville X =
          j < w.nodes[l].count
              ? Liouville(s.time_step * (w.generators[l].free +
                                         w.nodes[l].amplitude(j) *
                                             w.generators[l].drive_x))
              : Liouville::Zero();
      w.exponent.set(l, X);
    }
    k.expm(w.exponent, w.at_nodes[j], count);
    for (int l = 0; l < count; ++l) {
      if (j >= w.nodes[l].count) w.at_nodes[j].set(l, Liouville::Zero());
    }
  }
  return most;
}

// Element e's propagator of every lane into w.element: interpolated on the
// lanes that have nodes, exponentiated on those that have none.
void group_element(const FomSystem& s, const std::vector<double>& x, int count,
                   int most, int e, GroupWork& w) {
  const RelaxingLaneKernels& k = *active_lane_kernels().relaxing;
  const int L = s.length;
  const double rho = std::hypot(x[e], x[L + e]);
  bool any_exponentiated = false;
  for (int l = 0; l < count; ++l) {
    double c[kMostNodes];
    if (w.nodes[l].count > 0) w.nodes[l].coefficients(rho, c);
    for (int j = 0; j < most; ++j) {
      w.l[j][l] = j < w.nodes[l].count ? c[j] : 0.0;
    }
    any_exponentiated |= w.nodes[l].count == 0;
  }
  if (most > 0) {
    k.interpolate(w.at_nodes, w.l, most, rho == 0 ? 1.0 : x[e] / rho,
                  rho == 0 ? 0.0 : x[L + e] / rho, rho != 0, w.element, count);
  }
  if (!any_exponentiated) return;
  for (int l = 0; l < count; ++l) {
    w.exponent.set(l, element_exponent(s, w.generators[l], x, e));
  }
  k.expm(w.exponent, w.scratch, count);
  for (int l = 0; l < count; ++l) {
    if (w.nodes[l].count == 0) w.element.set(l, w.scratch.get(l));
  }
}

// The pass of every lane into w.pass.
void group_pass(const FomSystem& s, const std::vector<double>& x, int count,
                GroupWork& w) {
  const RelaxingLaneKernels& k = *active_lane_kernels().relaxing;
  const int most = node_exponentials(s, count, w);
  for (int l = 0; l < count; ++l) w.pass->set(l, Liouville::Identity());
  for (int e = 0; e < s.length; ++e) {
    group_element(s, x, count, most, e, w);
    k.product(w.element, *w.pass, *w.pass_next, count);
    std::swap(w.pass, w.pass_next);
  }
}

// *w.power = *w.pass^n (the pass is overwritten) by the repeated squaring of matrix_power.
void group_power(long long n, int count, GroupWork& w) {
  const RelaxingLaneKernels& k = *active_lane_kernels().relaxing;
  for (int l = 0; l < count; ++l) w.power->set(l, Liouville::Identity());
  LaneLiouville* square = w.pass;
  LaneLiouville* spare = w.pass_next;
  while (n > 0) {
    if (n & 1) {
      k.product(*square, *w.power, *w.power_next, count);
      std::swap(w.power, w.power_next);
    }
    n >>= 1;
    if (n > 0) {
      k.product(*square, *square, *spare, count);
      std::swap(square, spare);
    }
  }
}

}  // namespace

void relaxing_values_lanes(const FomSystem& s, const Relaxation& r,
                           const Member* members, int count,
                           const std::vector<double>& x, bool steady,
                           double* p) {
  static thread_local GroupWork w;
  const RelaxingLaneKernels& k = *active_lane_kernels().relaxing;
  for (int l = 0; l < count; ++l) {
    w.generators[l] = member_generators(s, r, members[l]);
    w.nodes[l] = relaxation_elements::amplitude_nodes(s, w.generators[l], x);
  }
  group_pass(s, x, count, w);
  group_power(s.rep_number, count, w);
  if (!steady) {
    const LiouvilleVector v0 = initial_state(s);
    for (int l = 0; l < count; ++l) {
      p[l] = (w.power->get(l) * v0)(kNuclearZ);
    }
    return;
  }
  // The delay's map, the loop D K, and each lane's fixed point.
  if (r.delay > 0) {
    for (int l = 0; l < count; ++l) {
      w.square.set(l, delay_map(w.generators[l], r));
    }
    k.product(w.square, *w.power, *w.power_next, count);
    std::swap(w.power, w.power_next);
  }
  for (int l = 0; l < count; ++l) {
    p[l] = steady_state(w.power->get(l))(kNuclearZ);
  }
}
