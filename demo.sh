#!/usr/bin/env bash
# A full update on a simulated device: make a package, run the installed tool on it, and
# check that every partition holds its image.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$(nproc)" --target update devsim fwpack >/dev/null

root=$(mktemp -d /tmp/dvXXXXXX)
work=$(mktemp -d /tmp/fwXXXXXX)
trap 'rm -rf "$root" "$work"' EXIT

echo "== a simulated device in $root"
build/devsim create "$root" --compact --bad-block mtd5:1
build/devsim run "$root" -- build/update -v

echo
echo "== a firmware package carrying its own update program"
head -c 300000 /dev/urandom > "$work/uImage"
head -c 1200000 /dev/urandom > "$work/program.img"
head -c 200000 /dev/urandom > "$work/activex.img"
mkdir -p "$root/mnt/usb"
build/fwpack create "$root/mnt/usb/Program.bin" --inner 5.21.00.0001 --pub B1A21P00 \
  --board NVR-N8-NAND --image kernel="$work/uImage" --image program="$work/program.img" \
  --image activex="$work/activex.img" --update-tool build/update
build/fwpack info "$root/mnt/usb/Program.bin"

echo
echo "== update -local /mnt/usb all (sleeps 20 times faster on the simulated device), seen by devsim watch"
build/devsim watch "$root" --timeout 300 & watcher=$!
sleep 0.3  # the watch follows what the device logs after it started
status=0
UPDATE_SIM_SPEEDUP=20 build/devsim run "$root" -- build/update -local "$root/mnt/usb" all \
  > "$work/update.out" 2>&1 || status=$?
wait "$watcher" || true
echo "exit status $status; the tool's last words: $(tail -n 1 "$work/update.out")"
echo "progress file: $(cat "$root/tmp/update_rate.log")"
echo "update record:"; sed 's/^/  /' "$root/var/runtime/log/update_record.log"
echo "what the device's programs were asked to do:"; grep -v '^progress' "$root/sim/events.log" | sed 's/^/  /'

echo
echo "== what the partitions hold (bad block 1 of mtd5 skipped)"
build/devsim verify "$root" "$root/mnt/usb/Program.bin"
