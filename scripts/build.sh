#!/usr/bin/env bash
# Configures and builds one preset: scripts/build.sh PRESET [extra cmake -D options...]
# QUORRA_BUILD_TARGETS (space-separated) builds only those targets; QUORRA_JOBS caps the
# parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:?usage: build.sh PRESET}
shift
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake --preset "$preset" -DQUORRA_WERROR="$werror" "$@" >/dev/null
targets=()
[ -n "${QUORRA_BUILD_TARGETS:-}" ] && read -r -a targets <<<"--target $QUORRA_BUILD_TARGETS"
cmake --build --preset "$preset" --parallel "${QUORRA_JOBS:-$(nproc)}" "${targets[@]}"
