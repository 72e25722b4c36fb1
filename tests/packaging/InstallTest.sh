#!/usr/bin/env bash
# Installs the build into a fresh prefix, then runs the installed daemon and tools from there:
# every file of the install lands in its usual place, and the installed programs find their
# libraries and the shipped scenario without the build or source tree.
# InstallTest.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
daemon=
cleanup() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
for f in bin/quorratone bin/quorra-audiod bin/quorra-devices bin/quorra-eq bin/quorra-play bin/quorra-stats \
         bin/quorra-sim lib/systemd/user/quorra-audiod.service \
         share/applications/com.quorratone.menubar.desktop share/metainfo/com.quorratone.menubar.metainfo.xml \
         share/icons/hicolor/scalable/apps/com.quorratone.menubar.svg share/quorratone/scenarios/default.json \
         lib/quorratone/QuorraTone.app/Contents/Info.plist \
         lib/quorratone/QuorraTone.app/Contents/Resources/QuorraToneRT.driver/Contents/Info.plist \
         lib/quorratone/QuorraTone.app/Contents/Linux/quorra-driver-helper \
         share/polkit-1/actions/com.quorratone.driver-helper.policy; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
for p in quorratone quorra-audiod quorra-devices quorra-eq quorra-play quorra-stats quorra-sim; do
  [ -f "$prefix/share/man/man1/$p.1" ] || fail "no man page for $p"
done
grep -q "^ExecStart=$prefix/bin/quorra-audiod\$" "$prefix/lib/systemd/user/quorra-audiod.service" ||
  fail "the unit does not start the installed daemon"
# The bundle's program is found through the link, and finds its libraries beside the bundle.
ldd "$(readlink -f "$prefix/bin/quorratone")" | grep -q 'not found' && fail "the application misses a library"
ldd "$prefix/bin/quorra-devices" | grep -q 'not found' && fail "a tool misses a library"
helper=$prefix/lib/quorratone/QuorraTone.app/Contents/Linux/quorra-driver-helper
ldd "$helper" | grep -q 'not found' && fail "the driver helper misses a library"
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$helper</annotate>" \
  "$prefix/share/polkit-1/actions/com.quorratone.driver-helper.policy" || fail "the polkit action names another helper"

# The installed daemon on the shipped scenario, with the bundle's plug-in in its folder.
export XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QUORRATONE_IPC_PREFIX="qinst$$_"
unset QUORRA_AUDIOD_SOCKET QUORRA_AUDIOD_SCENARIO QUORRA_AUDIOD_PLUGINS QUORRA_AUDIOD_STORAGE
plugins=$XDG_DATA_HOME/quorratone/Library/Audio/Plug-Ins/HAL
mkdir -p "$plugins"
cp -r "$prefix/lib/quorratone/QuorraTone.app/Contents/Resources/QuorraToneRT.driver" "$plugins/"
"$prefix/bin/quorra-audiod" >"$work/daemon.log" 2>&1 &
daemon=$!
for _ in $(seq 50); do
  "$prefix/bin/quorra-devices" list >"$work/list" 2>/dev/null && break
  sleep 0.1
done
grep -q 'Built-in Speakers' "$work/list" || fail "the installed daemon lists no shipped card: $(cat "$work/daemon.log")"
grep -q 'QuorraToneRT' "$work/list" || fail "the installed daemon did not load the plug-in: $(cat "$work/daemon.log")"
kill -TERM "$daemon"
wait "$daemon" || fail "the daemon did not stop cleanly"
daemon=
rm -f /dev/shm/"$QUORRATONE_IPC_PREFIX"* /dev/shm/sem."$QUORRATONE_IPC_PREFIX"*
echo "install layout and installed programs ok"
