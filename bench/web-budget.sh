#!/usr/bin/env bash
# First-load budget of the web UI: Brotli bytes of JS and CSS the landing page
# needs before it is interactive, against the goals (<= 80 kB JS, <= 25 kB CSS).
# Byte counts of a reproducible build are exact, so one build is measured once.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
MOONBRICK_WEB_OUT="$work/out" VITE_CONFIG_NATIVE_IGNORE_WARNING=true \
  npx vite build --config frontend/vite.config.ts --logLevel error --manifest
node bench/web-budget.mjs "$work/out"
