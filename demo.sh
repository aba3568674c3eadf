#!/usr/bin/env bash
# Shows the update tool on a simulated device.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$(nproc)" --target update devsim >/dev/null
root=$(mktemp -d /tmp/dvXXXXXX)
trap 'rm -rf "$root"' EXIT
echo "== a simulated device in $root"
build/devsim create "$root" --compact
cat "$root/proc/mtd"
echo
echo "== update -h on the device"
build/devsim run "$root" -- build/update -h
echo "exit status $?"
