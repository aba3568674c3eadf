#!/usr/bin/env bash
# Builds everything and runs every test lane: unit, e2e, vm where it exists, and fuzz
# (fuzz/run.sh: its own clang build; FUZZ_SECONDS sets the time per harness, 30 by default).
# Usage: ./test.sh [--preset debug|asan|release] [--lanes "unit e2e vm fuzz"]
set -euo pipefail
cd "$(dirname "$0")"
preset=debug
lanes="unit e2e vm fuzz"
while [ $# -gt 0 ]; do
  case "$1" in
    --preset) preset=$2; shift 2 ;;
    --lanes) lanes=$2; shift 2 ;;
    *) echo "usage: $0 [--preset NAME] [--lanes \"unit e2e vm fuzz\"]" >&2; exit 2 ;;
  esac
done
scripts/install-deps.sh
jobs=$(nproc)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake --preset "$preset" -DUPDATE_WERROR="$werror" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
case "$preset" in
  debug) builddir=build ;;
  *) builddir=build-$preset ;;
esac
status=0
for lane in $lanes; do
  if [ "$lane" = vm ]; then
    if [ -x tests/vm/run.sh ]; then
      echo "== lane vm"
      tests/vm/run.sh "$builddir" || status=1
    fi
    continue
  fi
  if [ "$lane" = fuzz ]; then
    echo "== lane fuzz"
    fuzz/run.sh || status=1
    continue
  fi
  echo "== lane $lane"
  count=$(ctest --test-dir "$builddir" -N -L "^$lane\$" | sed -n 's/^Total Tests: //p')
  if [ "${count:-0}" -eq 0 ]; then
    echo "no $lane tests yet"
    continue
  fi
  ctest --test-dir "$builddir" -L "^$lane\$" -j "$jobs" --output-on-failure --timeout 600 || status=1
done
exit $status
