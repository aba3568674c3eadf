#!/usr/bin/env bash
# A full update on a simulated device: make a package, run the installed tool on it, and
# check that every partition holds its image.
#
# Usage: ./demo.sh [devsim create options]
#   extra options shape the device, e.g. ./demo.sh --fail-tool nandwrite:always shows a
#   failing update. DEMO_BUILD_DIR=DIR uses the programs already built in DIR (no set-up,
#   no build).
set -euo pipefail
cd "$(dirname "$0")"
build=${DEMO_BUILD_DIR:-}
if [ -z "$build" ]; then
  scripts/install-deps.sh
  cmake --preset debug >/dev/null
  cmake --build --preset debug -j "$(nproc)" --target update devsim fwpack >/dev/null
  build=build
fi

root=$(mktemp -d /tmp/dvXXXXXX)
work=$(mktemp -d /tmp/fwXXXXXX)
trap 'rm -rf "$root" "$work"' EXIT

echo "== a simulated device in $root"
"$build/devsim" create "$root" --compact --bad-block mtd5:1 "$@"
"$build/devsim" run "$root" -- "$build/update" -v

echo
echo "== a firmware package carrying its own update program"
head -c 300000 /dev/urandom > "$work/uImage"
head -c 1200000 /dev/urandom > "$work/program.img"
head -c 200000 /dev/urandom > "$work/activex.img"
mkdir -p "$root/mnt/usb"
"$build/fwpack" create "$root/mnt/usb/Program.bin" --inner 5.21.00.0001 --pub B1A21P00 \
  --board NVR-N8-NAND --image kernel="$work/uImage" --image program="$work/program.img" \
  --image activex="$work/activex.img" --update-tool "$build/update"
"$build/fwpack" info "$root/mnt/usb/Program.bin"

echo
echo "== update -local /mnt/usb all (sleeps 20 times faster on the simulated device)"
# The erase progress of the flash tools rewrites one line with carriage returns: left out.
set +e
UPDATE_SIM_SPEEDUP=20 "$build/devsim" run "$root" -- "$build/update" -local "$root/mnt/usb" all 2>&1 |
  sed -u -e '/\rErasing/{s/\rErasing [^\r]*% complete\.//g;/^$/d;}'
statuses=("${PIPESTATUS[@]}")
set -e
status=${statuses[0]}
echo
echo "exit status $status"
if [ "$status" -ne 0 ]; then
  echo "THE UPDATE FAILED (exit status $status); the end of its log:"
  tail -n 15 "$root/var/log/update.log" 2>/dev/null | sed 's/^/  /'
fi
echo "progress file: $(cat "$root/tmp/update_rate.log" 2>/dev/null)"
echo "update record:"; sed 's/^/  /' "$root/var/runtime/log/update_record.log" 2>/dev/null || echo "  (none)"
echo "what the device's programs were asked to do:"; grep -v '^progress' "$root/sim/events.log" | sed 's/^/  /'

echo
echo "== what the partitions hold (bad block 1 of mtd5 skipped)"
verified=0
"$build/devsim" verify "$root" "$root/mnt/usb/Program.bin" || verified=$?
if [ "$status" -ne 0 ]; then
  echo "demo: the update failed with exit status $status" >&2
  exit "$status"
fi
exit "$verified"
