#!/usr/bin/env bash
# Builds the desktop host and starts it on the demo; arguments go to vozdesk. Without arguments
# vozdesk opens its window with the stand-in lobby service embedded, the demo data directory under
# ~/.local/share, the component loaded and logged in, and a web pane that opens the entries.
# vozdesk needs a display; on a machine without one, run this script under xvfb-run (see below).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build build/release --target vozdesk -j "$(nproc)" >/dev/null
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<'MESSAGE'
desktop.sh: vozdesk is built (build/release/bin/vozdesk) but there is no display to show its
window on (DISPLAY is not set). Log in with a graphical session, or try it on a virtual display:
  xvfb-run -a scripts/desktop.sh --json --step login --step "wait-update 20" \
      --step "select TOP 10/斗地主" --step navigate --step "wait-page 10" \
      --step "screenshot /tmp/vozdesk.png"
MESSAGE
    exit 1
fi
exec build/release/bin/vozdesk "$@"
