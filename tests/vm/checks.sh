# Checks of the update binary against the kernel's MTD devices; sourced by init.sh.
#
# Flash in the VM (modules loaded by init.sh, parameters from run.sh):
#   mtd0       mtdram: 1 MiB of RAM flash, 64 KiB erase blocks, byte writes (NOR-like)
#   mtd1..mtd7 nandsim: the recorder's partitions, 2 KiB pages, 128 KiB erase blocks
#              (uboot 6, env 4, config 8, kernel 16, program 32, ActiveX 16, backenv 4
#              blocks); chip block 67 (block 1 of mtd6) is marked bad
#   mtd8       the rest of the simulated NAND chip
# Test data (made by run.sh): /data/odd.bin (200001 bytes), /data/pages.bin (300 KiB),
# /data/ff.bin (1 MiB of 0xFF).

# geometry NODE TYPE ERASESIZE WRITESIZE SIZE
geometry() {
    sys=/sys/class/mtd/$1
    [ -c "/dev/$1" ] || { echo "/dev/$1 is missing"; return 1; }
    got="$(cat "$sys/type") $(cat "$sys/erasesize") $(cat "$sys/writesize") $(cat "$sys/size")"
    [ "$got" = "$2 $3 $4 $5" ] || { echo "$1: got '$got', want '$2 $3 $4 $5'"; return 1; }
}

check_layout() {
    cat /proc/mtd
    geometry mtd0 ram 65536 1 1048576 &&
        geometry mtd1 nand 131072 2048 786432 &&
        geometry mtd2 nand 131072 2048 524288 &&
        geometry mtd3 nand 131072 2048 1048576 &&
        geometry mtd4 nand 131072 2048 2097152 &&
        geometry mtd5 nand 131072 2048 4194304 &&
        geometry mtd6 nand 131072 2048 2097152 &&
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

# flashcp_copies FILE NODE: the applet writes and verifies, the device reads back the file.
flashcp_copies() {
    update flashcp "$1" "/dev/$2" || return 1
    same_bytes "$1" "/dev/$2" "$(wc -c < "$1")"
}

flashcp_region() {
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

step layout check_layout
step flash_eraseall_nand eraseall_clears mtd3 1048576
step flash_eraseall_ram eraseall_clears mtd0 1048576
step flash_eraseall_bad_block eraseall_skips_bad_block
step flashcp_ram_odd_length flashcp_copies /data/odd.bin mtd0
step flashcp_nand flashcp_copies /data/pages.bin mtd4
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
step env_reseal_128k vm_envcheck V5.22.15 0x20000
step env_reseal_512k vm_envcheck V5.22.14 0x80000
