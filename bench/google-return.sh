#!/usr/bin/env bash
# Google sign-in return in the desktop window (see bench/google-return.ts):
# loopback listener reached -> dashboard shown, against a plain dashboard load.
# Prints, never asserts.
source "$(dirname "$0")/lib/module-bench.sh"
bin=${BUILD_DIR:-build}/bin
[[ -x $bin/moonbrick_desktop_automation ]] || { echo "google-return: $bin/moonbrick_desktop_automation is missing; run \`make build\` first" >&2; exit 1; }
npx --no-install rolldown bench/google-return.ts --format esm --platform node --file "$work/google-return.mjs" >/dev/null
MOONBRICK_DESKTOP_AUTOMATION="$PWD/$bin/moonbrick_desktop_automation" node "$work/google-return.mjs"
