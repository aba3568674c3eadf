#!/usr/bin/env bash
# The usage of ./demo.sh and ./test.sh comes at once, before anything is set up or built:
# their set-up tools (cmake, apt-get, dpkg-query) are stand-ins here that fail loudly, so a
# script that went on would say so.
# Usage: usage_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d /tmp/usXXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$1]: $2"; failures=$((failures + 1)); }
for tool in cmake apt-get dpkg-query; do
  printf '#!/bin/sh\necho "%s was run" >&2\nexit 1\n' "$tool" > "$work/$tool"
  chmod +x "$work/$tool"
done
out=$work/out

for words in "--help" "-h"; do
  PATH="$work:$PATH" "$source_dir/demo.sh" $words > "$out" 2>&1
  status=$?
  [ "$status" -eq 0 ] || fail "demo.sh $words" "exit status $status"
  grep -q '^Usage: ./demo.sh \[http' "$out" || fail "demo.sh $words" "no usage"
  grep -q 'was run' "$out" && fail "demo.sh $words" "set up or built first"
done
for words in "--help" "--lanes" "--preset" "--lanes --preset" "--bogus"; do
  PATH="$work:$PATH" "$source_dir/test.sh" $words > "$out" 2>&1
  status=$?
  expected=2
  [ "$words" = --help ] && expected=0
  [ "$status" -eq "$expected" ] || fail "test.sh $words" "exit status $status, not $expected"
  grep -q '^usage: .*test.sh \[--preset' "$out" || fail "test.sh $words" "no usage"
  grep -q 'unbound variable\|was run' "$out" && fail "test.sh $words" "went on"
done

if [ "$failures" -ne 0 ]; then
  cat "$out"
  echo "$failures check(s) failed"
  exit 1
fi
echo "demo.sh and test.sh: usage at once"
