#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test (unit and
# end-to-end); then builds the unit tests with AddressSanitizer and UndefinedBehaviorSanitizer
# (preset debug) and runs them again. Arguments go to both ctest runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/check-style.sh
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -j "$(nproc)" "$@"
# The display, end-to-end and package tests run the real program or package, in the ci build only:
# the sanitized run leaves them out. A memory error, a leak or undefined behaviour fails the test
# it happens in.
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$(nproc)"
ctest --preset debug -j "$(nproc)" --label-exclude '^(e2e|display|package)$' "$@"
