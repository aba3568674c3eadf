#!/usr/bin/env bash
# A fleet updating at once: N simulated devices (default 50), each in its own devsim run,
# fetch one package from one tftp server on 127.0.0.70 and write it. Every device must end
# verified and none may reach the watch limit. Prints the wall time of one device alone and
# of the fleet, and the peak memory of each device's largest process.
#
# Usage (as root, in a private network namespace, the server listens on a fixed address):
#   /path/to/netns.sh bench/fleet_update.sh [BUILD_DIR] [N]
# The tftp server binds 127.0.0.70:69; run it where nothing else uses that address.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${2:-50}
speedup=10  # the watch allows 60 real seconds without progress
work=$(mktemp -d /tmp/flXXXXXX)
server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then
        kill -- "-$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/served"
head -c 300123 /dev/urandom >"$work/uImage"
head -c 1049353 /dev/urandom >"$work/program.img"
head -c 204801 /dev/urandom >"$work/activex.img"
"$build/fwpack" create "$work/served/Program.bin" --inner 5.21.00.0001 --pub B1A21P00 \
    --board NVR-N8-NAND --image kernel="$work/uImage" --image program="$work/program.img" \
    --image activex="$work/activex.img" --update-tool "$build/update" >/dev/null

# The server, in a process group of its own, ended by the trap; it also ends by itself.
setsid timeout 900 /usr/sbin/in.tftpd -L -u root -a 127.0.0.70:69 -s "$work/served" \
    >"$work/tftpd.log" 2>&1 &
server_pid=$!
sleep 0.5

# update_device I: create device I, update it over tftp, verify; the device's peak memory
# (largest process, KiB) and the verdict go to $work/result.I.
update_device() {
    local i=$1 root
    root=$(mktemp -d /tmp/dvXXXXXX)
    "$build/devsim" create "$root" --compact >/dev/null
    local status=0
    UPDATE_SIM_SPEEDUP=$speedup /usr/bin/time -f "%M" -o "$work/rss.$i" \
        "$build/devsim" run "$root" -- "$build/update" -tftp 127.0.0.70 all -wait \
        >"$work/out.$i" 2>&1 || status=$?
    local verdict=verified
    if [ "$status" -ne 0 ]; then
        verdict="status $status"
    elif ! "$build/devsim" verify "$root" "$work/served/Program.bin" >>"$work/out.$i" 2>&1; then
        verdict="not verified"
    fi
    if grep -q 'err:-5!' "$work/out.$i"; then
        verdict="watch limit"
    fi
    echo "$verdict $(tail -n 1 "$work/rss.$i")" >"$work/result.$i"
    rm -rf "$root"
}

seconds_since() { awk -v a="$1" -v b="$(date +%s%N)" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'; }

start=$(date +%s%N)
update_device alone
alone=$(seconds_since "$start")

start=$(date +%s%N)
pids=()
for i in $(seq 1 "$count"); do
    update_device "$i" &
    pids+=($!)
done
wait "${pids[@]}" || true
fleet=$(seconds_since "$start")

failed=0
peak=0
for i in $(seq 1 "$count"); do
    read -r verdict rss <"$work/result.$i" || { verdict=missing; rss=0; }
    [ "$verdict" = verified ] || { failed=$((failed + 1)); echo "device $i: $verdict"; sed -n '$p' "$work/out.$i"; }
    [ "${rss:-0}" -gt "$peak" ] && peak=$rss
done
read -r verdict rss_alone <"$work/result.alone"
echo "one device alone: ${alone}s ($verdict, peak ${rss_alone} KiB)"
echo "fleet of $count: ${fleet}s, $((count - failed)) verified, peak $peak KiB per device"
[ "$verdict" = verified ] && [ "$failed" -eq 0 ]
