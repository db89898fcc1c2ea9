#!/usr/bin/env bash
# Installs, builds and runs pulsetune on the bundled quick-start example in a
# fresh folder run/quickstart, leaving the example itself untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
work=run/quickstart
rm -rf "$work"
mkdir -p "$work"
cp examples/quickstart/par.dat examples/quickstart/pulse.dat \
   examples/quickstart/b1_inhom.dat "$work/"
cd "$work"
../../build/optimize/pulsetune
