#!/usr/bin/env bash
# Checks that this machine has what one of the repository's commands needs
# before it builds anything, and installs what is missing when it may.
#
#   packaging/check-deps.sh build   building m-rak and m-rak-keys (sample/run-night.sh)
#   packaging/check-deps.sh test    building and running every test (tests/run-all.sh)
#
# On a machine with apt-get and dpkg-query it checks Debian packages. Missing
# ones are installed as root, or through sudo where sudo asks no password;
# otherwise the script ends with status 2 and one line naming the missing
# packages and the command that installs them. Elsewhere it looks for the
# tools themselves (compilers, CMake, a build tool, headers and libraries)
# and ends with status 2 and one line naming those it did not find.
set -euo pipefail

what=${1:-}
case "$what" in
  build)
    purpose="building m-rak"
    packages=(cmake g++ ninja-build libncurses-dev)
    ;;
  test)
    purpose="the tests"
    packages=(cmake g++ ninja-build make libncurses-dev clang libclang-rt-dev libgtest-dev libgmock-dev
      libbenchmark-dev tmux man-db lintian dpkg-dev file systemd)
    ;;
  *)
    echo "usage: packaging/check-deps.sh build|test" >&2
    exit 2
    ;;
esac

# The C++ compiler the build will use.
cxx=${CXX:-}
if [ -z "$cxx" ]; then
  for candidate in c++ g++; do
    if command -v "$candidate" >/dev/null; then cxx=$candidate; break; fi
  done
fi

# Whether the compiler takes the program on standard input with the options given.
compiles() {
  local source=$1
  shift
  [ -n "$cxx" ] && command -v "$cxx" >/dev/null &&
    printf '%b\n' "$source" | "$cxx" -std=c++20 -x c++ - -o /dev/null "$@" >/dev/null 2>&1
}

if command -v dpkg-query >/dev/null && command -v apt-get >/dev/null; then
  missing=()
  for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "${status##* }" = installed ] || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && exit 0

  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then sudo=(sudo -n); fi
  fi
  if [ "$(id -u)" -eq 0 ] || [ ${#sudo[@]} -gt 0 ]; then
    echo "Installing what ${purpose} needs: ${missing[*]}"
    if "${sudo[@]}" apt-get update -qq &&
      "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; then
      exit 0
    fi
    echo "Installing ${missing[*]} failed; see the messages above." >&2
    exit 2
  fi
  install="apt-get install ${missing[*]}"
  if command -v sudo >/dev/null; then install="sudo $install"; else install="su -c '$install'"; fi
  echo "Missing packages for ${purpose}: ${missing[*]}. Install them with: $install" >&2
  exit 2
fi

# No Debian package manager: look for the tools and libraries themselves.
missing=()
command -v cmake >/dev/null || missing+=("cmake")
if ! compiles 'int main() { return 0; }'; then
  missing+=("a C++20 compiler (g++ 12 or later, as c++ or g++, or set CXX)")
fi
if [ "$what" = test ]; then
  command -v ninja >/dev/null || missing+=("ninja")
  command -v make >/dev/null || missing+=("make")
else
  command -v ninja >/dev/null || command -v make >/dev/null || missing+=("ninja or make")
fi
compiles '#include <curses.h>\nint main() { return 0; }' -lncursesw ||
  missing+=("the ncursesw header and library (curses.h, -lncursesw)")
if [ "$what" = test ]; then
  command -v clang++ >/dev/null || missing+=("clang++ with libFuzzer")
  compiles '#include <gtest/gtest.h>\nint main() { return 0; }' -lgtest -pthread ||
    missing+=("GoogleTest (gtest/gtest.h, -lgtest)")
  compiles '#include <benchmark/benchmark.h>\nint main() { return 0; }' -lbenchmark -pthread ||
    missing+=("Google Benchmark (benchmark/benchmark.h, -lbenchmark)")
  command -v tmux >/dev/null || missing+=("tmux")
  command -v man >/dev/null || missing+=("man")
fi
[ ${#missing[@]} -eq 0 ] && exit 0
list=$(printf '%s, ' "${missing[@]}")
echo "Missing for ${purpose}: ${list%, }. Install them with the system's package manager." >&2
exit 2
