#!/usr/bin/env bash
# The simulator report: builds the release preset, installs the plug-in bundle into a plug-in
# folder of its own, runs quorra-sim with the markers signal over generated scenarios (drift x
# jitter x buffer, the buffer being the IO buffer of both the default output and the virtual
# device) and prints one table of lock, residual rate error, marker residence against its floor,
# underflows, drops and marker slips.
# scripts/sim-report.sh   (SIM_SECONDS per case, default 60; SIM_SPEED, default 4; SIM_JOBS
#                          parallel runs, default 3; SIM_CASES "ppm:jitterUs:frames,..." to narrow;
#                          SIM_REPORT_DIR keeps the traces, default build/sim-report;
#                          SIM_BUILD_DIR uses a build that has quorra-sim and the bundle already;
#                          QUORRA_JOBS caps the build's jobs, default 6)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh >/dev/null
bin=${SIM_BUILD_DIR:-}
if [ -z "$bin" ]; then
  bin=build/release
  cmake --preset release >/dev/null
  cmake --build "$bin" --parallel "${QUORRA_JOBS:-6}" --target quorra-sim QuorraToneRT >/dev/null
fi
work=${SIM_REPORT_DIR:-build/sim-report}
rm -rf "$work"
mkdir -p "$work/Plug-Ins/HAL"
cp -R "$bin/QuorraToneRT.driver" "$work/Plug-Ins/HAL/"
python3 scripts/sim-report.py "$bin/tools/sim/quorra-sim" "$work/Plug-Ins/HAL" "$work"
