/*
 * Defines the variables that state.h declares, so that they hold set values before the start-up
 * fills them.
 */
#include "optimize/state.h"

namespace sim {

Mat2 Id1 = Mat2::Zero(), Ix1 = Mat2::Zero(), Iy1 = Mat2::Zero(),
     Iz1 = Mat2::Zero();
Mat4 Id = Mat4::Zero(), Ix = Mat4::Zero(), Iy = Mat4::Zero(),
     Iz = Mat4::Zero(), Sx = Mat4::Zero(), Sy = Mat4::Zero(),
     Sz = Mat4::Zero(), IzSz = Mat4::Zero(), IxSz = Mat4::Zero();
Mat4 Ip = Mat4::Zero(), Im = Mat4::Zero();
Mat4 Izmat = Mat4::Zero(), IxSzmat = Mat4::Zero(), IzSzmat = Mat4::Zero();

// Expands the same list as the header, so a parameter added there is both declared and defined.
#define PULSE_PAR_VARIABLE(type, name, zero) type name = zero;
PULSE_PAR_VALUES(PULSE_PAR_VARIABLE)
#undef PULSE_PAR_VARIABLE

int length = 0;
int opt_pars = 0;
double time_length = 0;

std::vector<double> B1val, B1weight;
int B1length = 0;

int counter = 1;

}  // namespace sim
