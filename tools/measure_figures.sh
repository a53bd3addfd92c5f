#!/usr/bin/env bash
# Measures the running program as a person sees it: key-to-pixel latency over 200 presses,
# idle CPU over 10 s at the prompt, resident memory. Uses the optimised build.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install_deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target pilo_bot key_latency
build/release/tests/e2e/key_latency build/release/pilo_bot "${1:-200}"
