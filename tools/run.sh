#!/usr/bin/env bash
# Builds the optimised program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install_deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target pilo_bot
exec build/release/pilo_bot "$@"
