#!/usr/bin/env bash
# Soak run: tms-sim serves the demo at a fast time scale and is restarted every RESTART_S
# seconds, with connections dropped between restarts (a drop-after fault set over the control
# channel); the desktop client (offscreen) and `torvinctl watch` stay connected through it all.
# Every SAMPLE_S seconds the script samples each client's resident memory and open descriptors
# and prints them; at the end it compares the last quarter of the run with the first quarter
# after the warm-up and fails when either client grew (RSS by more than 20% plus 16 MB, or
# descriptors by more than 4), or when a client died.
#
#   scripts/soak.sh [BUILD_DIR] [MINUTES]
#
# BUILD_DIR defaults to build/release, MINUTES to 30. TORVIN_SOAK_RESTART_S (default 120),
# TORVIN_SOAK_SAMPLE_S (default 10), TORVIN_SOAK_TIME_SCALE (default 60) and
# TORVIN_SOAK_KEEP=DIR (keeps the samples and the clients' output) adjust the run. Settings
# live in a temporary folder; the password comes from the environment for the run only.
set -euo pipefail
build="${1:-build/release}"
minutes="${2:-30}"
restart_s="${TORVIN_SOAK_RESTART_S:-120}"
sample_s="${TORVIN_SOAK_SAMPLE_S:-10}"
time_scale="${TORVIN_SOAK_TIME_SCALE:-60}"
sim="$build/src/sim/tms-sim"
ctl="$build/src/cli/torvinctl"
desktop="$build/src/gui/torvin-desktop"
for exe in "$sim" "$ctl" "$desktop"; do
  if [ ! -x "$exe" ]; then
    echo "soak: $exe is not built (./torvin build release)" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/torvin-soak.XXXXXX")"
sim_pid="" desktop_pid="" watch_pid=""
cleanup() {
  for p in "$desktop_pid" "$watch_pid" "$sim_pid"; do
    [ -n "$p" ] && kill "$p" 2>/dev/null || true
  done
  for p in "$desktop_pid" "$watch_pid" "$sim_pid"; do
    [ -n "$p" ] && wait "$p" 2>/dev/null || true
  done
  if [ -n "${TORVIN_SOAK_KEEP:-}" ]; then
    mkdir -p "$TORVIN_SOAK_KEEP"
    cp "$work"/*.txt "$work"/*.log "$TORVIN_SOAK_KEEP"/ 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

port=0 control=0
# Starts tms-sim on $port (0: any) and its control channel on $control; sets both from what
# it reports.
start_sim() {
  : >"$work/sim.out"
  "$sim" --demo --port "$port" --control-port "$control" --time-scale "$time_scale" \
    >"$work/sim.out" 2>>"$work/sim.log" &
  sim_pid=$!
  for _ in $(seq 1 400); do
    local p c
    p="$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/sim.out" | head -n 1)"
    c="$(sed -n 's/^control on .*:\([0-9][0-9]*\)$/\1/p' "$work/sim.out" | head -n 1)"
    if [ -n "$p" ] && [ -n "$c" ]; then
      port="$p" control="$c"
      return 0
    fi
    if ! kill -0 "$sim_pid" 2>/dev/null; then
      # The port may still be held for a moment after a restart.
      sleep 0.5
      "$sim" --demo --port "$port" --control-port "$control" --time-scale "$time_scale" \
        >"$work/sim.out" 2>>"$work/sim.log" &
      sim_pid=$!
    fi
    sleep 0.05
  done
  echo "soak: tms-sim did not start:" >&2
  cat "$work/sim.log" >&2
  exit 1
}

stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
}

# One control-channel command; its answer on stdout (empty when the channel did not answer).
control_cmd() {
  (exec 3<>"/dev/tcp/127.0.0.1/$control" && printf '%s\r\n' "$1" >&3 &&
    timeout 5 head -n 1 <&3) 2>/dev/null || true
}

# Resident set in kB and open descriptors of a process: "RSS FDS", or nothing once it is gone.
sample() {
  [ -d "/proc/$1" ] || return 0
  local rss fds
  rss="$(awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || true)"
  fds="$(find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)"
  [ -n "$rss" ] && echo "$rss $fds"
}

start_sim
echo "soak: tms-sim on 127.0.0.1:$port (control $control), ${minutes} min, restart every ${restart_s}s"
mkdir -p "$work/config"
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen \
  TORVIN_SERVER=127.0.0.1 TORVIN_PORT="$port" TORVIN_SPID=demo \
  TORVIN_LOGIN=demo@example.com TORVIN_PASSWORD=demo
"$desktop" --server 127.0.0.1 --port "$port" --spid demo --login demo@example.com \
  --password-from-env >"$work/desktop.log" 2>&1 &
desktop_pid=$!
"$ctl" watch >"$work/watch.log" 2>&1 &
watch_pid=$!

end=$((SECONDS + minutes * 60))
next_restart=$((SECONDS + restart_s))
next_fault=$((SECONDS + restart_s / 2))
echo "seconds desktop_rss_kb desktop_fds watch_rss_kb watch_fds" >"$work/samples.txt"
status=0
while [ "$SECONDS" -lt "$end" ]; do
  sleep "$sample_s"
  if [ "$SECONDS" -ge "$next_fault" ]; then
    # Halfway between restarts: every session is dropped after a few more calls for a while.
    control_cmd "fault drop-after=25" >/dev/null
    next_fault=$((next_fault + restart_s))
  fi
  if [ "$SECONDS" -ge "$next_restart" ]; then
    stop_sim
    sleep 2
    start_sim
    next_restart=$((SECONDS + restart_s))
  fi
  d="$(sample "$desktop_pid")" w="$(sample "$watch_pid")"
  if [ -z "$d" ] || [ -z "$w" ]; then
    echo "soak: a client ended early (desktop: ${d:-gone}, watch: ${w:-gone})" >&2
    tail -n 20 "$work/desktop.log" "$work/watch.log" >&2 || true
    status=1
    break
  fi
  echo "$SECONDS $d $w" | tee -a "$work/samples.txt"
done

# The first quarter after a warm-up of one restart period against the last quarter.
awk -v warm="$restart_s" -v status="$status" '
  NR == 1 { next }
  { t[n] = $1; for (i = 2; i <= 5; i++) v[n, i] = $i; n++ }
  END {
    if (status != 0) exit 1
    first = -1
    for (k = 0; k < n; k++) if (t[k] >= warm) { first = k; break }
    if (first < 0 || n - first < 8) { print "soak: too short to judge (run longer)"; exit 0 }
    q = int((n - first) / 4)
    split("desktop_rss desktop_fds watch_rss watch_fds", name, " ")
    bad = 0
    for (i = 2; i <= 5; i++) {
      a = 0; b = 0
      for (k = first; k < first + q; k++) if (v[k, i] > a) a = v[k, i]
      for (k = n - q; k < n; k++) if (v[k, i] > b) b = v[k, i]
      if (i % 2 == 0) grew = b > a * 1.2 + 16384; else grew = b > a + 4
      printf "soak: %-12s first quarter max %8d, last quarter max %8d%s\n", name[i - 1], a, b,
        grew ? "  GREW" : ""
      bad += grew
    }
    exit bad ? 1 : 0
  }' "$work/samples.txt" || status=1
[ "$status" -eq 0 ] && echo "soak: passed" || echo "soak: FAILED"
exit "$status"
