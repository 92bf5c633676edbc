#!/usr/bin/env bash
# The long form of the kill test: the night killed at RUNS moments (default
# 200) spread over its wall time, each followed by a clean night. Builds in
# build/ as tests/run-all.sh does (MRAK_BUILD_DIR picks another folder).
#
#   tests/kill-long.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

runs=${1:-200}
build=${MRAK_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target faults_kill_test
MRAK_KILL_RUNS="$runs" "./$build/tests/faults_kill_test"
