#!/usr/bin/env bash
# ARM guest lane: boots Debian's 32-bit ARM multiplatform kernel (armmp) under qemu-system-arm
# (-M virt, software emulation) with nandsim, and runs tests/vm/checks.sh against that
# kernel's MTD character devices with the recorder's own ARM programs:
#   - the device build (build-armhf, the armhf preset: the update program the recorder runs)
#     for the applets and their error paths, and its helpers for the boot environment reseal
#     and the read-back around bad blocks;
#   - the ARM build of the simulated device (build-armhf-test: devsim and the update program
#     that runs on a device root) for the whole update; the device build reads the recorder's
#     own /proc files, which a stock kernel does not have.
# Debian's armhf fw_printenv reads the resealed copies back. The kernel, busybox-static and
# fw_printenv (with its library) are armhf packages fetched with apt-get download and unpacked
# into BUILD_DIR/vm-arm-cache; nothing is installed. The armmp kernel has no driver for a NOR
# or RAM flash the virt machine offers (no mtdram, no CFI, physmap and plat-ram without
# device-tree support): every check runs on NAND and the NOR checks are skipped.
# Usage: tests/vm/run_arm.sh BUILD_DIR   (a host build: fwpack packs the test package)
# Environment: UPDATE_VM_TIMEOUT (seconds for the whole VM run, 400), UPDATE_VM_CPU (QEMU
# -cpu model, max: ARMv8 in 32-bit mode, with PMULL), UPDATE_WERROR (for an ARM build tree
# configured here), CMAKE_BUILD_PARALLEL_LEVEL (build jobs, all processors).
# Exits 0 when every check passed, or when the lane cannot run here (it then says why).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
lane=vm-arm
cache=$build/vm-arm-cache
stage=$cache/initramfs
triple=arm-linux-gnueabihf
# shellcheck source=tests/vm/lane.sh
. "$here/lane.sh"

fail() {
    echo "$lane lane FAILED: $*"
    exit 1
}

command -v cpio >/dev/null || lane_skip "cpio is not installed"
[ -x "$build/fwpack" ] || lane_skip "$build/fwpack is not built"
# The cross tools and qemu-system-arm (installed here when run as root, as the armhf lane does).
if ! reason=$("$source_dir/scripts/install-cross-deps.sh" 2>&1 >/dev/null); then
    lane_skip "${reason##*$'\n'}"
fi
command -v qemu-system-arm >/dev/null || lane_skip "qemu-system-arm is not installed (scripts/install-cross-deps.sh)"
if ! command -v "$triple-g++" >/dev/null || ! command -v "$triple-readelf" >/dev/null; then
    lane_skip "no $triple-g++ or $triple-readelf"
fi

# The ARM programs: the helpers beside the device build's update, and the simulated device.
# A tree that the armhf lane built already is only brought up to date (configured again, as
# its targets may be new to it, with the settings in its cache); quiet unless it fails.
arm_build() {
    local preset=$1 settings=() log
    shift
    [ -f "$source_dir/build-$preset/CMakeCache.txt" ] || settings=(-DUPDATE_WERROR="${UPDATE_WERROR:-OFF}")
    log=$(mktemp)
    if ! (cd "$source_dir" && cmake --preset "$preset" "${settings[@]}" &&
          cmake --build --preset "$preset" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "$@") \
          > "$log" 2>&1; then
        cat "$log"
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}
device=$source_dir/build-armhf
sim=$source_dir/build-armhf-test
arm_build armhf update vm_envcheck vm_goodblocks vm_crcspeed vm_eraseblocks || fail "the device build (--preset armhf) failed"
arm_build armhf-test update devsim || fail "the ARM build of the simulated device (--preset armhf-test) failed"

lane_lock
lane_kernel linux-image-armmp:armhf nandsim
busybox=$(lane_deb_file busybox-static:armhf bin/busybox busybox-static)
[ -n "$busybox" ] || lane_skip "cannot download busybox-static:armhf"
# Debian's reader of the boot environment, for armhf, with its library.
fw_env_dir=$cache/fw_printenv
if [ ! -x "$fw_env_dir/usr/bin/fw_printenv" ]; then
    work=$(mktemp -d "$cache/fetch.XXXXXX")
    if download_deb "$work" libubootenv-tool:armhf libubootenv0.1:armhf; then
        rm -rf "$fw_env_dir"
        mv "$work/x" "$fw_env_dir"
    fi
    rm -rf "$work"
fi
[ -x "$fw_env_dir/usr/bin/fw_printenv" ] || lane_skip "cannot download libubootenv-tool:armhf"

# The programs with the armhf shared libraries they need (the host's multiarch folders, the
# cross compiler's own), found from their ELF headers: ldd cannot read ARM programs here.
library_dirs=("$fw_env_dir/usr/lib/$triple" "/lib/$triple" "/usr/lib/$triple" "/usr/$triple/lib")
stage_libraries() {
    local file=$1 name dir found interpreter
    interpreter=$("$triple-readelf" -l "$file" | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p')
    if [ -n "$interpreter" ] && [ ! -e "$stage$interpreter" ]; then
        found=$interpreter
        [ -e "$found" ] || found=/usr/$triple/lib/$(basename "$interpreter")
        [ -e "$found" ] || { echo "no $interpreter for $file" >&2; return 1; }
        mkdir -p "$stage$(dirname "$interpreter")"
        cp -L "$found" "$stage$interpreter"
    fi
    for name in $("$triple-readelf" -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
        [ -e "$stage/lib/$triple/$name" ] && continue
        found=
        for dir in "${library_dirs[@]}"; do
            if [ -e "$dir/$name" ]; then
                found=$dir/$name
                break
            fi
        done
        [ -n "$found" ] || { echo "no armhf $name for $file" >&2; return 1; }
        mkdir -p "$stage/lib/$triple"
        cp -L "$found" "$stage/lib/$triple/$name"
        stage_libraries "$found" || return 1
    done
}
copy_with_libraries() {
    mkdir -p "$stage/$(dirname "$2")"
    cp "$1" "$stage/$2"
    stage_libraries "$1" || fail "cannot stage $1"
}
lane_stage "$busybox" "$sim/update"
copy_with_libraries "$device/update" bin/update
for library in $lane_lazy_libraries; do
    for dir in "${library_dirs[@]}"; do
        if [ -e "$dir/$library" ] && [ ! -e "$stage/lib/$triple/$library" ]; then
            mkdir -p "$stage/lib/$triple"
            cp -L "$dir/$library" "$stage/lib/$triple/$library"
            stage_libraries "$dir/$library" || fail "cannot stage $library"
            break
        fi
    done
done
copy_with_libraries "$device/tests/vm_envcheck" bin/vm_envcheck
copy_with_libraries "$device/tests/vm_goodblocks" bin/vm_goodblocks
copy_with_libraries "$device/tests/vm_crcspeed" bin/vm_crcspeed
copy_with_libraries "$device/tests/vm_eraseblocks" bin/vm_eraseblocks
copy_with_libraries "$sim/devsim" bin/devsim
# Named update, as on the device: the single-instance rule goes by the program's name.
copy_with_libraries "$sim/update" opt/sim/update
copy_with_libraries "$fw_env_dir/usr/bin/fw_printenv" bin/fw_printenv
cat > "$stage/etc/vmtest.conf" <<'CONF'
VM_LIBRARY_PATH=/lib/arm-linux-gnueabihf
# ELF class and machine of the programs that run (1 32-bit, 40 ARM)
VM_ELF="1 40"
# No NOR flash: mtd0 is a NAND block that keeps the recorder's partitions at mtd1..mtd7.
VM_NOR=
VM_MTD0_GEOMETRY="nand 131072 2048 131072"
# The update program of the whole update on the device root, and the programs to report.
VM_ROOT_UPDATE=/opt/sim/update
VM_PROGRAMS="/bin/update /opt/sim/update /bin/devsim"
# A user program's unaligned access that the processor traps ends it with SIGBUS (and a
# kernel warning): a stock kernel fixes it up unseen, the recorder's may not.
VM_ALIGNMENT=5
CONF

# nandsim: 128 MiB chip, 2 KiB pages, 128 KiB blocks; one block as mtd0, then the recorder's
# partitions mtd1..mtd7 in blocks as partition table 8 has them; bad: kernel block 2, program
# blocks 5 and 40, ActiveX block 1 (chip blocks 93, 160, 195, 934).
lane_modules "nandsim=id_bytes=0xec,0xf1,0x00,0x15 parts=1,6,4,80,64,778,63,4 badblocks=93,160,195,934"

lane_boot "${UPDATE_VM_TIMEOUT:-400}" qemu-system-arm \
    -M virt -accel tcg -cpu "${UPDATE_VM_CPU:-max}" -m 1024 -smp 1 \
    -kernel "$kernel/vmlinuz" -append "console=ttyAMA0 quiet panic=-1"
