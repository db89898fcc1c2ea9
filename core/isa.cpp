#include "core/isa.h"

#include <atomic>

namespace {

// The features of x86-64-v3 and v4 that the kernels' code may use, asked
// one by one (clang 14 knows no level names here); every processor with
// these has the rest of its level (MOVBE, LZCNT, F16C).
Isa detect() {
  __builtin_cpu_init();
  const bool v3 = __builtin_cpu_supports("avx2") &&
                  __builtin_cpu_supports("fma") &&
                  __builtin_cpu_supports("bmi") &&
                  __builtin_cpu_supports("bmi2");
  const bool v4 = v3 && __builtin_cpu_supports("avx512f") &&
                  __builtin_cpu_supports("avx512dq") &&
                  __builtin_cpu_supports("avx512vl") &&
                  __builtin_cpu_supports("avx512bw") &&
                  __builtin_cpu_supports("avx512cd");
  if (v4) return Isa::avx512;
  if (v3) return Isa::avx2;
  return Isa::sse2;
}

std::atomic<int>& chosen() {
  static std::atomic<int> isa{static_cast<int>(detect())};
  return isa;
}

}  // namespace

Isa best_isa() {
  static const Isa best = detect();
  return best;
}

Isa active_isa() {
  return static_cast<Isa>(chosen().load(std::memory_order_relaxed));
}

bool isa_supported(Isa isa) {
  return static_cast<int>(isa) <= static_cast<int>(best_isa());
}

void force_isa(Isa isa) {
  chosen().store(static_cast<int>(isa), std::memory_order_relaxed);
}

const char* isa_name(Isa isa) {
  switch (isa) {
    case Isa::avx512:
      return "avx512";
    case Isa::avx2:
      return "avx2";
    default:
      return "sse2";
  }
}

int isa_width(Isa isa) {
  switch (isa) {
    case Isa::avx512:
      return 8;
    case Isa::avx2:
      return 4;
    default:
      return 2;
  }
}
