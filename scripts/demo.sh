#!/usr/bin/env bash
# Runs the demo from a build folder: tms-sim with its demo installation, and the client on it.
set -euo pipefail
build="${1:-build/release}"
shift || true
port="${TORVIN_DEMO_PORT:-5001}"
if [ ! -x "$build/src/sim/tms-sim" ]; then
  echo "tms-sim is not built yet; nothing to demonstrate beyond the tests." >&2
  exit 0
fi
"$build/src/sim/tms-sim" --demo --port "$port" "$@" &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
if [ -x "$build/src/cli/torvinctl" ]; then
  sleep 0.5
  TORVIN_SERVER=127.0.0.1 TORVIN_PORT="$port" TORVIN_SPID=demo TORVIN_LOGIN=demo@example.com \
    TORVIN_PASSWORD=demo "$build/src/cli/torvinctl" watch
else
  echo "tms-sim runs on 127.0.0.1:$port with the demo installation (Ctrl-C stops it)."
  wait $sim
fi
