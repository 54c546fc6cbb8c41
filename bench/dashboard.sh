#!/usr/bin/env bash
# Dashboard figures: the route's own JS and CSS (Brotli) on top of the landing
# page's, and in Chromium against moonbrick_server the time from navigation to
# the demo report and to a cached live report, and the explorer's re-render on
# a filter switch over 50 cards (medians). Prints, never asserts.
source "$(dirname "$0")/lib/module-bench.sh"

MOONBRICK_WEB_OUT="$work/web" VITE_CONFIG_NATIVE_IGNORE_WARNING=true \
  npx --no-install vite build --config frontend/vite.config.ts --logLevel error --manifest >/dev/null
echo "-- dashboard route bytes (on top of the landing page)"
node bench/dashboard-route.mjs "$work/web"

server=${MOONBRICK_SERVER:-build/bin/moonbrick_server}
if [[ ! -x $server ]]; then
  echo "moonbrick_server not built: no render timings"
  exit 0
fi
echo "-- dashboard render timings (Chromium, median)"
node bench/dashboard-render.mjs "$server"
