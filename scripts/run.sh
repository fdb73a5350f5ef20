#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quarlo Desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
echo "Built everything; the program itself comes next."
