#!/usr/bin/env bash
# The call-loop check of scripts/check-layers against libraries made here: one whose units
# call each other around a loop (a -> b -> c -> a) must fail and name the loop, the same units
# as a chain (a -> b -> c) must pass.
# Usage: call_loop_check_test.sh SOURCE_DIR CXX AR NM
set -uo pipefail
source_dir=$1 cxx=$2 ar=$3 nm=$4
work=$(mktemp -d /tmp/clXXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }

# library NAME CALLEE_OF_C: units a, b, c; a calls b, b calls c, c calls the named function
# (a: the loop; none: c calls nothing).
library() {
    local dir=$work/$1
    mkdir -p "$dir"
    printf 'int unit_b();\nint unit_a() { return unit_b() + 1; }\n' > "$dir/a.cpp"
    printf 'int unit_c();\nint unit_b() { return unit_c() + 1; }\n' > "$dir/b.cpp"
    if [ "$2" = a ]; then
        printf 'int unit_a();\nint unit_c() { static int depth; return depth++ ? 0 : unit_a(); }\n' > "$dir/c.cpp"
    else
        printf 'int unit_c() { return 1; }\n' > "$dir/c.cpp"
    fi
    for unit in a b c; do
        "$cxx" -c -O0 -o "$dir/$unit.cpp.o" "$dir/$unit.cpp" || return 1
    done
    "$ar" rcs "$dir/libupd_$1.a" "$dir"/a.cpp.o "$dir"/b.cpp.o "$dir"/c.cpp.o
}

library looped a || { echo "cannot build the looped library"; exit 1; }
library chained none || { echo "cannot build the chained library"; exit 1; }

out=$(python3 "$source_dir/scripts/check-layers" "$source_dir/src" --calls "$nm" "$work/looped/libupd_looped.a" 2>&1)
status=$?
[ "$status" -eq 1 ] || fail looped "exit status $status, expected 1: $out"
echo "$out" | grep -q 'call loop in upd_looped among a.cpp b.cpp c.cpp: a.cpp -(unit_b)-> b.cpp -(unit_c)-> c.cpp -(unit_a)-> a.cpp' ||
    fail looped "the loop is not named: $out"

out=$(python3 "$source_dir/scripts/check-layers" "$source_dir/src" --calls "$nm" "$work/chained/libupd_chained.a" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail chained "exit status $status, expected 0: $out"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "call-loop check: a loop is found and named, a chain passes"
