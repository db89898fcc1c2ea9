// pulsescan: evaluates a given pulse across the grid of electron offsets.
#include "eval/sweep.h"
#include "optimize/entry.h"

int main() {
  return program_main(Program::pulsescan,
                      [](StartPulse& pulse) { return run_sweep(pulse.x); });
}
