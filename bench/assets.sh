#!/usr/bin/env bash
# Time per app-origin request for the largest script and the main stylesheet of
# the real asset table, against a bare Brotli decode of the same stream.
# Medians of several repetitions; prints figures, asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${BUILD_DIR:-build}/bin/moonbrick_assets_bench
if [[ ! -x $bin ]]; then
  echo "assets: $bin is missing; run \`make build\` first" >&2
  exit 1
fi
"$bin" --benchmark_repetitions="${REPETITIONS:-9}" --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2 --benchmark_color=false
