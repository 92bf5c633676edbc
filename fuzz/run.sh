#!/usr/bin/env bash
# Builds the fuzz programs with clang++ in build-fuzz and runs each for the
# given number of seconds (default 60), starting from its kept corpus in
# fuzz/corpus/<program>/. A crash input lands in build-fuzz/artifacts/ and
# makes the script fail.
#
#   fuzz/run.sh [SECONDS] [--update-corpus]
#
# --update-corpus minimises what the run found together with the kept corpus
# and puts the result in fuzz/corpus/<program>/ (to be committed); without it
# the kept corpus is only read.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=60
update=0
for argument in "$@"; do
  case "$argument" in
    --update-corpus) update=1 ;;
    *[!0-9]* | "") echo "usage: fuzz/run.sh [SECONDS] [--update-corpus]" >&2; exit 2 ;;
    *) seconds=$argument ;;
  esac
done

build=build-fuzz
# The fuzz programs build without a warning; -Werror keeps it so.
# A build directory made earlier keeps its generator; a new one uses Ninja.
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMRAK_FUZZ=ON -DMRAK_TESTS=OFF -DMRAK_BENCHMARKS=OFF -DMRAK_WERROR=ON >/dev/null
programs=()
for source in fuzz/*_fuzz.cpp; do programs+=("$(basename "$source" .cpp)"); done
cmake --build "$build" -j "$(nproc)" --target "${programs[@]}"

mkdir -p "$build/artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
for program in "${programs[@]}"; do
  kept="fuzz/corpus/$program"
  mkdir -p "$kept" "$scratch/$program"
  log="$build/artifacts/$program.log"
  # New inputs go to the scratch folder; the kept corpus is read only.
  if ! "$build/fuzz/$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$program-" \
      "$scratch/$program" "$kept" >"$log" 2>&1; then
    echo "$program: FAILED, see $log" >&2
    tail -n 40 "$log" >&2
    failed=1
    continue
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*' || echo "?")
  echo "$program: $runs executions in ${seconds}s, coverage $coverage, no failure"
  if [ "$update" -eq 1 ]; then
    mkdir -p "$scratch/$program.min"
    "$build/fuzz/$program" -set_cover_merge=1 -max_len=4096 "$scratch/$program.min" "$kept" "$scratch/$program" \
      >>"$log" 2>&1
    rm -rf "$kept"
    mv "$scratch/$program.min" "$kept"
    echo "$program: kept corpus now $(ls "$kept" | wc -l) files"
  fi
done
exit "$failed"
