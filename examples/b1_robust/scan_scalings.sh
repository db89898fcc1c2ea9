#!/usr/bin/env bash
# Scans a pulse once for every MW field scaling in b1_inhom.dat and prints
# the mean FOM per scaling and their weighted average: see scan_scalings.py.
#   bash scan_scalings.sh [pulse file]      (default: optpulse.dat)
exec python3 "$(dirname "$0")/scan_scalings.py" "$@"
