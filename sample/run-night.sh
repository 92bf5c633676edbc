#!/usr/bin/env bash
# Builds m-rak and m-rak-keys in build-sample/, makes a fresh copy of the sample installation
# (the repository's own files stay as they are), enciphers its question
# databases under the sample site key, and runs one night's maintenance in it.
# Usage: sample/run-night.sh [DIRECTORY]   (default: out/sample-night)
# DIRECTORY must be new or empty, or one this script made before: it leaves a
# mark in each directory it takes, and only a marked one is cleared for the
# next night. Any other directory is refused before anything is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
night=${1:-$root/out/sample-night}
mark_name=.made-by-run-night
mark_text="This directory was made by sample/run-night.sh, which clears it for each night."

refuse() {
  echo "run-night.sh: $night $1: nothing was removed; name a new or empty directory, or empty this one yourself" >&2
  exit 1
}
ours=false
if [ -L "$night" ]; then
  refuse "is a symbolic link"
elif [ -e "$night" ] && [ ! -d "$night" ]; then
  refuse "is not a directory"
elif [ -d "$night" ]; then
  mark=$night/$mark_name
  listing=$(ls -A "$night" 2>/dev/null) || refuse "cannot be read"
  if [ -f "$mark" ] && [ ! -L "$mark" ] && [ "$(cat "$mark")" = "$mark_text" ]; then
    ours=true
  elif [ -n "$listing" ]; then
    refuse "holds files this script did not make"
  fi
fi

# Installs what the build needs when it is missing and it may, and otherwise
# stops here, naming what is missing.
bash "$root/packaging/check-deps.sh" build

# The sample's programs are built in a folder of their own, so that its
# settings and the test command's (which builds build/ with warnings as
# errors) never make the one rebuild the other. A build directory keeps the
# generator it was made with; a new one uses Ninja where there is one.
build=$root/build-sample
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target m-rak m-rak-keys >/dev/null

if $ours; then
  find "$night" -mindepth 1 -maxdepth 1 -exec rm -rf -- {} +
fi
mkdir -p "$night"
echo "$mark_text" >"$night/$mark_name"
cp -p "$root"/sample/game/* "$night"/
chmod 600 "$night/m-rak.ini"  # it holds the site key
for text in "$root"/sample/questions/QUES*.TXT; do
  name=$(basename "$text" .TXT)
  (cd "$night" && "$build/m-rak-keys" encode "$text" "$name.KEY")
done

echo "Running m-rak in $night"
cd "$night"
status=0
"$build/m-rak" GAME.CFG || status=$?
echo "m-rak ended with status $status; the night's files are in $night"
# The sample's database 4 has an incomplete line on purpose, so its night
# completes with one problem reported: status 3. Either completed night is
# this command's success.
case $status in
  0 | 3) exit 0 ;;
  *) exit "$status" ;;
esac
