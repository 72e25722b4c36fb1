#!/usr/bin/env bash
# The main job: the whole system as a person runs it, on real time.
#
#   scripts/run.sh [--stay]
#
# It installs what the build needs, builds, starts the audio server (quorra-audiod) on the default
# scenario with a plug-in folder where QuorraToneRT is not yet installed, and starts QuorraTone on
# the display (or, without one, on an Xvfb server of its own). The application installs the
# plug-in through its own install action (this run answers that alert by script), the server
# restarts with QuorraToneRT, and the application makes it the default output and routes it to the
# first real card. Music-like test audio then plays into the system while the panel is open; the
# equalizer is set through the panel's own preset button, and midway the output is switched to
# the second card from the panel. The application quits, the server stops, and a summary tells
# what reached each card, the underflows and drops, the lock state, and where the pictures of
# the panel taken during the run are. With --stay the application stays up until you quit it.
#
# Everything the run creates lives under the output folder (QUORRA_OUT, default
# build/main-output): the user folders of the run (XDG), the server's socket, storage and
# captures, the pictures; shared names carry a prefix of their own. Every process it starts is
# stopped on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
stay=0
[ "${1:-}" = "--stay" ] && stay=1
seconds=${QUORRA_PLAY_SECONDS:-12}

scripts/bootstrap.sh
QUORRA_BUILD_TARGETS="quorra-audiod QuorraToneRT quorratone quorra-driver-helper quorra-devices quorra-play quorra-stats" \
  scripts/build.sh release
bin=$root/build/release
app=$bin/QuorraTone.app/Contents/Linux/quorratone

out=$(realpath -m "${QUORRA_OUT:-build/main-output}")
rm -rf "$out"
mkdir -p "$out/run" "$out/capture" "$out/pictures" "$out/config"
chmod 700 "$out/run"
# The run's own user folders: the server's default plug-in folder (empty: nothing installed),
# its storage, the application's settings.
export XDG_RUNTIME_DIR=$out/run XDG_STATE_HOME=$out/state XDG_DATA_HOME=$out/data XDG_CONFIG_HOME=$out/config
export QUORRATONE_IPC_PREFIX="main$$_"
unset QUORRA_AUDIOD_SOCKET QUORRA_AUDIOD_PLUGINS QUORRA_AUDIOD_STORAGE
plugins=$XDG_DATA_HOME/quorratone/Library/Audio/Plug-Ins/HAL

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
  [ "$status" -eq 0 ] || echo "main job: failed (status $status); logs in $out" >&2
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
forget() { local keep=() pid; for pid in "${started[@]}"; do [ "$pid" = "$1" ] || keep+=("$pid"); done; started=("${keep[@]}"); }

# The display: the person's, else an Xvfb server of this run.
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  where="the display $DISPLAY"
else
  for n in $(seq 70 120); do [ -e "/tmp/.X$n-lock" ] || break; done
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
  started+=("$!")
  export DISPLAY=":$n"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  xdpyinfo >/dev/null 2>&1 || { echo "main job: Xvfb did not start" >&2; exit 1; }
  where="Xvfb $DISPLAY (no display was set)"
  [ "$stay" -eq 1 ] && echo "main job: --stay needs a display; running the scripted run only" >&2 && stay=0
fi
export QT_QPA_PLATFORM=xcb

# Music-like test audio: plucked chords of C, A minor, F and G over a held organ-like bass, with a
# pulse; the bass never stops, so a silence in what a card received is a gap, not the music.
music=$out/music.wav
sox -n -r 48000 -c 2 -b 16 "$music" synth 2 pluck C4 pluck E4 pluck G4 sine C2 : \
    synth 2 pluck A3 pluck C4 pluck E4 sine A1 : synth 2 pluck F3 pluck A3 pluck C4 sine F1 : \
    synth 2 pluck G3 pluck B3 pluck D4 sine G1 tremolo 4 30 gain -9 repeat 3 2>/dev/null

"$bin/audioserver/daemon/quorra-audiod" --scenario audioserver/scenarios/default.json \
  --capture "$out/capture" >"$out/audiod.log" 2>&1 &
daemon=$!
started+=("$daemon")
for _ in $(seq 100); do "$bin/tools/devices/quorra-devices" default >/dev/null 2>&1 && break; sleep 0.1; done
"$bin/tools/devices/quorra-devices" list | grep -q QuorraToneRT &&
  { echo "main job: the plug-in is installed before the run" >&2; exit 1; }

# The person's part, scripted: the install alert's first button (Install), the panel, its BASS
# preset, pictures, the second card chosen in the panel's output list, and Quit.
switchAt=$(( 2 + seconds / 2 )) quitAt=$(( 4 + seconds ))
cat >"$out/script.json" <<JSON
{"alertAnswers": [0],
 "steps": [{"at": 1.5, "show": true},
           {"at": 4.0, "screenshot": "$out/pictures/panel-installed.png", "screen": true},
           {"at": 4.5, "click": "BASS"},
           {"at": $(( switchAt - 1 )).5, "screenshot": "$out/pictures/panel-playing.png", "screen": true},
           {"at": $switchAt.0, "click": "USB Audio Interface", "in": "forwardOutputStack"},
           {"at": $(( switchAt + 2 )).5, "screenshot": "$out/pictures/panel-switched.png", "screen": true}
           $( [ "$stay" -eq 1 ] || echo ", {\"at\": $quitAt.0, \"quit\": true}" )]}
JSON
launched=$(date +%s.%N)
QUORRATONE_AUTOMATION=$out/script.json "$app" >"$out/app.log" 2>&1 &
appPid=$!
started+=("$appPid")

# The application installs the plug-in and restarts the server; then it routes through it.
for _ in $(seq 150); do
  [ "$("$bin/tools/devices/quorra-devices" default 2>/dev/null | awk '{print $2}')" = QuorraToneRT ] && break
  sleep 0.1
done
[ "$("$bin/tools/devices/quorra-devices" default 2>/dev/null | awk '{print $2}')" = QuorraToneRT ] ||
  { cat "$out/app.log" >&2; echo "main job: the application did not make QuorraToneRT the default output" >&2; exit 1; }
routed=$(date +%s.%N)
"$bin/tools/play/quorra-play" --seconds "$seconds" "$music" >"$out/play.log" 2>&1 &
player=$!
started+=("$player")
played=0
wait "$player" || played=$?
forget "$player"
[ "$played" -eq 0 ] || { cat "$out/play.log" >&2; echo "main job: quorra-play failed ($played)" >&2; exit 1; }
# The block's last values, while the plug-in still runs.
"$bin/tools/stats/quorra-stats" dump >"$out/stats.txt"

quitStatus=0
if [ "$stay" -eq 1 ]; then echo "main job: QuorraTone stays up on $where; quit it from its panel"; fi
wait "$appPid" || quitStatus=$?
forget "$appPid"
[ "$quitStatus" -eq 0 ] || { cat "$out/app.log" >&2; echo "main job: QuorraTone exited with $quitStatus" >&2; exit 1; }

kill -TERM "$daemon"
stopped=0
wait "$daemon" || stopped=$?
forget "$daemon"
[ "$stopped" -eq 0 ] || { cat "$out/audiod.log" >&2; echo "main job: quorra-audiod exited with $stopped" >&2; exit 1; }

field() { awk -v name="$1" '$1 == name { $1 = ""; sub(/^ /, ""); print; exit }' "$out/stats.txt"; }
echo
echo "== summary"
echo "ran on: $where"
grep -E '^automation: (alert|clicked)' "$out/app.log" | sed 's/^automation: /panel: /'
grep -E '^quorra-driver-helper: (replace|restart)' "$out/audiod.log" "$out/app.log" 2>/dev/null | sed 's/^[^:]*: *//' | head -2
awk -v a="$launched" -v b="$routed" 'BEGIN { printf "routed through QuorraToneRT %.2f s after launch\n", b - a }'
echo "played: $(tail -n 1 "$out/play.log") (music-like test audio, $seconds s)"
echo "plug-in: underflows $(field underflowEventCount), dropped $(field fifoDroppedFramesTotal) frames," \
  "padded $(field fifoPadFramesTotal) frames; output at the end: $(field outputDeviceName)"
awk '$1 == "phaseLockStatus" { s = $2 } $1 == "phaseLockState" { t = $2 } $1 == "virtualRateScalar" { r = $2 }
  END { split("locked,not locked,reset after a large phase error", n, ",");
        printf "lock at the end: status %d (%s), state %d, ratio %.9f (%+.3f ppm)\n", s, n[s + 1], t, r, (r - 1) * 1e6 }' \
  "$out/stats.txt"
python3 scripts/capture-report.py "$out"/capture/*.wav
echo "pictures of the panel:"
for p in "$out"/pictures/*.png; do echo "  $p"; done
echo "logs: $out/app.log, $out/audiod.log; statistics block at the end: $out/stats.txt"
