#!/usr/bin/env bash
# Runs scripts/install-cross-deps.sh against stand-ins for dpkg, dpkg-query, apt-get and id
# (first on PATH) and checks what it asked for and how it ended. Nothing on this machine changes.
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-cross-deps.sh"
work=$(mktemp -d /tmp/xdepsXXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

# The stand-ins read the state of a case from $work/state and log each call to $work/calls.
mkdir -p "$work/bin"
cat > "$work/bin/dpkg" <<'STUB'
#!/bin/sh
. "$STATE"
echo "dpkg $*" >> "$CALLS"
case "$1" in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) [ "$HAVE_ARCH" = 1 ] && echo armhf ;;
  --add-architecture) exit 0 ;;
esac
exit 0
STUB
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
. "$STATE"
pkg=$(eval echo \${$#})
case " $INSTALLED " in *" $pkg "*) echo "install ok installed" ;; *) exit 1 ;; esac
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/bin/sh
. "$STATE"
echo "apt-get $*" >> "$CALLS"
[ "$1" = install ] && [ "$INSTALL_FAILS" = 1 ] && exit 100
exit 0
STUB
cat > "$work/bin/id" <<'STUB'
#!/bin/sh
. "$STATE"
echo "$UID_IS"
STUB
# A set-up script never stops or signals anything: any of these called is a failure.
for tool in systemctl service kill pkill killall invoke-rc.d; do
  printf '#!/bin/sh\necho "%s $*" >> "$CALLS"\nexit 0\n' "$tool" > "$work/bin/$tool"
done
chmod +x "$work/bin/"*

all=$(grep -v -E '^\s*(#|$)' "$(dirname "$script")/cross-packages.txt" | tr '\n' ' ' | sed 's/ $//')

# run NAME EXPECTED_STATUS HAVE_ARCH UID INSTALL_FAILS "INSTALLED..." then checks on $work/calls
run() {
  name=$1
  printf 'HAVE_ARCH=%s\nUID_IS=%s\nINSTALL_FAILS=%s\nINSTALLED="%s"\n' "$3" "$4" "$5" "$6" > "$work/state"
  : > "$work/calls"
  STATE="$work/state" CALLS="$work/calls" PATH="$work/bin:$PATH" \
    bash "$script" > "$work/out" 2>&1
  got=$?
  if [ "$got" != "$2" ]; then
    echo "FAIL $name: exit $got, expected $2"; cat "$work/out"; failures=$((failures + 1))
  fi
  if grep -E '^(systemctl|service|kill|pkill|killall|invoke-rc.d) ' "$work/calls"; then
    echo "FAIL $name: stopped or signalled something"; failures=$((failures + 1))
  fi
}
expect_call() {
  grep -qF -- "$1" "$work/calls" || { echo "FAIL $name: no call '$1'"; cat "$work/calls"; failures=$((failures + 1)); }
}
expect_no_call() {
  ! grep -qF -- "$1" "$work/calls" || { echo "FAIL $name: unexpected call '$1'"; cat "$work/calls"; failures=$((failures + 1)); }
}
expect_output() {
  grep -qF -- "$1" "$work/out" || { echo "FAIL $name: output lacks '$1'"; cat "$work/out"; failures=$((failures + 1)); }
}

run "ready machine" 0 1 0 0 "$all"
expect_no_call "apt-get"
expect_no_call "--add-architecture"

run "fresh machine" 0 0 0 0 ""
expect_call "dpkg --add-architecture armhf"
expect_call "apt-get update"
expect_call "apt-get install -y --no-install-recommends $all"

run "one package missing" 0 1 0 0 "${all/zlib1g-dev:armhf/}"
expect_no_call "--add-architecture"
expect_call "apt-get install -y --no-install-recommends zlib1g-dev:armhf"
expect_no_call "libcurl4-openssl-dev:armhf"

run "not root" 1 0 1000 0 ""
expect_no_call "apt-get"
expect_no_call "--add-architecture"
expect_output "run as root"

run "repository unreachable" 1 1 0 1 ""
expect_output "apt-get install of the cross packages failed"

[ "$failures" = 0 ] && echo "install-cross-deps: all cases pass"
[ "$failures" = 0 ]
