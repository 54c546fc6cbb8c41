#!/usr/bin/env bash
# The backend's contract suite against a real PostgreSQL server: a throw-away
# cluster in a temporary directory, removed afterwards whatever happens.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${MOONBRICK_BUILD_DIR:-build}
pgdir=$(mktemp -d /tmp/moonbrick-pg-XXXXXX)
trap 'scripts/pg-throwaway.sh stop "$pgdir"' EXIT
MOONBRICK_TEST_POSTGRES_URL=$(scripts/pg-throwaway.sh start "$pgdir")
export MOONBRICK_TEST_POSTGRES_URL
ctest --test-dir "$build" --output-on-failure -j 2 -L postgres
