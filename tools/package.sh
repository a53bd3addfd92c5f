#!/usr/bin/env bash
# Builds the optimised program with Debian's hardening flags (dpkg-buildflags) in
# build/package and makes the Debian package pilo-bot_<version>_<arch>.deb in the project's
# root; install it with: apt install ./pilo-bot_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install_deps.sh
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake --preset release -B build/package \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
# Only what gets installed: the program, its icons, man page and changelog. (The skipped
# install dependency keeps cpack from building the tests and benchmarks too.)
cmake --build build/package -j "$(nproc)" --target pilo_bot pilo_bot_desktop_files
rm -f build/package/pilo-bot_*.deb pilo-bot_*.deb
(cd build/package && cpack)
mv build/package/pilo-bot_*.deb .
ls pilo-bot_*.deb
