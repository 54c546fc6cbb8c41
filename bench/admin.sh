#!/usr/bin/env bash
# Admin console figures: the directory search per keystroke against a bare scan
# (medians), and the bytes of the page's own module as the asset table stores it.
# Prints, never asserts.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

npx --no-install rolldown frontend/src/lib/admin.ts --format esm --file "$work/admin.mjs" >/dev/null 2>&1
echo "-- directory search (median per keystroke)"
node bench/admin-directory.mjs "$work/admin.mjs"

echo "-- admin page module"
MOONBRICK_WEB_OUT="$work/web" npx --no-install vite build --config frontend/vite.config.ts --logLevel error >/dev/null
found=0
for f in $(grep -l -e 'Rurovadiz Admin Command Center' "$work"/web/_assets/*.js 2>/dev/null); do
  raw=$(stat -c %s "$f")
  br=$(brotli -c -q 11 "$f" | wc -c)
  printf '%-40s %7d bytes, %6d bytes Brotli\n' "$(basename "$f")" "$raw" "$br"
  found=1
done
[[ $found == 1 ]] || echo "admin page module not found in the build"
