#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and plot, skipping those
# already present. Runs as root, or through sudo for another user.
#
# With --cluster, only the packages of a single-node Slurm for
# tests/slurm_cluster_test.sh: munge and the Slurm daemons and clients. That
# test starts the daemons itself; so that installing does not start them
# as services, a machine without a policy-rc.d gets one that forbids it for
# the time of the install.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libeigen3-dev libnlopt-cxx-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-matplotlib hyperfine
  # pulsegrape-mpi and its tests: Open MPI's headers, library and mpirun
  libopenmpi-dev openmpi-bin
  # scripts/fuzz.sh: clang with its libFuzzer and sanitizer runtimes, its
  # OpenMP runtime (the fuzzing build configures the whole tree with clang),
  # and llvm-symbolizer for readable stacks
  clang libclang-rt-14-dev libomp-dev llvm
)
cluster=
case "${1:-}" in
  "") ;;
  --cluster)
    cluster=1
    packages=(munge slurmctld slurmd slurm-client) ;;
  *)
    echo "usage: install-deps.sh [--cluster]" >&2
    exit 2 ;;
esac

# One query for the whole list: the scripts that build and test call this
# on every run, and a query per package costs seconds on a busy machine.
# A package that is absent, or removed with only its configuration left,
# does not show as "install ok installed" and so counts as missing.
# dpkg-query exits 1 when a package is unknown to it, which here only means
# that it is missing.
installed=" $(dpkg-query -W -f='${Package}\t${Status}\n' "${packages[@]}" 2>/dev/null |
  awk -F'\t' '$2 == "install ok installed" { printf "%s ", $1 }' || true) "
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

policy=/usr/sbin/policy-rc.d
if [ -n "$cluster" ] && [ ! -e "$policy" ]; then
  "${as_root[@]}" sh -c "printf '#!/bin/sh\nexit 101\n' > $policy && chmod 755 $policy"
  trap '"${as_root[@]}" rm -f "$policy"' EXIT
fi

echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
