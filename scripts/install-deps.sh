#!/usr/bin/env bash
# Installs the Debian packages in scripts/packages.txt that are missing.
#
# A package that carries a service (tftpd-hpa, nginx-light) would start it on every address
# and hold the port the tests' own servers need. So, during this script's own install only, services are
# kept from starting by a policy-rc.d that the script makes and removes again; when a
# policy-rc.d exists already it is the machine's and is left alone. A service is disabled at
# boot only when this run installed its package. Nothing that runs is ever stopped or killed.
#
# For tests, the tools and paths can be taken from the environment:
#   INSTALL_DEPS_DPKG_QUERY, INSTALL_DEPS_APT_GET, INSTALL_DEPS_SYSTEMCTL, INSTALL_DEPS_UPDATE_RC_D,
#   INSTALL_DEPS_POLICY (the policy-rc.d path), INSTALL_DEPS_PACKAGES (the package list),
#   INSTALL_DEPS_UID (the user id that decides whether installing is possible).
set -euo pipefail
# dpkg looks for ldconfig and start-stop-daemon in the system folders: a root without a login
# shell (a service, a CI runner) may not have them on its PATH.
case ":$PATH:" in
  *:/usr/sbin:*) ;;
  *) PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
dpkg_query=${INSTALL_DEPS_DPKG_QUERY:-dpkg-query}
apt_get=${INSTALL_DEPS_APT_GET:-apt-get}
systemctl=${INSTALL_DEPS_SYSTEMCTL:-systemctl}
update_rc_d=${INSTALL_DEPS_UPDATE_RC_D:-update-rc.d}
policy=${INSTALL_DEPS_POLICY:-/usr/sbin/policy-rc.d}
package_list=${INSTALL_DEPS_PACKAGES:-$here/packages.txt}
uid=${INSTALL_DEPS_UID:-$(id -u)}
# Packages whose service must not run at boot when this script installed them, as
# PACKAGE:SERVICE.
boot_services=(tftpd-hpa:tftpd-hpa nginx-light:nginx)

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$package_list")
missing=()
for pkg in "${wanted[@]}"; do
  if ! "$dpkg_query" -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$uid" -ne 0 ]; then
  echo "missing Debian packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"

made_policy=0
cleanup() {
  # An if, not "test && rm": the trap's last status would become the script's.
  if [ "$made_policy" = 1 ]; then
    rm -f "$policy"
  fi
}
trap cleanup EXIT
if [ ! -e "$policy" ] && [ ! -L "$policy" ]; then
  printf '#!/bin/sh\n# made by install-deps.sh for its own install; removed when it ends\nexit 101\n' > "$policy"
  chmod 755 "$policy"
  made_policy=1
fi

export DEBIAN_FRONTEND=noninteractive
if ! "$apt_get" install -y --no-install-recommends "${missing[@]}"; then
  "$apt_get" update
  "$apt_get" install -y --no-install-recommends "${missing[@]}"
fi

for entry in "${boot_services[@]}"; do
  svc=${entry#*:}
  for pkg in "${missing[@]}"; do
    [ "$pkg" = "${entry%%:*}" ] || continue
    if command -v "$systemctl" >/dev/null 2>&1; then
      "$systemctl" disable "$svc" >/dev/null 2>&1 || true
    elif command -v "$update_rc_d" >/dev/null 2>&1; then
      "$update_rc_d" "$svc" disable >/dev/null 2>&1 || true
    fi
  done
done
exit 0
