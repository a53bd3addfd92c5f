#!/usr/bin/env bash
# Builds with AddressSanitizer + UndefinedBehaviorSanitizer and runs every test, the
# end-to-end window tests under Xvfb included; then builds with ThreadSanitizer, runs the
# unit tests again, one whole conversation in the real window, the table of faults, copy and
# paste, scrolling back through the history, and the screen reader's view; runs every fuzz
# target for about 20 s (tools/fuzz.sh), where any finding fails the run; last makes the Debian package, checks it with lintian and
# runs the installed program.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install_deps.sh
jobs=$(nproc)

cmake --preset debug
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"
# A failing case must say which one: no test named by GoogleTest's byte dump of its value.
if ctest --preset debug -N | grep "byte object <"; then
  echo "Test cases named by a byte dump; give their parameter a name (PrintTo)." >&2
  exit 1
fi

cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
export TSAN_OPTIONS="suppressions=$PWD/tools/tsan.supp ${TSAN_OPTIONS:-}"
ctest --preset tsan -j "$jobs" -LE e2e
PILO_BOT="$PWD/build/tsan/pilo_bot" build/tsan/tests/e2e/e2e_tests \
  --gtest_filter='BotWindow.FullConversationThroughEveryCommand:Table/EveryFault.*:Servers/Clipboard.*/BareServer:Servers/HistoryView.*/BareServer'
# The accessibility thread takes the builder's screens and the window's facts.
PILO_BOT="$PWD/build/tsan/pilo_bot" /usr/bin/python3 tests/e2e/accessibility_test.py

tools/fuzz.sh 20

# The Debian package: lintian, then the installed /usr/bin/pilo-bot through one short
# conversation in the end-to-end harness, then the package goes again.
tools/package.sh
lintian --fail-on error,warning pilo-bot_*.deb
if [ "$(id -u)" -eq 0 ]; then
  apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=300 "$@"; }
  trap 'apt_get purge pilo-bot >/dev/null 2>&1 || true' EXIT
  apt_get install --reinstall "$PWD/$(ls pilo-bot_*.deb)"
  desktop-file-validate /usr/share/applications/org.example.pilo_bot.desktop
  appstreamcli validate --pedantic --strict --no-net \
    /usr/share/metainfo/org.example.pilo_bot.metainfo.xml
  # An installed command answers these two without a display.
  env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/pilo-bot --version
  env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/pilo-bot --help >/dev/null
  PILO_BOT=/usr/bin/pilo-bot build/debug/tests/e2e/e2e_tests \
    --gtest_filter='BotWindow.ShortConversationAsInstalled'
  apt_get purge pilo-bot
  trap - EXIT
else
  echo "Not root: the package was not installed and its program not run." >&2
fi
