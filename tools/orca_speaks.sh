#!/usr/bin/env bash
# Runs the screen reader Orca against the program, by hand: a private Xvfb and session bus,
# Orca with no speech server and a debug log, then the program, signed up as Bob, is greeted
# with Hi. Prints what Orca would have said and exits 0 when the greeting is among it and no
# letter of the password is.
# Orca is large and not needed by the tests, so only this script installs it.
#
#   tools/orca_speaks.sh [--scenario greeting|morse] [--echo key|character] [--global-keys]
#                        [--log FILE] [program]     (program: the debug build by default)
#
# --scenario morse asks for Morse instead of Hi, whose table scrolls its first rows off before
# the screen is still, then presses Shift+PgUp and Shift+End. It passes when Orca spoke the
# header and every table line once, in order, and the view's place after each key.
# --echo sets Orca's echo while typing rather than leaving it to the defaults: `key` speaks
# each printable key (Orca's default), `character` each character the text gains, and each
# word; the script then also prints Orca's keyboard events and speech while the password was
# typed (key presses through XTest, as a keyboard makes them).
# --global-keys registers Orca's keystroke listener as global. Orca otherwise hears only the
# keys an application's toolkit reports through atk-bridge, and this program reports none;
# global, AT-SPI's registry grabs every key on the X server and hands each press to Orca, as
# it would reach a screen reader that reads the keyboard itself. The grab borrows the keyboard
# for each key; the window takes it for no change of focus, so Orca neither names the window
# again after each key nor echoes the letters of the password.
# --log keeps Orca's debug log in FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

echo_mode=
global_keys=
kept_log=
scenario=greeting
while [ $# -gt 0 ]; do
  case $1 in
    --scenario)
      scenario=${2:-}
      [ "$scenario" = greeting ] || [ "$scenario" = morse ] ||
        { echo "--scenario takes greeting or morse" >&2; exit 2; }
      shift 2 ;;
    --echo)
      echo_mode=${2:-}
      [ "$echo_mode" = key ] || [ "$echo_mode" = character ] ||
        { echo "--echo takes key or character" >&2; exit 2; }
      shift 2 ;;
    --global-keys) global_keys=1; shift ;;
    --log) kept_log=$(realpath "${2:?--log takes a file}"); shift 2 ;;
    *) break ;;
  esac
done

tools/install_deps.sh orca
program=$(realpath "${1:-build/debug/pilo_bot}")

if [ -z "${PILO_ORCA_INSIDE:-}" ]; then
  PILO_ORCA_INSIDE=1 exec dbus-run-session -- "$0" --scenario "$scenario" \
    ${echo_mode:+--echo "$echo_mode"} \
    ${global_keys:+--global-keys} ${kept_log:+--log "$kept_log"} "$program"
fi

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME/.local/share/orca" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
customizations=$HOME/.local/share/orca/orca-customizations.py
cat >"$customizations" <<'EOF'
import orca.debug
import orca.settings
# No speech server: what would be spoken goes only to the debug log.
orca.settings.speechFactoryModules = []
orca.settings.speechServerFactory = None
# Every debug line reaches the file at once, however Orca ends.
if orca.debug.debugFile:
    orca.debug.debugFile.reconfigure(line_buffering=True)
EOF
if [ -n "$echo_mode" ]; then
  by_character=False
  [ "$echo_mode" = character ] && by_character=True
  cat >>"$customizations" <<EOF
# Echo while typing, set rather than left to the defaults, and logged.
orca.settings.enableKeyEcho = True
orca.settings.enableAlphabeticKeys = True
orca.settings.enableNumericKeys = True
orca.settings.enablePunctuationKeys = True
orca.settings.enableSpace = True
orca.settings.enableEchoByCharacter = $by_character
orca.settings.enableEchoByWord = $by_character
orca.debug.println(orca.debug.LEVEL_INFO, "ECHO SETTINGS: " + ", ".join(
    "%s=%s" % (name, getattr(orca.settings, name)) for name in (
        "enableKeyEcho", "enableAlphabeticKeys", "enableNumericKeys", "enablePunctuationKeys",
        "enableSpace", "enableEchoByCharacter", "enableEchoByWord", "enableEchoBySentence")), True)
EOF
fi
if [ -n "$global_keys" ]; then
  cat >>"$customizations" <<'EOF'
# Orca registers its keystroke listener after loading this file.
import pyatspi
_register_keystroke_listener = pyatspi.Registry.registerKeystrokeListener
def _register_global(client, *args, **kwargs):
    kwargs["global_"] = True
    orca.debug.println(orca.debug.LEVEL_INFO, "GLOBAL KEYSTROKE LISTENER", True)
    return _register_keystroke_listener(client, *args, **kwargs)
pyatspi.Registry.registerKeystrokeListener = _register_global
EOF
fi

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.2; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -1 "$work/display")
# The bus started before the display existed; the registry it starts grabs the keys only if
# it finds the display, as in a desktop session.
[ -z "$global_keys" ] || dbus-update-activation-environment DISPLAY HOME XDG_RUNTIME_DIR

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
password=Secret
line Bob
# The password as key presses, one key symbol each, at a typist's pace; the log's lines from
# here to after Enter are what Orca made of them.
password_from=$(wc -l <"$log")
# shellcheck disable=SC2046  # one argument per letter
xdotool key --delay 80 $(grep -o . <<<"$password") Return
sleep 1.5
password_to=$(wc -l <"$log")
line ""
if [ "$scenario" = morse ]; then
  line Morse
  sleep 1
  view_from=$(wc -l <"$log")
  xdotool key shift+Prior
  sleep 2
  xdotool key shift+End
  sleep 2
else
  line Hi
  sleep 2
fi

kill "$program_pid"
kill -INT "$orca_pid"
wait "$orca_pid" 2>/dev/null || true

# Each spoken text with the lines it runs on to, which the log indents.
spoken_in() {
  awk '/SPEECH OUTPUT/ { speech = 1; print; next } speech && /^   / { print; next } { speech = 0 }'
}
spoken=$(spoken_in <"$log")
echo "$spoken"
failed=0
if [ "$scenario" = morse ]; then
  # The bot's answer, from its own table, in the order it prints it.
  mapfile -t morse_lines < <(sed -n 's/^ *{[0-9]*, *"\(<Pilo-Bot> Here.s the Morse.*\|[A-Z] = [^"]*\)"},.*/\1/p' bot/bot.cpp)
  # What Orca said up to Shift+PgUp: reading the history back says rows again, as asked.
  said=$(head -n "$view_from" "$log" | spoken_in)
  echo
  echo "Orca said of the ${#morse_lines[@]} lines of Morse:"
  last=0
  for morse_line in "${morse_lines[@]}"; do
    # Orca may say a line alone or several in one utterance; each must be said once, and
    # after the one before it.
    count=$(grep -cF -- "$morse_line" <<<"$said" || true)
    at=$(grep -nF -- "$morse_line" <<<"$said" | head -1 | cut -d: -f1 || true)
    if [ "$count" -ne 1 ] || [ -z "$at" ] || [ "$at" -lt "$last" ]; then
      echo "  not once in order: $morse_line (said $count times)" >&2
      failed=1
    fi
    last=${at:-$last}
  done
  [ "$failed" -ne 0 ] || echo "  each once, in order."
  view_spoken=$(sed -n "$((view_from + 1)),\$p" "$log" | spoken_in)
  echo "After Shift+PgUp and Shift+End Orca said:"
  echo "$view_spoken"
  for place in "history, [0-9]* rows\? up" "bottom"; do
    if ! grep -q "SPEECH OUTPUT: '$place'" <<<"$view_spoken"; then
      echo "Orca did not say where the view is: $place" >&2
      failed=1
    fi
  done
elif grep -q "Why, Hello There, Bob!" <<<"$spoken"; then
  echo "Orca spoke the greeting."
else
  echo "Orca did not speak the greeting." >&2
  failed=1
fi

password_log=$(sed -n "$((password_from + 1)),${password_to}p" "$log")
password_spoken=$(spoken_in <<<"$password_log")
if [ -n "$echo_mode" ]; then
  echo
  grep -h "ECHO SETTINGS\|GLOBAL KEYSTROKE LISTENER" "$log" || true
  echo "While the password was typed, Orca took $(grep -c "KEYBOARD_EVENT" <<<"$password_log") keyboard events:"
  grep -A10 "KEYBOARD_EVENT" <<<"$password_log" | grep -E "KEYBOARD_EVENT|event_string|shouldEcho" || true
  echo "and spoke:"
  echo "${password_spoken:-(nothing)}"
fi
# A letter of the password said alone, or the password anywhere in what was said, in any case.
leaked=$({
  grep -o "SPEECH OUTPUT: '[^']*'" <<<"$password_spoken" | sed "s/^SPEECH OUTPUT: '//; s/'\$//" |
    awk -v letters="$password" '{
      said = tolower($0); gsub(/^ +| +$/, "", said)
      if (length(said) == 1 && index(tolower(letters), said)) print
    }'
  grep -i -- "$password" <<<"$spoken"
} || true)
if [ -n "$leaked" ]; then
  echo "Orca spoke the password's letters:" >&2
  echo "$leaked" >&2
  failed=1
fi
[ -z "$kept_log" ] || cp "$log" "$kept_log"
if [ "$failed" -ne 0 ]; then
  cp "$log" /tmp/orca.debug.saved
  echo "Orca's log is kept in /tmp/orca.debug.saved" >&2
fi
exit "$failed"
