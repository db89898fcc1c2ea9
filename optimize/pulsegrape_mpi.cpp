// pulsegrape under MPI: the same program, started by mpirun or srun, with
// the ensemble of every sum spread over the ranks (mpi_share.h).
#include "optimize/grape_main.h"
#include "optimize/mpi_share.h"

int main(int argc, char** argv) {
  MpiSession session(argc, argv);
  return grape_main(argc, argv);
}
