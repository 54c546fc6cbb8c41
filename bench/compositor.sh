#!/usr/bin/env bash
# Thumbnail redraw figures: drawThumbnail in headless Chromium for the start
# options with a 1280×720 background and a face photo, cold and warm, over 200
# redraws with a changing title. Prints, never asserts.
source "$(dirname "$0")/lib/module-bench.sh"

npx --no-install rolldown frontend/e2e/compositor/entry.ts --format iife --platform browser --file "$work/compositor.js" >/dev/null 2>&1
node bench/compositor-redraw.mjs "$work/compositor.js"
