// How the optimizer's parameters become the pulse's amplitudes, with the
// chain rule for the gradient: the searches move in a space whose simple
// bounds are exactly what the spectrometer can play.
//
// - box: the amplitudes themselves, within the limits of par.dat.
// - circle (--max-amplitude R): every element within the box and within
//   |x + iy| <= R. Element k is c0 + s_k r(phi_k) (cos phi_k, sin phi_k)
//   with s_k in [0, 1] and phi_k free: polar coordinates about the box's
//   centre c0, where r(phi) is the distance from c0 to the edge of the
//   region (box and circle) in direction phi. The region is convex and
//   holds c0 (when |c0| < R), so this covers it exactly, one point for
//   each (s, phi) with s > 0; r is smooth but where the edge changes from
//   one side to another.
// - phase_only (--phase-only R): every element R (cos phi_k, sin phi_k),
//   L parameters.
// The parameters of element k: s_k at k and phi_k at L + k (circle), phi_k
// at k (phase only).
#ifndef PULSE_OPTIMIZE_PARAMETRIZATION_H_
#define PULSE_OPTIMIZE_PARAMETRIZATION_H_

#include <vector>

class Parametrization {
 public:
  enum class Kind { box, circle, phase_only };

  // The box of `lb`, `ub` (2 L entries each, x channel first).
  static Parametrization box(const std::vector<double>& lb,
                             const std::vector<double>& ub);
  // The box within the circle of radius R about 0; needs the box's centre
  // inside the circle.
  static Parametrization circle(const std::vector<double>& lb,
                                const std::vector<double>& ub, double R);
  // Amplitude R, phase free, for L = lb.size() / 2 elements; needs the
  // circle inside the box.
  static Parametrization phase_only(const std::vector<double>& lb,
                                    const std::vector<double>& ub, double R);

  Kind kind() const { return kind_; }
  int size() const;  // number of parameters
  const std::vector<double>& lower() const { return lower_; }
  const std::vector<double>& upper() const { return upper_; }

  // The amplitudes of parameters `p`, inside the region to the last bit:
  // rounding is put back onto its edge.
  std::vector<double> amplitudes(const std::vector<double>& p) const;

  // The gradient with respect to `p` of a function whose gradient with
  // respect to amplitudes(p) is `grad_x`.
  std::vector<double> pull_back(const std::vector<double>& p,
                                const std::vector<double>& grad_x) const;

  // Parameters of the pulse `x` brought into the region first: an element
  // outside is moved towards c0 onto the edge (circle), or onto the circle
  // along its own phase (phase only; an element of zero amplitude takes
  // phase 0). `moved`, if not null, counts the elements that had to move.
  std::vector<double> parameters(const std::vector<double>& x,
                                 int* moved = nullptr) const;

 private:
  Parametrization(Kind kind, const std::vector<double>& lb,
                  const std::vector<double>& ub, double R);
  // Distance from c0 to the region's edge in direction phi, and its
  // derivative with respect to phi.
  double reach(int k, double phi, double* slope) const;
  void onto_region(int k, double& x, double& y) const;

  Kind kind_;
  int length_;
  double radius_;
  std::vector<double> lb_, ub_;        // the box, as given
  std::vector<double> lower_, upper_;  // bounds of the parameters
};

#endif  // PULSE_OPTIMIZE_PARAMETRIZATION_H_
