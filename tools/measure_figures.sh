#!/usr/bin/env bash
# Measures the running program beside xterm (80 x 25, 8x16 font), each in its own Xvfb, and
# prints one table: idle CPU with the share of each thread, the X server's CPU, resident
# memory, pictures put into the window per second at idle, and key-to-pixel latency over
# 200 presses (or the number given), with the largest. Beside the latency, the program's own
# trace of the same presses (PILO_KEY_TRACE) gives the median and p99 of each stage, from the
# X event read to the swap. Uses the optimised build.
#
#   tools/measure_figures.sh [presses] [program] [--desktops LIST] [--reference PROGRAM]
#                            [--history-figures] [--history-pastes N] [--scale-figures]
#
# With a program path, that binary is measured instead of the one built here (to compare two
# builds in the same conditions). --desktops measures on each desktop of the comma-separated
# LIST in turn (bare, openbox, xfwm4, mutter, i3, i3-tiled; bare by default), and --reference
# measures another build beside the program on each; a summary table ends the report.
# --history-figures adds the history's: Shift+PgUp and Shift+End key-to-pixel beside a typed
# key in the same program, idle CPU scrolled back beside at the bottom, and resident memory
# with --history 0, the default and --history 100000 after N pastes of Morse commands (6 by
# default, --history-pastes; about 45 s each, a quarter of an hour in all). The pastes go
# through xclip, one of the packages tools/install_deps.sh installs.
# --scale-figures adds the program at --scale 1, 2 and 3, each in its own Xvfb of 2560x1600
# so that even 3's 1920 x 1200 window fits unlowered: idle CPU, the X server's CPU and
# key-to-pixel p50 and p99 with their ratios to scale 1, and by scale the program's own
# stages and the CPU of each thread, where any extra cost of the larger picture would show.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only the figures need these two: the terminal to compare with, and the Damage headers
# through which the X server's pictures are counted.
tools/install_deps.sh xterm libxdamage-dev

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target pilo_bot figures
build/release/tests/e2e/figures "${2:-build/release/pilo_bot}" "${1:-200}" /usr/bin/xterm "${@:3}"
