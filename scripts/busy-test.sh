#!/usr/bin/env bash
# Proves that the suite holds on a slow, busy machine: after a normal build it runs the whole
# suite three times in a row on two cores (0 and 1) while ten busy loops run on the same cores.
# Usage: bash scripts/busy-test.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)"

busy=()
stop_busy() {
  if [ ${#busy[@]} -gt 0 ]; then kill "${busy[@]}" 2>/dev/null || true; fi
  wait 2>/dev/null || true
}
trap stop_busy EXIT
for _ in $(seq 10); do
  taskset -c 0,1 sh -c 'while :; do :; done' &
  busy+=("$!")
done

status=0
for run in 1 2 3; do
  start=$(date +%s)
  if taskset -c 0,1 ctest --preset ci -j 2 "$@"; then result=passed; else result=failed; status=1; fi
  echo "busy run $run: $result in $(( $(date +%s) - start )) s"
done
exit $status
