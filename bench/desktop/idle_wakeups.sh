#!/usr/bin/env bash
# How often the desktop wakes up and how much CPU it takes while it has nothing to do: tms-sim
# serves a generated installation, torvin-desktop (offscreen, settings in a temporary folder)
# opens the whole tree with --expand-all, and once the load is over the script samples the
# process every second for SECONDS: the context switches its threads gave up the CPU by
# themselves (each one a sleep that ended, so a wake-up), its CPU time and the commands
# tms-sim received meanwhile (its audit). Seconds in which a command arrived, and the two after
# one, are the periodic refresh; the rest are idle.
#
#   bench/desktop/idle_wakeups.sh [BUILD_DIR] [SECONDS] [ITEMS]
#
# BUILD_DIR defaults to build/release, SECONDS to 130 (two periodic refreshes), ITEMS to
# groups=10,devices=100,objects=10,instances=10. Prints one line per second and then the
# idle seconds' median and largest wake-ups and their CPU time; TORVIN_IDLE_KEEP=DIR keeps
# the samples and the logs.
set -euo pipefail
build="${1:-build/release}"
seconds="${2:-130}"
items="${3:-groups=10,devices=100,objects=10,instances=10}"
sim="$build/src/sim/tms-sim"
desktop="$build/src/gui/torvin-desktop"
for exe in "$sim" "$desktop"; do
  [ -x "$exe" ] || { echo "idle_wakeups: $exe is not built" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/torvin-idle.XXXXXX")"
sim_pid="" desktop_pid=""
cleanup() {
  for p in "$desktop_pid" "$sim_pid"; do
    [ -n "$p" ] && kill "$p" 2>/dev/null || true
  done
  for p in "$desktop_pid" "$sim_pid"; do
    [ -n "$p" ] && wait "$p" 2>/dev/null || true
  done
  if [ -n "${TORVIN_IDLE_KEEP:-}" ]; then
    mkdir -p "$TORVIN_IDLE_KEEP"
    cp "$work"/*.txt "$work"/*.log "$TORVIN_IDLE_KEEP"/ 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

: >"$work/audit.log"
"$sim" --generate "$items" --port 0 --audit "$work/audit.log" >"$work/sim.txt" 2>"$work/sim.log" &
sim_pid=$!
port=""
for _ in $(seq 1 1200); do
  port="$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/sim.txt" | head -n 1)"
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "idle_wakeups: tms-sim did not start" >&2
  cat "$work/sim.log" >&2
  exit 1
fi

mkdir -p "$work/config" "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen \
  TORVIN_PASSWORD=demo "$desktop" --server 127.0.0.1 --port "$port" --spid demo \
  --login demo@example.com --password-from-env --expand-all >"$work/desktop.log" 2>&1 &
desktop_pid=$!

lines() { wc -l <"$work/audit.log"; }
# Voluntary context switches of every thread of the process into $1 ("thread name count").
switches() {
  for t in /proc/"$desktop_pid"/task/*; do
    echo "${t##*/} $(tr -d ' ' <"$t/comm" 2>/dev/null) $(awk '/^voluntary_ctxt_switches:/ { print $2 }' "$t/status" 2>/dev/null)"
  done >"$1"
}
# The switches between two snapshots, of the threads in both.
switched() { awk 'NR == FNR { a[$1] = $3; next } ($1 in a) && $3 != "" { n += $3 - a[$1] } END { print n + 0 }' "$1" "$2"; }
ticks() { awk '{ print $14 + $15 }' "/proc/$desktop_pid/stat"; }

# The load is over when no command arrived for 5 s after the tree's loads began.
quiet=0 last="$(lines)" waited=0
while [ "$quiet" -lt 5 ]; do
  sleep 1
  waited=$((waited + 1))
  kill -0 "$desktop_pid" 2>/dev/null || {
    echo "idle_wakeups: the desktop ended" >&2
    cat "$work/desktop.log" >&2
    exit 1
  }
  now="$(lines)"
  if [ "$now" -eq "$last" ] && [ "$now" -gt 100 ]; then quiet=$((quiet + 1)); else quiet=0; fi
  last="$now"
  if [ "$waited" -gt 600 ]; then
    echo "idle_wakeups: the load did not end in 600 s" >&2
    exit 1
  fi
done
echo "idle_wakeups: load over after ${waited}s ($last commands); load: $(uptime | sed 's/.*load/load/')"

echo "second wakeups cpu_ticks commands" | tee "$work/samples.txt"
switches "$work/first.txt"
switches "$work/s0.txt"
t0="$(ticks)" l0="$(lines)"
for i in $(seq 1 "$seconds"); do
  sleep 1
  switches "$work/s1.txt"
  t1="$(ticks)" l1="$(lines)"
  echo "$i $(switched "$work/s0.txt" "$work/s1.txt") $((t1 - t0)) $((l1 - l0))" |
    tee -a "$work/samples.txt"
  mv "$work/s1.txt" "$work/s0.txt"
  t0="$t1" l0="$l1"
done
echo "idle_wakeups: wake-ups a second of each thread over the whole run (refreshes included):"
awk -v s="$seconds" 'NR == FNR { a[$1] = $3; next } ($1 in a) {
    printf "  %s %s %.2f\n", $1, $2, ($3 - a[$1]) / s }' "$work/first.txt" "$work/s0.txt"

awk -v hz="$(getconf CLK_TCK)" '
  NR == 1 { next }
  { w[NR] = $2; t[NR] = $3; c[NR] = $4; n = NR }
  END {
    busy_until = 0
    for (i = 2; i <= n; i++) {
      if (c[i] > 0) busy_until = i + 2
      if (i <= busy_until) { refresh++; continue }
      idle[++k] = w[i]; ticks += t[i]
    }
    if (k == 0) { print "idle_wakeups: no idle second"; exit 1 }
    for (i = 2; i <= k; i++)
      for (j = i; j > 1 && idle[j - 1] > idle[j]; j--) { x = idle[j]; idle[j] = idle[j - 1]; idle[j - 1] = x }
    printf "idle_wakeups: %d idle seconds, %d in refreshes; wake-ups a second: median %d, " \
           "largest %d; CPU while idle %.2f s (%.2f %%)\n", k, refresh, idle[int((k + 1) / 2)],
           idle[k], ticks / hz, 100 * ticks / hz / k
  }' "$work/samples.txt"
