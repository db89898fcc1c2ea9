#!/usr/bin/env bash
# Builds the libFuzzer targets of the four input readers, and the two that
# hold the vector lanes' objectives to the scalar reference on problems
# drawn from their bytes (the lossless terms, the relaxing pair's), with clang, ASan and UBSan into build-fuzz/, then
# fuzzes each for a bounded time on a copy of its seed corpus in a temporary
# folder, so the repository is never written to.
#
#   FUZZ_SECONDS  time per target (default 60)
#   FUZZ_TARGETS  which targets to run (default "par pulse b1 couplings lanes relaxing")
#
# Any crash, broken promise (abort), leak, timeout, out-of-memory or sanitizer
# report fails the script; the offending input is kept and printed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh

seconds=${FUZZ_SECONDS:-60}
targets=(${FUZZ_TARGETS:-par pulse b1 couplings lanes relaxing})
cxx=${FUZZ_CXX:-clang++}
build=$root/build-fuzz

# The targets and their flags (sanitizers, -O1 -g, bounds-checked standard
# containers) are declared in tests/fuzz/CMakeLists.txt behind PULSE_FUZZ;
# Debug keeps the readers' assertions on. The programs, tests and
# benchmarks are left out of this folder.
echo "fuzz: building with $("$cxx" --version | head -n 1)"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=Debug -DPULSE_FUZZ=ON \
  -DPULSE_BUILD_TESTS=OFF -DPULSE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d "${TMPDIR:-/tmp}/pulse-fuzz.XXXXXX")
keep_work=0
cleanup() { [ "$keep_work" -eq 1 ] || rm -rf "$work"; }
trap cleanup EXIT

export ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
if command -v llvm-symbolizer >/dev/null 2>&1; then
  export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi

failed=()
summary=()
for t in "${targets[@]}"; do
  corpus=$work/corpus-$t
  artifacts=$work/artifacts-$t
  mkdir -p "$corpus" "$artifacts"
  cp "$root/tests/fuzz/corpus/$t/"* "$corpus/"
  log=$work/fuzz-$t.log
  # The dictionary holds the readers' tokens; the lanes and relaxing
  # targets read their bytes as numbers, to which text tokens mean nothing.
  dict=()
  case $t in
    lanes | relaxing) ;;
    *) dict=(-dict="$root/tests/fuzz/inputs.dict") ;;
  esac
  echo "fuzz: $t for ${seconds}s"
  status=0
  (cd "$work" && "$build/tests/fuzz/fuzz_$t" "$corpus" \
      "${dict[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=4096 -use_value_profile=1 -print_final_stats=1 \
      -artifact_prefix="$artifacts/") >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  corpus_size=$(find "$corpus" -type f | wc -l)
  summary+=("$(printf '%-8s %12s executions  %5s corpus files  exit %s' \
    "$t" "${execs:-?}" "$corpus_size" "$status")")
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ] ||
     grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
    failed+=("$t")
    keep_work=1
    echo "fuzz: $t FAILED (exit $status); end of its log:" >&2
    tail -n 60 "$log" >&2
    for a in "$artifacts"/*; do
      [ -e "$a" ] || continue
      echo "fuzz: input kept at $a, base64:" >&2
      base64 "$a" >&2
    done
  fi
done

echo
echo "fuzz: executions per target (${seconds}s each)"
printf '  %s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (logs and inputs in $work)" >&2
  exit 1
fi
echo "fuzz: all targets clean"
