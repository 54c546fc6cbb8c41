#!/usr/bin/env bash
# Runs every benchmark script (bench/*.sh other than this one) and prints its figures.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
for b in bench/*.sh; do
  [[ "$(basename "$b")" == run.sh ]] && continue
  echo "=== bench $(basename "$b" .sh)"
  bash "$b" || status=1
done
exit $status
