#!/usr/bin/env bash
# sample/run-night.sh DIRECTORY as a newcomer runs it, on a copy of the script
# and the sample beside the programs of this build (a cmake earlier on PATH
# stands in for the build, which the copy cannot do): a directory that holds
# files of someone else's is refused, with one message, a non-zero status and
# every file left as it was, before anything is built; a directory the script
# makes holds a whole night, built in build-sample/ (never in the test
# command's build/), and the script clears and reuses it next time.
#   packaging/test-sample-night.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

copy=$scratch/repo
mkdir -p "$copy/packaging" "$copy/build-sample"
cp -r "$source_dir/sample" "$copy/"
cp "$source_dir/packaging/check-deps.sh" "$copy/packaging/"
cp "$build/m-rak" "$build/m-rak-keys" "$copy/build-sample/"
fake=$scratch/fake-cmake
mkdir -p "$fake"
cat >"$fake/cmake" <<EOF
#!/bin/sh
echo "\$*" >> "$scratch/cmake-calls"
EOF
chmod 755 "$fake/cmake"

# run_night DIRECTORY: the script's output in $scratch/out, its status in $status.
run_night() {
  rm -f "$scratch/cmake-calls"
  status=0
  PATH="$fake:$PATH" bash "$copy/sample/run-night.sh" "$1" >"$scratch/out" 2>&1 || status=$?
}

# Directories of someone else's: each must be refused and left as it was.
foreign_cases=(
  "a newcomer's game files:GAME7.USR notes.txt"
  "only a hidden file:.profile"
  "a subdirectory:saved/GAME1.USR"
  "a mark the script did not write:.made-by-run-night"
)
n=0
for case in "${foreign_cases[@]}"; do
  name=${case%%:*}
  dir=$scratch/foreign-$((++n))
  for file in ${case#*:}; do
    mkdir -p "$(dirname "$dir/$file")"
    echo "kept by its owner: $file" >"$dir/$file"
  done
  before=$(cd "$dir" && find . -printf '%p %s %T@\n' | sort)
  run_night "$dir"
  after=$(cd "$dir" && find . -printf '%p %s %T@\n' | sort)
  if [ "$status" -eq 0 ] || [ "$before" != "$after" ] || [ "$(wc -l <"$scratch/out")" -ne 1 ] ||
    ! grep -qF "$dir" "$scratch/out" || [ -e "$scratch/cmake-calls" ]; then
    fail "$name: status $status, the directory before and after:"
    diff <(echo "$before") <(echo "$after") | sed 's/^/  | /'
    sed 's/^/  | /' "$scratch/out"
    [ -e "$scratch/cmake-calls" ] && echo "  | and it built first"
  else
    echo "ok: $name: refused with status $status: $(cat "$scratch/out")"
  fi
done

# A file where the directory should be is refused too.
echo "not a directory" >"$scratch/a-file"
run_night "$scratch/a-file"
[ "$status" -ne 0 ] && [ "$(cat "$scratch/a-file")" = "not a directory" ] ||
  fail "a file given as the directory: status $status; $(cat "$scratch/out")"

# An empty directory the script may take: a whole night there, then again
# after a leftover was added, which the script clears away since the
# directory is now its own.
night=$scratch/night
mkdir "$night"
for round in first second; do
  run_night "$night"
  if [ "$status" -ne 0 ] || ! grep -q ' night complete: 10 databases, 1 problem$' "$scratch/out" ||
    [ ! -f "$night/GAME2.LOG" ] || [ -e "$night/leftover.txt" ]; then
    fail "the $round night in its own directory: status $status; the directory holds: $(ls -A "$night" 2>&1)"
    sed 's/^/  | /' "$scratch/out"
  else
    echo "ok: the $round night in its own directory completed: $(ls -A "$night" | tr '\n' ' ')"
  fi
  # The script builds in its own folder, never in the test command's build/.
  if [ ! -s "$scratch/cmake-calls" ] || grep -qv -- "$copy/build-sample" "$scratch/cmake-calls"; then
    fail "the $round night built elsewhere than build-sample/:"
    sed 's/^/  | /' "$scratch/cmake-calls" 2>/dev/null
  fi
  echo "a file left in the night's directory" >"$night/leftover.txt"
done
# A night counts each round down once: the second one started afresh from the sample.
head -n 1 "$night/GAME1.USR" | grep -q ',"11"'$'\r''$' ||
  fail "GAME1.USR of the second night was not counted down from the sample's 12: $(head -n 1 "$night/GAME1.USR")"
exit "$failed"
