#!/usr/bin/env bash
# The build for the recorder holds nothing of the simulated device: it configures a build
# with UPDATE_TARGET=device (native compiler: what matters is which sources are linked),
# builds only the update program, and looks for the emulation's symbols and texts in it.
# Usage: no_simulator.sh SOURCE_DIR WORK_DIR
#        no_simulator.sh --binary FILE     (an update program built already, e.g. the ARM one)
set -euo pipefail
if [ "$1" = --binary ]; then
    binary=$2
else
    source_dir=$1
    work=$2
    cmake -S "$source_dir" -B "$work" -DUPDATE_TARGET=device -DUPDATE_BUILD_TESTS=OFF \
        -DUPDATE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE= >/dev/null
    cmake --build "$work" --target update -j "$(nproc)" >/dev/null
    binary=$work/update
fi
[ -x "$binary" ] || { echo "no device build of update at $binary"; exit 1; }

status=0
symbols=$(nm -C "$binary" | grep -E 'simdev::|SYS_ReloadRoot' || true)
if [ -n "$symbols" ]; then
    echo "device build holds emulation symbols:"
    sed -n 1,20p <<<"$symbols"
    status=1
fi
texts=$(strings -a "$binary")
for text in sim/mtd.log sim/nvram.log sim/events.log sim/reboot.log sim/faults UPDATE_SYSROOT UPDATE_SIM_SPEEDUP; do
    if grep -qF "$text" <<<"$texts"; then
        echo "device build holds the simulator's text \"$text\""
        status=1
    fi
done
[ $status -eq 0 ] && echo "device build holds no simulator"
exit $status
