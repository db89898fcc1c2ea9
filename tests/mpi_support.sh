# Sourced by the MPI tests after their arguments are read: the environment
# of mpirun and its ranks, and a work folder removed at the end, with the
# background job in $job killed first when a test leaves one running.
#
# usage: mpi_test_setup THREADS (each rank's OpenMP threads)

mpi_test_setup() {
  # Open MPI refuses to start as root unless told twice; CI runs as root.
  if [ "$(id -u)" = 0 ]; then
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  fi
  export OMP_NUM_THREADS=$1 OMP_WAIT_POLICY=passive
  work=$(mktemp -d)
  job=
  trap '[ -n "$job" ] && kill -KILL "$job" 2>/dev/null; rm -rf "$work"' EXIT
}
