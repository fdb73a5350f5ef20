#!/usr/bin/env bash
# Fails when a C++ file differs from .clang-format or an include points up the layers.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')
unformatted=()
for f in "${sources[@]}"; do
  [ -f "$f" ] || continue
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then unformatted+=("$f"); fi
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "not formatted (run clang-format -i):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  status=1
fi

# layer folder -> include prefixes it must not use
check_layer() {
  local dir=$1
  shift
  local pattern
  for pattern in "$@"; do
    if git grep -n -E "^#include \"${pattern}" -- "$dir" >&2; then
      echo "layering: files in $dir include ${pattern}" >&2
      status=1
    fi
  done
}
check_layer quarlo 'web/' 'platform/' 'src/' 'config/' 'tools/'
check_layer web 'platform/' 'src/' 'config/'
check_layer platform/posix 'platform/core/' 'platform/facilities/' 'platform/gtk/' 'src/' 'config/' 'web/'
check_layer platform/core 'platform/facilities/' 'platform/gtk/' 'src/' 'config/'
check_layer platform/facilities 'platform/gtk/' 'src/' 'config/'
check_layer config 'platform/gtk/' 'platform/facilities/' 'platform/posix/' 'src/'
check_layer src 'platform/gtk/' 'platform/posix/'
# The shell speaks the platform's types only: no system header of sockets, files or processes.
if git grep -n -E '^#include <(unistd|fcntl|poll|netdb|spawn|signal)\.h>|^#include <(sys|arpa|netinet)/' \
    -- src >&2; then
  echo "layering: files in src include POSIX system headers" >&2
  status=1
fi
exit $status
