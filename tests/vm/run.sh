#!/usr/bin/env bash
# Real-kernel lane: boots Debian's kernel under QEMU (software emulation) with the nandsim
# and mtdram flash simulators and runs tests/vm/checks.sh against the kernel's MTD
# character devices with this build's binaries. tests/vm/lane.sh holds what it shares with
# the ARM guest lane (tests/vm/run_arm.sh).
# Usage: tests/vm/run.sh BUILD_DIR
# Environment: UPDATE_VM_TIMEOUT (seconds for the whole VM run, 180), UPDATE_VM_CPU (QEMU
# -cpu model, max).
# Exits 0 when every check passed, or when the lane cannot run here (it then says why).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
lane=vm
cache=$build/vm-cache
stage=$cache/initramfs
# shellcheck source=tests/vm/lane.sh
. "$here/lane.sh"

[ "$(uname -m)" = x86_64 ] || lane_skip "not an x86_64 host"
command -v qemu-system-x86_64 >/dev/null || lane_skip "qemu-system-x86_64 is not installed"
command -v cpio >/dev/null || lane_skip "cpio is not installed"
[ -x /usr/bin/busybox ] || lane_skip "busybox is not installed"
for bin in "$build/update" "$build/devsim" "$build/fwpack" "$build/tests/vm_envcheck" \
    "$build/tests/vm_goodblocks" "$build/tests/vm_crcspeed" "$build/tests/vm_eraseblocks"; do
    [ -x "$bin" ] || lane_skip "$bin is not built"
done
# Debian's reader of the boot environment reads the copies back in the guest.
[ -x /usr/bin/fw_printenv ] || lane_skip "fw_printenv is not installed (libubootenv-tool)"

lane_lock
# The kernel: Debian's current image package, unpacked into the cache (never installed,
# so /boot and the host's module tree stay untouched). Only the image and the modules
# the checks load are kept.
lane_kernel_image() {
    # The uncompressed kernel boots through its PVH entry and saves the emulated
    # decompression (about ten seconds); the compressed image stays as the fallback.
    /usr/bin/python3 - "$1/vmlinuz" "$1/vmlinux" <<'PY' || rm -f "$1/vmlinux"
import lzma, sys
image = open(sys.argv[1], "rb").read()
start = image.find(b"\xfd7zXZ\x00")
if start < 0:
    sys.exit(1)
elf = lzma.LZMADecompressor().decompress(image[start:])
if elf[:4] != b"\x7fELF":
    sys.exit(1)
open(sys.argv[2], "wb").write(elf)
PY
}
lane_kernel linux-image-amd64 "mtd mtdram nandsim"

# The shell: Debian's statically linked busybox, unpacked into the cache (installing it
# would replace the busybox package the other lanes use); the host's busybox with its
# libraries where it cannot be had. A static shell starts much faster under emulation.
busybox=$(lane_deb_file busybox-static bin/busybox busybox-static)
[ -n "$busybox" ] || busybox=/usr/bin/busybox

# The binaries with their shared libraries at the paths the loader expects.
copy_with_libraries() {
    local binary=$1 target=$2 lib
    cp "$binary" "$stage/$target"
    for lib in $(ldd "$binary" 2>/dev/null | awk '/=> \// { print $3 } /^\t\// { print $1 }'); do
        [ -e "$stage$lib" ] || { mkdir -p "$stage$(dirname "$lib")" && cp -L "$lib" "$stage$lib"; }
    done
}
lane_stage "$busybox" "$build/update"
copy_with_libraries "$build/update" bin/update
# Where the loader finds them on this host (ldconfig lives in /sbin, which a root without a
# login shell may not have on its PATH).
for library in $lane_lazy_libraries; do
    for dir in /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu; do
        if [ -e "$dir/$library" ]; then
            copy_with_libraries "$dir/$library" "${dir#/}/$library"
            break
        fi
    done
done
copy_with_libraries "$build/tests/vm_envcheck" bin/vm_envcheck
copy_with_libraries "$build/tests/vm_goodblocks" bin/vm_goodblocks
copy_with_libraries "$build/tests/vm_crcspeed" bin/vm_crcspeed
copy_with_libraries "$build/tests/vm_eraseblocks" bin/vm_eraseblocks
copy_with_libraries "$build/devsim" bin/devsim
copy_with_libraries /usr/bin/fw_printenv bin/fw_printenv
cat > "$stage/etc/vmtest.conf" <<'CONF'
VM_LIBRARY_PATH=/lib/x86_64-linux-gnu:/usr/lib/x86_64-linux-gnu
# ELF class and machine of the programs that run (2 64-bit, 62 x86-64)
VM_ELF="2 62"
# mtd0: mtdram, NOR-like (byte writes, no bad blocks)
VM_NOR=mtd0
VM_MTD0_GEOMETRY="ram 65536 1 1048576"
# The update program of the whole update on the device root, and the programs to report.
VM_ROOT_UPDATE=update
VM_PROGRAMS="/bin/update"
CONF

# mtdram first: it becomes mtd0, so the NAND partitions are mtd1 onwards.
# nandsim: 128 MiB chip, 2 KiB pages, 128 KiB blocks; the recorder's partitions mtd1..mtd7 in
# blocks as partition table 8 has them; bad: kernel block 2, program blocks 5 and 40,
# ActiveX block 1 (chip blocks 92, 159, 194, 933).
lane_modules "mtdram=total_size=1024 erase_size=64" \
    "nandsim=id_bytes=0xec,0xf1,0x00,0x15 parts=6,4,80,64,778,63,4 badblocks=92,159,194,933"

boot_image=$kernel/vmlinuz
[ -f "$kernel/vmlinux" ] && boot_image=$kernel/vmlinux
lane_boot "${UPDATE_VM_TIMEOUT:-180}" qemu-system-x86_64 \
    -accel tcg -cpu "${UPDATE_VM_CPU:-max}" -m 1024 -smp 1 \
    -kernel "$boot_image" -append "console=ttyS0 quiet panic=-1"
