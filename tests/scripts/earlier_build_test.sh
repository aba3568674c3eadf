#!/usr/bin/env bash
# A delta package against a build of the update tool that knows nothing of deltas: main at
# d885db9, the last commit before them. Its update and devsim (only those two targets) are built
# once into BUILD_DIR/earlier-cache/d885db9 from "git archive" of that commit and kept there, as
# the vm lanes keep their downloads: a later run that finds them builds nothing. On a device of
# that devsim that holds OLD (installed by that update), the earlier update is given a delta from
# OLD to NEW made by this build's fwpack, over -local, forced, check-only and through its
# relaunch for a word it does not know: every run is refused before anything is stopped, erased
# or written, and the device's flash stays byte for byte what it was. This build's update then
# takes the same delta on the same device and it ends holding NEW.
# Usage: earlier_build_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
commit=d885db9
cache=$build/earlier-cache/$commit
if ! git -C "$source_dir" cat-file -e "$commit^{commit}" 2>/dev/null; then
  echo "earlier lane skipped: no git history holding $commit here"
  exit 0
fi
old_update=$cache/build/update
old_devsim=$cache/build/devsim
if [ ! -f "$cache/built" ] || [ ! -x "$old_update" ] || [ ! -x "$old_devsim" ]; then
  echo "building update and devsim of $commit into $cache"
  rm -rf "$cache"
  mkdir -p "$cache/src"
  git -C "$source_dir" archive "$commit" | tar -x -C "$cache/src" || exit 1
  cmake -S "$cache/src" -B "$cache/build" -DCMAKE_BUILD_TYPE=Debug -DUPDATE_BUILD_TESTS=OFF \
    -DUPDATE_BUILD_BENCH=OFF > "$cache/configure.log" 2>&1 || { cat "$cache/configure.log"; exit 1; }
  cmake --build "$cache/build" --target update devsim -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    > "$cache/build.log" 2>&1 || { tail -40 "$cache/build.log"; exit 1; }
  touch "$cache/built"
fi

work=$(mktemp -d /tmp/ebXXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }

# OLD and NEW: the kernel and the program of NEW changed in a few places.
head -c 300123 /dev/urandom > "$work/kernel"
head -c 1049353 /dev/urandom > "$work/program"
head -c 204801 /dev/urandom > "$work/activex"
cp "$work/kernel" "$work/kernel2"
cp "$work/program" "$work/program2"
printf 'a change of the kernel' | dd of="$work/kernel2" bs=1 seek=1000 conv=notrunc status=none
printf 'a change of the program' | dd of="$work/program2" bs=1 seek=500000 conv=notrunc status=none
mkdir -p "$work/old" "$work/new" "$work/delta"
make_package() {
  "$build/fwpack" create "$1" --inner "$2" --pub "$3" --board NVR-N8-NAND --image kernel="$4" \
    --image program="$5" --image activex="$work/activex" --update-tool "$old_update" > /dev/null
}
make_package "$work/old/Program.bin" 5.21.00.0001 B1A21P00 "$work/kernel" "$work/program" || exit 1
make_package "$work/new/Program.bin" 5.22.00.0001 B1A22P00 "$work/kernel2" "$work/program2" || exit 1
"$build/fwpack" delta "$work/old/Program.bin" "$work/new/Program.bin" -o "$work/delta/Program.bin" --level 3 \
  > /dev/null || exit 1

root=$(mktemp -d /tmp/dvXXXXXX)
trap 'rm -rf "$work" "$root"' EXIT
"$old_devsim" create "$root" --compact > /dev/null || exit 1
UPDATE_SIM_SPEEDUP=50 "$old_devsim" run "$root" -- "$old_update" -local "$work/old" all -wait > "$work/install.out" 2>&1 ||
  { cat "$work/install.out"; fail install "the earlier build does not install OLD"; exit 1; }
mkdir -p "$work/flash"
cp "$root"/dev/mtd[1-7] "$work/flash/"

# refused NAME STATUS TEXT WORDS...: the earlier update with the delta ends with STATUS, says TEXT,
# stops, erases and writes nothing, and leaves every partition as it was.
refused() {
  local name=$1 status=$2 text=$3 node
  shift 3
  local events
  events=$(wc -c < "$root/sim/events.log")
  UPDATE_SIM_SPEEDUP=50 "$old_devsim" run "$root" -- "$old_update" "$@" > "$work/$name.out" 2>&1
  local got=$?
  [ "$got" -eq "$status" ] || fail "$name" "exit status $got, not $status"
  grep -qF -- "$text" "$work/$name.out" || fail "$name" "does not say '$text'"
  tail -c +"$((events + 1))" "$root/sim/events.log" > "$work/$name.events"
  if grep -qE 'killall|flash_eraseall|nandwrite|ubiupdatevol' "$work/$name.events"; then
    fail "$name" "stopped, erased or wrote: $(tr '\n' ';' < "$work/$name.events")"
  fi
  for node in "$work"/flash/mtd*; do
    cmp -s "$node" "$root/dev/${node##*/}" || fail "$name" "${node##*/} changed"
  done
  [ "$failures" -eq 0 ] || cat "$work/$name.out"
}
refused local 253 "Board type is not compatible." -local "$work/delta" all -wait
refused forced 253 "Board type is not compatible." -local "$work/delta" all -force -wait
refused check 253 "Board type is not compatible." -local "$work/delta" all -check
# A word the earlier build does not know hands the request to the package's own update program:
# a delta carries none where a package does, so there is nothing to run.
refused relaunch 255 "RelocateUpdate failed." -local "$work/delta" -web -wait

# This build takes the delta on the same device.
UPDATE_SIM_SPEEDUP=50 "$build/devsim" run "$root" -- "$build/update" -local "$work/delta" all -wait > "$work/new.out" 2>&1 ||
  fail current "this build does not take the delta: $(tail -3 "$work/new.out")"
"$build/devsim" verify "$root" "$work/new/Program.bin" > "$work/verify.out" 2>&1 ||
  fail current "the device does not hold NEW: $(cat "$work/verify.out")"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "earlier build $commit: the delta refused before anything was stopped, erased or written (local, forced, check-only, relaunch); this build takes it"
