#!/usr/bin/env bash
# A fleet updating at once: N simulated devices (default 50), each in its own devsim run,
# fetch one package from one server and write it: first all from one tftp server on
# 127.0.0.70, then all from one HTTP server on 127.0.0.71 (tests/support/http_server.py).
# Every device must end verified and none may reach the watch limit. Prints, per transport,
# the wall time of one device alone and of the fleet, the peak memory of each device's
# largest process and the bytes served.
#
# Usage: bench/fleet_update.sh [BUILD_DIR] [N] [TRANSPORTS] [PACKAGES]
# TRANSPORTS: "tftp http" (default), or one of them. PACKAGES: "full" (default), "delta", or
# "full delta": the full package of NEW, or a delta to it (fwpack delta) for devices that
# hold OLD (installed before the clock starts, as the devices are laid out for both kinds).
# FLEET_CREATE_OPTIONS: devsim create options for every device (--tool-delay nandwrite:2 for
# slow flash, --fail-tool nandwrite:always for a fleet whose updates fail). The script runs
# itself in a network namespace of its own (scripts/netns-run: loopback, and the one more
# address in.tftpd needs), so the fixed addresses it binds meet no other server; where no
# namespace can be made (not root), it runs in the machine's, where nothing else may use
# those addresses. Both servers run in process groups of their own, ended by this script,
# and end by themselves after 900 s (the HTTP server also when this script ends).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
if [ "${UPDATE_NETNS:-}" != 1 ]; then
    exec "$src/scripts/netns-run" "$0" "$@"
fi
build=$(cd "${1:-build}" && pwd)
count=${2:-50}
transports=${3:-tftp http}
packages=${4:-full}
speedup=10  # the watch allows 60 real seconds without progress
work=$(mktemp -d /tmp/flXXXXXX)
server_pids=()
cleanup() {
    for pid in "${server_pids[@]}"; do
        kill -- "-$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    # Devices laid out and not yet updated (a run cut short).
    cat "$work"/root.* 2>/dev/null | xargs -r rm -rf
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/served" "$work/old" "$work/full" "$work/delta"
head -c 300123 /dev/urandom >"$work/uImage"
head -c 1049353 /dev/urandom >"$work/program.img"
head -c 204801 /dev/urandom >"$work/activex.img"
"$build/fwpack" create "$work/full/Program.bin" --inner 5.21.00.0001 --pub B1A21P00 \
    --board NVR-N8-NAND --image kernel="$work/uImage" --image program="$work/program.img" \
    --image activex="$work/activex.img" --update-tool "$build/update" >/dev/null
# OLD, which the devices of a delta fleet hold: NEW with a few hundred bytes of the kernel and of
# the program other (1 in 1000, in runs of 16).
cp "$work/uImage" "$work/uImage.old"
cp "$work/program.img" "$work/program.old"
for at in $(seq 1000 16000 300000); do
    printf 'old kernel bytes' | dd of="$work/uImage.old" bs=1 seek="$at" conv=notrunc status=none
done
for at in $(seq 5000 16000 1049000); do
    printf 'old program byte' | dd of="$work/program.old" bs=1 seek="$at" conv=notrunc status=none
done
"$build/fwpack" create "$work/old/Program.bin" --inner 5.20.09.0001 --pub B1A20P09 \
    --board NVR-N8-NAND --image kernel="$work/uImage.old" --image program="$work/program.old" \
    --image activex="$work/activex.img" --update-tool "$build/update" >/dev/null
if [[ " $packages " == *" delta "* ]]; then
    "$build/fwpack" delta "$work/old/Program.bin" "$work/full/Program.bin" -o "$work/delta/Program.bin" >/dev/null
fi

# The servers, each in a process group of its own, ended by the trap; they also end by themselves.
setsid timeout 900 /usr/sbin/in.tftpd -L -u root -a 127.0.0.70:69 -s "$work/served" \
    >"$work/tftpd.log" 2>&1 &
server_pids+=($!)
setsid timeout 900 /usr/bin/python3 "$src/tests/support/http_server.py" --address 127.0.0.71 \
    --directory "$work/served" --port-file "$work/http.port" --lifetime 900 >"$work/http.log" 2>&1 &
server_pids+=($!)
for _ in $(seq 1 100); do
    [ -s "$work/http.port" ] && break
    sleep 0.1
done
[ -s "$work/http.port" ] || { echo "the HTTP server did not start"; cat "$work/http.log"; exit 1; }
url="http://127.0.0.71:$(cat "$work/http.port")/Program.bin"
sleep 0.3

# prepare_device KIND I: lays out device I (holding OLD for a delta) and names its root in
# $work/root.I.
prepare_device() {
    local kind=$1 i=$2 root
    root=$(mktemp -d /tmp/dvXXXXXX)
    # shellcheck disable=SC2086 # the options are words
    "$build/devsim" create "$root" --compact ${FLEET_CREATE_OPTIONS:-} >/dev/null
    if [ "$kind" = delta ]; then
        UPDATE_SIM_SPEEDUP=$speedup "$build/devsim" run "$root" -- "$build/update" -local "$work/old" all -wait \
            >"$work/install.$i" 2>&1 || echo "device $i: OLD not installed"
    fi
    echo "$root" >"$work/root.$i"
}

# update_device TRANSPORT I: updates device I over TRANSPORT, verifies it against NEW; the
# device's peak memory (largest process, KiB) and the verdict go to $work/result.I.
update_device() {
    local transport=$1 i=$2 root fetch
    if [ "$transport" = http ]; then
        fetch=(-skydock "$url")
    else
        fetch=(-tftp 127.0.0.70)
    fi
    root=$(cat "$work/root.$i")
    local status=0
    UPDATE_SIM_SPEEDUP=$speedup /usr/bin/time -f "%M" -o "$work/rss.$i" \
        "$build/devsim" run "$root" -- "$build/update" "${fetch[@]}" all -wait \
        >"$work/out.$i" 2>&1 || status=$?
    local verdict=verified
    if [ "$status" -ne 0 ]; then
        verdict="status $status"
    elif ! "$build/devsim" verify "$root" "$work/full/Program.bin" >>"$work/out.$i" 2>&1; then
        verdict="not verified"
    fi
    if grep -q 'err:-5!' "$work/out.$i"; then
        verdict="watch limit"
    fi
    # The peak first: the verdict ("status 255") may have more than one word.
    echo "$(tail -n 1 "$work/rss.$i") $verdict" >"$work/result.$i"
    rm -rf "$root"
}

# prepare KIND I...: the devices laid out side by side.
prepare() {
    local kind=$1 i pids=()
    shift
    for i in "$@"; do
        prepare_device "$kind" "$i" &
        pids+=($!)
    done
    wait "${pids[@]}" || true
}

seconds_since() { awk -v a="$1" -v b="$(date +%s%N)" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'; }

# Bytes the servers sent from the HTTP log's line count on (the tftp server keeps no account:
# every device fetches the file once).
served_since() {
    local transport=$1 from=$2 count=$3
    if [ "$transport" = http ]; then
        tail -n +"$((from + 1))" "$work/http.log" | awk '$1 == "sent" { sum += $2 } END { print sum + 0 }'
    else
        echo $((count * $(stat -c %s "$work/served/Program.bin")))
    fi
}

# fleet TRANSPORT KIND: one device alone, then the fleet; prints the two lines, fails on any
# device that did not end verified.
fleet() {
    local transport=$1 kind=$2 start alone elapsed failed=0 peak=0 verdict rss rss_alone i label=$1 from
    [ "$kind" = full ] || label="$transport $kind"
    cp "$work/$kind/Program.bin" "$work/served/Program.bin"
    rm -f "$work"/result.* "$work"/out.* "$work"/rss.* "$work"/root.*
    prepare "$kind" alone
    start=$(date +%s%N)
    update_device "$transport" alone
    alone=$(seconds_since "$start")

    prepare "$kind" $(seq 1 "$count")
    from=$(wc -l <"$work/http.log")
    start=$(date +%s%N)
    local pids=()
    for i in $(seq 1 "$count"); do
        update_device "$transport" "$i" &
        pids+=($!)
    done
    wait "${pids[@]}" || true
    elapsed=$(seconds_since "$start")

    for i in $(seq 1 "$count"); do
        read -r rss verdict <"$work/result.$i" || { verdict=missing; rss=0; }
        [ "$verdict" = verified ] || { failed=$((failed + 1)); echo "$label device $i: $verdict"; sed -n '$p' "$work/out.$i"; }
        case "$rss" in '' | *[!0-9]*) rss=0 ;; esac
        [ "$rss" -gt "$peak" ] && peak=$rss
    done
    read -r rss_alone verdict <"$work/result.alone" || { verdict=missing; rss_alone=0; }
    echo "$label: one device alone: ${alone}s ($verdict, peak ${rss_alone} KiB)"
    echo "$label: fleet of $count: ${elapsed}s, $((count - failed)) verified, peak $peak KiB per device," \
        "$(served_since "$transport" "$from" "$count") bytes served"
    [ "$verdict" = verified ] && [ "$failed" -eq 0 ]
}

status=0
for kind in $packages; do
    for transport in $transports; do
        fleet "$transport" "$kind" || status=1
    done
done
exit $status
