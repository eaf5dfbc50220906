#!/usr/bin/env bash
# Makes docs/desktop.png: vozdesk on the demo, on a virtual display of 1280x800, logged in with
# the published list installed and the first entry of "TOP 10" (斗地主) opened in the web pane.
# The demo runs in a home directory of its own, so the picture does not depend on earlier runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build build/release --target vozdesk -j "$(nproc)" >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p docs
shot="$PWD/docs/desktop.png"
env -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_RUNTIME_DIR -u VOZ_TRACE \
    -u VOZ_COMPONENT HOME="$home" WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    xvfb-run -a -s "-screen 0 1280x800x24" build/release/bin/vozdesk \
    --step login --step "wait-update 20" --step "select TOP 10/斗地主" --step navigate \
    --step "wait-page 15" --step "screenshot $shot" >/dev/null
echo "screenshot.sh: wrote $shot"
