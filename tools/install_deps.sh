#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, and the ones
# named as arguments (a script that needs more than these).
# As root it installs what is missing with apt-get; otherwise it names what to install.
#
#   tools/install_deps.sh [PACKAGE...]
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  freeglut3-dev libglew-dev libglu1-mesa-dev libgl1-mesa-dri libsdl2-dev
  libx11-dev libxcb1-dev libxext-dev libxtst-dev libxi-dev libxrandr-dev libxkbcommon-dev
  libatk1.0-dev libatk-bridge2.0-dev libglib2.0-dev
  dbus at-spi2-core python3-gi gir1.2-atspi-2.0
  openbox xfwm4 i3-wm mutter xvfb xauth xdotool xclip x11-utils x11-xkb-utils x11-xserver-utils
  xfonts-base
  weston xwayland
  clang libclang-rt-14-dev
  libpng-dev dpkg-dev file man-db desktop-file-utils appstream lintian
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages; install them as root with:" >&2
  echo "  apt-get install ${missing[*]}" >&2
  exit 1
fi
