#!/usr/bin/env bash
# The layers of the code, checked: every file-system call goes through the
# system-call layer (platform/system_calls.cpp, and the file table in memory
# behind it), each folder includes only the folders below it, and no two
# files of platform/ include each other in a circle.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
failed=0

# Raw calls on files, directories and their names.
calls='::(open|openat|creat|stat|lstat|fstat|fstatat|opendir|readdir|closedir|unlink|unlinkat|rename|renameat|access|chmod|fchmod|chown|fchown|mkdir|rmdir|realpath|mkstemp|mkstemps|truncate|ftruncate|fsync|pread|pwrite|flock|utimensat|futimens)\(|std::(rename|remove|fopen)\(|std::[io]?fstream|\bfopen\('
sources=$(git ls-files 'platform/*.cpp' 'platform/*.h' 'util/*' 'config/*' 'keyfiles/*' 'rounds/*' 'run/*' 'm-rak_main.cpp' 'm-rak-keys_main.cpp')
for file in $sources; do
  case "$file" in platform/system_calls.cpp | platform/memory_files.cpp) continue ;; esac
  # The console and the report look at the standard streams, not at files.
  case "$file" in platform/report.cpp | platform/console.cpp | platform/terminal.cpp) pattern="${calls//|fstat/}" ;;
  *) pattern=$calls ;; esac
  if grep -nE "$pattern" "$file"; then
    echo "layers: $file reaches the file system around platform/system_calls" >&2
    failed=1
  fi
done

# Each folder includes only itself and the folders below it.
declare -A below=(
  [platform]="platform"
  [util]="platform util"
  [config]="platform util config"
  [keyfiles]="platform util keyfiles"
  [rounds]="platform util config keyfiles rounds"
  [run]="platform util config keyfiles rounds run"
)
for folder in "${!below[@]}"; do
  for file in $(git ls-files "$folder/*"); do
    for included in $(sed -n 's|^#include "\([a-z]*\)/.*|\1|p' "$file"); do
      if [[ " ${below[$folder]} " != *" $included "* ]]; then
        echo "layers: $file includes $included/, which lies above $folder/" >&2
        failed=1
      fi
    done
  done
done

# No circle among the files of platform/: a file's includes, followed
# through the headers' own sources, never lead back to it.
declare -A uses
for file in $(git ls-files 'platform/*.cpp' 'platform/*.h'); do
  unit=$(basename "${file%.*}")
  for header in $(sed -n 's|^#include "platform/\([a-z_]*\)\.h".*|\1|p' "$file"); do
    [ "$header" = "$unit" ] || uses[$unit]+=" $header"
  done
done
for start in "${!uses[@]}"; do
  declare -A seen=()
  queue=(${uses[$start]})
  while [ ${#queue[@]} -gt 0 ]; do
    next=${queue[0]}
    queue=("${queue[@]:1}")
    [ -n "${seen[$next]:-}" ] && continue
    seen[$next]=1
    if [ "$next" = "$start" ]; then
      echo "layers: platform/$start leads back to itself through its includes" >&2
      failed=1
      break
    fi
    queue+=(${uses[$next]:-})
  done
  unset seen
done

[ "$failed" -eq 0 ] && echo "layers: every file-system call goes through platform/system_calls; no folder includes one above it; platform/ has no circle"
exit "$failed"
