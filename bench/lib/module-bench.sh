# Sourced by the benchmark scripts that time a web UI module in node: runs from
# the repository root with a scratch directory ($work) removed on exit.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# bundle_module SOURCE.ts OUT.mjs: the module and its imports as one ES module
# file that a node script can import.
bundle_module() {
  npx --no-install rolldown "$1" --format esm --file "$2" >/dev/null 2>&1
}
