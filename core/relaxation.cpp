// The relaxing pair's maps; the model, its basis and the accuracy are
// stated in relaxation.h, the exponential in real_expm.h.
#include "core/relaxation.h"

#include <cmath>
#include <complex>
#include <limits>
#include <sstream>
#include <string>

#include "core/pauli.h"
#include "core/real_expm.h"
#include "core/relaxation_elements.h"

namespace {

using C = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 1 / T, or 0 for a time not given.
double rate(const std::optional<double>& t) { return t ? 1.0 / *t : 0.0; }

// The named value, if it is not what it must be.
std::string time_fault(const char* name, const std::optional<double>& t) {
  if (!t || (std::isfinite(*t) && *t > 0)) return {};
  std::ostringstream out;
  out << name << " must be a positive finite time in us, not " << *t;
  return out.str();
}

// The 16 product operators B_ab = sigma_a (x) sigma_b / 2 of the pair's
// spin operators (pauli.h), at product_index(a, b), and the commutator's
// structure constants in that basis: [B_r, B_q] is a multiple of a single
// B_p, so Tr[B_p (-i 2 pi [B_r, B_q])] is non-zero for one r at most for
// each (p, q), that r and that value kept. Formed once.
struct ProductBasis {
  Mat4 B[16];
  int source[16][16];    // r of (p, q), or -1
  double factor[16][16];  // Tr[B_p (-i 2 pi [B_r, B_q])]

  ProductBasis() {
    Mat4 Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz;
    pauli_init2spin(Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz);
    const Mat4 electron[4] = {Id, 2.0 * Sx, 2.0 * Sy, 2.0 * Sz};
    const Mat4 nucleus[4] = {Id, 2.0 * Ix, 2.0 * Iy, 2.0 * Iz};
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        B[product_index(a, b)] = 0.5 * electron[a] * nucleus[b];
      }
    }
    const C minus_two_pi_i(0.0, -kTwoPi);
    for (int p = 0; p < 16; ++p) {
      for (int q = 0; q < 16; ++q) {
        source[p][q] = -1;
        factor[p][q] = 0;
        for (int r = 1; r < 16; ++r) {
          const Mat4 image = minus_two_pi_i * (B[r] * B[q] - B[q] * B[r]);
          const double v = (B[p] * image).trace().real();
          if (v == 0) continue;
          source[p][q] = r;
          factor[p][q] = v;
        }
      }
    }
  }
};

const ProductBasis& product_basis() {
  static const ProductBasis basis;
  return basis;
}

// -i 2 pi [H, .] in the basis, without the constant coordinate: with
// H = sum_r h_r B_r (h_r = Tr[B_r H], real for Hermitian H), entry (p, q)
// is sum_r h_r Tr[B_p (-i 2 pi [B_r, B_q])], one term.
Liouville commutator(const Mat4& H) {
  const ProductBasis& basis = product_basis();
  double h[16];
  for (int r = 0; r < 16; ++r) {
    h[r] = basis.B[r].cwiseProduct(H.transpose()).sum().real();
  }
  Liouville L = Liouville::Zero();
  for (int q = 1; q < 16; ++q) {
    for (int p = 1; p < 16; ++p) {
      const int r = basis.source[p][q];
      if (r >= 0) L(p, q) = h[r] * basis.factor[p][q];
    }
  }
  return L;
}

// R_a(e) + R_b(n) at product_index(a, b).
Eigen::Matrix<double, 16, 1> relaxation_rates(const Relaxation& r) {
  const double electron[4] = {0, rate(r.t2e), rate(r.t2e), rate(r.t1e)};
  const double nucleus[4] = {0, rate(r.t2n), rate(r.t2n), rate(r.t1n)};
  Eigen::Matrix<double, 16, 1> rates;
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) rates(product_index(a, b)) = electron[a] + nucleus[b];
  }
  rates(kConstant) = 0;
  return rates;
}

}  // namespace

Liouville element_exponent(const FomSystem& s, const MemberGenerators& g,
                           const std::vector<double>& x, int k) {
  return s.time_step *
         (g.free + x[k] * g.drive_x + x[s.length + k] * g.drive_y);
}

Liouville delay_map(const MemberGenerators& g, const Relaxation& r) {
  if (r.delay == 0) return Liouville::Identity();
  // Members that differ in their scaling alone share G0 and follow each
  // other in the ensemble's order: each thread keeps its last map, the
  // same bits as computing it again.
  struct Kept {
    Liouville free;
    double delay = -1;
    Liouville map;
  };
  static thread_local Kept kept;
  if (kept.delay != r.delay || kept.free != g.free) {
    kept.free = g.free;
    kept.delay = r.delay;
    kept.map = real_expm::expm<16>(r.delay * g.free);
  }
  return kept.map;
}

inputs::Status relaxation_status(const Relaxation& r) {
  const std::pair<const char*, const std::optional<double>*> times[] = {
      {"T1e", &r.t1e}, {"T2e", &r.t2e}, {"T1n", &r.t1n}, {"T2n", &r.t2n}};
  for (const auto& [name, t] : times) {
    std::string fault = time_fault(name, *t);
    if (!fault.empty()) return {fault};
  }
  if (!(std::isfinite(r.delay) && r.delay >= 0)) {
    std::ostringstream out;
    out << "the delay must be a non-negative finite time in us, not "
        << r.delay;
    return {out.str()};
  }
  return {};
}

inputs::Status steady_state_status(const Relaxation& r) {
  inputs::Status status = relaxation_status(r);
  if (!status.ok()) return status;
  if (r.t1e && r.t1n) return {};
  const char* missing = r.t1e ? "T1n" : r.t1n ? "T1e" : "T1e and T1n";
  return {std::string("the steady state needs T1e and T1n; ") + missing +
          (r.t1e || r.t1n ? " is" : " are") + " not given"};
}

MemberGenerators member_generators(const FomSystem& s, const Relaxation& r,
                                   const Member& m) {
  // The static Hamiltonian as exact_pass_propagator forms it, with the
  // member's offset and coupling.
  const Mat4 H0 = m.offset * s.Sz + s.Izmat + m.A * s.IzSz + m.B * s.IxSz;
  const Eigen::Matrix<double, 16, 1> rates = relaxation_rates(r);
  MemberGenerators g;
  g.free = commutator(H0);
  g.free.diagonal() -= rates;
  // Gamma rho_eq with rho_eq = Sz = B_z1: the drive back to equilibrium.
  g.free(kElectronZ, kConstant) = rates(kElectronZ);
  g.drive_x = m.scaling * commutator(s.Sx);
  g.drive_y = m.scaling * commutator(s.Sy);
  return g;
}

LiouvilleVector initial_state(const FomSystem& s) {
  LiouvilleVector v = LiouvilleVector::Zero();
  v(kConstant) = 1;
  v(product_index(1, 0)) = s.rho0(0);
  v(product_index(2, 0)) = s.rho0(1);
  v(kElectronZ) = s.rho0(2);
  return v;
}

LiouvilleVector thermal_state() {
  LiouvilleVector v = LiouvilleVector::Zero();
  v(kConstant) = 1;
  v(kElectronZ) = 1;
  return v;
}

Liouville relaxing_pass(const FomSystem& s, const MemberGenerators& g,
                        const std::vector<double>& x) {
  using namespace relaxation_elements;
  static thread_local Matrices at_nodes;
  const AmplitudeNodes nodes = amplitude_nodes(s, g, x);
  node_propagators(s, g, nodes, at_nodes);
  Liouville P = Liouville::Identity();
  for (int k = 0; k < s.length; ++k) {
    const Liouville E =
        nodes.count > 0
            ? interpolated_element(nodes, at_nodes, x, s.length, k)
            : real_expm::expm<16>(element_exponent(s, g, x, k));
    P = real_expm::product<16>(E, P);
  }
  return P;
}

Liouville matrix_power(const Liouville& M, long long n) {
  Liouville R = Liouville::Identity(), S = M;
  while (n > 0) {
    if (n & 1) R = real_expm::product<16>(S, R);
    n >>= 1;
    if (n > 0) S = real_expm::product<16>(S, S);
  }
  return R;
}

double relaxing_p_final(const FomSystem& s, const Relaxation& r,
                        const Member& m, const std::vector<double>& x) {
  const Liouville contact =
      matrix_power(relaxing_pass(s, member_generators(s, r, m), x),
                   s.rep_number);
  return (contact * initial_state(s))(kNuclearZ);
}

Liouville loop_map(const FomSystem& s, const Relaxation& r, const Member& m,
                   const std::vector<double>& x) {
  const MemberGenerators g = member_generators(s, r, m);
  return delay_map(g, r) * matrix_power(relaxing_pass(s, g, x), s.rep_number);
}

LiouvilleVector steady_state(const Liouville& loop, LiouvilleVector* adjoint) {
  using Matrix15 = Eigen::Matrix<double, 15, 15>;
  const Eigen::PartialPivLU<Matrix15> lu(Matrix15::Identity() -
                                         loop.bottomRightCorner<15, 15>());
  LiouvilleVector v;
  v(kConstant) = 1;
  v.tail<15>() = lu.solve(loop.col(kConstant).tail<15>());
  if (!v.allFinite()) v.setConstant(kNaN);
  if (adjoint) {
    Eigen::Matrix<double, 15, 1> e = Eigen::Matrix<double, 15, 1>::Zero();
    e(kNuclearZ - 1) = 1;
    (*adjoint)(kConstant) = 0;
    adjoint->tail<15>() = lu.transpose().solve(e);
  }
  return v;
}

double p_steady(const FomSystem& s, const Relaxation& r, const Member& m,
                const std::vector<double>& x) {
  return steady_state(loop_map(s, r, m, x))(kNuclearZ);
}

double loop_length(const FomSystem& s, const Relaxation& r) {
  return s.rep_number * s.time_length + r.delay;
}

namespace {

// Each member's loop map with its weight, and the weighted mean of a
// coordinate over states of the members.
struct WeightedLoops {
  std::vector<Liouville, Eigen::aligned_allocator<Liouville>> maps;
  std::vector<double> weights;
  double total_weight = 0;

  WeightedLoops(const FomSystem& s, const Relaxation& r,
                const std::vector<Member>& members,
                const std::vector<double>& x) {
    for (const Member& m : members) {
      maps.push_back(loop_map(s, r, m, x));
      weights.push_back(m.weight);
      total_weight += m.weight;
    }
  }
  double steady() const {
    double sum = 0;
    for (std::size_t j = 0; j < maps.size(); ++j) {
      sum += weights[j] * steady_state(maps[j])(kNuclearZ);
    }
    return sum / total_weight;
  }
};

// The weighted mean polarization after each loop from the thermal start,
// passed to `visit(k, p)` for k = 1, 2, ... until it returns false or
// `loops` is reached.
template <class Visit>
void walk_loops(const WeightedLoops& w, int loops, Visit visit) {
  std::vector<LiouvilleVector, Eigen::aligned_allocator<LiouvilleVector>>
      states(w.maps.size(), thermal_state());
  for (int k = 1; k <= loops; ++k) {
    double sum = 0;
    for (std::size_t j = 0; j < states.size(); ++j) {
      states[j] = (w.maps[j] * states[j]).eval();
      sum += w.weights[j] * states[j](kNuclearZ);
    }
    if (!visit(k, sum / w.total_weight)) return;
  }
}

}  // namespace

LoopCurve loop_curve(const FomSystem& s, const Relaxation& r,
                     const std::vector<Member>& members,
                     const std::vector<double>& x, int loops) {
  const WeightedLoops w(s, r, members, x);
  LoopCurve out;
  out.steady = w.steady();
  walk_loops(w, loops, [&](int, double p) {
    out.polarization.push_back(p);
    return true;
  });
  return out;
}

double buildup_time(const FomSystem& s, const Relaxation& r,
                    const std::vector<Member>& members,
                    const std::vector<double>& x, int most_loops) {
  const WeightedLoops w(s, r, members, x);
  const double steady = w.steady();
  double time = kNaN;
  if (steady == 0 || !std::isfinite(steady)) return time;
  const double target = 1.0 - std::exp(-1.0);
  walk_loops(w, most_loops, [&](int k, double p) {
    if (p / steady < target) return true;
    time = k * loop_length(s, r);
    return false;
  });
  return time;
}
