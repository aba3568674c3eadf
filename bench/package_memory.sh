#!/usr/bin/env bash
# Peak memory and time of fwpack on a 1 GiB package (its images sparse files, so the
# benchmark needs little disk): create, info, info --json, verify, extract of the largest
# image, extract --all, and sign and verify --key where openssl makes a key. fwpack streams, so every command should stay under 16 MiB whatever the
# package's size. Prints one line per command; exits 1 when one went over the limit.
# Usage: bench/package_memory.sh [BUILD_DIR] [SIZE_MIB]   (default build-release, 1024)
set -euo pipefail
build=$(cd "${1:-build-release}" && pwd)
size_mib=${2:-1024}
limit_kib=$((16 * 1024))
[ -x "$build/fwpack" ] || { echo "no $build/fwpack: build it first (cmake --build --preset release --target fwpack)" >&2; exit 2; }
# On the disk of the build tree: /tmp may be a RAM file system.
work=$(mktemp -d "$build/pmXXXXXX")
trap 'rm -rf "$work"' EXIT
truncate -s $((size_mib * 1024 * 1024 * 3 / 4)) "$work/program.img"
truncate -s $((size_mib * 1024 * 1024 / 4 - 8192)) "$work/uImage"
head -c 200000 /dev/urandom > "$work/activex.img"
package=$work/Program.bin
status=0
run() {
  local name=$1
  shift
  local start end kib
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" "$build/fwpack" "$@" > /dev/null 2> "$work/err" || {
    cat "$work/err" >&2
    echo "$name: failed" >&2
    status=1
    return
  }
  end=$(date +%s%N)
  kib=$(tail -n 1 "$work/rss")
  printf '%-14s peak %6d KiB  %6.2f s\n' "$name" "$kib" "$(awk -v a="$start" -v b="$end" 'BEGIN { print (b - a) / 1e9 }')"
  [ "$kib" -lt "$limit_kib" ] || { echo "$name: over the limit of $limit_kib KiB" >&2; status=1; }
}
run create create "$package" --inner 5.21.00.0001 --pub B1A21P00 --board NVR-N8-NAND \
  --image kernel="$work/uImage" --image program="$work/program.img" --image activex="$work/activex.img"
echo "package: $(stat -c %s "$package") bytes"
run info info "$package"
run "info --json" info --json "$package"
run verify verify "$package"
run extract extract "$package" program "$work/program.out"
run "extract --all" extract "$package" --all "$work/images"
if command -v openssl > /dev/null; then
  openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2> /dev/null
  openssl pkey -in "$work/key.pem" -pubout -out "$work/key.pub.pem"
  run sign sign "$package" --key "$work/key.pem"
  run "verify --key" verify "$package" --key "$work/key.pub.pem"
fi
exit $status
