#!/usr/bin/env bash
# Peak memory (maximum resident set size from /usr/bin/time -v) of the
# programs against the size of the offset grid, of endless input files, and
# of the plotting tools on files of millions of rows.
#
# pulsetune: one evaluation of the figure of merit, the starting one: the
# run is stopped (SIGTERM) as soon as it prints "Staring average FOM", which
# it does only once every (offset, scaling) pair has been computed, and
# before the first optimization stage allocates its population. So the
# figure is the start-up plus one whole evaluation.
# pulsescan: whole runs over the grid, FOM_outfile.dat written to disk.
# Both use a one-element pulse and one MW field scaling, so that 1e7 offsets
# take about a minute of CPU per program; the memory of an evaluation does
# not depend on the pulse length beyond the pulse itself.
#
# Usage: bash bench/memory.sh [build directory]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
tune=$build/optimize/pulsetune
scan=$build/eval/pulsescan

work=$(mktemp -d "${TMPDIR:-/tmp}/pulse-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

# par.dat of the quick-start physics with `offsets` requested offsets.
write_inputs() {
  local dir=$1 offsets=$2
  mkdir -p "$dir"
  printf '1.2\n2.0\n14.8\n0\n5\n%s\n25\n25\n-25\n-25\n0\n0\n1\n20\n0.01\n' \
    "$offsets" > "$dir/par.dat"
  printf '10 5\n' > "$dir/pulse.dat"
  printf '1 1\n' > "$dir/b1_inhom.dat"
}

# Prints "<max RSS in kB> <seconds>" from a /usr/bin/time -v report.
summary() {
  awk -F': ' '/Maximum resident set size/ {rss=$2}
              /Elapsed \(wall clock\)/ {t=$2}
              END {print rss, t}' "$1"
}

tune_one_evaluation() {
  local dir=$1
  ( cd "$dir" && exec /usr/bin/time -v -o time.txt "$tune" > out.txt 2> err.txt ) &
  local timer=$!
  local child=""
  while kill -0 "$timer" 2> /dev/null; do
    [ -z "$child" ] && child=$(pgrep -P "$timer" || true)
    if grep -q '^Staring average FOM' "$dir/out.txt" 2> /dev/null; then
      [ -n "$child" ] && kill -TERM "$child"
      break
    fi
    sleep 0.02
  done
  wait "$timer" || true
  summary "$dir/time.txt"
}

scan_run() {
  local dir=$1
  ( cd "$dir" && /usr/bin/time -v -o time.txt "$scan" > out.txt 2> err.txt ) || true
  summary "$dir/time.txt"
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %-12s %12s %14s\n' program offsets "max RSS kB" "elapsed m:s"
for n in 1000 100000 10000000; do
  write_inputs "$work/tune$n" "$n"
  read -r rss t < <(tune_one_evaluation "$work/tune$n")
  printf '%-10s %-12s %12s %14s\n' pulsetune "$n" "$rss" "$t"
done
for n in 10000 10000000; do
  write_inputs "$work/scan$n" "$n"
  read -r rss t < <(scan_run "$work/scan$n")
  rows=$(($(wc -l < "$work/scan$n/FOM_outfile.dat") - 1))
  printf '%-10s %-12s %12s %14s  (%s rows)\n' pulsescan "$n" "$rss" "$t" "$rows"
done

# Endless input files: each must end at once with its file's message.
for file in par.dat pulse.dat b1_inhom.dat; do
  for program in pulsetune pulsescan; do
    [ "$program" = pulsescan ] && [ "$file" = b1_inhom.dat ] && continue
    dir=$work/zero_${program}_$file
    write_inputs "$dir" 10
    ln -sf /dev/zero "$dir/$file"
    exe=$tune; [ "$program" = pulsescan ] && exe=$scan
    ( cd "$dir" && /usr/bin/time -v -o time.txt "$exe" > out.txt 2> err.txt ) || true
    read -r rss t < <(summary "$dir/time.txt")
    printf '%-10s /dev/zero as %-13s %8s kB %9s  %s\n' "$program" "$file" \
      "$rss" "$t" "$(cat "$dir/err.txt")"
  done
done
# The plotting tools on a 2-million-row profile and a 2-million-element
# pulse (each drawn as at most 2048 bins), against a 3-row profile; and
# /dev/zero, which must end at once with its line's message.
top=$(pwd)
awk 'BEGIN { print "#Electron offset frequency (MHz), FOM"
             srand(1)
             for (i = 0; i < 2000000; i++) printf "%.10g %.16g\n", -50 + i * 5e-5, 2 * rand() - 1 }' \
  > "$work/FOM_2M.dat"
awk 'BEGIN { srand(2)
             for (i = 0; i < 2000000; i++) printf "%.16g %.16g\n", 50 * rand() - 25, 50 * rand() - 25 }' \
  > "$work/pulse_2M.dat"
printf '#h\n-1 0.1\n0 0.5\n1 0.2\n' > "$work/FOM_3.dat"
for run in "plot_profile FOM_3.dat" "plot_profile FOM_2M.dat" \
           "plot_pulse pulse_2M.dat" "plot_profile /dev/zero" \
           "plot_check /dev/zero"; do
  read -r tool input <<<"$run"
  ( cd "$work" && /usr/bin/time -v -o time.txt "$top/tools/$tool" "$input" \
      -o plot.png > out.txt 2> err.txt ) || true
  read -r rss t < <(summary "$work/time.txt")
  printf '%-12s %-14s %8s kB %9s  %s\n' "$tool" "$input" "$rss" "$t" \
    "$(cat "$work/err.txt")"
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
