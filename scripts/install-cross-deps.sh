#!/usr/bin/env bash
# Sets up the cross build for the recorder (32-bit ARM, Debian's armhf) on a Debian 12 host:
# the armhf architecture in dpkg, the cross compiler, the armhf -dev libraries the build and
# the tests link, qemu-user to run the ARM tests and qemu-system-arm for the ARM guest lane.
# Installs only what is missing, changes nothing else: no service or process is stopped or
# started here.
# Exit status: 0 ready; 1 cannot be set up (the reason is the last line on stderr).
# Testable without touching the machine: the commands it runs are looked up on PATH.
set -euo pipefail
# dpkg looks for ldconfig and start-stop-daemon in the system folders: a root without a login
# shell (a service, a CI runner) may not have them on its PATH.
case ":$PATH:" in
  *:/usr/sbin:*) ;;
  *) PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
arch=armhf
mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/cross-packages.txt")

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
fail() { echo "$*" >&2; exit 1; }

have_arch=0
if [ "$(dpkg --print-architecture)" = "$arch" ] ||
   dpkg --print-foreign-architectures | grep -qx "$arch"; then
  have_arch=1
fi
missing=()
for pkg in "${wanted[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done
[ "$have_arch" = 1 ] && [ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  fail "missing cross packages: ${missing[*]:-architecture $arch} (run as root to install them)"
fi
export DEBIAN_FRONTEND=noninteractive
if [ "$have_arch" = 0 ]; then
  echo "adding dpkg architecture $arch"
  dpkg --add-architecture "$arch" || fail "dpkg --add-architecture $arch failed"
  # The package lists know nothing of the new architecture until they are read again.
  apt-get update || fail "apt-get update failed"
fi
echo "installing: ${missing[*]}"
if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
  apt-get update || fail "apt-get update failed"
  apt-get install -y --no-install-recommends "${missing[@]}" ||
    fail "apt-get install of the cross packages failed"
fi
exit 0
