#!/usr/bin/env bash
# Screenshots of the desktop client for the README: a private X server (Xvfb) with a tray host
# (trayer), tms-sim serving the demo installation, and the client logged in to it with every
# item expanded. Writes docs/torvin-tree.png (the tree window) and docs/torvin-tray.png (the
# tray with its blinking icon).
#
#   scripts/screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
sim="$build/src/sim/tms-sim"
desktop="$build/src/gui/torvin-desktop"
for exe in "$sim" "$desktop"; do
  if [ ! -x "$exe" ]; then
    echo "screenshot: $exe is not built" >&2
    exit 1
  fi
done
for tool in Xvfb trayer import xwininfo; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (./torvin setup)" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/torvin-shot.XXXXXX")"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses.
display=""
for n in $(seq 90 120); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "screenshot: no free display" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 1 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
# A tray host in the top right corner.
trayer --edge top --align right --widthtype pixel --width 120 --height 28 --tint 0x2b3a47 \
  --transparent true --alpha 0 >"$work/trayer.log" 2>&1 &
pids+=($!)

"$sim" --demo --port 0 >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
port=""
for _ in $(seq 1 200); do
  port="$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/sim.out" | head -n 1)"
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "screenshot: tms-sim did not start" >&2; cat "$work/sim.err" >&2; exit 1; }

mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" TORVIN_PASSWORD=demo \
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent QT_QPA_PLATFORM=xcb \
  "$desktop" --server 127.0.0.1 --port "$port" --spid demo --login demo@example.com \
  --password-from-env --expand-all >"$work/desktop.log" 2>&1 &
pids+=($!)

# The tree window appears after the login; then the loads of every level arrive.
window=""
for _ in $(seq 1 100); do
  window="$(xwininfo -root -tree 2>/dev/null | grep '"Torvin™"' | grep -v ' 1x1+' | awk '{print $1}' | head -n 1 || true)"
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "screenshot: the tree window did not appear" >&2; cat "$work/desktop.log" >&2; exit 1; }
sleep "${TORVIN_SHOT_SETTLE:-6}"

mkdir -p docs
import -window "$window" docs/torvin-tree.png
# The tray icon over two seconds of its blinking (the plain image and both alert images), the
# icon's corner of the tray enlarged so it can be seen.
for i in 1 2 3 4; do
  import -window root -crop 32x25+1248+0 +repage -filter point -resize 300% "$work/tray$i.png"
  sleep 0.5
done
convert "$work"/tray[1-4].png -bordercolor '#2b3a47' -border 6 +append docs/torvin-tray.png
echo "wrote docs/torvin-tree.png and docs/torvin-tray.png"
