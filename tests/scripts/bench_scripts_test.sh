#!/usr/bin/env bash
# The benchmark scripts a newcomer runs after the README's release command, which builds the
# checksum benchmark alone: they build what they need or say what to build, never a traceback.
# cmake is a stand-in that records its calls, so nothing is built here.
# Usage: bench_scripts_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d /tmp/bsXXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$case_name]: $*"; failures=$((failures + 1)); }

mkdir -p "$work/bin" "$work/configured"
cat > "$work/bin/cmake" <<SH
#!/bin/sh
echo "cmake \$*" >> "$work/calls"
exit 1
SH
chmod +x "$work/bin/cmake"
echo "CMAKE_BUILD_TYPE:STRING=Release" > "$work/configured/CMakeCache.txt"

run() {
    case_name=$1
    shift
    : > "$work/calls"
    PATH="$work/bin:$PATH" python3 "$@" > "$work/out" 2>&1
    status=$?
    [ "$status" -ne 0 ] || fail "exit status 0 without the programs"
    if grep -q Traceback "$work/out"; then
        fail "a traceback: $(cat "$work/out")"
    fi
}

run not_configured "$source_dir/bench/whole_update.py" --build "$work/none" --runs 1
grep -q "cmake --preset release" "$work/out" || fail "does not say how to configure: $(cat "$work/out")"
[ ! -s "$work/calls" ] || fail "ran cmake in a directory that is no build: $(cat "$work/calls")"

run configured "$source_dir/bench/whole_update.py" --build "$work/configured" --runs 1
grep -qx "cmake --build $work/configured --target update devsim fwpack -j [0-9]*" "$work/calls" ||
    fail "did not build update, devsim and fwpack: $(cat "$work/calls")"
grep -q "cmake --build $work/configured --target update devsim fwpack" "$work/out" ||
    fail "does not say what to build when the build fails: $(cat "$work/out")"

run delta_not_configured "$source_dir/bench/delta_size.py" --build "$work/none"
grep -q "cmake --preset release" "$work/out" || fail "does not say how to configure: $(cat "$work/out")"

run delta_configured "$source_dir/bench/delta_size.py" --build "$work/configured"
grep -qx "cmake --build $work/configured --target update devsim fwpack -j [0-9]*" "$work/calls" ||
    fail "did not build update, devsim and fwpack: $(cat "$work/calls")"

run startup_configured "$source_dir/bench/startup.py" --build "$work/configured" --runs 1
grep -qx "cmake --build $work/configured --target update bench_minimal_cxx -j [0-9]*" "$work/calls" ||
    fail "did not build update and the minimal program: $(cat "$work/calls")"

[ "$failures" -eq 0 ] && echo "benchmark scripts: every case passed"
exit $((failures > 0))
