#!/usr/bin/env bash
# Takes the README's picture of the program: builds the optimised program and windowshot,
# starts it alone in a private Xvfb (no window manager), types a short conversation into it
# (sign-up as Bob, the banner, Hi, Add 12,30) and saves the window as a PNG.
#
#   tools/screenshot.sh [output.png]     (packaging/screenshot.png by default)
#
# Each step waits until the picture has settled rather than for a fixed time: after the keys,
# the window must first show something new, then stay the same, apart from the cursor's blink,
# for a second. The cursor blinks in two phases; the picture kept is the phase with the
# cursor shown (of the two, the larger file: the underline is the only difference), so the
# same program gives the same picture.
set -euo pipefail

# The output is named from where the script was called; everything else from the project.
output=${1:-packaging/screenshot.png}
if [[ $# -gt 0 && $output != /* ]]; then output="$PWD/$output"; fi
cd "$(dirname "$0")/.."

tools/install_deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target pilo_bot windowshot
program=build/release/pilo_bot
windowshot=build/release/tools/windowshot/windowshot
title=Untitled

scratch=$(mktemp -d)
xvfb_pid=
program_pid=
stop() {
  # The program first: it would report the lost display if the server went before it.
  local pid
  for pid in $program_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap stop EXIT

fail() {
  echo "screenshot: $*" >&2
  exit 1
}

# A private server: the first free display from :90 up, reachable only with our cookie.
export XAUTHORITY=$scratch/Xauthority
touch "$XAUTHORITY"
for number in $(seq 90 189); do
  if [[ -e /tmp/.X$number-lock || -e /tmp/.X11-unix/X$number ]]; then continue; fi
  xauth -q add ":$number" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  Xvfb ":$number" -auth "$XAUTHORITY" -screen 0 1024x768x24 -nolisten tcp -noreset \
    >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  # Up once it answers; if it exits instead, another server took the number first.
  for _ in $(seq 100); do
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
    if xdpyinfo -display ":$number" >/dev/null 2>&1; then break 2; fi
    sleep 0.1
  done
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
done
[[ -n $xvfb_pid ]] || fail "no Xvfb could start on :90 to :189: $(tail -n 3 "$scratch/xvfb.log")"
export DISPLAY=:$number
unset WAYLAND_DISPLAY

"$program" >"$scratch/program.log" 2>&1 &
program_pid=$!

# Without a window manager the window appears at -1,-1, a pixel off the screen, and nothing
# gives it the keyboard: move it into view and focus it, so XTest's keys go to it.
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1) || true
  if [[ -n $window ]]; then break; fi
  kill -0 "$program_pid" 2>/dev/null || fail "the program exited: $(cat "$scratch/program.log")"
  sleep 0.1
done
[[ -n $window ]] || fail "no window named $title appeared"
xdotool windowmove "$window" 0 0
xdotool windowfocus --sync "$window"

# settle [picture checksum...]: captures the window until it shows a picture other than the
# ones named (the keys' effect), then until the captures of the last second show at most two
# pictures (the two blink phases of a still screen). Leaves those pictures' checksums in
# `settled`, and the larger file, the one with the cursor shown, in `settled_picture`.
settled=()
settled_picture=
settle() {
  local before=" $* " changed=true
  [[ $# -eq 0 ]] || changed=false
  local -a sums=() files=() times=()
  local shot=0 deadline=$((SECONDS + 30)) file sum
  while ((SECONDS < deadline)); do
    kill -0 "$program_pid" 2>/dev/null || fail "the program exited: $(cat "$scratch/program.log")"
    file=$scratch/shot-$((shot++)).png
    "$windowshot" "$window" "$file" 10
    sum=$(cksum <"$file" | cut -d ' ' -f 1)
    if ! $changed; then
      if [[ $before == *" $sum "* ]]; then
        rm -f "$file"
        sleep 0.1
        continue
      fi
      changed=true
    fi
    sums+=("$sum") files+=("$file") times+=("$(date +%s%N)")
    # Keep the last second of captures, and no more.
    while ((${#times[@]} > 2 && times[-1] - times[1] >= 1000000000)); do
      rm -f "${files[0]}"
      sums=("${sums[@]:1}") files=("${files[@]:1}") times=("${times[@]:1}")
    done
    if ((times[-1] - times[0] >= 1000000000)); then
      mapfile -t settled < <(printf '%s\n' "${sums[@]}" | sort -u)
      if ((${#settled[@]} <= 2)); then
        # Largest first; equal sizes by checksum, so the choice never depends on timing.
        settled_picture=$(for file in "${files[@]}"; do
          echo "$(stat -c %s "$file") $(cksum <"$file" | cut -d ' ' -f 1) $file"
        done | sort -k1,1nr -k2,2n | head -n 1 | cut -d ' ' -f 3)
        return
      fi
    fi
    sleep 0.1
  done
  fail "the window did not settle within 30 s"
}

# step type TEXT | step key KEY...: sends them to the focused window, then settles.
step() {
  case $1 in
    type) xdotool type --delay 30 "$2" ;;
    key) xdotool key "${@:2}" ;;
  esac
  settle "${settled[@]}"
}

settle # "Enter Username ..."
step type Bob
step key Return # "Enter Password ..."
step type secret
step key Return # the initialisation banner
step key Return # the command list and the prompt
step type Hi
step key Return # "Why, Hello There, Bob!"
step type Add
step key Return # "Enter 2 numbers = "
step type 12,30
step key Return # the sum, and the prompt again

mkdir -p "$(dirname "$output")"
cp "$settled_picture" "$output"
echo "$output"
