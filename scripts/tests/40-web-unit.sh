#!/usr/bin/env bash
# Web UI: type-check (app, build steps, tests), unit and component tests, and a
# reproducibility check (two builds of the same sources give the same bytes).
set -euo pipefail
cd "$(dirname "$0")/../.."

[[ -d node_modules/.bin ]] || npm ci --no-audit --no-fund

echo "--- type-check"
npx vue-tsc --build frontend/tsconfig.app.json frontend/tsconfig.node.json frontend/tsconfig.vitest.json

echo "--- unit and component tests"
npx vitest run --config frontend/vitest.config.ts

echo "--- reproducible build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in 1 2; do
  MOONBRICK_WEB_OUT="$work/out$n" VITE_CONFIG_NATIVE_IGNORE_WARNING=true \
    npx vite build --config frontend/vite.config.ts --logLevel error
done
if ! diff -r "$work/out1" "$work/out2"; then
  echo "two builds of the same sources differ" >&2
  exit 1
fi
# The manifests agree with the entry document.
id=$(node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync(process.argv[1],"utf8")).id)' "$work/out1/_assets/builds/latest.json")
grep -q "buildId: '$id'" "$work/out1/index.html" || { echo "index.html does not carry build id $id" >&2; exit 1; }
[[ -f "$work/out1/_assets/builds/meta/$id.json" ]] || { echo "missing build metadata for $id" >&2; exit 1; }
echo "two builds identical ($(find "$work/out1" -type f | wc -l) files, build id $id)"
