#!/usr/bin/env bash
# bench/fleet_update.sh as a newcomer runs it, in a fresh network namespace that has only
# loopback: it gives itself the addresses it binds, a small fleet ends verified over both
# transports, and a fleet whose updates fail is reported device by device (a verdict of
# several words read whole), with exit 1.
# Usage: fleet_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build=$(cd "$2" && pwd)
if [ "$(id -u)" != 0 ] || ! unshare --net true 2> /dev/null; then
  echo "fleet test skipped: no network namespace of its own here (needs root and unshare --net)"
  exit 0
fi
out=$(mktemp /tmp/flXXXXXX)
trap 'rm -f "$out"' EXIT
failures=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }
# Loopback only, and UPDATE_NETNS unset: as a person's fresh namespace is.
fresh() { env -u UPDATE_NETNS unshare --net sh -c 'ip link set lo up && exec "$@"' fleet "$@"; }

fresh "$source_dir/bench/fleet_update.sh" "$build" 2 > "$out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail fleet "exit status $status"
for transport in tftp http; do
  grep -q "^$transport: fleet of 2: [0-9.]*s, 2 verified" "$out" || fail fleet "no verified $transport fleet"
done
[ "$failures" -eq 0 ] || cat "$out"

FLEET_CREATE_OPTIONS="--fail-tool nandwrite:always" fresh "$source_dir/bench/fleet_update.sh" "$build" 1 tftp \
  > "$out" 2>&1
status=$?
[ "$status" -eq 1 ] || fail failing "exit status $status"
grep -q '^tftp device 1: status [0-9]' "$out" || fail failing "the failed device is not named with its status"
grep -q '^tftp: one device alone: [0-9.]*s (status [0-9]*, peak [0-9]* KiB)' "$out" ||
  fail failing "the device alone is not reported with its status"
grep -q 'integer expression expected' "$out" && fail failing "a verdict was read in pieces"

if [ "$failures" -ne 0 ]; then
  cat "$out"
  exit 1
fi
echo "fleet_update.sh: its own addresses, verdicts read whole"
