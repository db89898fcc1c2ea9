// pulsegrape: optimizes a shaped pulse like pulsetune, with gradient
// searches in place of the random search; see grape.h.
#include "optimize/grape_main.h"

int main(int argc, char** argv) { return grape_main(argc, argv); }
