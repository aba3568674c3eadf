#!/usr/bin/env bash
# A full update on a simulated device: make a package, run the installed tool on it, and
# check that every partition holds its image and what the OEM step handed over.
#
# Usage: ./demo.sh [http|signed] [devsim create options]
#   ./demo.sh         the package lies in a local folder (-local)
#   ./demo.sh http    the package is downloaded from a local HTTP server (-skydock URL)
#   ./demo.sh signed  a device that trusts a key: the package signed with it is applied,
#                     the same package with one byte changed is refused first
#   extra options shape the device, e.g. ./demo.sh --fail-tool nandwrite:always shows a
#   failing update. DEMO_BUILD_DIR=DIR uses the programs already built in DIR (no set-up,
#   no build).
set -euo pipefail
cd "$(dirname "$0")"
case "${1:-}" in
  -h|--help)
    # The lines above, without their "#": said at once, before anything is built.
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
    exit 0 ;;
esac
mode=local
if [ "${1:-}" = http ] || [ "${1:-}" = local ] || [ "${1:-}" = signed ]; then
  mode=$1
  shift
fi
build=${DEMO_BUILD_DIR:-}
if [ -z "$build" ]; then
  scripts/install-deps.sh
  cmake --preset debug >/dev/null
  cmake --build --preset debug -j "$(nproc)" --target update devsim fwpack >/dev/null
  build=build
fi

root=$(mktemp -d /tmp/dvXXXXXX)
work=$(mktemp -d /tmp/fwXXXXXX)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$root" "$work"
}
trap cleanup EXIT

trust=()
if [ "$mode" = signed ]; then
  echo "== a release key pair (openssl), the device trusting its public half"
  openssl genpkey -algorithm ed25519 -out "$work/release.pem"
  openssl pkey -in "$work/release.pem" -pubout -out "$work/release.pub.pem"
  trust=(--trusted-key "$work/release.pub.pem")
fi

echo "== a simulated device in $root (its own serial number and MAC address, French by default)"
cat > "$work/devcap.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<DevCap><OEM><ACustomCfg SupportLanguage="35,0,0,0"/><CurLanguage>5</CurLanguage></OEM></DevCap>
XML
"$build/devsim" create "$root" --compact --bad-block mtd5:1 --devcap "$work/devcap.xml" \
  --nvram-line DEVICE_SERIAL_NUMBER:NVR8-000123 --nvram-line MAC_ADDRESS:00:11:22:33:44:55 ${trust[@]+"${trust[@]}"} "$@"
"$build/devsim" run "$root" -- "$build/update" -v

echo
echo "== a firmware package carrying its own update program and an OEM custom package"
head -c 300000 /dev/urandom > "$work/uImage"
head -c 1200000 /dev/urandom > "$work/program.img"
head -c 200000 /dev/urandom > "$work/activex.img"
mkdir -p "$work/oem"
printf '[MANUINFO]\nDEVICE_SERIAL_NUMBER:FACTORY-DEFAULT\nMAC_ADDRESS:02:00:00:00:00:00\nOEM_NAME:Acme Security\n' \
  > "$work/oem/manuinfo.txt"
printf '@@\r\nE_CONFIG_VER:1.00\r\nOEM_LOGO:1\r\n$$\r\n' > "$work/oem/cfginfo.txt"
echo "Acme boot logo" | gzip > "$work/oem/bootlogo_non.gz"
(cd "$work" && echo "Acme web resources" > res.txt && zip -q oem/res.zip res.txt && zip -qr custom.zip oem)
if [ "$mode" = http ]; then
  package_dir=$work/served
else
  package_dir=$root/mnt/usb
fi
mkdir -p "$package_dir"
package=$package_dir/Program.bin
sign=()
[ "$mode" = signed ] && sign=(--sign-key "$work/release.pem")
"$build/fwpack" create "$package" --inner 5.21.00.0001 --pub B1A21P00 \
  --board NVR-N8-NAND --image kernel="$work/uImage" --image program="$work/program.img" \
  --image activex="$work/activex.img" --update-tool "$build/update" --custom "$work/custom.zip" \
  ${sign[@]+"${sign[@]}"}
"$build/fwpack" info "$package"

if [ "$mode" = http ]; then
  echo
  echo "== an HTTP server on 127.0.0.1 serving $package_dir (it stops by itself after 600 s)"
  python=/usr/bin/python3
  [ -x "$python" ] || python=python3
  "$python" tests/support/http_server.py --address 127.0.0.1 --directory "$package_dir" \
    --port-file "$work/port" --lifetime 600 > "$work/http.log" &
  server=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || { echo "the HTTP server did not start" >&2; cat "$work/http.log" >&2; exit 1; }
  url=http://127.0.0.1:$(cat "$work/port")/Program.bin
  words=(-skydock "$url" all)
else
  words=(-local "$root/mnt/usb" all)
fi

if [ "$mode" = signed ]; then
  echo
  echo "== the same package with one byte of the program image changed: refused before anything runs"
  tampered=$work/tampered
  mkdir -p "$tampered"
  cp "$package" "$tampered/Program.bin"
  printf 'X' | dd of="$tampered/Program.bin" bs=1 seek=500000 conv=notrunc 2>/dev/null
  "$build/fwpack" verify "$tampered/Program.bin" --key "$work/release.pub.pem" | tail -n 2 || true
  refused=0
  flash_before=$(cat "$root"/dev/mtd* | cksum)
  UPDATE_SIM_SPEEDUP=20 "$build/devsim" run "$root" -- "$build/update" -local "$tampered" all -wait \
    > "$work/refused.out" 2>&1 || refused=$?
  grep 'refused' "$work/refused.out" | sed 's/^/  /'
  flash=untouched
  [ "$(cat "$root"/dev/mtd* | cksum)" = "$flash_before" ] || flash=CHANGED
  echo "  exit status $refused; the application was $(grep -q killall "$root/sim/events.log" && echo stopped || echo not stopped), \
the flash is $flash"
  if [ "$refused" -eq 0 ] || [ "$flash" != untouched ]; then
    echo "demo: the tampered package was not refused before anything was written" >&2
    exit 1
  fi
  echo
  echo "== the signed package itself"
fi

echo
echo "== update ${words[*]} (sleeps 20 times faster on the simulated device), seen by devsim watch"
"$build/devsim" watch "$root" --timeout 300 & watcher=$!
sleep 0.3  # the watch follows what the device logs after it started
status=0
UPDATE_SIM_SPEEDUP=20 "$build/devsim" run "$root" -- "$build/update" "${words[@]}" \
  > "$work/update.out" 2>&1 || status=$?
wait "$watcher" || true
echo
echo "exit status $status"
if [ "$status" -ne 0 ]; then
  echo "THE UPDATE FAILED (exit status $status); the end of its log:"
  tail -n 15 "$root/var/log/update.log" 2>/dev/null | sed 's/^/  /'
fi
echo "progress file: $(cat "$root/tmp/update_rate.log" 2>/dev/null)"
if [ "$mode" = http ]; then
  echo "download status file: $(cat "$root/tmp/download_stat.log" 2>/dev/null)"
  echo "requests the HTTP server saw:"; grep '^GET' "$work/http.log" | sed 's/^/  /'
fi
echo "update record:"; sed 's/^/  /' "$root/var/runtime/log/update_record.log" 2>/dev/null || echo "  (none)"
echo "what the device's programs were asked to do:"; grep -v '^progress' "$root/sim/events.log" | sed 's/^/  /'

echo
echo "== what the partitions hold (bad block 1 of mtd5 skipped)"
verified=0
"$build/devsim" verify "$root" "$package" || verified=$?

echo
echo "== what the OEM step handed over (kept by the device's loadtools and flash_tool)"
for kept in "$root"/sim/loadtools/* "$root"/sim/flash_tool/*; do
  [ -e "$kept" ] || continue
  echo "-- ${kept#"$root"/}"
  case "$kept" in
  *.tar.gz.*) tar -tzvf "$kept" | sed 's/^/  /' ;;
  *.gz.*) gzip -dc < "$kept" | sed 's/^/  /' ;;
  *) tr -d '\r' < "$kept" | sed 's/^/  /' ;;
  esac
done
if [ "$status" -ne 0 ]; then
  echo "demo: the update failed with exit status $status" >&2
  exit "$status"
fi
exit "$verified"
