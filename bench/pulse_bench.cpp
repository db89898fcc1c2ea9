// Benchmarks on the standard problem of bench/standard: 100 elements, 21
// offsets, 5 B1 scalings. Every figure the README quotes comes from one run
// of this program, so ratios between the propagation paths and between
// thread counts are read off the same run.
#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <sstream>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/aux_expm_fixed.h"
#include "core/core.h"
#include "core/isa.h"
#include "core/lanes.h"
#include "core/gradient.h"
#include "core/objective_term.h"
#include "core/relaxation.h"
#include "core/term_exact.h"
#include "core/term_fom.h"
#include "core/term_steady.h"
#include "eval/check.h"
#include "eval/sweep.h"
#include "optimize/grape.h"
#include "optimize/kept_propagators.h"
#include "optimize/objective.h"
#include "optimize/startup.h"
#include "optimize/state.h"
#include "tests/support/standard_problem.h"

namespace {

using C = std::complex<double>;

// Loads the standard problem into the simulation state once, with the
// start-up's console text silenced.
StartPulse& standard_pulse() {
  static StartPulse pulse = testing_support::in_standard_folder([] {
    StartPulse p = startup(Program::pulsetune);
    startup_b1_scalings();
    return p;
  });
  return pulse;
}

// The element exponents -2 pi i tau (H0 + x Sx + y Sy) of the unscaled pulse
// at every offset of the grid.
template <int N>
std::vector<Eigen::Matrix<C, N, N>> element_exponents() {
  using namespace sim;
  const std::vector<double>& x = standard_pulse().x;
  std::vector<Eigen::Matrix<C, N, N>> out;
  const C time_twopi(0.0, -6.283185307179586 * time_step);
  for (int k = 0; k < pts; ++k) {
    const double e = offset_at(k, pts, zero_off, e_offS);
    for (int i = 0; i < length; ++i) {
      if constexpr (N == 4) {
        const Mat4 H0 = e * Sz + Izmat + IzSzmat + IxSzmat;
        out.push_back(time_twopi * (H0 + x[i] * Sx + x[length + i] * Sy));
      } else {
        out.push_back(time_twopi * (e * Iz1 + x[i] * Ix1 + x[length + i] * Iy1));
      }
    }
  }
  return out;
}

template <int N>
void BM_ExpmFixed(benchmark::State& state) {
  const auto exponents = element_exponents<N>();
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(expm_fixed<N>(exponents[k]));
    if (++k == exponents.size()) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// Runs a benchmark body on instruction set range(0) (its place in the list
// of core/isa.h: 0 generic, 1 SSE2, 2 AVX2, 3 AVX-512 on x86-64), or skips
// it where the processor lacks it; labels it.
template <typename Body>
void on_isa(benchmark::State& state, Body body) {
  const Isa isa = static_cast<Isa>(state.range(0));
  if (!isa_supported(isa)) {
    state.SkipWithError("instruction set not supported here");
    return;
  }
  force_isa(isa);
  body();
  force_isa(best_isa());
  state.SetLabel(isa_name(isa));
}

// The same exponentials as BM_ExpmFixed, kMaxLanes at a time through the
// lane kernel; items are exponentials.
template <int N>
void BM_ExpmLanes(benchmark::State& state) {
  const auto exponents = element_exponents<N>();
  std::vector<LaneMatrices<N>> in(exponents.size() / kMaxLanes);
  for (std::size_t k = 0; k < in.size() * kMaxLanes; ++k) {
    in[k / kMaxLanes].set(static_cast<int>(k % kMaxLanes), exponents[k]);
  }
  LaneMatrices<N> out;
  on_isa(state, [&] {
    std::size_t k = 0;
    for (auto _ : state) {
      expm_lanes<N>(in[k], out, kMaxLanes);
      benchmark::DoNotOptimize(out.re[0][0]);
      if (++k == in.size()) k = 0;
    }
  });
  state.SetItemsProcessed(state.iterations() * kMaxLanes);
}

template <int N>
void BM_ExpmSparse(benchmark::State& state) {
  const auto exponents = element_exponents<N>();
  std::vector<Eigen::MatrixXcd> dynamic(exponents.begin(), exponents.end());
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(expm(dynamic[k]));
    if (++k == dynamic.size()) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

// Calls body(path) with the propagation path a benchmark argument names:
// 0 the fixed-size path, 1 the sparse reference. `path` is an
// std::integral_constant, so that decltype(path)::value picks the
// template's path at compile time.
template <typename Body>
void along_path(std::int64_t argument, Body body) {
  if (argument == 0) {
    body(std::integral_constant<Propagation, Propagation::fixed_size>());
  } else {
    body(std::integral_constant<Propagation, Propagation::sparse_reference>());
  }
}

const char* path_label(std::int64_t argument) {
  return argument == 0 ? "fixed-size" : "sparse expm";
}

void BM_HeffGen(benchmark::State& state) {
  using namespace sim;
  const std::vector<double>& x = standard_pulse().x;
  const double offset = offset_at(7, pts, zero_off, e_offS);
  along_path(state.range(0), [&](auto path) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(Heff_gen<decltype(path)::value>(
          Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id, offset, length, time_step,
          time_length, x));
    }
  });
  state.SetLabel(path_label(state.range(0)));
}

// calculateFOM with range(0) threads along the path range(1); range(2) = 1
// restricts the grid to the single offset zero_off.
void BM_CalculateFOM(benchmark::State& state) {
  const std::vector<double>& x = standard_pulse().x;
  const int threads = static_cast<int>(state.range(0));
  const bool single_offset = state.range(2) == 1;
  const int pts = sim::pts;
  if (single_offset) sim::pts = 1;  // the grid is then zero_off alone
  omp_set_num_threads(threads);
  along_path(state.range(1), [&](auto path) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(calculateFOM<decltype(path)::value>(x));
    }
  });
  sim::pts = pts;
  state.SetLabel(std::string(path_label(state.range(1))) +
                 (single_offset ? ", 1 offset x 5 B1" : ", 21 offsets x 5 B1"));
}

// calculateFOM with range(0) threads as stage 2 calls it: with kept element
// propagators, each pulse differing from the one before in one amplitude.
// The changed element walks through the pulse, so that the products it
// forces again (from it to the end) are those of an average position.
// The propagators are kept across the runs the library makes of this
// function, so that only the first evaluation of the program computes all
// elements (that makes instruction counts under callgrind easy to read).
void BM_CalculateFOMOneChanged(benchmark::State& state) {
  static std::vector<double> x = standard_pulse().x;
  static KeptPropagators kept;
  static int k = 0;
  omp_set_num_threads(static_cast<int>(state.range(0)));
  auto evaluate = [] {
    return calculateFOM(x, ZeroField::lowest, &kept);
  };
  if (kept.kept_pairs() == 0) evaluate();
  for (auto _ : state) {
    x[k] = -x[k];
    if (++k == sim::length) k = 0;
    benchmark::DoNotOptimize(evaluate());
  }
  state.SetLabel("kept propagators, 21 offsets x 5 B1");
}

// One evaluation of pulsegrape's objective over the ensemble of the
// standard problem: objective range(0) (0: the figure of merit, 1: the exact
// P_final), with its exact gradient when range(1) is 1, on range(2)
// threads, with the lane kernels of instruction set range(3) (as on_isa's
// range(0)). Against each other they show what the exact
// objective and the gradient cost over the figure of merit's value alone,
// and what each instruction set gives.
// The objective of a benchmark's argument: 0 the figure of merit, 1 the
// exact P_final.
const ObjectiveTerm& bench_term(std::int64_t which) {
  static const FomTerm fom;
  static const ExactTerm exact;
  if (which == 1) return exact;
  return fom;
}

void BM_WeightedObjective(benchmark::State& state) {
  const std::vector<double>& x = standard_pulse().x;
  const FomSystem system = system_from_state();
  const Ensemble ensemble = ensemble_from_state({});
  const ObjectiveTerm& objective = bench_term(state.range(0));
  const bool with_gradient = state.range(1) == 1;
  const Isa isa = static_cast<Isa>(state.range(3));
  if (!isa_supported(isa)) {
    state.SkipWithError("instruction set not supported here");
    return;
  }
  force_isa(isa);
  omp_set_num_threads(static_cast<int>(state.range(2)));
  std::vector<double> grad;
  for (auto _ : state) {
    const ObjectiveSum sum = weighted_objective(
        system, ensemble, objective, x, with_gradient ? &grad : nullptr);
    if (sum.verdict != Differentiability::differentiable) {
      state.SkipWithError("not differentiable");
    }
    benchmark::DoNotOptimize(sum.total);
    benchmark::DoNotOptimize(grad.data());
  }
  force_isa(best_isa());
  state.SetLabel(std::string("21 offsets x 5 B1, ") + isa_name(isa));
}

// pulsegrape's check of its result: the objective of range(0) (as above)
// over the standard problem's ensemble by the scalar reference alone, on
// range(1) threads: what every run spends once before it writes its file.
void BM_ReferenceObjective(benchmark::State& state) {
  const std::vector<double>& x = standard_pulse().x;
  const FomSystem system = system_from_state();
  const Ensemble ensemble = ensemble_from_state({});
  const ObjectiveTerm& objective = bench_term(state.range(0));
  omp_set_num_threads(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    const ObjectiveSum sum = reference_objective(system, ensemble, objective, x);
    benchmark::DoNotOptimize(sum.total);
  }
  state.SetLabel("21 offsets x 5 B1, 100 elements");
}

// The lanes of kMaxLanes members of the standard problem (offsets of the
// grid, the nominal field), filled as the terms' lanes fill them
// (term_parts.h, fill_passes).
struct StandardLanes {
  LanePassInput<2> one_spin;
  PairPassInput pair;
  StandardLanes() {
    using namespace sim;
    const std::vector<double>& x = standard_pulse().x;
    one_spin.X = Ix1;
    one_spin.Y = Iy1;
    pair.Sx = Sx.real();
    one_spin.x = pair.x = x.data();
    one_spin.length = pair.length = length;
    one_spin.time_step = pair.time_step = time_step;
    for (int l = 0; l < kMaxLanes; ++l) {
      const double e = offset_at(l, pts, zero_off, e_offS);
      const Mat4 H0 = e * Sz + Izmat + IzSzmat + IxSzmat;
      one_spin.H0.set(l, e * Iz1);
      for (int k = 0; k < 16; ++k) pair.H0[k][l] = H0(k % 4, k / 4).real();
      one_spin.scaling[l] = pair.scaling[l] = 1.0;
    }
  }
};

// The lane kernels on kMaxLanes members through the standard pulse, on
// instruction set range(0); items are member-elements (one element of one
// member). 0: the pair's exact pass by Jacobi rotations; 1: the electron's
// exact pass; 2: the pair's pass keeping each element for a gradient; 3:
// the adjoint sweep of the pair (the pass's steps kept first, outside the
// timing); 4: the spectra of the kMaxLanes pass propagators (items are
// then spectra).
void BM_LaneKernel(benchmark::State& state) {
  static StandardLanes lanes;
  const int kernel = static_cast<int>(state.range(1));
  const int L = sim::length;
  std::vector<LaneElement<4>> elements(L);
  std::vector<LaneElement<2>> elements2(L);
  std::vector<std::array<double, kMaxLanes>> grad(2 * L);
  LaneMatrices<4> U, G;
  LaneMatrices<2> U2;
  for (int l = 0; l < kMaxLanes; ++l) G.set(l, Mat4::Identity());
  const char* names[] = {"exact pair pass", "exact electron pass",
                         "exact pair pass, elements kept",
                         "adjoint sweep 4x4", "pass spectra 4x4"};
  LaneMatrices<4> vectors;
  double phases[4][kMaxLanes];
  on_isa(state, [&] {
    if (kernel == 3 || kernel == 4) {
      pair_pass_lanes(lanes.pair, kMaxLanes, true, U, elements.data());
    }
    for (auto _ : state) {
      switch (kernel) {
        case 0:
          pair_pass_lanes(lanes.pair, kMaxLanes, true, U, nullptr);
          break;
        case 1:
          spin_pass_lanes(lanes.one_spin, kMaxLanes, U2, nullptr);
          break;
        case 2:
          pair_pass_lanes(lanes.pair, kMaxLanes, true, U, elements.data());
          break;
        case 4:
          unitary_spectra_lanes<4>(U, kMaxLanes, vectors, phases);
          benchmark::DoNotOptimize(phases[0][0]);
          break;
        default:
          adjoint_lanes<4>(elements.data(), L, G, U, sim::Sx, sim::Sy,
                           sim::time_step, kMaxLanes,
                           reinterpret_cast<double(*)[kMaxLanes]>(grad.data()));
      }
      benchmark::DoNotOptimize(U.re[0][0]);
      benchmark::DoNotOptimize(U2.re[0][0]);
      benchmark::DoNotOptimize(grad[0][0]);
    }
  });
  state.SetLabel(std::string(names[kernel]) + ", " +
                 isa_name(static_cast<Isa>(state.range(0))));
  state.SetItemsProcessed(state.iterations() * kMaxLanes *
                          (kernel == 4 ? 1 : L));
}

// The offset sweep of pulsescan over the 21 offsets, rows written to memory:
// the part of a pulsescan run that the threads share.
void BM_Sweep(benchmark::State& state) {
  const std::vector<double>& x = standard_pulse().x;
  omp_set_num_threads(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::ostringstream rows;
    if (!sweep_offsets(x, rows)) state.SkipWithError("sweep failed");
    benchmark::DoNotOptimize(rows.str());
  }
}

// One row of the offset grid, at the nominal field: pulsescan's figure of
// merit (range 0) against pulsecheck's row (range 1), which adds the exact
// block propagator, its decomposition and P(n) at all rep_number = 200
// passes to that same figure of merit.
void BM_Row(benchmark::State& state) {
  const std::vector<double>& x = standard_pulse().x;
  const double offset = offset_at(7, sim::pts, sim::zero_off, sim::e_offS);
  const bool check = state.range(0) == 1;
  for (auto _ : state) {
    if (check) {
      benchmark::DoNotOptimize(check_point(x, offset, Scalings{}));
    } else {
      bool zero_field = false;
      benchmark::DoNotOptimize(scan_point(x, offset, zero_field));
    }
  }
  state.SetLabel(check ? "pulsecheck row" : "pulsescan row");
}

// The relaxation of the relaxing pair's benchmarks: T2e 2 us, T1e 500 us,
// T1n 1e5 us, a delay of 500 us.
Relaxation bench_relaxation() {
  Relaxation r;
  r.t2e = 2;
  r.t1e = 500;
  r.t1n = 1e5;
  r.delay = 500;
  return r;
}

// The relaxing pair on the standard problem (bench_relaxation), summed
// over its 105 members on one thread:
// range(0) 0: the weighted P_steady; 1: it with its exact gradient; 2: the
// exact P_final without relaxation as pulsegrape sums it (the lanes of the
// preferred instruction set); 3: that P_final by the scalar reference.
// Modes 0 and 1 are the scalar references of BM_RelaxationLanes, whose
// figures the targets compare: its steady value with mode 2 here, its value
// and gradient with its value, two threads with one.
void BM_Relaxation(benchmark::State& state) {
  const std::vector<double>& x = standard_pulse().x;
  const FomSystem system = system_from_state();
  const Ensemble ensemble = ensemble_from_state({});
  const Relaxation relaxation = bench_relaxation();
  const int mode = static_cast<int>(state.range(0));
  omp_set_num_threads(1);
  std::vector<double> grad(x.size());
  const ExactTerm exact;
  for (auto _ : state) {
    double total = 0;
    if (mode == 2) {
      total = weighted_objective(system, ensemble, exact, x,
                                 nullptr).total;
    } else if (mode == 3) {
      total = reference_objective(system, ensemble, exact, x).total;
    } else {
      for (std::int64_t i = 0; i < ensemble.size(); ++i) {
        const Member m = member_at(ensemble, i);
        if (mode == 0) {
          total += m.weight * p_steady(system, relaxation, m, x);
        } else {
          double p = 0;
          relaxing_gradient(system, relaxation, m, x, true, m.weight, p, grad);
          total += m.weight * p;
        }
      }
    }
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(grad.data());
  }
  const char* names[] = {"P_steady", "P_steady and gradient",
                         "exact P_final, no relaxation, lanes",
                         "exact P_final, no relaxation, scalar reference"};
  state.SetLabel(std::string(names[mode]) + ", 21 offsets x 5 B1, 1 thread");
}

// BM_Relaxation's problem as pulsegrape sums it: the relaxing term's
// groups on the lanes (relaxation_lanes.h) through the ensemble sum, the
// groups shared among the threads; P_final with relaxation (steady 0) or
// P_steady (1), the value alone (gradient 0) or with its gradient (1), on
// the instruction set `isa`.
void BM_RelaxationLanes(benchmark::State& state) {
  const std::vector<double>& x = standard_pulse().x;
  const FomSystem system = system_from_state();
  const Ensemble ensemble = ensemble_from_state({});
  const Relaxation relaxation = bench_relaxation();
  const Isa isa = static_cast<Isa>(state.range(0));
  const bool steady = state.range(1) != 0;
  const bool gradient = state.range(2) != 0;
  const int threads = static_cast<int>(state.range(3));
  if (!isa_supported(isa)) {
    state.SkipWithError("not on this processor");
    return;
  }
  force_isa(isa);
  omp_set_num_threads(threads);
  const RelaxingTerm term(relaxation, steady);
  std::vector<double> grad;
  for (auto _ : state) {
    const ObjectiveSum sum = weighted_objective(system, ensemble, term, x,
                                                gradient ? &grad : nullptr);
    benchmark::DoNotOptimize(sum.total);
    benchmark::DoNotOptimize(grad.data());
  }
  force_isa(best_isa());
  state.SetLabel(std::string(steady ? "P_steady" : "P_final with relaxation") +
                 (gradient ? " and gradient" : "") + ", lanes of " + isa_name(isa) + ", " + std::to_string(threads) +
                 " thread(s)");
}

BENCHMARK_TEMPLATE(BM_ExpmFixed, 4);
BENCHMARK_TEMPLATE(BM_ExpmSparse, 4);
// Every instruction set of the build, by its place in the list; the last is
// the one a processor that runs them all uses.
std::vector<std::int64_t> isa_args() {
  std::vector<std::int64_t> args;
  for (const Isa isa : all_isas()) args.push_back(static_cast<int>(isa));
  return args;
}
constexpr int kPreferredIsa = kIsaCount - 1;

BENCHMARK_TEMPLATE(BM_ExpmLanes, 4)->ArgName("isa")->ArgsProduct({isa_args()});
BENCHMARK_TEMPLATE(BM_ExpmLanes, 2)->ArgName("isa")->ArgsProduct({isa_args()});
BENCHMARK_TEMPLATE(BM_ExpmFixed, 2);
BENCHMARK_TEMPLATE(BM_ExpmSparse, 2);
BENCHMARK(BM_HeffGen)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CalculateFOM)
    ->ArgNames({"threads", "sparse", "single_offset"})
    ->Args({1, 0, 0})
    ->Args({2, 0, 0})
    ->Args({1, 1, 0})
    ->Args({2, 1, 0})
    ->Args({1, 0, 1})
    ->Args({2, 0, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculateFOMOneChanged)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Every objective with and without gradient on one thread, on each
// instruction set; on two threads with the last of the list.
BENCHMARK(BM_WeightedObjective)
    ->ArgNames({"exact", "gradient", "threads", "isa"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1}, isa_args()})
    ->Args({0, 0, 2, kPreferredIsa})
    ->Args({1, 0, 2, kPreferredIsa})
    ->Args({0, 1, 2, kPreferredIsa})
    ->Args({1, 1, 2, kPreferredIsa})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceObjective)
    ->ArgNames({"exact", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LaneKernel)
    ->ArgNames({"isa", "kernel"})
    ->ArgsProduct({isa_args(), {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Relaxation)
    ->ArgName("mode")
    ->DenseRange(0, 3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelaxationLanes)
    ->ArgNames({"isa", "steady", "gradient", "threads"})
    ->ArgsProduct({isa_args(), {0, 1}, {0, 1}, {1}})
    ->Args({kPreferredIsa, 1, 0, 2})
    ->Args({kPreferredIsa, 1, 1, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Row)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sweep)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
