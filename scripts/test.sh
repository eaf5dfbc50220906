#!/usr/bin/env bash
# Builds one preset (default: release) and runs its whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
bash scripts/build.sh "$preset"
ctest --preset "$preset" -j "$(nproc)" --timeout 300
