# Checks of the update binary against the kernel's MTD devices; sourced by init.sh.
#
# Flash in the VM (modules loaded by init.sh, parameters from the lane: run.sh, run_arm.sh):
#   mtd0       as $VM_MTD0_GEOMETRY says; NOR-like when $VM_NOR names it (x86_64: mtdram,
#              1 MiB of RAM flash, 64 KiB erase blocks, byte writes); else (ARM: Debian's
#              armmp kernel has neither mtdram nor a CFI driver) one NAND block that no
#              check uses, and the NOR checks are skipped
#   mtd1..mtd7 nandsim: the recorder's partitions as partition table 8 lays them out, 2 KiB
#              pages, 128 KiB erase blocks (uboot 6, env 4, config 80, kernel 64, program
#              778, ActiveX 63, backenv 4 blocks); bad blocks: block 2 of mtd4 (kernel),
#              blocks 5 and 40 of mtd5 (program), block 1 of mtd6 (ActiveX)
#   mtd8       the rest of the simulated NAND chip
# Test data (made by lane.sh): /data/odd.bin (200001 bytes), /data/pages.bin (300 KiB),
# /data/ff.bin (1 MiB of 0xFF), /data/pkg/Program.bin (a package with the images in
# /data/img/ and this build's update program), /data/delta/Program.bin (a delta from that
# package to one whose images are those with the edits of /data/delta/edits),
# /etc/fw_env/*.config (Debian's fw_printenv, one configuration per copy and size).

# geometry NODE TYPE ERASESIZE WRITESIZE SIZE
geometry() {
    sys=/sys/class/mtd/$1
    [ -c "/dev/$1" ] || { echo "/dev/$1 is missing"; return 1; }
    got="$(cat "$sys/type") $(cat "$sys/erasesize") $(cat "$sys/writesize") $(cat "$sys/size")"
    [ "$got" = "$2 $3 $4 $5" ] || { echo "$1: got '$got', want '$2 $3 $4 $5'"; return 1; }
}

check_layout() {
    cat /proc/mtd
    # shellcheck disable=SC2086
    geometry mtd0 $VM_MTD0_GEOMETRY &&
        geometry mtd1 nand 131072 2048 786432 &&
        geometry mtd2 nand 131072 2048 524288 &&
        geometry mtd3 nand 131072 2048 10485760 &&
        geometry mtd4 nand 131072 2048 8388608 &&
        geometry mtd5 nand 131072 2048 101974016 &&
        geometry mtd6 nand 131072 2048 8257536 &&
        geometry mtd7 nand 131072 2048 524288
}

# same_bytes A B LENGTH: the first LENGTH bytes of A and B are equal.
same_bytes() {
    head -c "$3" "$1" > /tmp/a.bin
    head -c "$3" "$2" > /tmp/b.bin
    [ "$(wc -c < /tmp/a.bin)" -eq "$3" ] && [ "$(wc -c < /tmp/b.bin)" -eq "$3" ] && cmp /tmp/a.bin /tmp/b.bin
}

# eraseall_clears NODE LENGTH: data written through the kernel is gone after the erase.
eraseall_clears() {
    dd if=/data/pages.bin of="/dev/$1" bs=2048 2>&1 || return 1
    same_bytes /data/pages.bin "/dev/$1" 307200 || { echo "the data did not reach /dev/$1"; return 1; }
    update flash_eraseall "/dev/$1" || return 1
    same_bytes /data/ff.bin "/dev/$1" "$2"
}

eraseall_skips_bad_block() {
    update flash_eraseall /dev/mtd6 > /tmp/erase.out || return 1
    cat /tmp/erase.out
    grep -q 'Skipping bad block at 0x00020000' /tmp/erase.out
}

# prefill NODE BLOCKS: the first BLOCKS erase blocks hold zeros, not erased flash, so a
# write that skipped its erase shows (NAND programs only clear bits; RAM flash keeps the old
# bytes after the end of the new data).
prefill() {
    # Zeros programmed over older data would not match their ECC: start from erased blocks.
    update flash_eraseall "/dev/$1" > /dev/null || return 1
    dd if=/dev/zero of="/dev/$1" bs="$(cat "/sys/class/mtd/$1/erasesize")" count="$2" 2>/dev/null || return 1
    head -c 4096 "/dev/$1" | cmp -s - /data/zero4k.bin || { echo "/dev/$1 was not prefilled"; return 1; }
}

# flashcp_copies FILE NODE: over prefilled blocks, the applet writes and verifies; the
# device reads back the file, and the rest of the last block it wrote is erased.
flashcp_copies() {
    length=$(wc -c < "$1")
    block=$(cat "/sys/class/mtd/$2/erasesize")
    blocks=$(( (length + block - 1) / block ))
    prefill "$2" $((blocks + 1)) || return 1
    update flashcp "$1" "/dev/$2" || return 1
    same_bytes "$1" "/dev/$2" "$length" || return 1
    tail=$(( blocks * block - length ))
    # Whole reads: the driver reads (and corrects) a NAND page for every read call.
    head -c $((blocks * block)) "/dev/$2" | tail -c "$tail" > /tmp/tail.bin
    head -c "$tail" /data/ff.bin | cmp - /tmp/tail.bin || { echo "the rest of the last block is not erased"; return 1; }
}

flashcp_region() {
    prefill mtd5 4 || return 1
    update flashcp -g 4096 -l 131072 -o 262144 /data/pages.bin /dev/mtd5 || return 1
    dd if=/data/pages.bin bs=4096 skip=1 count=32 of=/tmp/want.bin 2>/dev/null
    dd if=/dev/mtd5 bs=4096 skip=64 count=32 of=/tmp/got.bin 2>/dev/null
    cmp /tmp/want.bin /tmp/got.bin
}

# fails_with MESSAGE COMMAND...: exit status 1 and the message on standard error.
fails_with() {
    want=$1
    shift
    "$@" 2> /tmp/err.txt
    status=$?
    cat /tmp/err.txt
    [ "$status" -eq 1 ] && grep -q -- "$want" /tmp/err.txt
}

# programs: the programs that run, their size and their kind; each is one the lane built for
# this guest (ELF class and machine as $VM_ELF says).
programs() {
    for program in $VM_PROGRAMS; do
        kind="$(od -An -tu1 -j4 -N1 "$program" | tr -d ' ') $(od -An -tu2 -j18 -N2 "$program" | tr -d ' ')"
        say "VMTEST INFO $program: $(wc -c < "$program") bytes, ELF class and machine $kind"
        [ "$kind" = "$VM_ELF" ] || { echo "$program is not a program for this guest ($kind, want $VM_ELF)"; return 1; }
    done
}

# checksum_paths: every package checksum path this processor offers counts what the byte
# table counts (any length, any alignment), and how fast each is here.
checksum_paths() {
    vm_crcspeed > /tmp/crc.txt || { cat /tmp/crc.txt; return 1; }
    while read -r line; do
        say "VMTEST INFO $line"
    done < /tmp/crc.txt
}

step programs programs
step checksum_paths checksum_paths
step layout check_layout
step flash_eraseall_nand eraseall_clears mtd3 1048576
if [ -n "$VM_NOR" ]; then
    step flash_eraseall_ram eraseall_clears "$VM_NOR" 1048576
else
    skip_step flash_eraseall_ram "no NOR flash in this guest (flash_eraseall_nand covers the NAND side)"
fi
step flash_eraseall_bad_block eraseall_skips_bad_block
if [ -n "$VM_NOR" ]; then
    step flashcp_ram_odd_length flashcp_copies /data/odd.bin "$VM_NOR"
else
    skip_step flashcp_ram_odd_length "no NOR flash in this guest (flashcp_nand and flashcp_nand_partial_page cover NAND)"
fi
step flashcp_nand flashcp_copies /data/pages.bin mtd3
step flashcp_nand_region flashcp_region
# The NAND driver takes whole pages only: the short last piece is refused, and reported.
step flashcp_nand_partial_page fails_with "write error at 0x30000 on /dev/mtd5, write returned -1 (error Invalid argument)" \
    update flashcp /data/odd.bin /dev/mtd5
step flash_eraseall_regular_file fails_with "/data/odd.bin: not a char device" update flash_eraseall /data/odd.bin
step flash_eraseall_other_char_device fails_with "failed (error Inappropriate ioctl for device)" \
    update flash_eraseall /dev/null
step flashcp_regular_file fails_with "/tmp/copy.bin is not a MTD flash device" \
    sh -c 'cp /data/ff.bin /tmp/copy.bin && update flashcp /data/odd.bin /tmp/copy.bin'
step flashcp_other_char_device fails_with "/dev/null is not a MTD flash device" update flashcp /data/odd.bin /dev/null
step flashcp_missing_device fails_with "can't open '/dev/mtd99'" update flashcp /data/odd.bin /dev/mtd99
# reads_env NODE SIZE COPY: Debian's fw_printenv reads the copy on NODE as valid for SIZE.
reads_env() {
    fw_printenv -c "/etc/fw_env/$1-$2.config" > /tmp/env.txt 2>&1
    status=$?
    cat /tmp/env.txt
    [ "$status" -eq 0 ] && grep -qx "copy=$3" /tmp/env.txt &&
        grep -qx "bootcmd=nand read 0x2000000 0xd40000 0x800000" /tmp/env.txt
}
# sealed_for SIZE OTHER: both copies read as SIZE by fw_printenv, neither as OTHER.
sealed_for() {
    reads_env mtd2 "$1" primary && reads_env mtd7 "$1" backup || return 1
    if reads_env mtd2 "$2" primary || reads_env mtd7 "$2" backup; then
        echo "a copy also reads as sealed for $2"
        return 1
    fi
}

step env_reseal_128k vm_envcheck V5.22.15 0x20000
step env_read_by_fw_printenv_128k sealed_for 0x20000 0x80000
step env_reseal_512k vm_envcheck V5.22.14 0x80000
step env_read_by_fw_printenv_512k sealed_for 0x80000 0x20000

# A whole "update -local DIR all -wait" on a device root whose flash nodes are the kernel's
# MTD devices (no emulation: no geometry under /r/sys/class/mtd), with devsim's device
# programs writing through them.
root=/r
ticks() { cut -d' ' -f1 /proc/uptime; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# read_back NODE LENGTH OUT: the first LENGTH bytes of NODE's good blocks, in order.
read_back() {
    : > "$3"
    got=0
    for b in $(vm_goodblocks "/dev/$1"); do
        [ "$got" -ge "$2" ] && break
        dd if="/dev/$1" bs=131072 skip="$b" count=1 2>/dev/null >> "$3"
        got=$((got + 131072))
    done
    head -c "$2" "$3" > "$3.cut" && mv "$3.cut" "$3"
}

# holds_images DIR: the kernel, program and ActiveX partitions, read back around their bad
# blocks, hold DIR/kernel.img, DIR/program.img and DIR/activex.img.
holds_images() {
    holds=0
    for part in kernel:mtd4 program:mtd5 activex:mtd6; do
        image=$1/${part%%:*}.img
        read_back "${part#*:}" "$(wc -c < "$image")" /tmp/back.bin
        if cmp "$image" /tmp/back.bin; then
            echo "${part#*:} holds $image"
        else
            echo "${part#*:} does not hold $image"
            holds=1
        fi
    done
    return $holds
}

whole_update() {
    devsim create "$root" > /dev/null || return 1
    # The boot environment the simulated device was made with goes onto the real copies.
    for n in 2 7; do
        update flash_eraseall "/dev/mtd$n" > /dev/null || return 1
        dd if="$root/dev/mtd$n" of="/dev/mtd$n" bs=2048 2>/dev/null || return 1
    done
    # fw_printenv's view of both copies before the update (devsim seals them for 512 KiB).
    for n in mtd2 mtd7; do
        fw_printenv -c "/etc/fw_env/$n-0x80000.config" > "/tmp/$n.before" || { echo "$n: unreadable"; return 1; }
    done
    rm -rf "$root/sys/class/mtd"
    for n in 1 2 3 4 5 6 7; do
        rm -f "$root/dev/mtd$n"
        mknod "$root/dev/mtd$n" c "$(cut -d: -f1 "/sys/class/mtd/mtd$n/dev")" "$(cut -d: -f2 "/sys/class/mtd/mtd$n/dev")"
    done
    prefill mtd4 16 && prefill mtd5 70 && prefill mtd6 8 || return 1
    mkdir -p "$root/mnt/usb"
    cp /data/pkg/Program.bin "$root/mnt/usb/"
    start=$(ticks)
    UPDATE_SIM_SPEEDUP=10 devsim run "$root" -- "$VM_ROOT_UPDATE" -local "$root/mnt/usb" all -wait > /tmp/update.out 2>&1
    status=$?
    say "VMTEST INFO whole update: exit $status in $(seconds "$start" "$(ticks)") s"
    sed 's/Erasing 128 Kibyte @ [0-9a-f]* - *[0-9]*% complete\.//g' /tmp/update.out
    [ "$status" -eq 0 ] || return 1
    # The libraries the tool loads when first used are in the guest as on the device.
    ! grep "cannot load" /tmp/update.out || return 1
    holds_images /data/img
    ok=$?
    # "all" carries no boot loader, so the environment is not resealed: both copies still
    # read as before, for 512 KiB and not for 128 KiB.
    for n in mtd2 mtd7; do
        fw_printenv -c "/etc/fw_env/$n-0x80000.config" > "/tmp/$n.after" &&
            cmp "/tmp/$n.before" "/tmp/$n.after" || { echo "$n changed"; ok=1; }
        if fw_printenv -c "/etc/fw_env/$n-0x20000.config" > /dev/null 2>&1; then
            echo "$n reads as a 128 KiB copy"
            ok=1
        fi
    done
    return $ok
}

# A delta update on the device the whole update left: NEW rebuilt from the kernel's MTD
# partitions (read back around their bad blocks) and written. The rebuild's cost is the time a
# check of the delta (rebuild, then the checks of NEW) takes beyond a check of the full package.
delta_update() {
    mkdir -p /tmp/new "$root/mnt/delta"
    for image in kernel program activex; do
        cp "/data/img/$image.img" "/tmp/new/$image.img"
    done
    while read -r image offset text; do
        printf '%s' "$text" | dd of="/tmp/new/$image.img" bs=1 seek="$offset" conv=notrunc 2>/dev/null || return 1
    done < /data/delta/edits
    cp /data/delta/Program.bin "$root/mnt/delta/"
    cp /data/pkg/Program.bin "$root/mnt/usb/"
    start=$(ticks)
    UPDATE_SIM_SPEEDUP=10 devsim run "$root" -- "$VM_ROOT_UPDATE" -local "$root/mnt/usb" all -check > /tmp/check.out 2>&1 ||
        { cat /tmp/check.out; return 1; }
    full=$(seconds "$start" "$(ticks)")
    start=$(ticks)
    UPDATE_SIM_SPEEDUP=10 devsim run "$root" -- "$VM_ROOT_UPDATE" -local "$root/mnt/delta" all -check > /tmp/check.out 2>&1 ||
        { cat /tmp/check.out; return 1; }
    rebuild=$(seconds "$start" "$(ticks)")
    start=$(ticks)
    UPDATE_SIM_SPEEDUP=10 devsim run "$root" -- "$VM_ROOT_UPDATE" -local "$root/mnt/delta" all -wait > /tmp/update.out 2>&1
    status=$?
    elapsed=$(seconds "$start" "$(ticks)")
    sed 's/Erasing 128 Kibyte @ [0-9a-f]* - *[0-9]*% complete\.//g' /tmp/update.out
    say "VMTEST INFO delta update: exit $status in $elapsed s; $(wc -c < /data/delta/Program.bin) bytes for a" \
        "package of $(cat /data/delta/new-size); check of the delta $rebuild s, of the full package $full s"
    [ "$status" -eq 0 ] || return 1
    grep -q "delta package rebuilt into" /tmp/update.out || return 1
    holds_images /tmp/new
    ok=$?
    rm -rf /tmp/new
    return $ok
}

# The program partition as the update erases and writes it (its flash_eraseall, then devsim's
# nandwrite) next to the same flash work done plainly: every block erased with MEMERASE alone
# (vm_eraseblocks), then dd of the image. The update's side asks the driver about every block as
# well (the bad-block scan of flash_eraseall, nandwrite's skip of bad blocks), and the line says
# so with the counts. Two rounds each, the faster one counts.
program_timing() {
    image=/data/img/program.img
    length=$(wc -c < "$image")
    block=$(cat /sys/class/mtd/mtd5/erasesize)
    blocks=$(( $(cat /sys/class/mtd/mtd5/size) / block ))
    vm_goodblocks /dev/mtd5 > /tmp/good.txt || return 1
    bad=$(( blocks - $(wc -l < /tmp/good.txt) ))
    written=$(( (length + block - 1) / block ))
    # nandwrite asks about each block it comes to, up to the last good one it writes.
    visited=$(( $(sed -n "${written}p" /tmp/good.txt) + 1 ))
    tool=
    raw=
    for round in 1 2; do
        start=$(ticks)
        update flash_eraseall /dev/mtd5 > /dev/null || return 1
        "$root/usr/sbin/nandwrite" -p "$root/dev/mtd5" -g 0 -l "$length" "$image" || return 1
        tool=$(awk -v a="$(seconds "$start" "$(ticks)")" -v b="$tool" 'BEGIN { print (b == "" || a < b) ? a : b }')
        start=$(ticks)
        vm_eraseblocks /dev/mtd5 > /tmp/erased.txt || return 1
        dd if="$image" of=/dev/mtd5 bs="$block" conv=sync 2>/dev/null
        raw=$(awk -v a="$(seconds "$start" "$(ticks)")" -v b="$raw" 'BEGIN { print (b == "" || a < b) ? a : b }')
    done
    # What starting the two programs costs on the emulated processor, measured apart (a start
    # of each, three times): the baseline's programs are a small C one and busybox's dd.
    start=$(ticks)
    for round in 1 2 3; do update -h > /dev/null; devsim --help > /dev/null; done
    starts=$(awk -v a="$(seconds "$start" "$(ticks)")" 'BEGIN { printf "%.2f", a / 3 }')
    say "VMTEST INFO program partition, update: flash_eraseall + nandwrite $tool s" \
        "($blocks bad-block queries, $((blocks - bad)) erases; $visited queries, $written blocks written;" \
        "their two program starts about $starts s)"
    say "VMTEST INFO program partition, baseline: MEMERASE of every block + dd $raw s" \
        "($(cat /tmp/erased.txt); $written blocks written)"
    say "VMTEST INFO program partition: ratio" \
        "$(awk -v a="$tool" -v b="$raw" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }') (target 1.2)"
}

step whole_update whole_update
step delta_update delta_update
step program_timing program_timing
