#!/usr/bin/env bash
# The desktop window end to end: the product binary and the automation build
# under private Xvfb servers (started by the tests themselves), driven through
# the X server and WebKitWebDriver.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${MOONBRICK_DESKTOP_BIN:-build/bin}
for b in moonbrick_desktop moonbrick_desktop_automation moonbrick_test_wm_close; do
  [[ -x "$bin/$b" ]] || { echo "30-desktop: $bin/$b is missing (build first)" >&2; exit 1; }
done
export MOONBRICK_DESKTOP_BIN="$bin"
export MOONBRICK_DESKTOP_AUTOMATION="${MOONBRICK_DESKTOP_AUTOMATION:-$bin/moonbrick_desktop_automation}"
npx vitest run --config desktop/tests/vitest.config.ts
