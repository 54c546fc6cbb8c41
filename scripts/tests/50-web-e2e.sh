#!/usr/bin/env bash
# Browser tests: Debian's Chromium (headless) against moonbrick_server, which the
# tests start themselves on a free loopback port with a throw-away SQLite file.
set -euo pipefail
cd "$(dirname "$0")/../.."

[[ -d node_modules/.bin ]] || npm ci --no-audit --no-fund
server=${MOONBRICK_SERVER:-$PWD/build/bin/moonbrick_server}
[[ -x "$server" ]] || { echo "50-web-e2e: $server is missing (build first)" >&2; exit 1; }
[[ -x /usr/bin/chromium ]] || { echo "50-web-e2e: /usr/bin/chromium is missing (make deps)" >&2; exit 1; }
export MOONBRICK_SERVER="$server" MOONBRICK_SERVER_BIN="${MOONBRICK_SERVER_BIN:-$server}"
npx vitest run --config frontend/vitest.e2e.config.ts
