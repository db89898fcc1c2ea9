// pulsescan: evaluates a given pulse across the grid of electron offsets.
#include "startup.h"

int main() {
  StartPulse pulse = startup(Program::pulsescan);
  (void)pulse;
  return 0;
}
