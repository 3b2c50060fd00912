#!/usr/bin/env bash
# Screenshots of the desktop client for the README and the AppStream file: a private X server
# (Xvfb) with a tray host (trayer), tms-sim serving the demo installation, and the client
# logged in to it with every item expanded, once in the light and once in the dark colour
# scheme. Writes into docs/:
#   torvin-tree.png, torvin-tree-dark.png       the tree window
#   torvin-tray.png, torvin-tray-dark.png       the tray icon blinking, on a dark and a light panel
#   torvin-legend.png, torvin-legend-dark.png   Help > Icon Legend
#   torvin-about.png, torvin-settings.png       Help > About, Settings > Options (light)
#
#   scripts/screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
sim="$build/src/sim/tms-sim"
desktop="$build/src/gui/torvin-desktop"
for exe in "$sim" "$desktop"; do
  [ -x "$exe" ] || { echo "screenshot: $exe is not built" >&2; exit 1; }
done
for tool in Xvfb trayer import xwininfo xdotool convert; do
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

# shellcheck source=lib/xvfb.sh
. scripts/lib/xvfb.sh  # the scripts run from the project folder
start_xvfb screenshot 1280x800x24 90 120 "$work/xvfb.log"
# A tray host in the top right corner, tinted as a dark or a light panel.
trayer_pid=""
start_tray_host() {
  if [ -n "$trayer_pid" ]; then kill "$trayer_pid" 2>/dev/null || true; wait "$trayer_pid" 2>/dev/null || true; fi
  trayer --edge top --align right --widthtype pixel --width 120 --height 28 --tint "$1" \
    --transparent true --alpha 0 >"$work/trayer.log" 2>&1 &
  trayer_pid=$!
  pids+=($trayer_pid)
  sleep 0.5
}

"$sim" --demo --port 0 >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
port=""
for _ in $(seq 1 200); do
  port="$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/sim.out" | head -n 1)"
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "screenshot: tms-sim did not start" >&2; cat "$work/sim.err" >&2; exit 1; }

mkdir -p docs "$work/runtime"
chmod 700 "$work/runtime"

# The window of a title, once it is mapped with a real size.
find_window() {
  local title="$1" id=""
  for _ in $(seq 1 50); do
    id="$(xwininfo -root -tree 2>/dev/null | grep "\"$title\"" | grep -v ' 1x1+' | awk '{print $1}' | head -n 1 || true)"
    [ -n "$id" ] && break
    sleep 0.2
  done
  echo "$id"
}

# Opens a menu item from the keyboard (Alt+menu key, item key), captures the window it opens
# and closes it with Escape.
shoot_dialog() {
  local tree="$1" keys="$2" title="$3" out="$4" id
  xdotool windowfocus --sync "$tree" 2>/dev/null || true
  # shellcheck disable=SC2086
  xdotool key --delay 150 $keys
  id="$(find_window "$title")"
  if [ -z "$id" ]; then
    echo "screenshot: \"$title\" did not open" >&2
    return 1
  fi
  sleep 1
  import -window "$id" "$out"
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  xdotool key Escape
  sleep 0.5
}

# One run of the client in a colour scheme: the tree window, the tray and the dialogs.
shoot() {
  local scheme="$1" suffix="$2" tint="$3"
  start_tray_host "$tint"
  rm -rf "$work/config"
  mkdir -p "$work/config"
  XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" TORVIN_PASSWORD=demo \
    TORVIN_CONFIG_SPID="$PWD/src/sim/demo/config.spid" TORVIN_COLOR_SCHEME="$scheme" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    QT_QPA_PLATFORM=xcb \
    "$desktop" --server 127.0.0.1 --port "$port" --spid demo --login demo@example.com \
    --password-from-env --expand-all >"$work/desktop-$scheme.log" 2>&1 &
  local client=$!
  pids+=($client)

  # The tree window appears after the login; then the loads of every level arrive.
  local window
  window="$(find_window "Torvin™")"
  [ -n "$window" ] || { echo "screenshot: the tree window did not appear" >&2; cat "$work/desktop-$scheme.log" >&2; exit 1; }
  sleep "${TORVIN_SHOT_SETTLE:-6}"
  import -window "$window" "docs/torvin-tree$suffix.png"

  # The tray icon over two seconds of its blinking (the plain image and both alert images),
  # the icon's corner of the tray enlarged so it can be seen.
  for i in 1 2 3 4; do
    import -window root -crop 32x25+1248+0 +repage -filter point -resize 300% "$work/tray$i.png"
    sleep 0.5
  done
  convert "$work"/tray[1-4].png -bordercolor "#${tint#0x}" -border 6 +append \
    "docs/torvin-tray$suffix.png"

  shoot_dialog "$window" "alt+h l" "Icon Legend" "docs/torvin-legend$suffix.png" || true
  if [ -z "$suffix" ]; then
    shoot_dialog "$window" "alt+h a" "About Torvin™" "docs/torvin-about.png" || true
    shoot_dialog "$window" "alt+s Return" "Torvin™ Settings" "docs/torvin-settings.png" || true
  fi
  kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
}

shoot light "" 0xf2f2f2
shoot dark "-dark" 0x2b3a47
echo "wrote docs/torvin-{tree,tray,legend}{,-dark}.png, docs/torvin-about.png and docs/torvin-settings.png"
