// pulsescan: evaluates a given pulse across the grid of electron offsets.
#include "startup.h"
#include "sweep.h"

int main() {
  const StartPulse pulse = startup(Program::pulsescan);
  return run_sweep(pulse.x);
}
