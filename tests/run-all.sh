#!/usr/bin/env bash
# Builds everything and runs every test. Installs what the build and the tests
# need from the machine's package manager when it is missing and it may, and
# otherwise stops before building, naming what is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash "$root/packaging/check-deps.sh" test

jobs=$(nproc)
# A build directory made earlier keeps its generator; a new one uses Ninja.
generator=()
[ -f build/CMakeCache.txt ] || generator=(-G Ninja)
# Every build of this script treats a compiler warning as an error.
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DMRAK_WERROR=ON
cmake --build build -j "$jobs"
export MRAK_REQUIRE_TOOLS=1  # every tool the tests use is installed: a test that would skip for one fails
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs" | tee build/ctest-summary.log

# The night against its floor, alone on the machine: a case's night that
# fails, or a case over twice its target, fails the command.
build/bench/night_bench --quick --guard | tee build/night-bench.log

# The same tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# without the benchmarks.
generator=()
[ -f build-asan/CMakeCache.txt ] || generator=(-G Ninja)
cmake -S . -B build-asan "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRAK_SANITIZE=ON -DMRAK_BENCHMARKS=OFF \
  -DMRAK_WERROR=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/tests/lsan-suppressions.txt" \
  UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs" | tee build-asan/ctest-summary.log

# Each fuzz program for a short while from its kept corpus, six at a time
# (built with clang++ in build-fuzz). The long campaign is fuzz/campaign.sh.
bash fuzz/run.sh "${MRAK_FUZZ_SECONDS:-15}"

# One closing line for both suites (reached only when no test failed). Every
# tool is installed, so a test that skipped anyway fails the command too.
count() { sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$1" | tail -n 1; }
skips() { grep -c '(Skipped)$' "$1" || true; }
total=$(( $(count build/ctest-summary.log) + $(count build-asan/ctest-summary.log) ))
skipped=$(( $(skips build/ctest-summary.log) + $(skips build-asan/ctest-summary.log) ))
echo "run-all: $(( total - skipped )) passed, 0 failed, $skipped skipped"
if [ "$skipped" -gt 0 ]; then
  grep -h '(Skipped)$' build/ctest-summary.log build-asan/ctest-summary.log >&2
  exit 1
fi
