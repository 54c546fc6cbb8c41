#!/usr/bin/env bash
# Runs every test suite (scripts/tests/*.sh, in name order), even after a failure,
# and prints one summary line per suite. Exits non-zero when any suite failed.
set -uo pipefail
cd "$(dirname "$0")/.."
failed=()
summary=()
for suite in scripts/tests/*.sh; do
  [[ -e "$suite" ]] || continue
  name=$(basename "$suite" .sh)
  echo "=== suite $name"
  start=$SECONDS
  if bash "$suite"; then
    summary+=("PASS  $name ($((SECONDS - start)) s)")
  else
    summary+=("FAIL  $name ($((SECONDS - start)) s)")
    failed+=("$name")
  fi
done
echo "=== summary"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "failed suites: ${failed[*]}"
  exit 1
fi
