#!/usr/bin/env bash
# Builds with AddressSanitizer + UndefinedBehaviorSanitizer and runs every test, the
# end-to-end window tests under Xvfb included; then builds with ThreadSanitizer, runs the
# unit and window tests again, one whole conversation in the real window, the table of
# faults, copy and paste, scrolling back through the history, and the screen reader's view;
# runs every fuzz target for about 20 s (tools/fuzz.sh), where any finding fails the run; last
# makes the Debian package, checks it with lintian and runs the installed program.
#
# First of all it checks that every include of the program runs down the floors
# (tools/check_floors.py). Each end-to-end test starts its own X server on a display number
# of its own, so ctest runs them side by side. At its end, passed or not, it prints the time
# each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# End-to-end tests spend most of their time waiting for a picture, so one more of them than
# there are cores keeps the machine busy without starving any.
test_jobs=$((jobs + 1))

stage_names=()
stage_seconds=()
stage_running=""
stage_start=0
print_stage_times() {
  local status=$?
  echo
  echo "Stage times:"
  local i
  for i in "${!stage_names[@]}"; do
    printf '  %-34s %5d s\n' "${stage_names[$i]}" "${stage_seconds[$i]}"
  done
  if [ -n "$stage_running" ]; then
    printf '  %-34s %5d s  (failed)\n' "$stage_running" $((SECONDS - stage_start))
  fi
  printf '  %-34s %5d s\n' "all" "$SECONDS"
  exit "$status"
}
trap print_stage_times EXIT
# stage NAME COMMAND...: runs the command as one stage of the run and keeps its time.
stage() {
  stage_running="$1"
  stage_start=$SECONDS
  shift
  "$@"
  stage_names+=("$stage_running")
  stage_seconds+=($((SECONDS - stage_start)))
  stage_running=""
}

build() {
  cmake --preset "$1"
  cmake --build --preset "$1" -j "$jobs"
}

debug_tests() {
  ctest --preset debug -j "$test_jobs"
  # A failing case must say which one: no test named by GoogleTest's byte dump of its value.
  if ctest --preset debug -N | grep "byte object <"; then
    echo "Test cases named by a byte dump; give their parameter a name (PrintTo)." >&2
    return 1
  fi
}

# Under ThreadSanitizer: the unit and window tests (not those whose result does not depend on
# the build), then the end-to-end cases whose threads meet the most (a whole conversation, the
# faults, copy and paste, scrolling back, and the accessibility thread, which takes the
# builder's screens and the window's facts). The debug build's harness drives the
# ThreadSanitizer program there: what is under test is the program, not the harness.
# A parameterised case's name ends in "  # GetParam() = ...".
tsan_tests() {
  export TSAN_OPTIONS="suppressions=$PWD/tools/tsan.supp ${TSAN_OPTIONS:-}"
  ctest --preset tsan -j "$test_jobs" -LE build_independent
  # Such a program runs several times slower, its ending sequence too: it may take 10 s to
  # end where a debug build must in 5 s.
  PILO_BOT="$PWD/build/tsan/pilo_bot" PILO_TEST_EXIT_LIMIT_MS=10000 \
    ctest --preset debug -j "$test_jobs" -L e2e -R \
    '^(BotWindow\.FullConversationThroughEveryCommand|Table/EveryFault\..*|Servers/Clipboard\..*/BareServer|Servers/HistoryView\..*/BareServer|accessibility\.atspi)( |$)'
}

# What the installed package must do: validate its desktop entry and metadata, answer --version
# and --help without a display, and hold one short conversation in the end-to-end harness.
installed_checks() {
  desktop-file-validate /usr/share/applications/org.example.pilo_bot.desktop &&
    appstreamcli validate --pedantic --strict --no-net \
      /usr/share/metainfo/org.example.pilo_bot.metainfo.xml &&
    env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/pilo-bot --version &&
    env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/pilo-bot --help > /dev/null &&
    PILO_BOT=/usr/bin/pilo-bot build/debug/tests/e2e/e2e_tests \
      --gtest_filter='BotWindow.ShortConversationAsInstalled'
}

# The Debian package: lintian, then the installed /usr/bin/pilo-bot through its checks, then
# the package goes again, whether they passed or not.
package() {
  tools/package.sh
  lintian --fail-on error,warning pilo-bot_*.deb
  if [ "$(id -u)" -ne 0 ]; then
    echo "Not root: the package was not installed and its program not run." >&2
    return 0
  fi
  apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=300 "$@"; }
  apt_get install --reinstall "$PWD/$(ls pilo-bot_*.deb)"
  local status=0
  installed_checks || status=$?
  apt_get purge pilo-bot
  return "$status"
}

stage "packages" tools/install_deps.sh
stage "includes run down the floors" tools/check_floors.py
stage "debug build (ASan, UBSan)" build debug
stage "debug tests" debug_tests
stage "tsan build" build tsan
stage "tsan tests" tsan_tests
stage "fuzzing" env FUZZ_JOBS="$jobs" tools/fuzz.sh 20
stage "package" package
