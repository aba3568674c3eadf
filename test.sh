#!/usr/bin/env bash
# Builds everything and runs every test lane: unit, e2e, earlier (a delta package against
# the update tool of d885db9, the build before deltas, which the lane builds once and keeps),
# package (the host tools' Debian package), vm where it exists, armhf (the cross build for the recorder, its tests under
# qemu-user, its Debian package), vm-arm (the ARM builds on a real ARM kernel's flash,
# tests/vm/run_arm.sh) and fuzz (fuzz/run.sh: its own clang build; FUZZ_SECONDS sets the time
# per harness, 20 by default). The last line names the lanes that failed.
set -euo pipefail
cd "$(dirname "$0")"
usage() {
  echo "usage: $0 [--preset debug|asan|release] [--lanes \"unit e2e earlier package vm armhf vm-arm fuzz\"]"
}
preset=debug
lanes="unit e2e earlier package vm armhf vm-arm fuzz"
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --preset|--lanes)
      # A missing value is a wrong command line, said before anything is built.
      if [ $# -lt 2 ] || [ -z "$2" ] || [ "${2#--}" != "$2" ]; then
        echo "$0: $1 wants a value" >&2
        usage >&2
        exit 2
      fi
      if [ "$1" = --preset ]; then preset=$2; else lanes=$2; fi
      shift 2 ;;
    *) echo "$0: unknown word '$1'" >&2; usage >&2; exit 2 ;;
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

# The armhf lane: the device build and the cross build of the tests, whose unit lane (and e2e
# lane, where this host runs ARM programs by itself) runs under qemu-user. The tests lay out
# devices with the host build's devsim and fwpack.
armhf_lane() {
  local reason
  if ! reason=$(scripts/install-cross-deps.sh 2>&1 >/dev/null); then
    echo "armhf lane skipped: ${reason##*$'\n'}"
    return 0
  fi
  if ! command -v arm-linux-gnueabihf-g++ >/dev/null || ! command -v qemu-arm >/dev/null; then
    echo "armhf lane skipped: no arm-linux-gnueabihf-g++ or qemu-arm"
    return 0
  fi
  local started=$SECONDS
  # Called as "armhf_lane || ...", so set -e does not apply here: every step says how it ended.
  cmake --preset armhf -DUPDATE_WERROR="$werror" >/dev/null || return 1
  cmake --build --preset armhf -j "$jobs" || return 1
  local lane_status=0
  tests/device_build/no_simulator.sh --binary build-armhf/update || lane_status=1
  # The device's Debian package: update for armhf, its dependencies from dpkg-shlibdeps.
  tests/scripts/package_test.sh build-armhf device || lane_status=1
  # The e2e tests start ARM programs from emulated ones: only a host with a binfmt_misc
  # handler for qemu-arm can, so elsewhere they are not even built.
  local e2e=OFF
  grep -qs '^enabled' /proc/sys/fs/binfmt_misc/qemu-arm && e2e=ON
  cmake --preset armhf-test -DUPDATE_WERROR="$werror" -DUPDATE_HOST_TOOLS_DIR="$PWD/$builddir" \
    -DUPDATE_BUILD_E2E="$e2e" >/dev/null || return 1
  cmake --build --preset armhf-test -j "$jobs" || return 1
  scripts/netns-run ctest --test-dir build-armhf-test -L '^unit$' -j "$jobs" --output-on-failure --timeout 600 || lane_status=1
  if [ "$e2e" = ON ]; then
    scripts/netns-run ctest --test-dir build-armhf-test -L '^e2e$' -j "$jobs" --output-on-failure --timeout 600 || lane_status=1
  else
    echo "armhf e2e skipped: this host cannot start ARM programs by itself (no binfmt_misc handler for qemu-arm)"
  fi
  echo "armhf lane took $((SECONDS - started)) s"
  return $lane_status
}

failed=""
for lane in $lanes; do
  if [ "$lane" = armhf ]; then
    echo "== lane armhf"
    armhf_lane || failed="$failed armhf"
    continue
  fi
  if [ "$lane" = vm ]; then
    if [ -x tests/vm/run.sh ]; then
      echo "== lane vm"
      tests/vm/run.sh "$builddir" || failed="$failed vm"
    fi
    continue
  fi
  if [ "$lane" = vm-arm ]; then
    echo "== lane vm-arm"
    # Builds (or brings up to date) build-armhf and build-armhf-test, as the armhf lane does.
    UPDATE_WERROR=$werror CMAKE_BUILD_PARALLEL_LEVEL=$jobs tests/vm/run_arm.sh "$builddir" || failed="$failed vm-arm"
    continue
  fi
  if [ "$lane" = earlier ]; then
    echo "== lane earlier"
    # Builds update and devsim of d885db9 once, into $builddir/earlier-cache.
    CMAKE_BUILD_PARALLEL_LEVEL=$jobs tests/scripts/earlier_build_test.sh . "$builddir" || failed="$failed earlier"
    continue
  fi
  if [ "$lane" = fuzz ]; then
    echo "== lane fuzz"
    fuzz/run.sh || failed="$failed fuzz"
    continue
  fi
  echo "== lane $lane"
  count=$(ctest --test-dir "$builddir" -N -L "^$lane\$" | sed -n 's/^Total Tests: //p')
  if [ "${count:-0}" -eq 0 ]; then
    echo "no $lane tests yet"
    continue
  fi
  # Unit and e2e tests start servers on 127.0.0.N: in a network namespace of their own, they
  # hold beside another run of themselves on the same machine.
  scripts/netns-run ctest --test-dir "$builddir" -L "^$lane\$" -j "$jobs" --output-on-failure --timeout 600 ||
    failed="$failed $lane"
done
# The last line names the lanes that failed, so the tail of a long log says where to look.
if [ -n "$failed" ]; then
  echo "test.sh: lanes failed:$failed"
  exit 1
fi
echo "test.sh: every lane passed ($lanes)"
