// pulsetune: optimizes a shaped pulse for electron-to-nucleus transfer over
// a grid of electron offsets and MW field scalings.
#include "optimization.h"
#include "out_of_memory.h"
#include "startup.h"

int main() {
  return memory::exit_status([] {
    StartPulse pulse = startup(Program::pulsetune);
    startup_offsets_and_b1();
    return optimize_pulse(pulse);
  });
}
