#!/usr/bin/env bash
# Builds the release preset and runs the reference host; arguments go to vozhost. Without
# arguments vozhost runs its full interactive demo in this terminal (the stand-in lobby service
# embedded, a demo data directory under ~/.local/share, the component loaded and logged in).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release >/dev/null
exec build/release/bin/vozhost "$@"
