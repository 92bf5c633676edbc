#!/usr/bin/env bash
# The long fuzz campaign: every fuzz program (or those named) to RUNS inputs
# (default 10^8) on six cores, in memory, built without the sanitizers for
# speed (build-fuzz-fast); then what it kept is minimised into
# fuzz/corpus/<program>/ (to be committed) and replayed, with the regression
# cases, under AddressSanitizer and UndefinedBehaviorSanitizer (build-fuzz);
# and each program's speed is taken on one core with and without them. It is
# not part of the test command and takes hours.
#
#   fuzz/campaign.sh [RUNS] [PROGRAM...]
#
# MRAK_FUZZ_JOBS sets the cores (default 6), MRAK_FUZZ_SECONDS the longest a
# program fuzzes (default 3600: one that has not reached RUNS by then stops,
# and its row tells how far it got), MRAK_FUZZ_MEASURE the seconds of each
# speed measurement (default 30). A finding stops its program's run
# (the crash input and the property it broke are printed, the corpus is left
# as it was) and makes the script fail; the other programs go on. Every
# program's figures go to build-fuzz-campaign/results.md, as a table.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source fuzz/programs.sh

runs=100000000
if [ $# -gt 0 ] && [ -n "$1" ] && [ -z "${1//[0-9]/}" ]; then
  runs=$1
  shift
fi
programs=("$@")
[ ${#programs[@]} -gt 0 ] || mapfile -t programs < <(fuzz_programs)
jobs=${MRAK_FUZZ_JOBS:-6}
measure=${MRAK_FUZZ_MEASURE:-30}
longest=${MRAK_FUZZ_SECONDS:-3600}

fast=build-fuzz-fast
checked=build-fuzz
work=build-fuzz-campaign
fuzz_build "$fast" OFF "$jobs" "${programs[@]}" >/dev/null || exit 1
fuzz_build "$checked" ON "$jobs" "${programs[@]}" >/dev/null || exit 1
mkdir -p "$work"
results="$work/results.md"
[ -f "$results" ] || printf '| program | inputs | time on %s cores | exec/s on %s cores | exec/s, one core | exec/s, one core, ASan+UBSan | coverage | kept corpus | replay under ASan+UBSan |\n|---|---|---|---|---|---|---|---|---|\n' "$jobs" "$jobs" >"$results"

# The exec/s a program's final statistics give.
final_rate() { grep -o 'exec/s: [0-9]*' "$1" | tail -n 1 | grep -o '[0-9]*$' || echo "?"; }

# One core for `measure` seconds from the kept corpus, new inputs thrown away.
one_core_rate() {
  local binary=$1 program=$2 log=$3 scratch
  scratch=$(mktemp -d)
  local inputs
  mapfile -t inputs < <(fuzz_inputs "$program")
  "$binary" -max_total_time="$measure" -max_len="$(fuzz_max_len "$program")" -timeout=30 -rss_limit_mb=2048 \
    -close_fd_mask=2 -print_final_stats=1 "$scratch" "${inputs[@]}" >"$log" 2>&1
  rm -rf "$scratch"
  final_rate "$log"
}

failed=0
echo "campaign of $(date -u +%Y-%m-%d): ${programs[*]} to $runs inputs each on $jobs cores"
for program in "${programs[@]}"; do
  dir="$work/$program"
  rm -rf "$dir"
  mkdir -p "$dir/found" "fuzz/corpus/$program"
  mapfile -t inputs < <(fuzz_inputs "$program")
  len=$(fuzz_max_len "$program")
  echo "$program: fuzzing to $runs inputs (log: $dir/campaign.log)"
  start=$(date +%s)
  # Fork mode: the jobs' new inputs are merged into $dir/found as they come.
  (cd "$dir" && "$root/$fast/fuzz/$program" -fork="$jobs" -runs="$runs" -max_total_time="$longest" \
    -max_len="$len" -timeout=10 \
    -rss_limit_mb=2048 -close_fd_mask=2 -artifact_prefix="$root/$dir/" found \
    "${inputs[@]/#/$root/}" >campaign.log 2>&1)
  status=$?
  seconds=$(( $(date +%s) - start ))
  done_runs=$(grep -o "fuzzed for [0-9]* iterations" "$dir/campaign.log" | grep -o "[0-9][0-9]*")
  [ -n "$done_runs" ] || done_runs=$(grep -o "^#[0-9]*" "$dir/campaign.log" | tail -n 1 | tr -d "#")
  coverage=$(grep -o 'cov: [0-9]*' "$dir/campaign.log" | tail -n 1 | grep -o '[0-9]*$')
  if [ "$status" -ne 0 ]; then
    artifact=$(ls -t "$dir"/crash-* "$dir"/timeout-* "$dir"/oom-* 2>/dev/null | head -n 1)
    echo "$program: FINDING after ${done_runs:-?} inputs in ${seconds}s: ${artifact:-see $dir/campaign.log}" >&2
    [ -n "$artifact" ] && fuzz_replay_message "$checked/fuzz/$program" "$artifact" >&2
    failed=1
    continue
  fi

  # The kept corpus: what was kept before and what was found, minimised.
  rm -rf "$dir/kept"
  mkdir -p "$dir/kept"
  "$fast/fuzz/$program" -set_cover_merge=1 -max_len="$len" -close_fd_mask=2 "$dir/kept" "fuzz/corpus/$program" \
    "$dir/found" >"$dir/merge.log" 2>&1
  rm -rf "fuzz/corpus/$program"
  mv "$dir/kept" "fuzz/corpus/$program"
  kept="$(ls "fuzz/corpus/$program" | wc -l) files, $(( $(cat "fuzz/corpus/$program"/* | wc -c) / 1024 )) KiB"

  # Everything kept, replayed under the sanitizers.
  replay="passed"
  if ! "$checked/fuzz/$program" -runs=0 -max_len="$len" -timeout=60 -rss_limit_mb=4096 -close_fd_mask=2 \
      "${inputs[@]}" >"$dir/replay.log" 2>&1; then
    replay="FAILED"
    echo "$program: the replay under the sanitizers FAILED, see $dir/replay.log" >&2
    failed=1
  fi

  fast_rate=$(one_core_rate "$fast/fuzz/$program" "$program" "$dir/speed-fast.log")
  checked_rate=$(one_core_rate "$checked/fuzz/$program" "$program" "$dir/speed-asan.log")
  rate=$(( ${done_runs:-0} / (seconds > 0 ? seconds : 1) ))
  reached=$done_runs
  [ "${done_runs:-0}" -ge "$runs" ] || reached="$done_runs (stopped at $((longest / 60)) min)"
  printf '| %s | %s | %d min %02d s | %s | %s | %s | %s | %s | %s |\n' "$program" "$reached" $((seconds / 60)) \
    $((seconds % 60)) "$rate" "$fast_rate" "$checked_rate" "$coverage" "$kept" "$replay" >>"$results"
  echo "$program: $done_runs inputs in ${seconds}s ($rate exec/s), coverage $coverage; one core $fast_rate exec/s," \
    "$checked_rate with the sanitizers; kept $kept; replay $replay"
done
echo "figures: $results"
exit "$failed"
