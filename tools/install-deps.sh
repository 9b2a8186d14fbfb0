#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, asking apt only
# for those that are missing. Usage: install-deps.sh build|test
set -euo pipefail
source "$(dirname "$0")/apt.sh"

packages=(
  cmake g++ make pkg-config
  libgl-dev libglu1-mesa-dev libegl-dev libegl-mesa0 libgl1-mesa-dri libpng-dev libx11-dev libx11-xcb-dev
  libwayland-dev wayland-protocols libxkbcommon-dev plasma-wayland-protocols libsystemd-dev
)
if [[ "${1:-build}" == test ]]; then
  packages+=(libgtest-dev googletest python3
             libxfixes-dev xvfb xauth xdotool x11-utils xfonts-base imagemagick procps
             xscreensaver xscreensaver-gl mate-screensaver xsecurelock dbus dbus-bin
             desktop-file-utils libxml2-utils groff-base
             dpkg-dev file lintian clang libclang-rt-14-dev clang-format
             sway grim wtype faketime wayvnc swayidle weston mutter kwin-wayland
             mingw-w64 wine wine64 python3-pefile nsis)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}" >&2
apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
