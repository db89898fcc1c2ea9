/*
 * Maps each Isa to its kernel table and name, and holds the pointer through which lanes.cpp
 * reaches the kernels. Enum and arrays expand from the one PULSE_ISAS list, so an enumerator's
 * integer value indexes both arrays. The first use of the pointer probes the processor; later uses
 * just load it, until force_isa stores another.
 */
#include "core/isa.h"

#include <atomic>

#include "core/lane_table.h"

namespace {

#define PULSE_ISA_TABLE(name) &lanes_##name::table,
const LaneKernels* const kTables[kIsaCount] = {PULSE_ISAS(PULSE_ISA_TABLE)};
#undef PULSE_ISA_TABLE

#define PULSE_ISA_NAME(name) #name,
const char* const kNames[kIsaCount] = {PULSE_ISAS(PULSE_ISA_NAME)};
#undef PULSE_ISA_NAME

const LaneKernels& table_of(Isa isa) {
  return *kTables[static_cast<int>(isa)];
}

Isa detect() {
  Isa best = Isa{};
  for (const Isa isa : all_isas()) {
    // No early exit: a later supported entry replaces an earlier one. If all but avx512 run here,
    // the result is avx2.
    if (table_of(isa).runs_here()) best = isa;
  }
  return best;
}

// The table the kernels use, picked once at the first call and again only
// by force_isa.
std::atomic<const LaneKernels*>& chosen() {
  static std::atomic<const LaneKernels*> table{&table_of(best_isa())};
  return table;
}

}  // namespace

std::array<Isa, kIsaCount> all_isas() {
  std::array<Isa, kIsaCount> isas{};
  for (int i = 0; i < kIsaCount; ++i) isas[i] = static_cast<Isa>(i);
  return isas;
}

Isa best_isa() {
  static const Isa best = detect();
  return best;
}

const LaneKernels& active_lane_kernels() {
  return *chosen().load(std::memory_order_relaxed);
}

Isa active_isa() {
  const LaneKernels* active = &active_lane_kernels();
  for (const Isa isa : all_isas()) {
    // Tables are told apart by address.
    if (&table_of(isa) == active) return isa;
  }
  return best_isa();
}

bool isa_supported(Isa isa) { return table_of(isa).runs_here(); }

void force_isa(Isa isa) {
  chosen().store(&table_of(isa), std::memory_order_relaxed);
}

const char* isa_name(Isa isa) { return kNames[static_cast<int>(isa)]; }

int isa_width(Isa isa) { return table_of(isa).width; }
