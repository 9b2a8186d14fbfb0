#!/usr/bin/env bash
# Installs the Debian package the build makes, runs the tests that need it
# installed (the clients find a saver only where the package puts it),
# removes it again and checks that none of its files is left. Whatever
# fails or stops it once the install has begun, the package is removed.
# Usage: test-installed-package.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/apt.sh"
build=$(cd "$1" && pwd)

out=$(mktemp -d)
installed=no
clean_up() {
  if [[ $installed == yes ]]; then
    apt_get remove -y -q kevalo3d >/dev/null || echo "could not remove kevalo3d: remove it by hand" >&2
  fi
  rm -rf "$out"
}
trap clean_up EXIT
# A signal ends it through the EXIT trap as well.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/kevalo3d_*.deb)
# What the package holds, to check after its removal.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}' >"$out/files"
installed=yes
apt_get install -y -q "$deb" >/dev/null

status=0
/usr/bin/kevalo3d --version
/usr/bin/kevalo3d --render --out "$out/frames" --frames 2 --size 320x180 --seed 7 >/dev/null || status=1
(cd "$build" && ctest --output-on-failure -L installed) || status=1

installed=no
apt_get remove -y -q kevalo3d >/dev/null
while read -r path; do
  if [[ -e "$path" || -L "$path" ]]; then
    echo "left behind after the package was removed: $path" >&2
    status=1
  fi
done <"$out/files"
[[ $status -eq 0 ]] && echo "installed package: ran, passed its tests and was removed cleanly"
exit $status
