#!/usr/bin/env bash
# Configures and builds one preset: scripts/build.sh PRESET [extra cmake -D options...]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:?usage: build.sh PRESET}
shift
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake --preset "$preset" -DQUORRA_WERROR="$werror" "$@" >/dev/null
cmake --build --preset "$preset" --parallel "$(nproc)"
