// The operators are written out as literal constants rather than built from
// Kronecker products: every entry is a multiple of 1/4, so the matrices are
// exact in double precision and the commutator identities hold bit for bit.
#include "core/pauli.h"

#include <complex>

namespace {
using C = std::complex<double>;
const C i05(0.0, 0.5);
}  // namespace

void pauli_init2spin(Mat4& Id, Mat4& Ix, Mat4& Iy, Mat4& Iz, Mat4& Sx,
                     Mat4& Sy, Mat4& Sz, Mat4& IzSz, Mat4& IxSz) {
  Id << 1, 0, 0, 0,
        0, 1, 0, 0,
        0, 0, 1, 0,
        0, 0, 0, 1;
  Ix << 0, 0.5, 0, 0,
        0.5, 0, 0, 0,
        0, 0, 0, 0.5,
        0, 0, 0.5, 0;
  Iy << 0, -i05, 0, 0,
        i05, 0, 0, 0,
        0, 0, 0, -i05,
        0, 0, i05, 0;
  Iz << 0.5, 0, 0, 0,
        0, -0.5, 0, 0,
        0, 0, 0.5, 0,
        0, 0, 0, -0.5;
  Sx << 0, 0, 0.5, 0,
        0, 0, 0, 0.5,
        0.5, 0, 0, 0,
        0, 0.5, 0, 0;
  Sy << 0, 0, -i05, 0,
        0, 0, 0, -i05,
        i05, 0, 0, 0,
        0, i05, 0, 0;
  Sz << 0.5, 0, 0, 0,
        0, 0.5, 0, 0,
        0, 0, -0.5, 0,
        0, 0, 0, -0.5;
  IzSz << 0.25, 0, 0, 0,
          0, -0.25, 0, 0,
          0, 0, -0.25, 0,
          0, 0, 0, 0.25;
  IxSz << 0, 0.25, 0, 0,
          0.25, 0, 0, 0,
          0, 0, 0, -0.25,
          0, 0, -0.25, 0;
}

void pauli_init1spin(Mat2& Id, Mat2& Ix, Mat2& Iy, Mat2& Iz) {
  Id << 1, 0,
        0, 1;
  Ix << 0, 0.5,
        0.5, 0;
  Iy << 0, -i05,
        i05, 0;
  Iz << 0.5, 0,
        0, -0.5;
}
