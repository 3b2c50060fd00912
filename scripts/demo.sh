#!/usr/bin/env bash
# The demo: tms-sim serving its demo installation, and the desktop client connected to it when
# a display is present ($DISPLAY or $WAYLAND_DISPLAY), torvinctl watch otherwise.
#
#   scripts/demo.sh [BUILD_DIR] [tms-sim options...]
#
# BUILD_DIR defaults to build/release. TORVIN_DEMO_PORT picks the server port (default: 5001,
# the port "Load Defaults" of the settings gives, or a free one when 5001 is taken);
# TORVIN_DEMO_UI=terminal keeps to torvinctl even with a display. Further options go to
# tms-sim, e.g. --time-scale 60 or --fault "drop-after=40".
# The demo uses settings in a temporary folder, so it never changes your own settings (nor
# your autostart entries), and the password comes from the environment for the run only, so it
# never reads or writes your keyring.
set -euo pipefail
build="${1:-build/release}"
shift || true
sim="$build/src/sim/tms-sim"
ctl="$build/src/cli/torvinctl"
desktop="$build/src/gui/torvin-desktop"
ui=terminal
if [ "${TORVIN_DEMO_UI:-}" != terminal ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  if [ -x "$desktop" ]; then
    ui=desktop
  else
    echo "demo: $desktop is not built; showing the terminal client instead" >&2
  fi
fi
client="$ctl"
[ "$ui" = desktop ] && client="$desktop"
for exe in "$sim" "$client"; do
  if [ ! -x "$exe" ]; then
    echo "demo: $exe is not built (./torvin build release)" >&2
    exit 1
  fi
done
port="${TORVIN_DEMO_PORT:-5001}"
# The demo provider's config.spid: the About box and "Load Defaults" show its values.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export TORVIN_CONFIG_SPID="$here/../src/sim/demo/config.spid"

work="$(mktemp -d "${TMPDIR:-/tmp}/torvin-demo.XXXXXX")"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_sim() {
  # With its web side on a free port: the shipment tag's tracking overlays come from there.
  "$sim" --demo --port "$1" --http-port 0 "${@:2}" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
}
start_sim "$port" "$@"

# tms-sim prints "listening on ADDR:PORT" once it accepts connections.
sim_port_tried="$port"
port=""
for _ in $(seq 1 200); do
  port="$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/sim.out" | head -n 1)"
  [ -n "$port" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    if [ -z "${TORVIN_DEMO_PORT:-}" ] && [ "$sim_port_tried" != 0 ]; then
      # 5001 is taken: any free port will do.
      sim_port_tried=0
      start_sim 0 "$@"
      continue
    fi
    echo "demo: tms-sim did not start:" >&2
    cat "$work/sim.err" >&2
    exit 1
  fi
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "demo: tms-sim did not report its port" >&2
  exit 1
fi

web_port=""
for _ in $(seq 1 40); do
  web_port="$(sed -n 's/^http on .*:\([0-9][0-9]*\)$/\1/p' "$work/sim.out" | head -n 1)"
  [ -n "$web_port" ] && break
  sleep 0.05
done
web_url=""
[ -n "$web_port" ] && web_url="http://127.0.0.1:$web_port"
echo "tms-sim serves the demo installation on 127.0.0.1:$port (login demo@example.com)."
mkdir -p "$work/config"
export XDG_CONFIG_HOME="$work/config" \
  TORVIN_SERVER=127.0.0.1 TORVIN_PORT="$port" TORVIN_SPID=demo \
  TORVIN_LOGIN=demo@example.com TORVIN_PASSWORD=demo
if [ "$ui" = desktop ]; then
  echo "The desktop client sits in the notification area; Quit in its menu (or Ctrl-C here) ends the demo."
  "$desktop" --server 127.0.0.1 --port "$port" --spid demo --login demo@example.com \
    ${web_url:+--web-url "$web_url"} --password-from-env
  exit 0
fi
echo "torvinctl watch prints what changes at each refresh, about once a minute; Ctrl-C ends the demo."
# The whole installation once, then what changes.
"$ctl" tree --expand all || true
echo
"$ctl" watch
