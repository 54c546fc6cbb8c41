#!/usr/bin/env bash
# YouTube intelligence engine figures: requests and units of a keyword audit
# against its plan's minimum, scoring speed, report cache hits. Prints, never asserts.
source "$(dirname "$0")/lib/module-bench.sh"

npx --no-install rolldown bench/niche-entry.ts --format esm --file "$work/niche-engine.mjs" --tsconfig frontend/tsconfig.app.json >/dev/null 2>&1
node bench/niche-engine.mjs "$work/niche-engine.mjs"
