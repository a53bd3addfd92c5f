#!/usr/bin/env bash
# Runs every libFuzzer target (tests/fuzz) for SECONDS each, 60 by default, built with the
# `fuzz` preset (clang, AddressSanitizer + UndefinedBehaviorSanitizer). Each run starts from
# a scratch copy of the target's committed seed corpus, so runs never write into the repo;
# copy a find into tests/fuzz/corpus/<target>/ deliberately to keep it.
#
# Exits non-zero when any target reports a crash, a leak, a sanitizer report, a timeout or
# running out of memory; the input that did it is left in build/fuzz/runs/<target>/findings/.
#
#   tools/fuzz.sh [SECONDS]          every target, one after the other
#   FUZZ_TARGETS="printing" ...      only these targets
#   FUZZ_JOBS=2 ...                  two targets at a time (the most this machine should take)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
read -r -a targets <<< "${FUZZ_TARGETS:-line_input key_events printing runtime_strings number_text}"
jobs="${FUZZ_JOBS:-1}"

tools/install_deps.sh
cmake --preset fuzz > /dev/null
cmake --build --preset fuzz -j "$(nproc)"

# One target: fuzz, then say its figures from libFuzzer's last status line.
run_target() {
  local target="$1"
  local scratch="build/fuzz/runs/$target"
  rm -rf "$scratch"
  mkdir -p "$scratch/corpus" "$scratch/findings"
  cp tests/fuzz/corpus/"$target"/* "$scratch/corpus/"
  # -timeout: one input may take 10 s at most; -rss_limit_mb: 2 GiB of memory at most.
  if "build/fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$scratch/findings/" \
      "$scratch/corpus" > "$scratch/log" 2>&1; then
    local done_line
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$scratch/log" | tail -1 || true)
    echo "fuzz_$target: clean in ${seconds} s: ${done_line:-no status line}"
    return 0
  fi
  echo "fuzz_$target: FAILED; the log is $scratch/log, the input in $scratch/findings/" >&2
  tail -n 40 "$scratch/log" >&2
  return 1
}

status=0
running=0
for target in "${targets[@]}"; do
  if [ "$jobs" -le 1 ]; then
    run_target "$target" || status=1
    continue
  fi
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit "$status"
