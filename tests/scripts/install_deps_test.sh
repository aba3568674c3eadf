#!/usr/bin/env bash
# scripts/install-deps.sh with faked dpkg-query, apt-get, systemctl and update-rc.d: the paths
# a fresh machine takes. Nothing here touches the machine's packages or services.
# Usage: install_deps_test.sh SOURCE_DIR
set -uo pipefail
script="$1/scripts/install-deps.sh"
work=$(mktemp -d /tmp/idXXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL [$case_name]: $*"; failures=$((failures + 1)); }
expect_eq() { [ "$1" = "$2" ] || fail "$3: expected [$2], got [$1]"; }

# A fresh fake machine: INSTALLED lists the packages dpkg knows, APT_STATUS is what every
# apt-get install returns (an update succeeds), POLICY (if given) is the content of an existing policy-rc.d.
setup() {
  case_name=$1
  fake="$work/$case_name"
  mkdir -p "$fake/bin" "$fake/usr/sbin"
  printf 'cmake\n# tools\n\ntftpd-hpa\nbusybox\n' > "$fake/packages.txt"
  printf '%s\n' "${INSTALLED[@]}" > "$fake/installed"
  cat > "$fake/bin/dpkg-query" <<SH
#!/bin/sh
grep -qx "\$3" "$fake/installed" && printf 'install ok installed'
exit 0
SH
  cat > "$fake/bin/apt-get" <<SH
#!/bin/sh
if [ -e "$fake/usr/sbin/policy-rc.d" ]; then "$fake/usr/sbin/policy-rc.d" tftpd-hpa start; p="policy \$?"; else p="no policy"; fi
echo "\$* (\$p)" >> "$fake/apt.log"
case ":\$PATH:" in *:/usr/sbin:*) echo "system folders on PATH" ;; *) echo "no /usr/sbin on PATH" ;; esac >> "$fake/path.log"
[ "\$1" = update ] && exit 0
exit $APT_STATUS
SH
  for tool in systemctl update-rc.d; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/services.log"\n' "$tool" "$fake" > "$fake/bin/$tool"
  done
  # Anything that stops or kills is recorded as a fault.
  for tool in pkill killall kill service invoke-rc.d; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/forbidden.log"\n' "$tool" "$fake" > "$fake/bin/$tool"
  done
  chmod +x "$fake"/bin/*
  if [ -n "${POLICY:-}" ]; then
    printf '%s' "$POLICY" > "$fake/usr/sbin/policy-rc.d"
    chmod +x "$fake/usr/sbin/policy-rc.d"
  fi
}

run() {
  PATH="$fake/bin:${BASE_PATH:-$PATH}" INSTALL_DEPS_DPKG_QUERY="$fake/bin/dpkg-query" INSTALL_DEPS_APT_GET="$fake/bin/apt-get" \
    INSTALL_DEPS_SYSTEMCTL="$fake/bin/systemctl" INSTALL_DEPS_UPDATE_RC_D="$fake/bin/update-rc.d" \
    INSTALL_DEPS_POLICY="$fake/usr/sbin/policy-rc.d" INSTALL_DEPS_PACKAGES="$fake/packages.txt" \
    INSTALL_DEPS_UID="${UID_SEEN:-0}" bash "$script" > "$fake/out" 2>&1
  status=$?
  [ ! -e "$fake/forbidden.log" ] || fail "stopped or killed something: $(cat "$fake/forbidden.log")"
}
file() { cat "$1" 2>/dev/null; }

INSTALLED=(cmake tftpd-hpa busybox); APT_STATUS=0; POLICY=
setup nothing_missing; run
expect_eq "$status" 0 "exit status"
expect_eq "$(file "$fake/apt.log")" "" "apt-get calls"

INSTALLED=(busybox); APT_STATUS=0; POLICY=
setup missing_no_policy; run
expect_eq "$status" 0 "exit status"
expect_eq "$(file "$fake/apt.log")" "install -y --no-install-recommends cmake tftpd-hpa (policy 101)" "apt-get calls"
[ ! -e "$fake/usr/sbin/policy-rc.d" ] || fail "the policy-rc.d it made is left behind"
expect_eq "$(file "$fake/services.log")" "systemctl disable tftpd-hpa" "service calls"

# A package whose service has another name: nginx-light's is nginx.
INSTALLED=(cmake tftpd-hpa busybox); APT_STATUS=0; POLICY=
setup service_of_another_name; printf 'nginx-light\n' >> "$fake/packages.txt"; run
expect_eq "$status" 0 "exit status"
expect_eq "$(file "$fake/apt.log")" "install -y --no-install-recommends nginx-light (policy 101)" "apt-get calls"
expect_eq "$(file "$fake/services.log")" "systemctl disable nginx" "service calls"

INSTALLED=(busybox); APT_STATUS=0; POLICY=$'#!/bin/sh\nexit 0\n'
setup missing_with_policy; run
expect_eq "$status" 0 "exit status"
expect_eq "$(file "$fake/apt.log")" "install -y --no-install-recommends cmake tftpd-hpa (policy 0)" "apt-get calls"
expect_eq "$(file "$fake/usr/sbin/policy-rc.d")" "$(printf '%s' "$POLICY")" "the machine's policy-rc.d"
expect_eq "$(file "$fake/services.log")" "systemctl disable tftpd-hpa" "service calls"

INSTALLED=(tftpd-hpa busybox); APT_STATUS=0; POLICY=
setup service_already_installed; run
expect_eq "$status" 0 "exit status"
expect_eq "$(file "$fake/apt.log")" "install -y --no-install-recommends cmake (policy 101)" "apt-get calls"
expect_eq "$(file "$fake/services.log")" "" "service calls (tftpd-hpa was not installed by this run)"

INSTALLED=(busybox); APT_STATUS=100; POLICY=
setup apt_fails; run
[ "$status" -ne 0 ] || fail "a failed install reported success"
expect_eq "$(file "$fake/apt.log")" "install -y --no-install-recommends cmake tftpd-hpa (policy 101)
update (policy 101)
install -y --no-install-recommends cmake tftpd-hpa (policy 101)" "apt-get calls"
[ ! -e "$fake/usr/sbin/policy-rc.d" ] || fail "the policy-rc.d it made is left behind"
expect_eq "$(file "$fake/services.log")" "" "service calls"

INSTALLED=(busybox); APT_STATUS=100; POLICY=$'#!/bin/sh\nexit 0\n'
setup apt_fails_with_policy; run
[ "$status" -ne 0 ] || fail "a failed install reported success"
expect_eq "$(file "$fake/usr/sbin/policy-rc.d")" "$(printf '%s' "$POLICY")" "the machine's policy-rc.d"

# Root without a login shell (a service, a CI runner) may have no /usr/sbin on its PATH:
# dpkg then refuses to run (it looks there for ldconfig and start-stop-daemon).
INSTALLED=(busybox); APT_STATUS=0; POLICY=; BASE_PATH=/usr/bin:/bin
setup root_path_without_sbin; run
BASE_PATH=
expect_eq "$status" 0 "exit status"
expect_eq "$(file "$fake/path.log")" "system folders on PATH" "apt-get's PATH"

INSTALLED=(busybox); APT_STATUS=0; POLICY=; UID_SEEN=1000
setup not_root; run
UID_SEEN=0
expect_eq "$status" 1 "exit status"
expect_eq "$(file "$fake/out")" "missing Debian packages: cmake tftpd-hpa (run as root to install them)" "message"
expect_eq "$(file "$fake/apt.log")" "" "apt-get calls"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install-deps.sh: all cases passed"
