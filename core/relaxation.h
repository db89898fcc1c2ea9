// The relaxing electron-nucleus pair in the repeated experiment: one contact
// (rep_number passes of the block), then a delay without microwaves, again
// and again; its polarization after a contact, in the steady state of the
// repeated loops and along their build-up, with exact gradients.
//
// Model. The pair's density operator in the orthonormal basis of the 16
// product operators B_ab = sigma_a (x) sigma_b / 2 (a, b in {1, x, y, z},
// the electron the outer factor), so that S_a I_b is B_ab / 2 and Sz = B_z1,
// Iz = B_1z exactly. It follows
//   d rho/dt = -i 2 pi [H, rho] - Gamma (rho - rho_eq),  rho_eq = Sz,
// with Gamma diagonal in that basis, B_ab relaxing at R_a(e) + R_b(n),
// R_1 = 0, R_x = R_y = 1 / T2, R_z = 1 / T1 (a time not given: rate 0);
// H is the Hamiltonian of gradient.h (MHz, times in us). The commutator of
// a Hermitian H with a Hermitian B_q has real coefficients in a Hermitian
// basis, so the whole generator is real. The identity's coefficient is inert (the
// commutator and Gamma leave it alone), so its place, index 0, holds a
// constant coordinate 1 instead: the affine equation is then linear,
//   d v/dt = G v,  v = (1, c_1, ..., c_15),  G(p, 0) = Gamma_p rho_eq,p,
// and every map of the experiment is a 16 x 16 real matrix whose row 0 is
// e_0. An element of amplitudes (x, y) has G = G0 + x Dx + y Dy, its
// propagator exp(G tau) (real_expm.h); P = Tr[rho Iz] / Tr[Iz Iz] is the
// coordinate of B_1z, the normalization of P_final in gradient.h.
//
// Accuracy. Each element's exponential has a backward error of a unit of
// rounding (real_expm.h); a pass of many elements takes them from the
// exponentials at a few amplitudes instead, interpolated to within 2^-56
// plus a few units of rounding (relaxation_elements.h), which cuts the
// exponentials of the standard problem's pass from 100 to about 10. A pass
// of L elements is thus off by about L units
// relative to its norm, and rep_number passes by rep_number times that, as
// in the coherent path of exact.h (rounding_bound there); relaxation damps
// what the coherent path would carry on. The steady state divides by
// 1 - (the loop's slowest rate of approach), so its error is that of the
// loop map times the number of loops the build-up takes: measured in the
// tests against an independent Liouville-space computation (Kronecker
// products in the 4 x 4 operators' vec form, Eigen's MatrixFunctions)
// within 1e-12 for every figure, 5e-13 at worst on the benchmark's problem
// (100 elements, 200 passes, T1e 500 us, T1n 1e5 us, a delay of 500 us):
// a contact of 2e4 elements carries about 2e4 units of rounding, 2e-12,
// and the figures need 1e-9.
#ifndef PULSE_CORE_RELAXATION_H_
#define PULSE_CORE_RELAXATION_H_

#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "core/aux_parse.h"
#include "core/ensemble.h"
#include "core/gradient.h"

// The relaxation of the pair and the delay of the repeated experiment.
struct Relaxation {
  std::optional<double> t1e, t2e, t1n, t2n;  // us; absent: no such decay
  double delay = 0;  // us of free evolution after each contact
};

// Whether every time given is a positive finite number and the delay a
// non-negative finite one; otherwise the message naming the first that is
// not.
inputs::Status relaxation_status(const Relaxation& relaxation);

// relaxation_status, and that T1e and T1n are given: without T1e nothing
// brings the electron back, without T1n nothing bounds the nucleus's
// memory, and the loop's fixed point is not unique or not reached. The
// message names what is missing.
inputs::Status steady_state_status(const Relaxation& relaxation);

using Liouville = Eigen::Matrix<double, 16, 16>;
using LiouvilleVector = Eigen::Matrix<double, 16, 1>;

// The index of B_ab in the state, a, b in 0 ... 3 for 1, x, y, z; index 0
// (B_11, the identity) is the constant coordinate.
constexpr int product_index(int a, int b) { return 4 * a + b; }
constexpr int kConstant = 0;
constexpr int kNuclearZ = product_index(0, 3);   // B_1z = Iz
constexpr int kElectronZ = product_index(3, 0);  // B_z1 = Sz

// The generators of one member: G0 for the static Hamiltonian with the
// relaxation and its drive towards rho_eq, and the drive's Dx, Dy per MHz
// of the pulse (the member's scaling applied).
struct MemberGenerators {
  Liouville free;
  Liouville drive_x, drive_y;
};

MemberGenerators member_generators(const FomSystem& system,
                                   const Relaxation& relaxation,
                                   const Member& member);

// The exponent tau (G0 + x_k Dx + y_k Dy) of element k of pulse `x`, and
// the delay's map exp(delay G0) (the identity for no delay).
Liouville element_exponent(const FomSystem& system,
                           const MemberGenerators& generators,
                           const std::vector<double>& x, int k);
Liouville delay_map(const MemberGenerators& generators,
                    const Relaxation& relaxation);

// The state (1, rho0) of the system's initial electron state, and the
// thermal state (1, rho_eq).
LiouvilleVector initial_state(const FomSystem& system);
LiouvilleVector thermal_state();

// The pass U_{L-1} ... U_0 of the member with pulse `x` (2 length
// amplitudes, x channel first, before the member's scaling).
Liouville relaxing_pass(const FomSystem& system,
                        const MemberGenerators& generators,
                        const std::vector<double>& x);

// M^n for n >= 0 by repeated squaring: about 2 log2 n products.
Liouville matrix_power(const Liouville& M, long long n);

// The nuclear polarization after rep_number passes from rho0, relaxing
// during the contact.
double relaxing_p_final(const FomSystem& system, const Relaxation& relaxation,
                        const Member& member, const std::vector<double>& x);

// The loop: the contact (rep_number passes), then the delay. Its row 0 is
// e_0; its column 0 is the affine part m of rho -> M rho + m.
Liouville loop_map(const FomSystem& system, const Relaxation& relaxation,
                   const Member& member, const std::vector<double>& x);

// The fixed point (1, rho_ss) of the loop, by LU with partial pivoting of
// I - M on the 15 coordinates; NaN where that is not finite (I - M is
// singular without T1e or T1n: steady_state_status comes first). With
// `adjoint` (not null), also (0, lambda) with (I - M)^T lambda = e_Iz, by
// the same factors: the gradient of P_steady is lambda (M-change) (1, rho_ss).
LiouvilleVector steady_state(const Liouville& loop,
                             LiouvilleVector* adjoint = nullptr);

// Tr[rho_ss Iz] / Tr[Iz Iz] at the start of a contact.
double p_steady(const FomSystem& system, const Relaxation& relaxation,
                const Member& member, const std::vector<double>& x);

// The loop's length in us: rep_number passes and the delay.
double loop_length(const FomSystem& system, const Relaxation& relaxation);

// The build-up from the thermal start over `members` (their weights):
// polarization[k - 1] is the weighted mean of the members' polarizations at
// the start of contact k + 1, that is after k loops, k = 1 ... loops, and
// steady the weighted mean of their P_steady.
struct LoopCurve {
  std::vector<double> polarization;
  double steady = 0;
};
LoopCurve loop_curve(const FomSystem& system, const Relaxation& relaxation,
                     const std::vector<Member>& members,
                     const std::vector<double>& x, int loops);

// The time in us from the thermal start until the weighted mean
// polarization of `members` first reaches 1 - 1/e of its steady value (on
// its side of 0), to one loop: k loop_length for the first k loops that
// reach it; NaN when `most_loops` do not, or the steady value is 0 or not
// finite.
double buildup_time(const FomSystem& system, const Relaxation& relaxation,
                    const std::vector<Member>& members,
                    const std::vector<double>& x, int most_loops);

// The value of relaxing_p_final (`steady` false) or p_steady (true) in `p`
// and factor * dp/dx[k] added to grad[k] for every k (x before the
// member's scaling, so the slope carries it). The gradient is taken in
// reverse: through the fixed point by one adjoint solve, through the
// repeated squaring of the pass by its recorded products, through each
// element by the adjoint of the exponential's Frechet derivative,
//   <W, L(X, E)> = <L(X^T, W), E>,
// computed as in real_expm.h. Not finite: grad is left as it was.
Differentiability relaxing_gradient(const FomSystem& system,
                                    const Relaxation& relaxation,
                                    const Member& member,
                                    const std::vector<double>& x, bool steady,
                                    double factor, double& p,
                                    std::vector<double>& grad);

#endif  // PULSE_CORE_RELAXATION_H_
