#!/usr/bin/env bash
# ./demo.sh on the programs already built: it reports the update's real exit status, says
# so plainly when the update failed, and shows no carriage-return progress lines.
# Usage: demo_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$(cd "$2" && pwd)
out=$(mktemp /tmp/demoXXXXXX)
trap 'rm -f "$out"' EXIT
failures=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }

DEMO_BUILD_DIR="$build_dir" "$source_dir/demo.sh" > "$out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail success "demo exited with $status"
grep -qx 'exit status 0' "$out" || fail success "no 'exit status 0' line"
! grep -q 'FAILED' "$out" || fail success "a successful update is reported as failed"
! grep -q $'\r' "$out" || fail success "carriage-return progress lines are shown"
grep -q '^/dev/mtd5 program: ok' "$out" || fail success "the partitions were not verified"
[ "$failures" -eq 0 ] || cat "$out"

DEMO_BUILD_DIR="$build_dir" "$source_dir/demo.sh" --fail-tool nandwrite:always > "$out" 2>&1
status=$?
[ "$status" -ne 0 ] || fail failure "demo exited with 0 after a failed update"
grep -q '^exit status 0$' "$out" && fail failure "a failed update is reported as exit status 0"
grep -Eq '^exit status [1-9][0-9]*$' "$out" || fail failure "no non-zero exit status line"
grep -q '^THE UPDATE FAILED (exit status [1-9][0-9]*)' "$out" || fail failure "the failure is not said plainly"

DEMO_BUILD_DIR="$build_dir" "$source_dir/demo.sh" signed > "$out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail signed "demo signed exited with $status"
grep -q 'refused: it does not match its signature' "$out" || fail signed "the tampered package was not refused"
grep -q 'exit status 252; the application was not stopped, the flash is untouched' "$out" ||
  fail signed "the refusal stopped the application or touched the flash"
grep -q 'is signed by trusted key' "$out" || grep -q '^exit status 0$' "$out" || fail signed "the signed update did not succeed"
grep -q '^/dev/mtd5 program: ok' "$out" || fail signed "the signed package was not applied"

if [ "$failures" -ne 0 ]; then
  cat "$out"
  echo "$failures check(s) failed"
  exit 1
fi
echo "demo.sh: success and failure reported as they are"
