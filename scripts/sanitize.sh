#!/usr/bin/env bash
# Builds the whole project with g++ under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs the whole test suite
# there. The process tests start the programs built in that same folder, so
# pulsetune and pulsescan run sanitized too; they inherit the options below.
#
# Any sanitizer report fails the run: every report aborts the process that
# made it (a signal, never the exit status 1 the programs use for faulty
# input), and the reports are also written to files that are checked after
# the tests, so that a child process whose end a test does not inspect still
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh

build=$root/build-asan
reports=$(mktemp -d "${TMPDIR:-/tmp}/pulse-sanitize.XXXXXX")
trap 'rm -rf "$reports"' EXIT

# float-cast-overflow is not part of g++'s "undefined" group; the readers and
# the grids turn doubles into counts, where an out-of-range conversion is
# undefined. _GLIBCXX_ASSERTIONS bounds-checks operator[] of the standard
# containers without changing their layout, so prebuilt libraries still fit.
# Debug keeps Eigen's own index and size assertions; -O1 keeps the suite fast.
sanitize="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all"
flags="$sanitize -fno-omit-frame-pointer -O1 -D_GLIBCXX_ASSERTIONS"
# g++ 12 at -O1 with ASan's instrumentation warns that <regex>'s own
# automaton states "may be used uninitialized" in every test that builds a
# std::regex: a false alarm inside libstdc++, not in this tree. The Release
# build keeps the warning, so a real case in this tree is still reported.
flags="$flags -Wno-maybe-uninitialized"
# With g++'s shared runtimes, UBSan ignores log_path once ASan is loaded and
# writes only to standard error, which the process tests capture; linked into
# each program, both runtimes honour it.
link="$sanitize -static-libasan -static-libubsan"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
# libgomp's worker threads have shown no reports under ASan or LSan here, so
# there are no suppressions; should one be needed, it belongs in a file next
# to this script with the reason, not in switching a sanitizer off.

# The sanitizers must actually stop a faulty process with these options and
# leave a report file: a canary with a use after free, a signed overflow and a
# leak proves it on every run.
mkdir -p "$build"
cat >"$build/canary.cpp" <<'CANARY'
#include <climits>
#include <cstring>
#include <vector>
// Out of line, so that no stale copy of the pointer stays in main's frame.
__attribute__((noinline)) void lose() {
  static std::vector<int>* volatile kept;
  kept = new std::vector<int>(4);
  kept = nullptr;  // the last pointer to it gone: a leak
}
int main(int argc, char** argv) {
  if (std::strcmp(argv[1], "asan") == 0) {
    std::vector<int>* v = new std::vector<int>(4);
    int* p = v->data();
    delete v;
    return p[argc];  // use after free
  }
  if (std::strcmp(argv[1], "lsan") == 0) {
    lose();
    return 0;
  }
  int big = INT_MAX - 1 + argc;  // argc is 2: signed overflow
  return big > 0;
}
CANARY
g++ -std=c++17 -g $flags $link "$build/canary.cpp" -o "$build/canary"
for kind in asan lsan ubsan; do
  status=0
  "$build/canary" "$kind" 2>/dev/null || status=$?
  log=$kind
  [ "$kind" = lsan ] && log=asan  # LeakSanitizer reports through ASan
  if [ "$status" -ne 134 ] || ! ls "$reports/$log".* >/dev/null 2>&1; then
    echo "sanitize: the $kind canary was not stopped (exit $status)" >&2
    exit 1
  fi
  rm -f "$reports"/*
done

# Without pulsegrape-mpi: Open MPI keeps what its components (loaded and
# unloaded with dlopen) allocate until the process ends, and LeakSanitizer
# reports it at every exit from frames of modules already gone, which no
# suppression by library can name; the reports would end every run of it
# with status 134. The block shares it adds to the sums are checked here
# all the same, by the ranks simulated in one process
# (WeightedObjective.RanksSharesGiveTheSameBits); pulsegrape-mpi itself by
# the Release build's tests.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DPULSE_BUILD_BENCH=OFF \
  -DPULSE_BUILD_TESTS=ON -DPULSE_MPI=OFF \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$link" \
  -DCMAKE_SHARED_LINKER_FLAGS="$link"
cmake --build "$build" -j 2

status=0
ctest --test-dir "$build" --output-on-failure --no-tests=error -j 2 || status=$?

if ls "$reports"/* >/dev/null 2>&1; then
  echo "sanitize: sanitizer reports:" >&2
  for f in "$reports"/*; do
    echo "---- $(basename "$f")" >&2
    cat "$f" >&2
  done
  exit 1
fi
exit "$status"
