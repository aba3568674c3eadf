#!/usr/bin/env bash
# The OS-call check of scripts/check-layers against libraries made here: a library above the
# platform layer whose unit calls the OS itself (unlink, a stat, std::filesystem, a file
# stream) must fail and name the library, the unit and the call; the same calls in a library
# named upd_platform, and a library that calls only the platform's functions, must pass.
# Usage: os_call_check_test.sh SOURCE_DIR CXX AR NM
set -uo pipefail
source_dir=$1 cxx=$2 ar=$3 nm=$4
work=$(mktemp -d /tmp/ocXXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }

# library NAME SOURCE: libupd_NAME.a of one unit, a.cpp, made from SOURCE.
library() {
    local dir=$work/$1
    mkdir -p "$dir"
    printf '%s\n' "$2" > "$dir/a.cpp"
    "$cxx" -std=c++20 -c -O0 -o "$dir/a.cpp.o" "$dir/a.cpp" || return 1
    "$ar" rcs "$dir/libupd_$1.a" "$dir/a.cpp.o"
}
check() { python3 "$source_dir/scripts/check-layers" "$source_dir/src" --calls "$nm" "$@" 2>&1; }

direct='#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
int Remove(const char* path) { struct stat s; return stat(path, &s) == 0 ? unlink(path) : -1; }
bool Gone(const char* path) { return std::filesystem::remove(path); }
bool Opens(const char* path) { std::ifstream in(path); return bool(in); }'
library leaky "$direct" || { echo "cannot build the leaky library"; exit 1; }
library platform "$direct" || { echo "cannot build the platform library"; exit 1; }
library clean 'int SYS_Unlink(const char* path);
int Remove(const char* path) { return SYS_Unlink(path); }' || { echo "cannot build the clean library"; exit 1; }

out=$(check "$work/leaky/libupd_leaky.a")
status=$?
[ "$status" -eq 1 ] || fail leaky "exit status $status, expected 1: $out"
for call in unlink 'stat(64)?' 'std::filesystem::remove' 'std::basic_ifstream<'; do
    echo "$out" | grep -qE "^OS call outside the platform layer: upd_leaky \(a\.cpp\) calls $call" ||
        fail leaky "the call $call is not named: $out"
done

out=$(check "$work/platform/libupd_platform.a" "$work/clean/libupd_clean.a")
status=$?
[ "$status" -eq 0 ] || fail allowed "exit status $status, expected 0: $out"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "OS-call check: a call above the platform layer is found and named, the platform's own pass"
