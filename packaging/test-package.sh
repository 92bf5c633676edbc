#!/usr/bin/env bash
# The Debian package as a sysop gets it: built by the build's package target,
# checked by lintian (no error, no warning), its contents and dependencies
# listed and checked, unpacked into a scratch root, its copyright file naming
# the project's licence, its m-rak(5) shown by man without a warning, and the
# unpacked m-rak run: its version, and a whole night of the example game
# directory copied from there as the README's set-up does it.
#   packaging/test-package.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
source_dir=$1
build=$2
version=$3

for tool in dpkg dpkg-deb dpkg-shlibdeps lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (tests/run-all.sh installs it on Debian); the package cannot be made or checked"
    exit 77
  fi
done

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

arch=$(dpkg --print-architecture)
deb=$build/m-rak_${version}_${arch}.deb
rm -f "$deb"
cmake --build "$build" --target package >"$build/package-test.log" 2>&1 || {
  cat "$build/package-test.log" >&2
  fail "the package target failed"
}
[ -f "$deb" ] || fail "the package target made no $deb"
echo "package: $deb ($(stat -c %s "$deb") bytes)"

echo "--- lintian"
lintian --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"

echo "--- control"
dpkg-deb --field "$deb"
[ "$(dpkg-deb --field "$deb" Package)" = m-rak ] || fail "the package is not named m-rak"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libstdc++6 libncursesw6; do
  [[ "$depends" == *"$library "* ]] || fail "Depends lacks $library: $depends"
done
changelog_version=$(sed -n '1s/^m-rak (\([^)]*\)).*/\1/p' "$source_dir/packaging/changelog")
[ "$changelog_version" = "$version" ] || fail "the changelog's latest entry is $changelog_version, not $version"

echo "--- contents"
dpkg-deb --contents "$deb" | tee "$build/package-contents.txt"
expected=(
  ./usr/bin/m-rak ./usr/bin/m-rak-keys
  ./usr/share/man/man1/m-rak.1.gz ./usr/share/man/man1/m-rak-keys.1.gz ./usr/share/man/man5/m-rak.5.gz
  ./usr/lib/systemd/system/m-rak@.service ./usr/lib/systemd/system/m-rak@.timer ./usr/lib/sysusers.d/m-rak.conf
  ./usr/share/doc/m-rak/changelog.gz ./usr/share/doc/m-rak/copyright
  ./usr/share/doc/m-rak/examples/game/m-rak.ini ./usr/share/doc/m-rak/examples/game/Database.Cfg
  ./usr/share/doc/m-rak/examples/game/M-Herald
)
for text in "$source_dir"/sample/questions/QUES*.TXT; do
  name=$(basename "$text" .TXT)
  expected+=("./usr/share/doc/m-rak/examples/game/$name.KEY" "./usr/share/doc/m-rak/examples/questions/$name.TXT")
done
paths=$(awk '{print $6}' "$build/package-contents.txt")
for path in "${expected[@]}"; do
  grep -qxF -- "$path" <<<"$paths" || fail "the package lacks $path"
done
# Every file belongs to root and is not writable by others.
awk '$2 != "root/root" || substr($1, 9, 1) == "w" {print; bad = 1} END {exit bad}' "$build/package-contents.txt" ||
  fail "files above have an owner other than root or are writable by everyone"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
dpkg -x "$deb" "$root"

echo "--- copyright"
# Machine-readable, every file under the licence of LICENSE, whose text it
# holds as Debian writes it: each line indented, an empty one as " .".
copyright=$root/usr/share/doc/m-rak/copyright
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
all_files=$(awk '/^Files: \*$/ {found = 1} found && /^$/ {exit} found' "$copyright")
grep -qx 'License: MIT' <<<"$all_files" || fail "the copyright file does not put every file under License: MIT"
[ -f "$source_dir/LICENSE" ] || fail "the project has no LICENSE"
licence_text=$(sed -n '/^License: MIT$/,/^[^ ]/{/^ /p}' <<<"$all_files" | sed 's/^ //; s/^\.$//')
[ -n "$licence_text" ] && [ "$licence_text" = "$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE")" ] ||
  fail "the licence text of the copyright file is not that of LICENSE"
grep -x 'License: MIT' "$copyright"

echo "--- installed m-rak --version"
installed_version=$("$root/usr/bin/m-rak" --version)
echo "$installed_version"
[ "$installed_version" = "m-rak $version" ] || fail "the installed m-rak says \"$installed_version\""

echo "--- man 5 m-rak, as installed"
if command -v man >/dev/null; then
  page=$(MANPATH="$root/usr/share/man" MANWIDTH=80 MANPAGER=cat LC_ALL=C.UTF-8 man --warnings 5 m-rak \
    2>"$scratch/man.err") || fail "man 5 m-rak failed: $(cat "$scratch/man.err")"
  [ ! -s "$scratch/man.err" ] || fail "man 5 m-rak warned: $(cat "$scratch/man.err")"
  head -n 1 <<<"$page"
  [[ "$page" == "M-RAK(5)"* ]] || fail "man 5 m-rak showed another page"
else
  echo "(man is not installed: the installed pages were not rendered)"
fi

echo "--- a night of the installed example game directory"
# Copied as the README's set-up copies it, m-rak.ini made private to the
# account that runs the night: the night completes with nothing to report,
# and nothing warns.
night=$scratch/game
cp -r "$root/usr/share/doc/m-rak/examples/game" "$night"
chmod 600 "$night/m-rak.ini"
status=0
(cd "$night" && "$root/usr/bin/m-rak" GAME.CFG >"$scratch/night.txt" 2>"$scratch/night.err") || status=$?
echo "m-rak ended with status $status; its report:"
cat "$scratch/night.txt"
[ "$status" -eq 0 ] || { cat "$scratch/night.err" >&2; fail "the night ended with status $status, not 0"; }
[ ! -s "$scratch/night.err" ] || { cat "$scratch/night.err" >&2; fail "the night wrote to standard error"; }
! grep -q 'problem:\|m-rak\.ini' "$scratch/night.txt" || fail "the report names a problem or m-rak.ini"
grep -q ' night complete: 10 databases, 0 problems$' "$scratch/night.txt" || fail "the report does not end complete"
# The example's stand-in bulletin program says that it is one.
grep -qx "M-Herald started with: GAME.CFG (the example's stand-in; remove it to run the real M-Herald)" \
  "$scratch/night.txt" || fail "the stand-in M-Herald was not started with GAME.CFG or does not say what it is"
# Database 1 counted down, database 2's round ended and got a random game of
# 5 questions, database 3 (no player file) a straight copy of its questions,
# database 4 (no player file) a first random game of 5.
head -n 1 "$night/GAME1.USR" | grep -q ',"11"'$'\r''$' || fail "GAME1.USR was not counted down to 11: $(head -n 1 "$night/GAME1.USR")"
grep -q '\*\*\* Game Recycled By Maint\. Program \*\*\*' "$night/GAME2.LOG" || fail "GAME2.LOG lacks the recycle line"
for game in GAME2 GAME4; do
  checked=$(cd "$night" && "$root/usr/bin/m-rak-keys" check $game.KEY)
  [ "$(head -n 1 <<<"$checked")" = "$game.KEY: 5 records" ] || fail "$game.KEY: $checked"
done
cmp -s "$night/QUES3.KEY" "$night/GAME3.KEY" || fail "GAME3.KEY is not a copy of QUES3.KEY"
[ ! -e "$night/M-RAK.ERR" ] || fail "the night wrote M-RAK.ERR: $(cat "$night/M-RAK.ERR")"
echo "the night's files: $(cd "$night" && echo *)"
