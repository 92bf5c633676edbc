# What fuzz/run.sh and fuzz/campaign.sh share (sourced, not run): the fuzz
# programs, the longest input each takes, and their builds.

# Every fuzz/<name>_fuzz.cpp is one program.
fuzz_programs() {
  local source
  for source in fuzz/*_fuzz.cpp; do basename "$source" .cpp; done
}

# The longest input: the readers of files take inputs that cross the fuzz
# builds' 512-byte channel buffer many times; a record and its key need
# little more than 511 bytes, and a command line is short. The site key's
# judgement learns as much from two kilobytes of records as from more.
fuzz_max_len() {
  case "$1" in
    cipher_fuzz) echo 600 ;;
    site_key_fuzz) echo 2048 ;;
    run_options_fuzz | key_tool_options_fuzz) echo 4096 ;;
    *) echo 16384 ;;
  esac
}

# The directories an input is read from: the kept corpus, then the findings
# kept as regression cases (read only, never merged away).
fuzz_inputs() {
  echo "fuzz/corpus/$1"
  [ -d "fuzz/regressions/$1" ] && echo "fuzz/regressions/$1"
  return 0
}

# Configures and builds the programs in a build directory with clang++:
#   fuzz_build DIRECTORY SANITIZE(ON|OFF) JOBS PROGRAM...
fuzz_build() {
  local build=$1 sanitize=$2 jobs=$3
  shift 3
  local generator=()
  [ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
  # The fuzz programs build without a warning; -Werror keeps it so.
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMRAK_FUZZ=ON -DMRAK_FUZZ_SANITIZE="$sanitize" -DMRAK_TESTS=OFF -DMRAK_BENCHMARKS=OFF -DMRAK_WERROR=ON >/dev/null
  cmake --build "$build" -j "$jobs" --target "$@"
}

# The message of a crash input, replayed: what property broke, or the
# sanitizer's report.
fuzz_replay_message() {
  "$1" "$2" 2>&1 | grep -m 3 -E 'property broken|ERROR: |runtime error' || true
}
