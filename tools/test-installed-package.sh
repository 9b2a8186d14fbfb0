#!/usr/bin/env bash
# Installs the Debian package the build makes, runs the tests that need it
# installed (the clients find a saver only where the package puts it),
# removes it again and checks that none of its files is left.
# Usage: test-installed-package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/kevalo3d_*.deb)
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "$deb" >/dev/null
# What the package holds, to check after its removal.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}' >"$out/files"

status=0
/usr/bin/kevalo3d --version
/usr/bin/kevalo3d --render --out "$out/frames" --frames 2 --size 320x180 --seed 7 >/dev/null || status=1
(cd "$build" && ctest --output-on-failure -L installed) || status=1

DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -q kevalo3d >/dev/null
while read -r path; do
  if [[ -e "$path" || -L "$path" ]]; then
    echo "left behind after apt-get remove: $path" >&2
    status=1
  fi
done <"$out/files"
[[ $status -eq 0 ]] && echo "installed package: ran, passed its tests and was removed cleanly"
exit $status
