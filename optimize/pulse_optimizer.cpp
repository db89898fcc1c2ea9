// pulsetune: optimizes a shaped pulse for electron-to-nucleus transfer over
// a grid of electron offsets and MW field scalings.
#include "core/out_of_memory.h"
#include "optimize/interrupt.h"
#include "optimize/optimization.h"
#include "optimize/startup.h"

int main() {
  // A closed log pipe or a full log must not cost the result.
  interrupt::ignore_write_signals();
  return memory::exit_status([] {
    StartPulse pulse = startup(Program::pulsetune);
    startup_b1_scalings();
    return optimize_pulse(pulse);
  });
}
