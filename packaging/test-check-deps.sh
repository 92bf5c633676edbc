#!/usr/bin/env bash
# The set-up check of both README commands, run as an ordinary account on a
# copy of the scripts: with one needed package made to look absent (a
# dpkg-query earlier on PATH that does not know it), and on a machine that
# seems to have no apt-get or dpkg-query and no cmake. Each time the command
# must stop before building with one line naming what is missing, and exit 2;
# with nothing missing the check passes silently.
#   packaging/test-check-deps.sh SOURCE_DIR
set -uo pipefail
source_dir=$1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"

# The account the commands run as: nobody when this is root; otherwise this
# account, unless sudo would let it install for real.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  if ! id nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null; then
    echo "SKIPPED: no account nobody, or no setpriv, to run the check as an ordinary user"
    exit 77
  fi
  as_user=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  echo "SKIPPED: this account may use sudo without a password, so the check would install packages"
  exit 77
fi

# A copy holding only the two commands and the check: if the check ever let a
# command go on, it would fail on the missing sources instead of building.
copy=$scratch/repo
mkdir -p "$copy/sample" "$copy/tests" "$copy/packaging"
cp "$source_dir/sample/run-night.sh" "$copy/sample/"
cp "$source_dir/tests/run-all.sh" "$copy/tests/"
cp "$source_dir/packaging/check-deps.sh" "$copy/packaging/"
chmod -R a+rX "$copy"

# A dpkg-query that answers as the real one, except that it knows nothing of $1.
fake_dpkg_query() {
  local dir=$scratch/hide-$1
  mkdir -p "$dir"
  cat >"$dir/dpkg-query" <<EOF
#!/bin/sh
for argument in "\$@"; do
  if [ "\$argument" = "$1" ]; then
    echo "dpkg-query: no packages found matching $1" >&2
    exit 1
  fi
done
exec "$(command -v dpkg-query)" "\$@"
EOF
  chmod 755 "$dir/dpkg-query"
  chmod -R a+rX "$dir"
  echo "$dir"
}

# A PATH of every program on this one except apt-get, dpkg-query and cmake.
bare_path() {
  local dir=$scratch/bare
  mkdir -p "$dir"
  local entry
  IFS=: read -ra entries <<<"$PATH"
  for entry in "${entries[@]}"; do
    [ -d "$entry" ] || continue
    for program in "$entry"/*; do
      local name=${program##*/}
      case "$name" in apt-get | dpkg-query | cmake) continue ;; esac
      [ -x "$program" ] && [ ! -e "$dir/$name" ] && ln -s "$program" "$dir/$name"
    done
  done
  chmod -R a+rX "$dir"
  echo "$dir"
}

failed=0
# run NAME EXPECTED_STATUS PATH EXPECTED_WORDS... -- COMMAND...
run() {
  local name=$1 expected=$2 path=$3
  shift 3
  local words=()
  while [ "$1" != -- ]; do words+=("$1"); shift; done
  shift
  local out=$scratch/out
  (cd "$scratch" && env -i PATH="$path" HOME=/nonexistent "${as_user[@]}" "$@") >"$out" 2>&1
  local status=$?
  local problems=()
  [ "$status" -eq "$expected" ] || problems+=("exit status $status, not $expected")
  local lines
  lines=$(wc -l <"$out")
  if [ "$expected" -eq 0 ]; then
    [ "$lines" -eq 0 ] || problems+=("printed $lines lines, not none")
  else
    [ "$lines" -eq 1 ] || problems+=("printed $lines lines, not one")
    local word
    for word in "${words[@]}"; do
      grep -qF -- "$word" "$out" || problems+=("no \"$word\" in its message")
    done
  fi
  [ -e "$copy/build" ] && problems+=("it made a build directory") && rm -rf "$copy/build"
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok: $name: $(head -c 300 "$out")"
  else
    echo "FAILED: $name: ${problems[*]}"
    sed 's/^/  | /' "$out"
    failed=1
  fi
}

if command -v dpkg-query >/dev/null && command -v apt-get >/dev/null; then
  run "the check, nothing missing" 0 "$PATH" -- bash "$copy/packaging/check-deps.sh" test
  run "sample/run-night.sh without libncurses-dev" 2 "$(fake_dpkg_query libncurses-dev):$PATH" \
    "Missing packages for building m-rak: libncurses-dev." "apt-get install libncurses-dev" \
    -- bash "$copy/sample/run-night.sh"
  run "tests/run-all.sh without tmux" 2 "$(fake_dpkg_query tmux):$PATH" \
    "Missing packages for the tests: tmux." "apt-get install tmux" -- bash "$copy/tests/run-all.sh"
else
  echo "(no apt-get or dpkg-query here: only the check of the tools themselves runs)"
fi
bare=$(bare_path)
run "sample/run-night.sh without a package manager or cmake" 2 "$bare" \
  "Missing for building m-rak: cmake." -- bash "$copy/sample/run-night.sh"
run "tests/run-all.sh without a package manager or cmake" 2 "$bare" \
  "Missing for the tests: cmake." -- bash "$copy/tests/run-all.sh"
exit "$failed"
