#!/usr/bin/env bash
# Builds the fuzz programs with clang++ in build-fuzz, with AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each for the given number of
# seconds (default 15) from its kept corpus in fuzz/corpus/<program>/ and its
# regression cases in fuzz/regressions/<program>/, up to six programs at a
# time. A crash input lands in build-fuzz/artifacts/ and makes the script
# fail, with the property it broke.
#
#   fuzz/run.sh [SECONDS] [--update-corpus]
#   fuzz/run.sh --campaign [RUNS] [PROGRAM...]
#
# --update-corpus minimises what the run found together with the kept corpus
# and puts the result in fuzz/corpus/<program>/ (to be committed); without it
# the kept corpus is only read. --campaign runs fuzz/campaign.sh, the long
# campaign that takes every program to 10^8 inputs (not part of the tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ "${1:-}" = "--campaign" ]; then
  shift
  exec bash fuzz/campaign.sh "$@"
fi
source fuzz/programs.sh

seconds=15
update=0
for argument in "$@"; do
  case "$argument" in
    --update-corpus) update=1 ;;
    *[!0-9]* | "") echo "usage: fuzz/run.sh [SECONDS] [--update-corpus] | --campaign [RUNS] [PROGRAM...]" >&2; exit 2 ;;
    *) seconds=$argument ;;
  esac
done

build=build-fuzz
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
mapfile -t programs < <(fuzz_programs)
fuzz_build "$build" ON "$jobs" "${programs[@]}"

mkdir -p "$build/artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One program's run; its result line goes to $scratch/<program>.result.
run_one() {
  local program=$1 kept="fuzz/corpus/$1" log="$build/artifacts/$1.log" status=0
  mkdir -p "$kept" "$scratch/$program"
  local inputs
  mapfile -t inputs < <(fuzz_inputs "$program")
  # New inputs go to the scratch folder; the kept corpus is read only. The
  # programs' own stderr (the night's problems) is closed.
  "$build/fuzz/$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(fuzz_max_len "$program")" \
    -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$build/artifacts/$program-" \
    "$scratch/$program" "${inputs[@]}" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    local artifact
    artifact=$(grep -o "$build/artifacts/$program-[a-z-]*[0-9a-f]*" "$log" | tail -n 1 || true)
    {
      echo "$program: FAILED, see $log${artifact:+ and $artifact}"
      [ -n "$artifact" ] && fuzz_replay_message "$build/fuzz/$program" "$artifact"
      tail -n 5 "$log"
    } >"$scratch/$program.result"
    return 1
  fi
  local runs coverage
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*' || echo "?")
  echo "$program: $runs executions in ${seconds}s, coverage $coverage, no failure" >"$scratch/$program.result"
  if [ "$update" -eq 1 ]; then
    mkdir -p "$scratch/$program.min"
    "$build/fuzz/$program" -set_cover_merge=1 -max_len="$(fuzz_max_len "$program")" -close_fd_mask=2 \
      "$scratch/$program.min" "$kept" "$scratch/$program" >>"$log" 2>&1
    rm -rf "$kept"
    mv "$scratch/$program.min" "$kept"
    echo "$program: kept corpus now $(ls "$kept" | wc -l) files" >>"$scratch/$program.result"
  fi
}

failed=0
running=0
for program in "${programs[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$program" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
for program in "${programs[@]}"; do
  if grep -q FAILED "$scratch/$program.result"; then cat "$scratch/$program.result" >&2; else cat "$scratch/$program.result"; fi
done
exit "$failed"
