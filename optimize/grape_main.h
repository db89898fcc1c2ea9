// pulsegrape's main, shared by the program and its MPI build
// (pulsegrape.cpp, pulsegrape_mpi.cpp).
#ifndef PULSE_OPTIMIZE_GRAPE_MAIN_H_
#define PULSE_OPTIMIZE_GRAPE_MAIN_H_

// Parses the command line, runs the start-up and the run (or a resumed one)
// and returns the exit status.
int grape_main(int argc, char** argv);

#endif  // PULSE_OPTIMIZE_GRAPE_MAIN_H_
