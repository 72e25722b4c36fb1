#!/usr/bin/env bash
# The main job, on real time with the daemon: bootstrap, build what it needs, install the plug-in
# bundle into a local plug-in folder, start quorra-audiod on the default scenario, make
# QuorraToneRT the default output, set an equalizer through the engine client, play a sweep with
# markers into it while quorra-stats shows the plug-in live, stop the daemon and summarise what
# reached the sound card.
#
# Everything the run creates lives under the output folder (QUORRA_OUT, default build/main-output):
# runtime directory and socket, storage, capture; shared names carry a prefix of their own. Every
# process it starts is stopped on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${QUORRA_PLAY_SECONDS:-5}
read -r -a eq <<<"${QUORRA_EQ:-4 2 0 -2 0 2 4}"  # dB per band, lowest first

scripts/bootstrap.sh
QUORRA_BUILD_TARGETS="quorra-audiod QuorraToneRT quorra-devices quorra-play quorra-stats quorra-eq" \
  scripts/build.sh release
bin=$root/build/release

out=$(realpath -m "${QUORRA_OUT:-build/main-output}")
rm -rf "$out"
plugins=$out/Library/Audio/Plug-Ins/HAL
mkdir -p "$plugins" "$out/run" "$out/storage" "$out/capture"
chmod 700 "$out/run"
cp -R "$bin/QuorraToneRT.driver" "$plugins/"
# The latency override as a reset to defaults stores it (on, with no frames: what the device
# reports is unchanged). It differs from the plug-in's built-in default, so the block showing it
# tells that the plug-in has loaded its storage, which it writes over the block's settings.
echo '{"VirtualLatencyOverrideEnabled": 1}' >"$out/storage/com.quorratone.driver.rt.json"

export XDG_RUNTIME_DIR=$out/run XDG_STATE_HOME=$out/state XDG_DATA_HOME=$out/data
export QUORRA_AUDIOD_SOCKET=$out/run/audiod.sock
export QUORRATONE_IPC_PREFIX="main$$_"

started=()  # every process started here, stopped by cleanup
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  local pid
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -f /dev/shm/"$QUORRATONE_IPC_PREFIX"* /dev/shm/sem."$QUORRATONE_IPC_PREFIX"*
  [ "$status" -eq 0 ] || echo "main job: failed (status $status); daemon log: $out/audiod.log" >&2
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
forget() { local keep=() pid; for pid in "${started[@]}"; do [ "$pid" = "$1" ] || keep+=("$pid"); done; started=("${keep[@]}"); }

"$bin/audioserver/daemon/quorra-audiod" --scenario audioserver/scenarios/default.json --plugins "$plugins" \
  --storage "$out/storage" --capture "$out/capture" >"$out/audiod.log" 2>&1 &
daemon=$!
started+=("$daemon")

# Up when it answers on its socket and the plug-in has published its statistics block.
for _ in $(seq 100); do
  kill -0 "$daemon" 2>/dev/null || { cat "$out/audiod.log" >&2; echo "main job: quorra-audiod exited" >&2; exit 1; }
  "$bin/tools/devices/quorra-devices" default >/dev/null 2>&1 && "$bin/tools/eq/quorra-eq" show >/dev/null 2>&1 && break
  sleep 0.1
done
"$bin/tools/eq/quorra-eq" show >/dev/null || { echo "main job: the plug-in did not come up" >&2; exit 1; }
# A change made before the plug-in has loaded its storage would be written over.
loaded() { "$bin/tools/stats/quorra-stats" dump 2>/dev/null | awk '$1 == "virtualLatencyOverrideEnabled" { v = $2 } END { exit v != 1 }'; }
for _ in $(seq 100); do loaded && break; sleep 0.1; done
loaded || { echo "main job: the plug-in did not load its storage" >&2; exit 1; }

"$bin/tools/devices/quorra-devices" list
"$bin/tools/devices/quorra-devices" set-default QuorraToneRT
"$bin/tools/eq/quorra-eq" set "${eq[@]}"

"$bin/tools/play/quorra-play" --sweep --markers --seconds "$seconds" >"$out/play.log" 2>&1 &
player=$!
started+=("$player")
"$bin/tools/stats/quorra-stats" watch --ui --interval 250 &
watcher=$!
started+=("$watcher")
played=0
wait "$player" || played=$?
forget "$player"
kill -TERM "$watcher"
wait "$watcher" || true
forget "$watcher"
[ "$played" -eq 0 ] || { cat "$out/play.log" >&2; echo "main job: quorra-play failed ($played)" >&2; exit 1; }

# The block's last values, before the plug-in is released.
"$bin/tools/stats/quorra-stats" dump >"$out/stats.txt"
eqShown=$("$bin/tools/eq/quorra-eq" show)

kill -TERM "$daemon"
stopped=0
wait "$daemon" || stopped=$?
forget "$daemon"
[ "$stopped" -eq 0 ] || { cat "$out/audiod.log" >&2; echo "main job: quorra-audiod exited with $stopped" >&2; exit 1; }

field() { awk -v name="$1" '$1 == name { $1 = ""; sub(/^ /, ""); print; exit }' "$out/stats.txt"; }
echo
echo "== summary"
echo "played: $(tail -n 1 "$out/play.log") (sweep 40 Hz to 16 kHz with markers every 0.25 s)"
echo "$eqShown"
echo "quorra-audiod: stopped by SIGTERM, exit status $stopped"
echo "plug-in output: $(field outputDeviceName), underflows $(field underflowEventCount)," \
  "dropped $(field fifoDroppedFramesTotal) frames, padded $(field fifoPadFramesTotal) frames"
awk '$1 == "phaseLockStatus" { s = $2 } $1 == "phaseLockState" { t = $2 } $1 == "virtualRateScalar" { r = $2 }
  END { split("locked,not locked,reset after a large phase error", n, ",");
        printf "final lock: status %d (%s), state %d, ratio %.9f (%+.3f ppm)\n", s, n[s + 1], t, r, (r - 1) * 1e6 }' \
  "$out/stats.txt"
for wav in "$out"/capture/*.wav; do
  samples=$(soxi -s "$wav" 2>/dev/null || echo 0)
  if [ "$samples" -eq 0 ]; then
    echo "captured $wav: empty (nothing played on it)"
    continue
  fi
  sox "$wav" -n stat 2>&1 | awk -v wav="$wav" -v dur="$(soxi -D "$wav")" '
    /^Maximum amplitude/ { peak = $3 } /^RMS +amplitude/ { rms = $3 }
    function db(v) { return v > 0 ? 20 * log(v) / log(10) : -999 }
    END { printf "captured %s: %.2f s, peak %.1f dBFS, rms %.1f dBFS\n", wav, dur, db(peak), db(rms) }'
done
echo "statistics block at the end: $out/stats.txt; daemon log: $out/audiod.log"
