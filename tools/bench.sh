#!/usr/bin/env bash
# Builds the optimised benchmarks and runs them: strings and number text, printing and the
# line checker, frame building, and the 20,000-command soak of the bot.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install_deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target strings_bench console_bench display_bench bot_bench
for bench in strings console display; do
  "build/release/bench/$bench/${bench}_bench" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true
done
build/release/bench/bot/bot_bench
