#!/bin/sh
# First process of the test VM: loads the flash simulators, runs the checks against the
# kernel's MTD character devices, prints one "VMTEST PASS|FAIL name" line per check and
# powers the machine off. The host (tests/vm/lane.sh) reads the markers from the serial log.
# /etc/vmtest.conf, written by the lane, says what this guest has (VM_* settings).
/bin/busybox --install -s /bin
export PATH=/bin:/sbin
. /etc/vmtest.conf
export LD_LIBRARY_PATH="$VM_LIBRARY_PATH"
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /tmp /var/log /var/runtime/log
mount -t tmpfs tmp /tmp
# On ARM: what the kernel does with a user program's unaligned access (/proc/cpu/alignment).
if [ -n "${VM_ALIGNMENT:-}" ]; then
    echo "$VM_ALIGNMENT" > /proc/cpu/alignment
fi

passed=0
failed=0
skipped=0
say() { echo "$*" > /dev/console; }
finish() {
    say "VMTEST DONE passed=$passed failed=$failed skipped=$skipped uptime=$(cut -d' ' -f1 /proc/uptime)s"
    sync
    poweroff -f
    sleep 5
}

# step NAME COMMAND...: the check passes when the command exits 0; its output is shown
# only when it fails.
step() {
    name=$1
    shift
    if "$@" > /tmp/step.log 2>&1; then
        passed=$((passed + 1))
        say "VMTEST PASS $name (at $(cut -d" " -f1 /proc/uptime) s)"
    else
        failed=$((failed + 1))
        say "VMTEST FAIL $name"
        sed 's/^/    | /' /tmp/step.log > /dev/console
    fi
}

# skip_step NAME REASON: a check this guest cannot make, named in the log.
skip_step() {
    skipped=$((skipped + 1))
    say "VMTEST SKIP $1: $2"
}

# Modules in load order, each line "file.ko [parameters]" (written by lane.sh).
while read -r module params; do
    # shellcheck disable=SC2086
    if ! insmod "/modules/$module" $params; then
        say "VMTEST FAIL insmod $module"
        failed=$((failed + 1))
        finish
    fi
done < /modules/load.list

say "VMTEST BOOTED uptime=$(cut -d' ' -f1 /proc/uptime)s"
. /checks.sh
# Whatever its own check made of it: no user program's access was unaligned where the
# processor traps it (with VM_ALIGNMENT 5 it has got SIGBUS, and the kernel counted it).
unaligned_accesses_none() {
    cat /proc/cpu/alignment
    [ "$(sed -n 's/^User:[[:space:]]*//p' /proc/cpu/alignment)" = 0 ]
}
if [ -n "${VM_ALIGNMENT:-}" ]; then
    step unaligned_accesses unaligned_accesses_none
fi
finish
