#!/bin/sh
# First process of the test VM: loads the flash simulators, runs the checks against the
# kernel's MTD character devices, prints one "VMTEST PASS|FAIL name" line per check and
# powers the machine off. The host (tests/vm/run.sh) reads the markers from the serial log.
export PATH=/bin:/sbin
export LD_LIBRARY_PATH=/lib/x86_64-linux-gnu:/usr/lib/x86_64-linux-gnu
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /tmp /var/log /var/runtime/log
mount -t tmpfs tmp /tmp

passed=0
failed=0
say() { echo "$*" > /dev/console; }
finish() {
    say "VMTEST DONE passed=$passed failed=$failed uptime=$(cut -d' ' -f1 /proc/uptime)s"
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

# Modules in load order, each line "file.ko [parameters]" (written by run.sh).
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
finish
