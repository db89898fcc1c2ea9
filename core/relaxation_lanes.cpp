// The relaxing pair's figures on the lanes; the method and its accuracy are
// stated in relaxation_lanes.h.
#include "core/relaxation_lanes.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/lane_table.h"
#include "core/real_expm.h"
#include "core/relaxation_elements.h"

namespace {

using relaxation_elements::AmplitudeNodes;
using relaxation_elements::kMostNodes;

// What one group of members works on, kept by each thread from call to call.
struct GroupWork {
  MemberGenerators generators[kMaxLanes];
  AmplitudeNodes nodes[kMaxLanes];
  LaneLiouville at_nodes[kMostNodes];  // F_j of each lane (zero beyond its count)
  LaneLiouville elements[kInterpolatedAtOnce];  // of one call of interpolate
  LaneLiouville element, exponent, scratch, square;
  // The pass and the power, each with a second buffer that a product
  // writes into before the two trade places.
  LaneLiouville buffers[4];
  LaneLiouville *pass = &buffers[0], *pass_next = &buffers[1];
  LaneLiouville *power = &buffers[2], *power_next = &buffers[3];
  // The coefficients of up to kInterpolatedAtOnce elements, node by node.
  alignas(64) double l[kInterpolatedAtOnce * kMostNodes][kMaxLanes];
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

// The propagators of elements first ... first + m - 1 (m <=
// kInterpolatedAtOnce) of every lane into out[0 ... m - 1]: interpolated
// on the lanes that have nodes, exponentiated on those that have none.
void group_elements(const FomSystem& s, const std::vector<double>& x,
                    int count, int most, int first, int m, GroupWork& w,
                    LaneLiouville* out) {
  const RelaxingLaneKernels& k = *active_lane_kernels().relaxing;
  const int L = s.length;
  double c[kInterpolatedAtOnce], sn[kInterpolatedAtOnce];
  bool turn[kInterpolatedAtOnce];
  bool any_exponentiated = false;
  for (int q = 0; q < m; ++q) {
    const int e = first + q;
    const double rho = std::hypot(x[e], x[L + e]);
    c[q] = rho == 0 ? 1.0 : x[e] / rho;
    sn[q] = rho == 0 ? 0.0 : x[L + e] / rho;
    turn[q] = rho != 0;
    for (int l = 0; l < count; ++l) {
      double coefficients[kMostNodes];
      if (w.nodes[l].count > 0) w.nodes[l].coefficients(rho, coefficients);
      for (int j = 0; j < most; ++j) {
        w.l[q * most + j][l] = j < w.nodes[l].count ? coefficients[j] : 0.0;
      }
    }
  }
  for (int l = 0; l < count; ++l) any_exponentiated |= w.nodes[l].count == 0;
  if (most > 0) k.interpolate(w.at_nodes, w.l, most, m, c, sn, turn, out, count);
  if (!any_exponentiated) return;
  for (int q = 0; q < m; ++q) {
    for (int l = 0; l < count; ++l) {
      w.exponent.set(l, element_exponent(s, w.generators[l], x, first + q));
    }
    k.expm(w.exponent, w.scratch, count);
    for (int l = 0; l < count; ++l) {
      if (w.nodes[l].count == 0) out[q].set(l, w.scratch.get(l));
    }
  }
}

// The pass of every lane into w.pass.
void group_pass(const FomSystem& s, const std::vector<double>& x, int count,
                GroupWork& w) {
  const RelaxingLaneKernels& k = *active_lane_kernels().relaxing;
  const int most = node_exponentials(s, count, w);
  for (int l = 0; l < count; ++l) w.pass->set(l, Liouville::Identity());
  for (int e = 0; e < s.length; e += kInterpolatedAtOnce) {
    const int m = std::min(kInterpolatedAtOnce, s.length - e);
    group_elements(s, x, count, most, e, m, w, w.elements);
    for (int q = 0; q < m; ++q) {
      k.product(w.elements[q], *w.pass, *w.pass_next, count);
      std::swap(w.pass, w.pass_next);
    }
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

namespace {

using Tape = std::vector<LaneLiouville>;

// t = a^T on every lane.
void transposed(const LaneLiouville& a, LaneLiouville& t) {
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      for (int l = 0; l < kMaxLanes; ++l) t.e[c + 16 * r][l] = a.e[r + 16 * c][l];
    }
  }
}

// a += b on every lane.
void add(LaneLiouville& a, const LaneLiouville& b) {
  for (int e = 0; e < 256; ++e) {
    for (int l = 0; l < kMaxLanes; ++l) a.e[e][l] += b.e[e][l];
  }
}

// What the forward sweep keeps for the backward one (relaxation_gradient.cpp's
// PassTape, on the lanes).
struct GroupTape {
  Tape elements;           // E_k
  Tape before;             // E_{k-1} ... E_0, before[L] the pass
  Tape squares, partial;   // of the repeated squaring
  std::vector<bool> bits;
  LaneLiouville slopes[2 * kMostNodes];  // along Dx at j, along Dy at n + j
  // The transposes: the backward sweep carries H = G^T, H <- H E_k, and
  // forms W^T = (E_{k-1} ... E_0) H for W = G_{E_k}, with no transposes;
  // <W~, S> = <W~^T, S^T>, so the node slopes are kept transposed.
  Tape turned;  // (Rot^T G_{E_k} Rot)^T of each element
  std::vector<std::array<double, kMaxLanes>> along;  // <turned_k, slopes_j>
  LaneLiouville G, T, W, H[2];
};

void taped_group_pass(const FomSystem& s, const std::vector<double>& x,
                      int count, GroupWork& w, GroupTape& t) {
  const RelaxingLaneKernels& k = *active_lane_kernels().relaxing;
  const int L = s.length;
  t.elements.resize(L);
  t.before.resize(L + 1);
  const int most = node_exponentials(s, count, w);
  for (int l = 0; l < count; ++l) t.before[0].set(l, Liouville::Identity());
  for (int e = 0; e < L; e += kInterpolatedAtOnce) {
    const int m = std::min(kInterpolatedAtOnce, L - e);
    group_elements(s, x, count, most, e, m, w, &t.elements[e]);
    for (int q = e; q < e + m; ++q) {
      k.product(t.elements[q], t.before[q], t.before[q + 1], count);
    }
  }
}

// The power of before[L] into w.power, recording the squaring.
void taped_group_power(long long n, int count, GroupWork& w, GroupTape& t) {
  const RelaxingLaneKernels& k = *active_lane_kernels().relaxing;
  t.squares.clear();
  t.partial.clear();
  t.bits.clear();
  for (int l = 0; l < count; ++l) w.power->set(l, Liouville::Identity());
  LaneLiouville S = t.before.back();
  while (n > 0) {
    t.squares.push_back(S);
    t.partial.push_back(*w.power);
    t.bits.push_back(n & 1);
    if (n & 1) {
      k.product(S, *w.power, *w.power_next, count);
      std::swap(w.power, w.power_next);
    }
    n >>= 1;
    if (n > 0) {
      k.product(S, S, w.scratch, count);
      S = w.scratch;
    }
  }
}

// t.G = G_C from G_K = t.G through the recorded squarings.
void group_power_adjoint(int count, GroupTape& t) {
  const RelaxingLaneKernels& k = *active_lane_kernels().relaxing;
  LaneLiouville& G_R = t.G;
  static thread_local LaneLiouville G_S, St, product_a, product_b;
  std::fill(&G_S.e[0][0], &G_S.e[0][0] + 256 * kMaxLanes, 0.0);
  for (int j = static_cast<int>(t.squares.size()) - 1; j >= 0; --j) {
    transposed(t.squares[j], St);
    if (j + 1 < static_cast<int>(t.squares.size())) {
      k.product(G_S, St, product_a, count);
      k.product(St, G_S, product_b, count);
      G_S = product_a;
      add(G_S, product_b);
    }
    if (t.bits[j]) {
      transposed(t.partial[j], t.T);
      k.product(G_R, t.T, product_a, count);
      add(G_S, product_a);
      k.product(St, G_R, product_a, count);
      G_R = product_a;
    }
  }
  t.G = G_S;
}

// [J, F], J the generator of the turn about the electron's z axis.
Liouville turned(const Liouville& F) {
  Liouville out = Liouville::Zero();
  for (int b = 0; b < 4; ++b) {
    const int ix = product_index(1, b), iy = product_index(2, b);
    out.row(iy) += F.row(ix);
    out.row(ix) -= F.row(iy);
    out.col(iy) += F.col(ix);
    out.col(ix) -= F.col(iy);
  }
  return out;
}

// Whether lane l takes its slopes along Dx from the derivative of its
// interpolant: where beta = h tau ||Dx|| (relaxation_elements.h) is at
// least 1e-2. Differentiating the interpolant amplifies the nodes'
// rounding by about n^2 / beta relative to the slope (n nodes, Markov's
// inequality), below 1e-13 there, since n is 4 or 5 at beta = 1e-2 and
// grows with beta; below it the Frechet derivative at each node.
bool differentiates(const FomSystem& s, const GroupWork& w, int l) {
  const double drive = w.generators[l].drive_x.cwiseAbs().maxCoeff();
  return w.nodes[l].half * s.time_step * drive >= 1e-2;
}

// The coefficients of slope j of the lanes that differentiate: row j of
// the barycentric differentiation matrix of the Chebyshev points (Berrut
// and Trefethen, SIAM Review 46, 2004, eq. 9.4), D_ji = (w_i / w_j) /
// (t_j - t_i), the diagonal minus the sum of the row's others, over h for
// the amplitude's scale; zero on the other lanes and beyond a lane's nodes.
void differentiation_row(const FomSystem& s, int count, int most, int j,
                         GroupWork& w) {
  for (int l = 0; l < count; ++l) {
    const AmplitudeNodes& n = w.nodes[l];
    for (int i = 0; i < most; ++i) w.l[i][l] = 0.0;
    if (j >= n.count || !differentiates(s, w, l)) continue;
    double diagonal = 0;
    for (int i = 0; i < n.count; ++i) {
      if (i == j) continue;
      const double d = n.weight[i] / n.weight[j] / (n.t[j] - n.t[i]);
      w.l[i][l] = d / n.half;
      diagonal -= d;
    }
    w.l[j][l] = diagonal / n.half;
  }
}

// The slopes of every lane's F at its nodes along the two drives
// (relaxation_gradient.cpp's node_slopes): along Dx the derivative of the
// interpolant, or, where differentiates() is false, the Frechet derivative
// L(tau (G0 + rho Dx), tau Dx); along Dy at rho > 0 the exact identity
// [J, F] / rho, and at rho = 0, where G0 commutes with the quarter turn
// R that takes Dx into Dy, R (slope along Dx) R^T, the same identity
// L(X, R E R^T) = R L(X, E) R^T for X = R X R^T.
void group_node_slopes(const FomSystem& s, int count, int most, GroupWork& w,
                       GroupTape& t) {
  const RelaxingLaneKernels& k = *active_lane_kernels().relaxing;
  const double tau = s.time_step;
  bool any_frechet = false;
  for (int l = 0; l < count; ++l) {
    any_frechet |= w.nodes[l].count > 0 && !differentiates(s, w, l);
  }
  for (int j = 0; j < most; ++j) {
    differentiation_row(s, count, most, j, w);
    const double c = 1.0, sn = 0.0;
    const bool turn = false;
    k.interpolate(w.at_nodes, w.l, most, 1, &c, &sn, &turn, &t.slopes[j],
                  count);
    if (any_frechet) {
      for (int l = 0; l < count; ++l) {
        const bool here = j < w.nodes[l].count;
        const MemberGenerators& g = w.generators[l];
        const double rho = here ? w.nodes[l].amplitude(j) : 0.0;
        w.exponent.set(l, here ? Liouville(tau * (g.free + rho * g.drive_x))
                               : Liouville::Zero());
        w.scratch.set(l, here ? Liouville(tau * g.drive_x) : Liouville::Zero());
      }
      k.frechet(w.exponent, w.scratch, w.element, count);
      for (int l = 0; l < count; ++l) {
        if (j < w.nodes[l].count && !differentiates(s, w, l)) {
          t.slopes[j].set(l, w.element.get(l));
        }
      }
    }
    for (int l = 0; l < count; ++l) {
      const bool here = j < w.nodes[l].count;
      const double rho = here ? w.nodes[l].amplitude(j) : 0.0;
      if (!here) {
        t.slopes[most + j].set(l, Liouville::Zero());
      } else if (rho > 0) {
        t.slopes[most + j].set(l, turned(w.at_nodes[j].get(l)) / rho);
      } else {
        t.slopes[most + j].set(
            l, relaxation_elements::rotated(t.slopes[j].get(l), 0.0, 1.0));
      }
    }
  }
  for (int j = 0; j < 2 * most; ++j) {
    transposed(t.slopes[j], w.scratch);
    t.slopes[j] = w.scratch;
  }
}

// (Rot^T W Rot)^T = Rot^T W^T Rot of element e into t.turned[e] from
// t.W = W^T, W = G_{E_e}, for the lanes
// that interpolate; on those that exponentiate the element, dp/dx_e and
// dp/dy_e at once by the adjoint of the exponential's Frechet derivative.
void element_adjoint(const FomSystem& s, const std::vector<double>& x,
                     int count, int most, int e, GroupWork& w, GroupTape& t,
                     double (*grad)[kMaxLanes]) {
  const int L = s.length;
  const double rho = std::hypot(x[e], x[L + e]);
  if (most > 0) {
    alignas(64) double one[1][kMaxLanes];
    std::fill(&one[0][0], &one[0][0] + kMaxLanes, 1.0);
    const double c = rho == 0 ? 1.0 : x[e] / rho;
    const double sn = rho == 0 ? 0.0 : -x[L + e] / rho;
    const bool turn = rho != 0;
    active_lane_kernels().relaxing->interpolate(&t.W, one, 1, 1, &c, &sn,
                                                &turn, &t.turned[e], count);
  }
  for (int l = 0; l < count; ++l) {
    if (w.nodes[l].count > 0) continue;
    const MemberGenerators& g = w.generators[l];
    const Liouville X = element_exponent(s, g, x, e);
    const Liouville G_X =
        real_expm::expm_frechet<16>(X.transpose(), t.W.get(l).transpose());
    grad[e][l] = s.time_step * G_X.cwiseProduct(g.drive_x).sum();
    grad[L + e][l] = s.time_step * G_X.cwiseProduct(g.drive_y).sum();
  }
}

// dp/dx_e and dp/dy_e of the interpolating lanes from the inner products
// of the turned adjoints with the node slopes (interpolated_slopes of
// relaxation_gradient.cpp): the slopes' interpolant, turned back by the
// element's phase.
void interpolated_gradients(const FomSystem& s, const std::vector<double>& x,
                            int count, int most, GroupWork& w, GroupTape& t,
                            double (*grad)[kMaxLanes]) {
  const int L = s.length;
  t.along.resize(static_cast<std::size_t>(L) * 2 * most);
  active_lane_kernels().relaxing->inner_products(
      t.turned.data(), L, t.slopes, 2 * most,
      reinterpret_cast<double(*)[kMaxLanes]>(t.along.data()), count);
  for (int e = 0; e < L; ++e) {
    const double rho = std::hypot(x[e], x[L + e]);
    const double c = rho == 0 ? 1.0 : x[e] / rho;
    const double sn = rho == 0 ? 0.0 : x[L + e] / rho;
    const auto* along = &t.along[static_cast<std::size_t>(e) * 2 * most];
    for (int l = 0; l < count; ++l) {
      if (w.nodes[l].count == 0) continue;
      double coefficients[kMostNodes];
      w.nodes[l].coefficients(rho, coefficients);
      double ax = 0, ay = 0;
      for (int j = 0; j < w.nodes[l].count; ++j) {
        ax += coefficients[j] * along[j][l];
        ay += coefficients[j] * along[most + j][l];
      }
      grad[e][l] = c * ax - sn * ay;
      grad[L + e][l] = sn * ax + c * ay;
    }
  }
}

// G_K of every lane into t.G and each lane's value; false on a lane whose
// value or G_K is not finite (its G_K zero).
void readout(const FomSystem& s, const Relaxation& r, int count, bool steady,
             GroupWork& w, GroupTape& t, double* p, bool* finite) {
  for (int l = 0; l < count; ++l) {
    const Liouville K = w.power->get(l);
    Liouville G_K = Liouville::Zero();
    if (!steady) {
      const LiouvilleVector v0 = initial_state(s);
      p[l] = (K * v0)(kNuclearZ);
      G_K.row(kNuclearZ) = v0.transpose();
    } else {
      const Liouville D = delay_map(w.generators[l], r);
      LiouvilleVector lambda;
      const LiouvilleVector v = steady_state(D * K, &lambda);
      p[l] = v(kNuclearZ);
      G_K = D.transpose() * (lambda * v.transpose());
    }
    finite[l] = std::isfinite(p[l]) && G_K.allFinite();
    t.G.set(l, finite[l] ? G_K : Liouville::Zero());
  }
}

}  // namespace

void relaxing_gradients_lanes(const FomSystem& s, const Relaxation& r,
                              const Member* members, int count,
                              const std::vector<double>& x, bool steady,
                              double* p, Differentiability* status,
                              double (*grad)[kMaxLanes]) {
  static thread_local GroupWork w;
  static thread_local GroupTape t;
  const RelaxingLaneKernels& k = *active_lane_kernels().relaxing;
  const int L = s.length;
  int most = 0;
  for (int l = 0; l < count; ++l) {
    w.generators[l] = member_generators(s, r, members[l]);
    w.nodes[l] = relaxation_elements::amplitude_nodes(s, w.generators[l], x);
    most = std::max(most, w.nodes[l].count);
  }
  taped_group_pass(s, x, count, w, t);
  taped_group_power(s.rep_number, count, w, t);
  bool finite[kMaxLanes];
  readout(s, r, count, steady, w, t, p, finite);
  group_power_adjoint(count, t);
  group_node_slopes(s, count, most, w, t);
  t.turned.resize(L);
  LaneLiouville* H = &t.H[0];
  LaneLiouville* next = &t.H[1];
  transposed(t.G, *H);
  for (int e = L - 1; e >= 0; --e) {
    k.product(t.before[e], *H, t.W, count);
    element_adjoint(s, x, count, most, e, w, t, grad);
    if (e > 0) {
      k.product(*H, t.elements[e], *next, count);
      std::swap(H, next);
    }
  }
  if (most > 0) interpolated_gradients(s, x, count, most, w, t, grad);
  for (int l = 0; l < count; ++l) {
    status[l] = finite[l] ? Differentiability::differentiable
                          : Differentiability::not_finite;
    if (finite[l]) continue;
    for (int e = 0; e < 2 * L; ++e) grad[e][l] = 0.0;
  }
}
