#!/usr/bin/env bash
# Installs, builds and runs the bundled quick-start example in a fresh folder
# run/quickstart (the example itself stays untouched): pulsetune optimizes
# the pulse, pulsescan then scans the optimized pulse across the offsets,
# and the profile and the pulse are plotted.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
bash scripts/build.sh

work=run/quickstart
rm -rf "$work"
mkdir -p "$work/scan"
cp examples/quickstart/par.dat examples/quickstart/pulse.dat \
   examples/quickstart/b1_inhom.dat "$work/"

cd "$top/$work"
"$top/build/optimize/pulsetune"

# The optimized pulse without its "#average FOM" trailer is a pulse file.
cd "$top/$work/scan"
cp ../par.dat .
grep -v '^#' ../optpulse.dat > pulse.dat
"$top/build/eval/pulsescan"
"$top/tools/plot_profile" FOM_outfile.dat -o FOM_profile.png
"$top/tools/plot_pulse" pulse.dat --par par.dat -o pulse.png

cat <<DONE

Results:
  optimized pulse       $work/optpulse.dat
  its offset profile    $work/scan/FOM_outfile.dat
  plots                 $work/scan/FOM_profile.png, $work/scan/pulse.png
DONE
