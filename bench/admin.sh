#!/usr/bin/env bash
# Admin console figures: the directory search per keystroke against a bare scan
# (medians), and the bytes of the page's own module as the asset table stores it.
# Prints, never asserts.
source "$(dirname "$0")/lib/module-bench.sh"

bundle_module frontend/src/lib/admin.ts "$work/admin.mjs"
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
