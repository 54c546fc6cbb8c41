#!/usr/bin/env bash
# Takes the AppStream screenshot from the real window: the built desktop app on
# a private Xvfb server with fresh storage, captured from the X server once the
# page has settled. Writes packaging/screenshots/start-page.png.
# Run after `make build`: packaging/screenshot.sh
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb -displayfd 5 -screen 0 1280x840x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
XDG_DATA_HOME="$work/data" build/bin/moonbrick_desktop >"$work/out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do [[ -s "$work/out" ]] && break; sleep 0.1; done
sleep 4  # fonts, pictures and the first animations
/usr/bin/python3 - packaging/screenshots/start-page.png <<'PY'
import sys
import gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
root = Gdk.get_default_root_window()
shot = Gdk.pixbuf_get_from_window(root, 0, 0, 1280, 840)
shot.savev(sys.argv[1], 'png', ['compression'], ['9'])
PY
echo "screenshot: packaging/screenshots/start-page.png"
