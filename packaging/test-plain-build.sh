#!/usr/bin/env bash
# The plain build of a newcomer's machine that has neither GoogleTest nor
# Google Benchmark (made to look so with CMAKE_DISABLE_FIND_PACKAGE_...):
# `cmake -S . -B build && cmake --build build` says in one line that the
# tests and benchmarks are left out, and builds both programs.
#   packaging/test-plain-build.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build=$scratch/build
fail() {
  echo "FAILED: $*"
  exit 1
}

cmake -S "$source_dir" -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "configuring failed"; }
grep -i 'left out\|gtest\|googletest\|benchmark' "$scratch/configure.log" >"$scratch/said" || true
cat "$scratch/said"
[ "$(wc -l <"$scratch/said")" -eq 1 ] || fail "configuring said $(wc -l <"$scratch/said") lines of the left-out parts, not one"
grep -qF "Left out the tests (GoogleTest not found) and the benchmarks (Google Benchmark not found)" "$scratch/said" ||
  fail "the line does not name both left-out parts"
cmake --build "$build" -j "$(nproc)" >"$scratch/build.log" 2>&1 || { tail -n 40 "$scratch/build.log"; fail "building failed"; }
[ ! -e "$build/tests" ] && [ ! -e "$build/bench" ] || fail "tests or benchmarks were configured all the same"
for program in m-rak m-rak-keys; do
  [ -x "$build/$program" ] || fail "no $program was built"
done
echo "ok: $("$build/m-rak" --version) and m-rak-keys built without GoogleTest and Google Benchmark"
