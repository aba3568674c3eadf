#!/usr/bin/env bash
# scripts/log-source against a real update log: an update on a simulated device, then every
# line of its log must map back to exactly one statement of src/ (lines of one module and
# line number in several files told apart by their text), and a line that names no
# statement must be shown as unknown and fail the check.
# Usage: log_source_test.sh SOURCE_DIR UPDATE DEVSIM FWPACK
set -uo pipefail
source_dir=$1 update=$2 devsim=$3 fwpack=$4
root=$(mktemp -d /tmp/lsXXXXXX)
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }
tool() { python3 "$source_dir/scripts/log-source" --src "$source_dir/src" "$@"; }

"$devsim" create "$root" --compact >/dev/null || { echo "cannot make the device"; exit 1; }
mkdir -p "$root/mnt/usb"
head -c 30000 /dev/urandom > "$root/mnt/usb/uImage"
head -c 50000 /dev/urandom > "$root/mnt/usb/program.img"
"$fwpack" create "$root/mnt/usb/Program.bin" --inner 5.21.00.0001 --pub B1A21P00 --board NVR-N8-NAND \
    --image kernel="$root/mnt/usb/uImage" --image program="$root/mnt/usb/program.img" \
    --update-tool "$update" >/dev/null 2>"$root/fwpack.err" || { cat "$root/fwpack.err"; exit 1; }
UPDATE_SIM_SPEEDUP=50 "$devsim" run "$root" -- "$update" -local "$root/mnt/usb" all >/dev/null 2>&1 ||
    fail update "the update failed"
log=$root/var/log/update.log

out=$(tool --check "$log")
status=$?
[ "$status" -eq 0 ] || fail whole "exit status $status, expected 0: $(echo "$out" | grep '^?')"
lines=$(grep -c '^[0-9-]* [0-9:]*\[' "$log")
[ "$(echo "$out" | grep -c '^src/')" -eq "$lines" ] || fail whole "not every one of the $lines log lines is named"
echo "$out" | grep -q '^src/update/entry\.cpp:[0-9]*  .*\[update_comm [0-9]*\]update all success!$' ||
    fail report "the success report is not named: $(echo "$out" | grep 'success')"
# "done!" is written by the package's fetch and by the finish of a request: the text tells.
echo "$out" | grep -q '^src/update/package_steps\.cpp:[0-9]*  .*\]done!$' || fail done "the finish is not named"

out=$(printf '2026-01-01 10:00:00[update 99999]no such statement\n' | tool --check)
status=$?
[ "$status" -eq 1 ] || fail unknown "exit status $status, expected 1: $out"
echo "$out" | grep -q '^?  2026-01-01 10:00:00\[update 99999\]no such statement$' || fail unknown "not shown: $out"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "log-source: every line of an update log names its file and line, an unknown line is shown"
