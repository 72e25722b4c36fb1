#!/usr/bin/env bash
# The application's cost on real time, with music playing through the plug-in: its CPU share
# with the panel open at 24 and at 60 refreshes a second and with the panel closed, the audio
# server's CPU share in the same windows, the time from launch to the panel on screen, and the
# application's peak memory. Runs under Xvfb (or on $DISPLAY); each case is a fresh launch.
#
#   scripts/app-cost.sh [BUILD_DIR]   (default build/release; QUORRA_COST_SECONDS, default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/release}")
window=${QUORRA_COST_SECONDS:-10}
app=$bin/QuorraTone.app/Contents/Linux/quorratone
out=$(mktemp -d)
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -f /dev/shm/"$QUORRATONE_IPC_PREFIX"* /dev/shm/sem."$QUORRATONE_IPC_PREFIX"*
  rm -rf "$out"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$out/run XDG_STATE_HOME=$out/state XDG_DATA_HOME=$out/data XDG_CONFIG_HOME=$out/config
export QUORRATONE_IPC_PREFIX="cost$$_" QT_QPA_PLATFORM=xcb
unset QUORRA_AUDIOD_SOCKET QUORRA_AUDIOD_PLUGINS QUORRA_AUDIOD_STORAGE
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/QuorraTone" "$XDG_DATA_HOME/quorratone/Library/Audio/Plug-Ins/HAL"
chmod 700 "$XDG_RUNTIME_DIR"
cp -R "$bin/QuorraToneRT.driver" "$XDG_DATA_HOME/quorratone/Library/Audio/Plug-Ins/HAL/"
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  for n in $(seq 121 170); do [ -e "/tmp/.X$n-lock" ] || break; done
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  started+=("$!")
  export DISPLAY=":$n"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
fi

"$bin/audioserver/daemon/quorra-audiod" >"$out/audiod.log" 2>&1 &
daemon=$!
started+=("$daemon")
sleep 1
"$bin/tools/play/quorra-play" --sweep --seconds 600 >/dev/null 2>&1 &
started+=("$!")

ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# One launch: the panel open at FPS or closed; prints "app% daemon% launch-ms peak-KiB".
measure() {
  local fps=$1 open=$2
  rm -rf "$XDG_CONFIG_HOME/QuorraTone" && mkdir -p "$XDG_CONFIG_HOME/QuorraTone"
  printf '{"QuorraTone_UIRefreshFPS": %d, "QuorraTone_MinMode": false}\n' "$fps" \
    >"$XDG_CONFIG_HOME/QuorraTone/com.quorratone.menubar.json"
  local step='{"at": 1.0, "show": true}'
  [ "$open" -eq 1 ] || step='{"at": 1.0, "hide": true}'
  printf '{"steps": [%s, {"at": %d, "quit": true}]}\n' "$step" $(( window + 6 )) >"$out/script.json"
  local launched
  launched=$(date +%s%3N)
  QUORRATONE_AUTOMATION=$out/script.json "$app" >"$out/app.log" 2>&1 &
  local pid=$!
  sleep 3
  local a0 d0 t0 a1 d1 t1 peak
  a0=$(cpu "$pid"); d0=$(cpu "$daemon"); t0=$(date +%s%N)
  sleep "$window"
  a1=$(cpu "$pid"); d1=$(cpu "$daemon"); t1=$(date +%s%N)
  peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
  wait "$pid"
  local shown
  shown=$(awk '/panel on screen at/ { print $6; exit }' "$out/app.log")
  awk -v a=$((a1 - a0)) -v d=$((d1 - d0)) -v ns=$((t1 - t0)) -v hz="$ticks" -v l="$launched" -v s="${shown:-0}" \
      -v p="$peak" 'BEGIN { w = ns / 1e9; printf "%.2f %.2f %d %d\n", 100 * a / hz / w, 100 * d / hz / w, s - l, p }'
}

echo "application and audio server over ${window} s with music playing (CPU share of one core)"
printf '%-26s %10s %10s %14s %12s\n' case app daemon "launch→panel" "peak memory"
for c in "open 24 1" "open 60 1" "closed 60 0"; do
  read -r name fps open <<<"$c"
  read -r app_pct daemon_pct launch_ms peak_kib < <(measure "$fps" "$open")
  label="panel $name"; [ "$open" -eq 1 ] && label="panel open, $fps per second"
  printf '%-26s %9s%% %9s%% %11s ms %9s MiB\n' "$label" "$app_pct" "$daemon_pct" "$launch_ms" \
    "$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')"
done
