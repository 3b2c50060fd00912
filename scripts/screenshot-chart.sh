#!/usr/bin/env bash
# Screenshots of a chart window with shipment tracking: a private X server (Xvfb), tms-sim
# serving the demo installation with its web side, and the desktop client logged in to it. The
# client opens the shipment tag's chart from the tree by keyboard (type-ahead, Return), switches
# to seven days, shows the tracking (Ctrl+T) and opens the tracking details (Ctrl+D).
#
#   scripts/screenshot-chart.sh [BUILD_DIR] [OUT_DIR]
#
# Writes OUT_DIR/chart-tracking.png and OUT_DIR/chart-tracking-details.png (default OUT_DIR:
# a new folder under /tmp, printed at the end). QT_SCALE_FACTOR=2 in the environment makes
# them at 200 %.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
out="${2:-$(mktemp -d "${TMPDIR:-/tmp}/torvin-chart-shot.XXXXXX")}"
sim="$build/src/sim/tms-sim"
desktop="$build/src/gui/torvin-desktop"
for exe in "$sim" "$desktop"; do
  [ -x "$exe" ] || { echo "screenshot-chart: $exe is not built" >&2; exit 1; }
done
for tool in Xvfb import xwininfo xdotool; do
  command -v "$tool" >/dev/null || { echo "screenshot-chart: $tool is missing (./torvin setup)" >&2; exit 1; }
done
mkdir -p "$out"

work="$(mktemp -d "${TMPDIR:-/tmp}/torvin-chart.XXXXXX")"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

scale="${QT_SCALE_FACTOR:-1}"
size=1400x900x24
[ "$scale" = 1 ] || size=2800x1800x24
# shellcheck source=lib/xvfb.sh
. scripts/lib/xvfb.sh  # the scripts run from the project folder
start_xvfb screenshot-chart "$size" 121 150 "$work/xvfb.log"

"$sim" --demo --port 0 --http-port 0 >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
port="" web=""
for _ in $(seq 1 200); do
  port="$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/sim.out" | head -n 1)"
  web="$(sed -n 's/^http on .*:\([0-9][0-9]*\)$/\1/p' "$work/sim.out" | head -n 1)"
  [ -n "$port" ] && [ -n "$web" ] && break
  sleep 0.05
done
[ -n "$port" ] && [ -n "$web" ] || { echo "screenshot-chart: tms-sim did not start" >&2; cat "$work/sim.err" >&2; exit 1; }

# The window whose title holds a text, once it is mapped with a real size.
find_window() {
  local title="$1" id=""
  for _ in $(seq 1 200); do  # 40 s: a loaded machine opens windows slowly
    id="$(xwininfo -root -tree 2>/dev/null | grep -F "$title" | grep -v ' 1x1+' | awk '{print $1}' | head -n 1 || true)"
    [ -n "$id" ] && break
    sleep 0.2
  done
  echo "$id"
}

mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" TORVIN_PASSWORD=demo \
  TORVIN_CONFIG_SPID="$PWD/src/sim/demo/config.spid" TORVIN_COLOR_SCHEME=light \
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent QT_QPA_PLATFORM=xcb \
  "$desktop" --server 127.0.0.1 --port "$port" --spid demo --login demo@example.com \
  --web-url "http://127.0.0.1:$web" --password-from-env --expand-all >"$work/desktop.log" 2>&1 &
pids+=($!)

tree="$(find_window '"Torvin™"')"
[ -n "$tree" ] || { echo "screenshot-chart: the tree window did not appear" >&2; cat "$work/desktop.log" >&2; exit 1; }
sleep "${TORVIN_SHOT_SETTLE:-6}"
# The shipment tag by type-ahead in the tree, then Return opens its chart.
xdotool windowfocus --sync "$tree" 2>/dev/null || true
xdotool type --delay 40 "Tag: PO# 55012"
xdotool key Return
chart="$(find_window "Tag: PO# 55012 Product")"
[ -n "$chart" ] || { echo "screenshot-chart: the chart did not open" >&2; exit 1; }
sleep 3
xdotool windowfocus --sync "$chart" 2>/dev/null || true
xdotool key --delay 200 alt+p 7
sleep 4
xdotool key ctrl+t
sleep 1
import -window "$chart" "$out/chart-tracking.png"
xdotool key ctrl+d
details="$(find_window "Tracking Details")"
if [ -n "$details" ]; then
  sleep 1
  import -window "$details" "$out/chart-tracking-details.png"
else
  echo "screenshot-chart: the tracking details did not open" >&2
fi
echo "wrote $out/chart-tracking.png and $out/chart-tracking-details.png"
