// The x86-64 microarchitecture levels the lane kernels are compiled for,
// as the processor reports them: functions compiled for the baseline, so
// that any x86-64 processor may ask.
#ifndef PULSE_CORE_X86_LEVELS_H_
#define PULSE_CORE_X86_LEVELS_H_

// The features of x86-64-v3 that the kernels' code may use (AVX2 with FMA),
// asked one by one (clang 14 knows no level names here); every processor
// with these has the rest of its level (MOVBE, LZCNT, F16C).
inline bool x86_64_v3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

// x86-64-v4: v3 and the AVX-512 subsets of the level.
inline bool x86_64_v4() {
  return x86_64_v3() && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512cd");
}

#endif  // PULSE_CORE_X86_LEVELS_H_
