#!/usr/bin/env bash
# A full update on a simulated device: make a package, run the installed tool on it, and
# check that every partition holds its image and what the OEM step handed over.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$(nproc)" --target update devsim fwpack >/dev/null

root=$(mktemp -d /tmp/dvXXXXXX)
work=$(mktemp -d /tmp/fwXXXXXX)
trap 'rm -rf "$root" "$work"' EXIT

echo "== a simulated device in $root (its own serial number and MAC address, French by default)"
cat > "$work/devcap.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<DevCap><OEM><ACustomCfg SupportLanguage="35,0,0,0"/><CurLanguage>5</CurLanguage></OEM></DevCap>
XML
build/devsim create "$root" --compact --bad-block mtd5:1 --devcap "$work/devcap.xml" \
  --nvram-line DEVICE_SERIAL_NUMBER:NVR8-000123 --nvram-line MAC_ADDRESS:00:11:22:33:44:55
build/devsim run "$root" -- build/update -v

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
mkdir -p "$root/mnt/usb"
build/fwpack create "$root/mnt/usb/Program.bin" --inner 5.21.00.0001 --pub B1A21P00 \
  --board NVR-N8-NAND --image kernel="$work/uImage" --image program="$work/program.img" \
  --image activex="$work/activex.img" --update-tool build/update --custom "$work/custom.zip"
build/fwpack info "$root/mnt/usb/Program.bin"

echo
echo "== update -local /mnt/usb all (sleeps 20 times faster on the simulated device)"
status=0
UPDATE_SIM_SPEEDUP=20 build/devsim run "$root" -- build/update -local "$root/mnt/usb" all \
  | grep -v '^Erasing' || status=$?
echo
echo "exit status ${PIPESTATUS[0]:-$status}"
echo "progress file: $(cat "$root/tmp/update_rate.log")"
echo "update record:"; sed 's/^/  /' "$root/var/runtime/log/update_record.log"
echo "what the device's programs were asked to do:"; grep -v '^progress' "$root/sim/events.log" | sed 's/^/  /'

echo
echo "== what the partitions hold (bad block 1 of mtd5 skipped)"
build/devsim verify "$root" "$root/mnt/usb/Program.bin"

echo
echo "== what the OEM step handed over (kept by the device's loadtools and flash_tool)"
for kept in "$root"/sim/loadtools/* "$root"/sim/flash_tool/*; do
  echo "-- ${kept#"$root"/}"
  case "$kept" in
  *.tar.gz.*) tar -tzvf "$kept" | sed 's/^/  /' ;;
  *.gz.*) gzip -dc < "$kept" | sed 's/^/  /' ;;
  *) tr -d '\r' < "$kept" | sed 's/^/  /' ;;
  esac
done
