#!/usr/bin/env bash
# The Debian package of a build and its installation: cpack makes it (into a scratch folder,
# never the build tree), dpkg -x unpacks it into a scratch root, the programs run from there,
# and lintian reports no error. A host build's package holds fwpack and devsim with their man
# pages and completion (and cmake --install puts everything under a prefix); a device build's
# holds update for the recorder's architecture.
# Usage: package_test.sh BUILD_DIR host|device
set -uo pipefail
build=$(cd "$1" && pwd)
kind=$2
scratch=$(mktemp -d /tmp/pkXXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" > "$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { ls -l "$scratch/out"; echo "FAIL: not one package"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"
dpkg -x "$deb" "$scratch/root" || { echo "FAIL: dpkg -x"; exit 1; }

if [ "$kind" = host ]; then
    for file in usr/bin/fwpack usr/bin/devsim usr/share/man/man1/fwpack.1.gz usr/share/man/man1/devsim.1.gz \
        usr/share/bash-completion/completions/fwpack usr/share/bash-completion/completions/devsim; do
        [ -e "$scratch/root/$file" ] || fail "the package lacks $file"
    done
    [ -e "$scratch/root/usr/bin/update" ] && fail "the host package holds the update tool"
    # What the pages promise: devsim's applets need the system busybox, and every page they
    # point to comes with the package.
    dpkg-deb -f "$deb" Recommends | grep -q 'busybox' || fail "the host package does not recommend busybox"
    for page in "$scratch"/root/usr/share/man/man*/*.gz; do
        for ref in $(zcat "$page" | grep -oE '\\fB[a-z]+\\fR\([0-9]\)' | sed 's/\\fB//; s/\\fR(/./; s/)//' | sort -u); do
            [ -e "$scratch/root/usr/share/man/man${ref##*.}/$ref.gz" ] || fail "$(basename "$page") refers to $ref, not in the package"
        done
    done
    # The same sources give the same package: the files' times and the pages' dates are the
    # sources' date, not the time of the build.
    epoch=$(sed -n 's/.*SOURCE_DATE_EPOCH} \([0-9]*\)).*/\1/p' "$build/packaging/cpack-options.cmake")
    day=$(date -u -d "@$epoch" +%F)
    zcat "$scratch/root/usr/share/man/man1/devsim.1.gz" | grep -q "^\.TH \"devsim\" \"1\" \"$day\"" ||
        fail "devsim.1 is not dated $day, the sources' date"
    sleep 1
    find "$build/man" -name '*.gz' -exec touch {} +
    if cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/again" > "$scratch/cpack2.log" 2>&1; then
        cmp -s "$deb" "$scratch"/again/*.deb || fail "a second cpack gives other bytes"
    else
        fail "the second cpack"
    fi
    for tool in fwpack devsim; do
        out=$("$scratch/root/usr/bin/$tool" --version 2>&1)
        case "$out" in
            "$tool "[0-9]*) echo "installed: $out" ;;
            *) fail "$tool --version from the installed package said: $out" ;;
        esac
    done
    # cmake --install: every program, man page and completion under the prefix.
    if cmake --install "$build" --prefix "$scratch/prefix" > "$scratch/install.log" 2>&1; then
        for file in bin/fwpack bin/devsim bin/update share/man/man1/fwpack.1.gz share/man/man1/devsim.1.gz \
            share/man/man8/update.8.gz share/bash-completion/completions/fwpack \
            share/bash-completion/completions/devsim; do
            [ -e "$scratch/prefix/$file" ] || fail "cmake --install left out $file"
        done
    else
        cat "$scratch/install.log"
        fail "cmake --install"
    fi
else
    binary=$scratch/root/usr/bin/update
    [ -e "$scratch/root/usr/share/man/man8/update.8.gz" ] || fail "the package lacks the man page update(8)"
    # e_machine of the ELF header: 0x28, 32-bit ARM.
    machine=$(od -An -tx1 -j18 -N2 "$binary" 2>/dev/null | tr -d ' ')
    [ "$machine" = 2800 ] || fail "usr/bin/update is not an ARM program (e_machine $machine)"
    dpkg-deb -f "$deb" Architecture | grep -qx armhf || fail "the package is not for armhf"
    dpkg-deb -f "$deb" Depends | grep -q 'libcurl4' || fail "no dependency on libcurl from dpkg-shlibdeps"
fi

if command -v lintian > /dev/null; then
    # As root lintian only remarks on it; its findings are what counts.
    lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$scratch/lintian.log"
    status=${PIPESTATUS[0]}
    [ "$status" -eq 0 ] || fail "lintian reports errors (status $status)"
else
    echo "lintian skipped: not installed (scripts/packages.txt)"
fi
[ "$failures" -eq 0 ] && echo "package: $kind package installs and runs"
exit $((failures > 0))
