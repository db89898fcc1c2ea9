// The simulation state: one set of process-wide variables that the start-up
// fills on the main thread before the first figure of merit is computed.
// Afterwards everything here is read-only, except `counter` (numbering of the
// objective's log lines), which only the main thread changes, between
// evaluations: the workers of a parallel region therefore read all of it
// without locks. The offsets are not stored: offset i of the grid is
// offset_at(i, pts, zero_off, e_offS) (startup.h), worked out where it is
// needed, so that no memory grows with the number of offsets.
#ifndef PULSE_OPTIMIZE_STATE_H_
#define PULSE_OPTIMIZE_STATE_H_

#include <vector>

#include <Eigen/Dense>

#include "core/aux_parse.h"
#include "core/core.h"

namespace sim {

// One-spin (electron alone) operators.
extern Mat2 Id1, Ix1, Iy1, Iz1;
// Two-spin operators.
extern Mat4 Id, Ix, Iy, Iz, Sx, Sy, Sz, IzSz, IxSz;
// Half the nuclear raising and lowering operators: 0.5 (Ix +/- i Iy).
extern Mat4 Ip, Im;
// Static Hamiltonian terms, MHz: nuI Iz, B IxSz, A IzSz.
extern Mat4 Izmat, IxSzmat, IzSzmat;

// Parameters of par.dat (MHz, us): A, B, nuI, zero_off, e_offS, pts,
// max_rfx, min_rfx, max_rfy, min_rfy, rho0, rep_number, time_step, one
// variable each, declared from their one list, PULSE_PAR_VALUES
// (core/aux_parse.h).
#define PULSE_PAR_VARIABLE(type, name, zero) extern type name;
PULSE_PAR_VALUES(PULSE_PAR_VARIABLE)
#undef PULSE_PAR_VARIABLE

// Pulse: number of elements, optimization parameters (2 length), and the
// duration of one pass in us.
extern int length;
extern int opt_pars;
extern double time_length;

// The B1 scalings with their normalized weights.
extern std::vector<double> B1val, B1weight;
extern int B1length;

// Number shown in the next log line of the objective.
extern int counter;

}  // namespace sim

#endif  // PULSE_OPTIMIZE_STATE_H_
