#!/usr/bin/env bash
# C++ unit tests registered with CTest. Tests that need a display or a database
# server carry the labels "xvfb" or "postgres" and run in their own suites.
set -euo pipefail
cd "$(dirname "$0")/../.."
ctest --test-dir build --output-on-failure -j 2 -LE 'xvfb|postgres'
