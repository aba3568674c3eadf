#!/usr/bin/env bash
# Real-kernel lane: boots Debian's kernel under QEMU (software emulation) with the nandsim
# and mtdram flash simulators and runs tests/vm/checks.sh against the kernel's MTD
# character devices with this build's binaries.
# Usage: tests/vm/run.sh BUILD_DIR
# Environment: UPDATE_VM_TIMEOUT (seconds for the whole VM run, 180), UPDATE_VM_CPU (QEMU
# -cpu model, max).
# Exits 0 when every check passed, or when the lane cannot run here (it then says why).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
cache=$build/vm-cache
boot_timeout=${UPDATE_VM_TIMEOUT:-180}

skip() {
    echo "vm lane skipped: $*"
    exit 0
}

[ "$(uname -m)" = x86_64 ] || skip "not an x86_64 host"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
command -v cpio >/dev/null || skip "cpio is not installed"
[ -x /usr/bin/busybox ] || skip "busybox is not installed"
for bin in "$build/update" "$build/devsim" "$build/fwpack" "$build/tests/vm_envcheck" "$build/tests/vm_goodblocks" \
    "$build/tests/vm_eraseblocks"; do
    [ -x "$bin" ] || skip "$bin is not built"
done
# Debian's reader of the boot environment reads the copies back in the guest.
[ -x /usr/bin/fw_printenv ] || skip "fw_printenv is not installed (libubootenv-tool)"

# The kernel: Debian's current image package, unpacked into the cache (never installed,
# so /boot and the host's module tree stay untouched). Only the image and the modules
# the checks load are kept.
wanted_modules="mtd mtdram nandsim"
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n 1
}
# download_deb PACKAGE DIR: unpacks the package's files into DIR/x (DIR is made here).
download_deb() {
    local package=$1 work=$2
    mkdir -p "$work"
    (cd "$work" && apt-get -q -o APT::Sandbox::User=root download "$package" >/dev/null 2>&1) ||
        { (apt-get -q update >/dev/null 2>&1 || true) &&
          (cd "$work" && apt-get -q -o APT::Sandbox::User=root download "$package" >/dev/null 2>&1); } ||
        return 1
    dpkg-deb -x "$work"/*.deb "$work/x"
}
fetch_kernel() {
    local package=$1 dest=$2 work
    work=$(mktemp -d "$cache/fetch.XXXXXX")
    download_deb "$package" "$work" || { rm -rf "$work"; return 1; }
    local modules
    modules=$(echo "$work"/x/lib/modules/*)
    mkdir -p "$work/k/modules"
    cp "$work"/x/boot/vmlinuz-* "$work/k/vmlinuz"
    # The uncompressed kernel boots through its PVH entry and saves the emulated
    # decompression (about ten seconds); the compressed image stays as the fallback.
    /usr/bin/python3 - "$work/k/vmlinuz" "$work/k/vmlinux" <<'PY' || rm -f "$work/k/vmlinux"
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
    # Load order: every module after the modules it depends on.
    local order=() seen=" "
    add_module() {
        local name=$1 file dep
        case "$seen" in *" $name "*) return 0 ;; esac
        file=$(find "$modules/kernel" -name "$name.ko*" | head -n 1)
        [ -n "$file" ] || { echo "module $name is missing from $package" >&2; return 1; }
        seen="$seen$name "
        case "$file" in
            *.ko.xz) xz -dc "$file" > "$work/k/modules/$name.ko" ;;
            *.ko.zst) zstd -qdc "$file" > "$work/k/modules/$name.ko" ;;
            *.ko.gz) gzip -dc "$file" > "$work/k/modules/$name.ko" ;;
            *) cp "$file" "$work/k/modules/$name.ko" ;;
        esac
        for dep in $(tr '\0' '\n' < "$work/k/modules/$name.ko" | sed -n 's/^depends=//p' | tr ',' ' '); do
            add_module "$dep" || return 1
        done
        order+=("$name")
    }
    local module
    for module in $wanted_modules; do
        add_module "$module" || { rm -rf "$work"; return 1; }
    done
    printf '%s\n' "${order[@]}" > "$work/k/modules/order"
    echo "$package $wanted_modules" > "$work/k/stamp"
    rm -rf "$dest"
    mv "$work/k" "$dest"
    rm -rf "$work"
}

mkdir -p "$cache"
# One run at a time per build directory: the runs share the cache.
exec 9> "$cache/lock"
flock 9
kernel=$cache/kernel
package=$(kernel_package)
if [ -z "$package" ]; then
    [ -f "$kernel/stamp" ] || skip "no Debian kernel package is known to apt (apt-get update?)"
    package=$(cut -d' ' -f1 "$kernel/stamp")
fi
if [ "$(cat "$kernel/stamp" 2>/dev/null)" != "$package $wanted_modules" ]; then
    echo "fetching $package"
    if ! fetch_kernel "$package" "$kernel"; then
        [ -f "$kernel/stamp" ] || skip "cannot download $package"
        echo "cannot download $package; using the cached $(cut -d' ' -f1 "$kernel/stamp")"
    fi
fi

# The shell: Debian's statically linked busybox, unpacked into the cache (installing it
# would replace the busybox package the other lanes use); the host's busybox with its
# libraries where it cannot be had. A static shell starts much faster under emulation.
busybox=/usr/bin/busybox
if [ ! -x "$cache/busybox-static" ]; then
    work=$(mktemp -d "$cache/fetch.XXXXXX")
    if download_deb busybox-static "$work" && [ -x "$work/x/bin/busybox" ]; then
        mv "$work/x/bin/busybox" "$cache/busybox-static"
    fi
    rm -rf "$work"
fi
[ -x "$cache/busybox-static" ] && busybox=$cache/busybox-static

# The initramfs: busybox as the shell, the binaries with their shared libraries at the
# paths the loader expects, the modules and the test data.
stage=$cache/initramfs
rm -rf "$stage"
mkdir -p "$stage"/{bin,sbin,proc,sys,dev,tmp,data,modules,lib64,lib,usr/lib}
copy_with_libraries() {
    local binary=$1 target=$2 lib
    cp "$binary" "$stage/$target"
    for lib in $(ldd "$binary" 2>/dev/null | awk '/=> \// { print $3 } /^\t\// { print $1 }'); do
        [ -e "$stage$lib" ] || { mkdir -p "$stage$(dirname "$lib")" && cp -L "$lib" "$stage$lib"; }
    done
}
copy_with_libraries "$busybox" bin/busybox
for applet in $("$busybox" --list); do
    [ -e "$stage/bin/$applet" ] || ln -s busybox "$stage/bin/$applet"
done
copy_with_libraries "$build/update" bin/update
copy_with_libraries "$build/tests/vm_envcheck" bin/vm_envcheck
copy_with_libraries "$build/tests/vm_goodblocks" bin/vm_goodblocks
copy_with_libraries "$build/tests/vm_eraseblocks" bin/vm_eraseblocks
copy_with_libraries "$build/devsim" bin/devsim
copy_with_libraries /usr/bin/fw_printenv bin/fw_printenv
# One fw_printenv configuration per copy and size: device, offset, size, erase block.
mkdir -p "$stage/etc/fw_env" "$stage/var/lock"
for node in mtd2 mtd7; do
    for size in 0x20000 0x80000; do
        echo "/dev/$node 0x0 $size 0x20000" > "$stage/etc/fw_env/$node-$size.config"
    done
done
cp "$here/init.sh" "$stage/init"
cp "$here/checks.sh" "$stage/checks.sh"
chmod 755 "$stage/init"

declare -A params=(
    [mtdram]="total_size=1024 erase_size=64"
    # 128 MiB chip, 2 KiB pages, 128 KiB blocks; the recorder's partitions mtd1..mtd7 in
    # blocks as partition table 8 has them; bad: kernel block 2, program blocks 5 and 40,
    # ActiveX block 1 (chip blocks 92, 159, 194, 933).
    [nandsim]="id_bytes=0xec,0xf1,0x00,0x15 parts=6,4,80,64,778,63,4 badblocks=92,159,194,933"
)
# mtdram first: it becomes mtd0, so the NAND partitions are mtd1 onwards.
: > "$stage/modules/load.list"
for module in $(grep -v -x nandsim "$kernel/modules/order") nandsim; do
    cp "$kernel/modules/$module.ko" "$stage/modules/"
    echo "$module.ko ${params[$module]:-}" >> "$stage/modules/load.list"
done

# Counting text: every region of the files differs from every other.
pattern() {
    seq "$1" "$2" > "$3.all"
    head -c "$4" "$3.all" > "$3"
    rm "$3.all"
}
pattern 1 40000 "$stage/data/odd.bin" 200001
pattern 100000 200000 "$stage/data/pages.bin" 307200
head -c 1048576 /dev/zero | tr '\0' '\377' > "$stage/data/ff.bin"
head -c 4096 /dev/zero > "$stage/data/zero4k.bin"
# The package of the whole update: kernel, program and ActiveX images that span the bad blocks.
mkdir -p "$stage/data/img" "$stage/data/pkg"
head -c 1000000 /dev/urandom > "$stage/data/img/kernel.img"
head -c 8000000 /dev/urandom > "$stage/data/img/program.img"
head -c 300000 /dev/urandom > "$stage/data/img/activex.img"
"$build/fwpack" create "$stage/data/pkg/Program.bin" --inner 5.22.15.0001 --pub B1A22P15 \
    --board NVR-N8-NAND --image kernel="$stage/data/img/kernel.img" \
    --image program="$stage/data/img/program.img" --image activex="$stage/data/img/activex.img" \
    --update-tool "$build/update" > /dev/null

initrd=$cache/initrd.cpio
(cd "$stage" && find . | cpio -o -H newc -R 0:0 --quiet) > "$initrd"

boot_image=$kernel/vmlinuz
[ -f "$kernel/vmlinux" ] && boot_image=$kernel/vmlinux
log=$cache/serial.log
: > "$log"
started=$(date +%s)
set +e
timeout --kill-after=10 "$boot_timeout" qemu-system-x86_64 \
    -accel tcg -cpu ${UPDATE_VM_CPU:-max} -m 512 -smp 1 \
    -nodefaults -no-user-config -display none -nic none -no-reboot \
    -serial "file:$log" \
    -kernel "$boot_image" -initrd "$initrd" \
    -append "console=ttyS0 quiet panic=-1" < /dev/null
qemu_status=$?
set -e
elapsed=$(( $(date +%s) - started ))

grep -a '^VMTEST ' "$log" | tr -d '\r' || true
summary=$(grep -a '^VMTEST DONE' "$log" | tr -d '\r' | tail -n 1 || true)
if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
    reason="the VM did not finish within $boot_timeout s"
elif [ -z "$summary" ]; then
    reason="the VM stopped before the checks finished (qemu status $qemu_status)"
elif ! echo "$summary" | grep -q ' failed=0 '; then
    reason="checks failed"
elif echo "$summary" | grep -q ' passed=0 '; then
    reason="no check ran"
else
    echo "vm lane: ${summary#VMTEST DONE } in ${elapsed} s"
    exit 0
fi
echo "vm lane FAILED: $reason; guest log ($log):"
tr -d '\r' < "$log" | sed 's/^/  /'
exit 1
