// The instruction sets the vectorized kernels are built for, and which one
// runs.
//
// The programs are built for any x86-64 processor, so the compiler may use
// no more than SSE2 anywhere. The kernels that dominate the run time are
// compiled once more for AVX2 with FMA (x86-64-v3) and for AVX-512
// (x86-64-v4), each with the vector width its registers hold (2, 4 and 8
// doubles), and the widest the processor supports is chosen when the
// program starts. Every path computes the same algorithm; they differ in the
// last bits only, where FMA contracts a product and a sum into one rounding.
#ifndef PULSE_CORE_ISA_H_
#define PULSE_CORE_ISA_H_

enum class Isa { sse2 = 0, avx2 = 1, avx512 = 2 };

// The widest instruction set this processor supports.
Isa best_isa();

// The instruction set the kernels use: best_isa() unless a test forced
// another one.
Isa active_isa();

// Makes the kernels use `isa` until the next call (tests and benchmarks
// compare the paths with it). Must be supported by the processor and must
// not be called while kernels run on other threads.
void force_isa(Isa isa);

// Whether this processor can run `isa`.
bool isa_supported(Isa isa);

// "sse2", "avx2", "avx512".
const char* isa_name(Isa isa);

// Doubles per vector register on `isa`: the lanes one kernel call fills.
int isa_width(Isa isa);

#endif  // PULSE_CORE_ISA_H_
