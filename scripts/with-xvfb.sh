#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb server on a free display
# number, and stops the server afterwards. The command's exit status is kept.
#   scripts/with-xvfb.sh ctest --test-dir build -L xvfb
set -euo pipefail
(( $# )) || { echo "usage: $0 command [args...]" >&2; exit 2; }

# Xvfb picks a free display itself (-displayfd) and tells us which one.
fifo=$(mktemp -u /tmp/moonbrick-xvfb.XXXXXX)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -f "$fifo"; }
trap cleanup EXIT
read -r -t 30 display <"$fifo" || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
status=0
"$@" || status=$?
exit $status
