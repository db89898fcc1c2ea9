#!/usr/bin/env bash
# The folders keep their roles: tools/ holds only what `cmake --install`
# puts in place (the plotting, run and powder tools and the modules they
# import), scripts/ the developer scripts; and every scripts/... or tools/...
# path that the READMEs, the CI entry and the scripts name is a file that
# exists, so that a script moved or renamed cannot leave a dead command
# behind.
#
# Usage: tests/layout_test.sh [TOP]   (default: the folder above this one)
set -euo pipefail
top=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$top"
failures=0
fail() {
  echo "layout: $*" >&2
  failures=$((failures + 1))
}

# Each file of tools/ is named by an install() of the top CMakeLists.txt.
installed=$(tr -s ' \t\n' '\n' <CMakeLists.txt | grep -E '^tools/' || true)
for f in tools/*; do
  [ -f "$f" ] || continue
  grep -qxF "$f" <<<"$installed" ||
    fail "$f is in tools/ but not installed: a developer script belongs in scripts/"
done

# A link in tools/ (a former name of a tool) names a file beside it, so that
# it still works where `cmake --install` puts both.
for f in tools/*; do
  [ -L "$f" ] || continue
  target=$(readlink "$f")
  case $target in
    */*) fail "$f links to $target, not to a file beside it" ;;
    *) [ -f "tools/$target" ] || fail "$f links to $target, which is not in tools/" ;;
  esac
done

# The named paths: relative to the top, or, when they climb with ../, to
# the folder of the file that names them. A path built from a variable or
# a pattern ($t, *) is not a file name and is left out.
path='(\.\./)*(scripts|tools)/[A-Za-z0-9_.-]*[A-Za-z0-9_-]'
for doc in README.md ARCHITECTURE.md examples/*/README.md .ci/run \
           scripts/*.sh bench/run.sh \
           CMakeLists.txt */CMakeLists.txt tests/fuzz/CMakeLists.txt \
           tests/slurm_cluster_test.sh; do
  [ -f "$doc" ] || { fail "no $doc"; continue; }
  while read -r p; do
    [ -n "$p" ] || continue
    case $p in
      ../*) target=$(dirname "$doc")/$p ;;
      *) target=$p ;;
    esac
    [ -f "$target" ] || fail "$doc names $p, which does not exist"
  done < <(grep -oE "(^|[^A-Za-z0-9_-])$path" "$doc" |
           grep -oE "$path" | sort -u)
done

if [ "$failures" -ne 0 ]; then
  echo "layout: $failures problem(s)" >&2
  exit 1
fi
echo "layout: tools/ and scripts/ as named"
