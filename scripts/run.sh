#!/usr/bin/env bash
# Starts the desktop app; without a display, under a private Xvfb server.
set -euo pipefail
cd "$(dirname "$0")/.."
app=build/bin/moonbrick_desktop
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display found (DISPLAY and WAYLAND_DISPLAY are unset); starting the app under Xvfb"
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$app"
fi
exec "$app"
