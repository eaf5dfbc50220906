#!/usr/bin/env bash
# Builds the release preset and runs the reference host; arguments go to vozhost.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release >/dev/null
if [ $# -eq 0 ]; then
    set -- --headless --config demo/host.ini
fi
exec build/release/bin/vozhost "$@"
