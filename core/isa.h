// The instruction sets the lane kernels (lanes.h) are compiled for, and
// which one runs.
//
// The kernels are written once, in the compiler's portable vector types
// (lane_kernels.inc), and compiled once per instruction set with the vector
// width its registers hold. `generic` is that code with no target flags,
// two doubles to a vector, and is built on every processor. Where the
// compiler targets x86-64 the programs are built for any x86-64 processor,
// so nothing but the kernels may use more than SSE2; the kernels are
// compiled three times more: for SSE2 (2 doubles), for AVX2 with FMA
// (x86-64-v3, 4 doubles) and for AVX-512 (x86-64-v4, 8 doubles), and the
// last of them the processor runs is chosen when the program starts. Every
// instruction set computes the same algorithm; they differ in the last bits
// only, where FMA contracts a product and a sum into one rounding, and
// where AVX-512 takes 1 / sqrt(x) and 1 / x from its estimates (2 units in
// the last place instead of a correctly rounded division).
#ifndef PULSE_CORE_ISA_H_
#define PULSE_CORE_ISA_H_

#include <array>

// The instruction sets of this build, one X(name) each, in the order of
// preference: the processor runs the last one it supports. Each has a
// source file core/lanes_<name>.cpp, its build target. A build that
// targets another processor than x86-64, or is configured with
// -DPULSE_X86_LANES=OFF, has the generic one alone.
#if defined(__x86_64__) && !defined(PULSE_NO_X86_LANES)
#define PULSE_ISAS(X) X(generic) X(sse2) X(avx2) X(avx512)
#else
#define PULSE_ISAS(X) X(generic)
#endif

#define PULSE_ISA_ENUMERATOR(name) name,
enum class Isa { PULSE_ISAS(PULSE_ISA_ENUMERATOR) };
#undef PULSE_ISA_ENUMERATOR

#define PULSE_ISA_ONE(name) +1
constexpr int kIsaCount = 0 PULSE_ISAS(PULSE_ISA_ONE);
#undef PULSE_ISA_ONE

// Every instruction set of this build, in the order of the list.
std::array<Isa, kIsaCount> all_isas();

// The last instruction set of the list that this processor supports.
Isa best_isa();

// The instruction set the kernels use: best_isa() unless a test forced
// another one.
Isa active_isa();

// Makes the kernels use `isa` until the next call (tests and benchmarks
// compare the instruction sets with it). Must be supported by the
// processor and must not be called while kernels run on other threads.
void force_isa(Isa isa);

// Whether this processor can run `isa`.
bool isa_supported(Isa isa);

// Its name in the list: "generic", "sse2", "avx2", "avx512".
const char* isa_name(Isa isa);

// Doubles per vector register on `isa`: the lanes one kernel step fills.
int isa_width(Isa isa);

#endif  // PULSE_CORE_ISA_H_
