// Spin-1/2 operator matrices of the electron–nucleus pair and of a lone spin.
//
// Two-spin operators act on the product basis |mS, mI> with the electron as
// the outer tensor factor: index 0 = (+1/2, +1/2), 1 = (+1/2, -1/2),
// 2 = (-1/2, +1/2), 3 = (-1/2, -1/2). Spin operators are Pauli matrices / 2;
// product operators such as IzSz carry the factor 1/4.
#ifndef PULSE_CORE_PAULI_H_
#define PULSE_CORE_PAULI_H_

#include <Eigen/Dense>

using Mat4 = Eigen::Matrix4cd;
using Mat2 = Eigen::Matrix2cd;

// Overwrites each argument with the two-spin operator of its name.
void pauli_init2spin(Mat4& Id, Mat4& Ix, Mat4& Iy, Mat4& Iz, Mat4& Sx,
                     Mat4& Sy, Mat4& Sz, Mat4& IzSz, Mat4& IxSz);

// Overwrites each argument with the one-spin operator of its name.
void pauli_init1spin(Mat2& Id, Mat2& Ix, Mat2& Iy, Mat2& Iz);

#endif  // PULSE_CORE_PAULI_H_
