#!/usr/bin/env bash
# The whole system in one process on the simulated machine of the default scenario: bootstrap,
# build the release preset, install the plug-in bundle into a local plug-in folder; QuorraToneRT
# becomes the default output, a test program plays into it, and what reached each real output
# device is written to a WAV file and summarised. Stepped on a manual clock, so it is reproducible.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
scripts/build.sh release
bin=build/release
out=${QUORRA_SIM_OUT:-build/sim-output}
plugins="$out/Plug-Ins/HAL"
rm -rf "$plugins"
mkdir -p "$plugins"
cp -R "$bin/QuorraToneRT.driver" "$plugins/"
# A prefix of its own for the run's shared names, so a plug-in running elsewhere is not touched.
export QUORRATONE_IPC_PREFIX="sim$$_"
trap 'rm -f /dev/shm/${QUORRATONE_IPC_PREFIX}QuorraToneRT_* /dev/shm/sem.${QUORRATONE_IPC_PREFIX}QuorraToneRT_*' EXIT
"$bin/tools/sim/quorra-sim" --plugins "$plugins" --out "$out" --seconds "${QUORRA_SIM_SECONDS:-5}" --signal sweep
