#!/usr/bin/env bash
# The folders keep their roles: tools/ holds only what `cmake --install`
# puts in place (the plotting, run and powder tools and the modules they
# import), scripts/ the developer scripts. And the documentation cannot
# leave a dead end behind when something is moved or renamed:
# - every scripts/, tools/, examples/, docs/, bench/ or tests/ path that the
#   READMEs, docs/, the CI entry and the scripts name exists;
# - every link between the Markdown pages resolves, to a page that exists
#   and, with a #fragment, to one of its headings;
# - every program or tool that their commands and code name is one that the
#   build makes or tools/ holds;
# - every page of docs/ is linked from README.md.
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
# the folder of the file that names them (a command in a README may also
# climb from a folder it made: then the path without its climbs counts).
# A path built from a variable or a pattern ($t, *) counts up to its last
# whole folder; a path within another folder (build/bench/...) is not one
# of these, but one from the top ($top/tools/...) is. scripts/ and tools/
# hold only files.
path='(\.\./)*(scripts|tools|examples|docs|bench|tests)/[A-Za-z0-9_./-]*[A-Za-z0-9_-]'
docs=(README.md ARCHITECTURE.md examples/*/README.md docs/*.md .ci/run
      scripts/*.sh bench/run.sh bench/memory.sh
      CMakeLists.txt */CMakeLists.txt tests/fuzz/CMakeLists.txt
      tests/slurm_cluster_test.sh)
for doc in "${docs[@]}"; do
  [ -f "$doc" ] || { fail "no $doc"; continue; }
  while read -r p; do
    [ -n "$p" ] || continue
    case $p in *[\$*{]) p=${p%/*} ;; esac
    bare=$p
    while [[ $bare == ../* ]]; do bare=${bare#../}; done
    case $bare in
      scripts/* | tools/*) test_op=-f ;;
      *) test_op=-e ;;
    esac
    case $p in
      ../*) test "$test_op" "$(dirname "$doc")/$p" || test "$test_op" "$bare" ;;
      *) test "$test_op" "$p" ;;
    esac || fail "$doc names $p, which does not exist"
  done < <(grep -oE "(^|[^A-Za-z0-9_./-]|\\\$[A-Za-z_]*/|\}/)$path[\$*{]?" "$doc" |
           grep -oE "$path[\$*{]?" | sort -u)
done

# Links, commands and the pages of docs/, read from the Markdown itself.
pages=(README.md ARCHITECTURE.md examples/*/README.md docs/*.md)
python3 - "${pages[@]}" <<'PY' || failures=$((failures + $?))
import glob, os, re, sys

pages = sys.argv[1:]
problems = []

def fail(text):
    problems.append(text)
    print("layout: " + text, file=sys.stderr)

def split_code(text):
    """(prose, code): the text outside and inside code, by line."""
    prose, code, fenced = [], [], False
    for line in text.splitlines():
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            code.append(line)
        else:
            code.extend(re.findall(r"`([^`]+)`", line))
            prose.append(re.sub(r"`[^`]*`", "", line))
    return prose, code

def anchors(page):
    """The fragments of the headings of a page, as GitHub makes them."""
    seen, found = {}, set()
    fenced = False
    for line in open(page, encoding="utf-8").read().splitlines():
        if line.lstrip().startswith("```"):
            fenced = not fenced
        if fenced or not re.match(r"#{1,6} ", line):
            continue
        title = line.lstrip("#").strip().lower()
        slug = re.sub(r"[^a-z0-9 _-]", "", title).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        found.add(slug if n == 0 else f"{slug}-{n}")
    return found

# What the build makes and tools/ holds.
commands = set(os.path.basename(t) for t in glob.glob("tools/*"))
for cmake in glob.glob("**/CMakeLists.txt", recursive=True):
    if cmake.startswith("build"):
        continue
    for name in re.findall(r"add_executable\(\s*([A-Za-z0-9_-]+)[\s)]",
                           open(cmake, encoding="utf-8").read()):
        commands.add(name)
# A name of this project's kind: a program, a plotting, run or powder tool.
# A file name (pulse.dat, pulsetune.log, plot_common.py) and an option
# (--pulsetune) are not commands.
command = re.compile(r"(?<![A-Za-z0-9_.-])"
                     r"(pulse(?:tune|grape|scan|check)[A-Za-z0-9_-]*"
                     r"|pulse[-_][A-Za-z0-9_-]+|plot_[A-Za-z0-9_]+"
                     r"|powder-[A-Za-z0-9-]+)"
                     r"(?![A-Za-z0-9_-]|\.[A-Za-z0-9])")
link = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")

linked_from_readme = set()
for page in pages:
    text = open(page, encoding="utf-8").read()
    prose, code = split_code(text)
    for name in sorted(set(n for c in code for n in command.findall(c))):
        if name not in commands:
            fail(f"{page} names the command {name}, which neither the build "
                 "nor tools/ makes")
    for target in link.findall("\n".join(prose)):
        if re.match(r"[a-z]+:", target):
            continue
        file, _, fragment = target.partition("#")
        dest = os.path.normpath(os.path.join(os.path.dirname(page), file)) \
            if file else page
        if not os.path.exists(dest):
            fail(f"{page} links to {target}, which does not exist")
            continue
        if page == "README.md":
            linked_from_readme.add(dest)
        if fragment and not (dest.endswith(".md") and
                             fragment in anchors(dest)):
            fail(f"{page} links to {target}: no such heading")
for page in sorted(glob.glob("docs/*.md")):
    if page not in linked_from_readme:
        fail(f"{page} is not linked from README.md")
sys.exit(min(len(problems), 255))
PY

if [ "$failures" -ne 0 ]; then
  echo "layout: $failures problem(s)" >&2
  exit 1
fi
echo "layout: tools/ and scripts/ as named, the named paths, links and commands there"
