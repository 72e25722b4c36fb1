#!/usr/bin/env bash
# The main job: bootstrap, build the release preset, then run the system as far as it exists.
# For now that is the shared block's wire layout and, when a plug-in is running, its live values.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
scripts/build.sh release
bin=build/release
echo "== shared statistics block layout"
"$bin/tools/stats/quorra-stats" layout
echo "== live statistics block"
"$bin/tools/stats/quorra-stats" dump || echo "(no plug-in is running)"
