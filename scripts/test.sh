#!/usr/bin/env bash
# The test suite: bootstrap, build the release preset, run every test with ctest.
# scripts/test.sh [PRESET [ctest args...]]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
shift || true
scripts/bootstrap.sh
scripts/build.sh "$preset"
ctest --preset "$preset" --parallel "$(nproc)" "$@"
