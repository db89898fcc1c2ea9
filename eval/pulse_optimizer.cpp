// pulsescan: evaluates a given pulse across the grid of electron offsets.
#include "core/out_of_memory.h"
#include "eval/sweep.h"
#include "optimize/startup.h"

int main() {
  return memory::exit_status([] {
    const StartPulse pulse = startup(Program::pulsescan);
    return run_sweep(pulse.x);
  });
}
