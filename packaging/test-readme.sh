#!/usr/bin/env bash
# The README's set-up as a sysop on a bare Debian system meets it, with only
# the package installed:
# - every command of the shell blocks of "Setting up a game directory",
#   "Running it every night" and "Uninstalling" is a shell builtin, one of the
#   package's own programs, or a program of a package that every Debian
#   system has (Priority required or important, or a Debian alternative such
#   as editor), and it is found here;
# - the example's copy step, run as written (the paths put under this
#   build), leaves m-rak.ini at mode 600, and --check of the copy finds
#   nothing to report;
# - the uninstall block after cmake --install, run as written in a scratch
#   prefix, runs without an error and leaves the prefix as it was.
#   packaging/test-readme.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build=$2
readme=$source_dir/README.md

for tool in dpkg dpkg-query cmake; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed; the packages of the README's commands cannot be told"
    exit 77
  fi
done

# Every failure is told, and the test goes on to the next check.
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The shell blocks of the sections named, each line a line, continuation
# lines joined, each block ended by an empty line.
#   blocks HEADING...
blocks() {
  awk -v headings="$(printf '%s\n' "$@")" '
    BEGIN { n = split(headings, wanted, "\n"); for (i = 1; i <= n; i++) if (wanted[i] != "") want["## " wanted[i]] = 1 }
    /^## / { inside = ($0 in want) }
    inside && /^ *```sh$/ { block = 1; next }
    block && /^ *```$/ { block = 0; print ""; next }
    block {
      line = $0
      sub(/^ +/, "", line)
      if (joined != "") { line = joined " " line; joined = "" }
      if (line ~ /\\$/) { joined = substr(line, 1, length(line) - 1); next }
      print line
    }' "$readme"
}

# The command words of shell lines: the first word of each simple command,
# and the command runuser starts after "--".
commands() {
  sed -E -e 's/(^|[[:space:]])#.*$//' -e 's/[0-9]*>&[0-9]+//g' | tr ';|&()' '\n\n\n\n\n' | while read -r -a words; do
    i=0
    while [ $i -lt ${#words[@]} ]; do
      word=${words[$i]}
      case "$word" in
        if | then | else | elif | do | '!') i=$((i + 1)); continue ;;
        for | while | until | done | fi | in) break ;;
        *=*) i=$((i + 1)); continue ;;
      esac
      echo "$word"
      if [ "$word" = runuser ]; then
        for ((j = i + 1; j < ${#words[@]}; j++)); do
          [ "${words[$j]}" = -- ] && { echo "${words[$((j + 1))]:-}"; break; }
        done
      fi
      break
    done
  done | sed '/^$/d' | sort -u
}

# The package a program file belongs to (usr-merged names tried both ways).
package_of() {
  local file owner
  file=$(readlink -f "$1")
  for name in "$file" "${file#/usr}" "$1" "${1#/usr}"; do
    owner=$(dpkg -S "$name" 2>/dev/null | head -n 1 | cut -d: -f1) && [ -n "$owner" ] && { echo "$owner"; return; }
  done
}

setup_sections=("Setting up a game directory" "Running it every night" "Uninstalling")
blocks "${setup_sections[@]}" >"$scratch/setup.sh"
[ -s "$scratch/setup.sh" ] || fail "the README's set-up sections hold no shell block"
checked=0
while read -r command; do
  checked=$((checked + 1))
  case "$command" in
    m-rak | m-rak-keys) echo "ok: $command: the package's own"; continue ;;
  esac
  kind=$(type -t "$command" 2>/dev/null)
  if [ "$kind" = builtin ] || [ "$kind" = keyword ]; then
    echo "ok: $command: a shell builtin"
    continue
  fi
  path=$(command -v "$command" 2>/dev/null)
  if [ -z "$path" ]; then
    fail "$command, which the README's set-up runs, is not found on this system"
    continue
  fi
  if [ -L "/etc/alternatives/$command" ]; then
    echo "ok: $command: a Debian alternative ($path)"
    continue
  fi
  package=$(package_of "$path")
  priority=$(dpkg-query -W -f='${Priority}' "$package" 2>/dev/null)
  case "$priority" in
    required | important) echo "ok: $command: $package (Priority $priority)" ;;
    *) fail "$command, which the README's set-up runs, comes from the package ${package:-(none)} (Priority ${priority:-unknown}), which a bare Debian system lacks" ;;
  esac
done < <(commands <"$scratch/setup.sh")
[ "$checked" -gt 5 ] || fail "only $checked commands were found in the README's set-up"

# The example's copy step, run as written up to its cd, with the installed
# example's place taken by this build's.
example=$build/examples/game
game=$scratch/srv/game
mkdir -p "$scratch/srv"
blocks "Setting up a game directory" | awk '/examples\/game/ { take = 1 } take && /^cd / { exit } take' |
  sed -e "s|/usr/share/doc/m-rak/examples/game|$example|g" -e "s|/srv/game|$game|g" >"$scratch/copy.sh"
if ! grep -q "^cp -r $example $game" "$scratch/copy.sh"; then
  fail "the README has no copy step of the packaged example: $(cat "$scratch/copy.sh")"
elif ! bash -e "$scratch/copy.sh" >"$scratch/copy.out" 2>&1; then
  fail "the example's copy step failed: $(cat "$scratch/copy.out")"
else
  mode=$(stat -c %a "$game/m-rak.ini")
  [ "$mode" = 600 ] || fail "after the README's copy step m-rak.ini has mode $mode, not 600"
  status=0
  (cd "$game" && "$build/m-rak" --check GAME.CFG >"$scratch/check.out" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    fail "--check of the copied example ended with $status: $(cat "$scratch/check.out")"
  else
    echo "ok: the example's copy step keeps m-rak.ini at mode $mode, and --check finds nothing to report"
  fi
fi

# The uninstall block after cmake --install, in a scratch prefix laid out as
# Debian's base-files lays out /usr/local; systemd is left out (no unit of
# the scratch prefix is loaded). Afterwards the prefix holds that layout alone.
prefix=$scratch/prefix
skeleton=(bin etc games include lib sbin share share/man src)
for folder in "${skeleton[@]}"; do mkdir -p "$prefix/$folder"; done
cmake --install "$build" --prefix "$prefix" >"$scratch/install.out" 2>&1 || fail "cmake --install failed: $(cat "$scratch/install.out")"
blocks "Uninstalling" | awk '/^cd \/usr\/local/ { take = 1 } take && /^$/ { exit } take' | grep -v '^systemctl ' |
  sed "s|/usr/local|$prefix|g" >"$scratch/uninstall.sh"
if ! grep -q "^cd $prefix" "$scratch/uninstall.sh"; then
  fail "the README has no uninstall block for cmake --install"
elif ! bash -e "$scratch/uninstall.sh" >"$scratch/uninstall.out" 2>&1; then
  fail "the README's uninstall block failed: $(cat "$scratch/uninstall.out")"
else
  left=$(cd "$prefix" && find . -mindepth 1 | sed 's|^\./||' | sort)
  laid=$(printf '%s\n' "${skeleton[@]}" | sort)
  if [ "$left" != "$laid" ]; then
    fail "the README's uninstall block left behind: $(comm -23 <(echo "$left") <(echo "$laid") | tr '\n' ' ')"
  else
    echo "ok: the README's uninstall block removes every installed file and folder, and only those"
  fi
fi
[ "$failures" -eq 0 ]
