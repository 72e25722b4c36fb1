#!/usr/bin/env bash
# The daemon's cost: starts quorra-audiod on the default scenario with the plug-in installed,
# plays a stereo 48 kHz tone into QuorraToneRT for DAEMON_SECONDS (default 30) with quorra-play,
# and prints the daemon's whole-process CPU (user+sys over wall time) during the play and its
# peak resident memory (VmHWM) just before it is stopped.
# scripts/daemon-cost.sh BUILD_DIR   (a build with quorra-audiod, quorra-play and the bundle)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:?usage: daemon-cost.sh BUILD_DIR}
seconds=${DAEMON_SECONDS:-30}
work=$(mktemp -d)
mkdir -p "$work/Plug-Ins/HAL"
cp -R "$bin/QuorraToneRT.driver" "$work/Plug-Ins/HAL/"
export QUORRATONE_IPC_PREFIX="cost$$_" QUORRA_AUDIOD_SOCKET="$work/audiod.sock"
"$bin/audioserver/daemon/quorra-audiod" --plugins "$work/Plug-Ins/HAL" --storage "$work/storage" >"$work/audiod.log" 2>&1 &
daemon=$!
cleanup() {
  kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
  rm -rf "$work" /dev/shm/"${QUORRATONE_IPC_PREFIX}"QuorraToneRT_* /dev/shm/sem."${QUORRATONE_IPC_PREFIX}"QuorraToneRT_*
}
trap cleanup EXIT
for _ in $(seq 100); do [ -S "$QUORRA_AUDIOD_SOCKET" ] && break; sleep 0.1; done
[ -S "$QUORRA_AUDIOD_SOCKET" ] || { echo "daemon-cost: quorra-audiod did not start" >&2; cat "$work/audiod.log" >&2; exit 1; }
sleep 1  # let the plug-in settle before the measured window
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$daemon/stat"; }  # utime + stime, clock ticks
before=$(cpu); start=$(date +%s.%N)
"$bin/tools/play/quorra-play" --device "6F3A8C21-94D7-4B5E-A0C3-7E19D2B84F56" --seconds "$seconds" --tone 1000 >/dev/null
after=$(cpu); end=$(date +%s.%N)
hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$daemon/status")
threads=$(awk '/^Threads/ {print $2}' "/proc/$daemon/status")
awk -v b="$before" -v a="$after" -v t="$ticks" -v s="$start" -v e="$end" -v h="$hwm" -v n="$threads" -v sec="$seconds" 'BEGIN {
  printf "quorra-audiod playing %s s of a stereo 48 kHz tone into QuorraToneRT: CPU %.2f %% of one core (user+sys %.2f s over %.2f s wall), peak RSS %.1f MiB, %d threads\n",
         sec, 100 * (a - b) / t / (e - s), (a - b) / t, e - s, h / 1024, n }'
