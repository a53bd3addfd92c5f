#!/usr/bin/env bash
# Builds with AddressSanitizer + UndefinedBehaviorSanitizer and runs every test, the
# end-to-end window tests under Xvfb included; then builds with ThreadSanitizer, runs the
# unit tests again and one whole conversation in the real window; last, runs every fuzz
# target for about 20 s (tools/fuzz.sh), where any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install_deps.sh
jobs=$(nproc)

cmake --preset debug
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
export TSAN_OPTIONS="suppressions=$PWD/tools/tsan.supp ${TSAN_OPTIONS:-}"
ctest --preset tsan -j "$jobs" -LE e2e
PILO_BOT="$PWD/build/tsan/pilo_bot" build/tsan/tests/e2e/e2e_tests \
  --gtest_filter='BotWindow.FullConversationThroughEveryCommand'

tools/fuzz.sh 20
