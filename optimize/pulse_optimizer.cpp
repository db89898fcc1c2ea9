// pulsetune: optimizes a shaped pulse for electron-to-nucleus transfer over
// a grid of electron offsets and MW field scalings.
#include "optimize/entry.h"
#include "optimize/optimization.h"

int main() {
  return program_main(Program::pulsetune, [](StartPulse& pulse) {
    startup_b1_scalings();
    return optimize_pulse(pulse);
  });
}
