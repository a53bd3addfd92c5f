#!/usr/bin/env bash
# Measures the running program beside xterm (80 x 25, 8x16 font), each in its own Xvfb, and
# prints one table: idle CPU with the share of each thread, the X server's CPU, resident
# memory, pictures put into the window per second at idle, and key-to-pixel latency over
# 200 presses (or the number given). Uses the optimised build.
#
#   tools/measure_figures.sh [presses] [program]
#
# With a program path, that binary is measured instead of the one built here (to compare two
# builds in the same conditions).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install_deps.sh
# Only the figures need these: the terminal to compare with, and the Damage headers through
# which the X server's pictures are counted.
extra=(xterm libxdamage-dev)
missing=()
for package in "${extra[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing Debian packages; install them as root with:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target pilo_bot figures
build/release/tests/e2e/figures "${2:-build/release/pilo_bot}" "${1:-200}" /usr/bin/xterm
