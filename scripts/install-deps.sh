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
  # scripts/fuzz.sh: clang with its libFuzzer and sanitizer runtimes, and
  # llvm-symbolizer for readable stacks
  clang libclang-rt-14-dev llvm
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

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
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
