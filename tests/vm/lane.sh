# shellcheck shell=bash disable=SC2154
# The parts the real-kernel lanes share, sourced by tests/vm/run.sh (x86_64 guest) and
# tests/vm/run_arm.sh (32-bit ARM guest): Debian's kernel and busybox-static downloaded into
# the lane's cache, the initramfs with the checks and their test data, and the run of the
# guest with its verdict from the serial log.
#
# The sourcing script sets, before it calls anything here:
#   lane   the lane's name in its messages ("vm", "vm-arm")
#   here   this folder
#   build  the host build (its fwpack packs the test package)
#   cache  the lane's cache folder
# and before lane_stage: stage (the initramfs folder) and the function copy_with_libraries
# SOURCE TARGET, which copies a program to TARGET (relative to the initramfs) with the shared
# libraries it needs.

# The shared libraries the tool loads when it first needs them (docs/performance.md): no
# NEEDED entry names them, so the lanes stage them by name, as the device carries them.
lane_lazy_libraries="libcurl.so.4 libssl.so.3 libcrypto.so.3 libmxml.so.1 libzstd.so.1"

# A step that fails ends the lane (set -e): it says which, so a log's tail shows why.
trap 'echo "$lane lane failed: line $LINENO of ${BASH_SOURCE[0]}: $BASH_COMMAND" >&2' ERR

lane_skip() {
    echo "$lane lane skipped: $*"
    exit 0
}

# One run at a time per cache: the runs share the downloaded files.
lane_lock() {
    mkdir -p "$cache"
    exec 9> "$cache/lock"
    flock 9
}

# kernel_package METAPACKAGE: the versioned image package the metapackage depends on
# (linux-image-amd64 -> linux-image-6.1.0-59-amd64, linux-image-armmp:armhf ->
# linux-image-6.1.0-59-armmp:armhf).
# Nothing when apt knows no such package.
kernel_package() {
    { apt-cache depends "$1" 2>/dev/null || true; } |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1
}

apt_download() {
    (cd "$1" && shift && apt-get -q -o APT::Sandbox::User=root download "$@" >/dev/null 2>&1)
}

# download_deb DIR PACKAGE...: unpacks the packages' files into DIR/x (DIR is made here).
# Nothing is installed.
download_deb() {
    local work=$1 deb
    shift
    mkdir -p "$work"
    apt_download "$work" "$@" ||
        { (apt-get -q update >/dev/null 2>&1 || true) && apt_download "$work" "$@"; } ||
        return 1
    for deb in "$work"/*.deb; do
        dpkg-deb -x "$deb" "$work/x" || return 1
    done
}

# fetch_kernel PACKAGE DEST MODULES: the kernel image and the named modules (with the modules
# they depend on, uncompressed, and their load order in DEST/modules/order) into DEST. A lane
# that defines lane_kernel_image DIR may add a faster boot image beside DIR/vmlinuz.
fetch_kernel() {
    local package=$1 dest=$2 wanted=$3 work
    work=$(mktemp -d "$cache/fetch.XXXXXX")
    download_deb "$work" "$package" || { rm -rf "$work"; return 1; }
    local modules
    modules=$(echo "$work"/x/lib/modules/*)
    mkdir -p "$work/k/modules"
    cp "$work"/x/boot/vmlinuz-* "$work/k/vmlinuz"
    if declare -F lane_kernel_image >/dev/null; then
        lane_kernel_image "$work/k"
    fi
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
    for module in $wanted; do
        add_module "$module" || { rm -rf "$work"; return 1; }
    done
    printf '%s\n' "${order[@]}" > "$work/k/modules/order"
    echo "$package $wanted" > "$work/k/stamp"
    rm -rf "$dest"
    mv "$work/k" "$dest"
    rm -rf "$work"
}

# lane_kernel METAPACKAGE MODULES: sets kernel to the cache folder of the current image package
# of METAPACKAGE with MODULES, downloaded when the cache holds another; the cached one serves
# when the download fails. Skips the lane when there is none.
lane_kernel() {
    local meta=$1 wanted=$2 package
    kernel=$cache/kernel
    package=$(kernel_package "$meta")
    if [ -z "$package" ] && [ ! -f "$kernel/stamp" ] && [ "$(id -u)" -eq 0 ]; then
        # Package lists that predate the architecture's addition know nothing of it.
        apt-get -q update >/dev/null 2>&1 || true
        package=$(kernel_package "$meta")
    fi
    if [ -z "$package" ]; then
        [ -f "$kernel/stamp" ] || lane_skip "no Debian kernel package for $meta is known to apt (apt-get update?)"
        package=$(cut -d' ' -f1 "$kernel/stamp")
    fi
    if [ "$(cat "$kernel/stamp" 2>/dev/null)" != "$package $wanted" ]; then
        echo "fetching $package"
        if ! fetch_kernel "$package" "$kernel" "$wanted"; then
            [ -f "$kernel/stamp" ] || lane_skip "cannot download $package"
            echo "cannot download $package; using the cached $(cut -d' ' -f1 "$kernel/stamp")"
        fi
    fi
}

# lane_deb_file PACKAGE PATH NAME: the file PATH of PACKAGE, unpacked into the cache as NAME
# (once); prints the cached file's path, nothing when it cannot be had.
lane_deb_file() {
    local package=$1 path=$2 name=$3 work
    if [ ! -e "$cache/$name" ]; then
        work=$(mktemp -d "$cache/fetch.XXXXXX")
        if download_deb "$work" "$package" && [ -e "$work/x/$path" ]; then
            mv "$work/x/$path" "$cache/$name"
        fi
        rm -rf "$work"
    fi
    [ -e "$cache/$name" ] && echo "$cache/$name"
    return 0
}

# lane_stage BUSYBOX ROOT_UPDATE: the parts of the initramfs both lanes have: busybox as the
# shell (its applets are linked at boot), fw_printenv's configurations, the first process
# and the checks, and the test data, among them the package of the whole update, which
# carries ROOT_UPDATE (a host program: the update program of the whole update, run on a
# device root) as its update program. The lane adds its binaries, modules and
# /etc/vmtest.conf.
lane_stage() {
    local busybox=$1 root_update=$2
    rm -rf "$stage"
    mkdir -p "$stage"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,tmp,data,modules,lib,usr/lib,etc,var/lock}
    copy_with_libraries "$busybox" bin/busybox
    ln -s busybox "$stage/bin/sh"
    # One fw_printenv configuration per copy and size: device, offset, size, erase block.
    mkdir -p "$stage/etc/fw_env"
    local node size
    for node in mtd2 mtd7; do
        for size in 0x20000 0x80000; do
            echo "/dev/$node 0x0 $size 0x20000" > "$stage/etc/fw_env/$node-$size.config"
        done
    done
    cp "$here/init.sh" "$stage/init"
    cp "$here/checks.sh" "$stage/checks.sh"
    chmod 755 "$stage/init"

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
        --update-tool "$root_update" > /dev/null
    # The delta update that follows: NEW is that package with the kernel and the program changed
    # at the places /data/delta/edits names (the checks apply them again to know NEW's images),
    # the delta made by this build's fwpack; only the delta and the edits go into the guest.
    local work image offset text
    work=$(mktemp -d "$cache/delta.XXXXXX")
    mkdir -p "$stage/data/delta"
    printf '%s\n' "kernel 4000 kernel-change-one" "kernel 700000 kernel-change-two" \
        "program 12345 program-change-one" "program 3000000 program-change-two" \
        "program 7990000 program-change-three" > "$stage/data/delta/edits"
    for image in kernel program activex; do
        cp "$stage/data/img/$image.img" "$work/$image.img"
    done
    while read -r image offset text; do
        printf '%s' "$text" | dd of="$work/$image.img" bs=1 seek="$offset" conv=notrunc status=none
    done < "$stage/data/delta/edits"
    "$build/fwpack" create "$work/Program.bin" --inner 5.22.16.0001 --pub B1A22P16 \
        --board NVR-N8-NAND --image kernel="$work/kernel.img" --image program="$work/program.img" \
        --image activex="$work/activex.img" --update-tool "$root_update" > /dev/null
    "$build/fwpack" delta "$stage/data/pkg/Program.bin" "$work/Program.bin" -o "$stage/data/delta/Program.bin" \
        > /dev/null
    wc -c < "$work/Program.bin" > "$stage/data/delta/new-size"
    rm -rf "$work"
}

# lane_modules PARAMETERS...: the kernel's modules in load order into the initramfs, nandsim
# last, each "NAME=parameters" given its parameters.
lane_modules() {
    local module given params
    : > "$stage/modules/load.list"
    for module in $(grep -v -x nandsim "$kernel/modules/order") nandsim; do
        params=
        for given in "$@"; do
            [ "${given%%=*}" = "$module" ] && params=${given#*=}
        done
        cp "$kernel/modules/$module.ko" "$stage/modules/"
        echo "$module.ko $params" >> "$stage/modules/load.list"
    done
}

# lane_boot TIMEOUT QEMU [ARGUMENT...]: packs the initramfs, boots it with the given command
# (which must add -kernel and -append; the initramfs and the serial log are added here),
# shows the guest's markers and ends the lane with its verdict.
lane_boot() {
    local timeout=$1
    shift
    local initrd=$cache/initrd.cpio log=$cache/serial.log
    (cd "$stage" && find . | cpio -o -H newc -R 0:0 --quiet) > "$initrd"
    : > "$log"
    local started qemu_status elapsed summary reason
    started=$(date +%s)
    set +e
    timeout --kill-after=10 "$timeout" "$@" \
        -nodefaults -no-user-config -display none -nic none -no-reboot \
        -serial "file:$log" -initrd "$initrd" < /dev/null
    qemu_status=$?
    set -e
    elapsed=$(( $(date +%s) - started ))

    grep -a '^VMTEST ' "$log" | tr -d '\r' || true
    summary=$(grep -a '^VMTEST DONE' "$log" | tr -d '\r' | tail -n 1 || true)
    if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
        reason="the VM did not finish within $timeout s"
    elif [ -z "$summary" ]; then
        reason="the VM stopped before the checks finished (qemu status $qemu_status)"
    elif ! echo "$summary" | grep -q ' failed=0 '; then
        reason="checks failed"
    elif echo "$summary" | grep -q ' passed=0 '; then
        reason="no check ran"
    else
        echo "$lane lane: ${summary#VMTEST DONE } in ${elapsed} s"
        exit 0
    fi
    echo "$lane lane FAILED: $reason; guest log ($log):"
    tr -d '\r' < "$log" | sed 's/^/  /'
    exit 1
}
