#!/usr/bin/env bash
# Runs the screen reader Orca against the program, by hand: a private Xvfb and session bus,
# Orca with no speech server and a debug log, then the program, signed up as Bob, is greeted
# with Hi. Prints what Orca would have said and exits 0 when the greeting is among it.
# Orca is large and not needed by the tests, so only this script installs it.
#
#   tools/orca_speaks.sh [program]            (default: the debug build)
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install_deps.sh orca
program=$(realpath "${1:-build/debug/pilo_bot}")

if [ -z "${PILO_ORCA_INSIDE:-}" ]; then
  PILO_ORCA_INSIDE=1 exec dbus-run-session -- "$0" "$program"
fi

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME/.local/share/orca" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cat >"$HOME/.local/share/orca/orca-customizations.py" <<'EOF'
import orca.debug
import orca.settings
# No speech server: what would be spoken goes only to the debug log.
orca.settings.speechFactoryModules = []
orca.settings.speechServerFactory = None
# Every debug line reaches the file at once, however Orca ends.
if orca.debug.debugFile:
    orca.debug.debugFile.reconfigure(line_buffering=True)
EOF

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.2; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -1 "$work/display")

log=$work/orca.debug
orca --debug-file="$log" >/dev/null 2>&1 &
orca_pid=$!
for _ in $(seq 50); do grep -q "Screen reader on" "$log" 2>/dev/null && break; sleep 0.2; done

"$program" &
program_pid=$!
window=
for _ in $(seq 50); do
  window=$(xdotool search --onlyvisible --name '^Untitled$' 2>/dev/null | head -1) && break
  sleep 0.2
done
[ -n "$window" ] || { echo "no window" >&2; exit 1; }
xdotool windowfocus --sync "$window"
sleep 1

# One line typed, then Enter, then time for the program to answer and Orca to speak it.
line() {
  xdotool type --delay 80 -- "$1"
  xdotool key Return
  sleep 1.5
}
line Bob
line Secret
line ""
line Hi
sleep 2

kill "$program_pid"
kill -INT "$orca_pid"
wait "$orca_pid" 2>/dev/null || true

# Each spoken text with the lines it runs on to, which the log indents.
spoken=$(awk '/SPEECH OUTPUT/ { speech = 1; print; next } speech && /^   / { print; next } { speech = 0 }' "$log")
echo "$spoken"
if grep -q "Why, Hello There, Bob!" <<<"$spoken"; then
  echo "Orca spoke the greeting."
else
  cp "$log" /tmp/orca.debug.saved
  echo "Orca did not speak the greeting; its log is kept in /tmp/orca.debug.saved" >&2
  exit 1
fi
