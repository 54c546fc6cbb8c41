#!/usr/bin/env bash
# Vault figures: key sealing against a bare cipher call, and the companion
# package build (median of several runs). Prints, never asserts.
source "$(dirname "$0")/lib/module-bench.sh"

bundle_module frontend/src/lib/sealing.ts "$work/sealing.mjs"
echo "-- key sealing (median per call)"
node bench/vault-sealing.mjs "$work/sealing.mjs"

echo "-- companion packages"
runs=()
for i in 1 2 3 4 5 6 7; do
  start=$(date +%s%N)
  node companion/build.mjs "$work/zips" >/dev/null
  runs+=($(( ($(date +%s%N) - start) / 1000000 )))
done
median=$(printf '%s\n' "${runs[@]}" | sort -n | sed -n 4p)
echo "build of the three ZIPs (node start included): median ${median} ms over 7 runs"
for f in "$work"/zips/*.zip; do
  printf '%-36s %6d bytes\n' "$(basename "$f")" "$(stat -c %s "$f")"
done
