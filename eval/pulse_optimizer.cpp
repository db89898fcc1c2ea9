// pulsescan: evaluates a given pulse across the grid of electron offsets.
#include "out_of_memory.h"
#include "startup.h"
#include "sweep.h"

int main() {
  return memory::exit_status([] {
    const StartPulse pulse = startup(Program::pulsescan);
    return run_sweep(pulse.x);
  });
}
