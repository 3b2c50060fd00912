#!/usr/bin/env bash
# The whole torvinctl process's memory against the size of the installation it shows: tms-sim
# serves generated installations (10 groups, 10 objects per device, 10 instances per object; the
# devices scale), `torvinctl tree --expand all` prints each one under /usr/bin/time, and the
# script reports the median maximum RSS of several runs and the bytes per node above the
# smallest size ((RSS at N - RSS at the first) / (nodes at N - nodes at the first)).
#
#   scripts/cli-memory.sh [BUILD_DIR] [INSTANCES...]
#
# BUILD_DIR defaults to build/release, the sizes to 1000 10000 100000 (the first is the base).
# TORVIN_MEM_REPS sets the runs per size (default 3); TORVIN_MEM_COMMAND=watch measures
# `torvinctl watch` instead, stopped TORVIN_MEM_WATCH_S seconds (default 10) after it printed
# the first tree; TORVIN_MEM_KEEP=DIR keeps the printed outputs (tree-N-R.txt) for comparing.
# The settings live in a temporary folder, so your own settings and keyring stay untouched.
set -euo pipefail
build="${1:-build/release}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1000 10000 100000)
reps="${TORVIN_MEM_REPS:-3}"
command="${TORVIN_MEM_COMMAND:-tree}"
watch_s="${TORVIN_MEM_WATCH_S:-10}"
sim="$build/src/sim/tms-sim"
ctl="$build/src/cli/torvinctl"
for exe in "$sim" "$ctl" /usr/bin/time; do
  if [ ! -x "$exe" ]; then
    echo "cli-memory: $exe is missing" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/torvin-mem.XXXXXX")"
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
  local devices=$(($1 / 1000))
  : >"$work/sim.out"
  "$sim" --port 0 --generate "groups=10,devices=$devices,objects=10,instances=10" \
    >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  port=""
  for _ in $(seq 1 1200); do
    port="$(sed -n 's/^listening on .*:\([0-9][0-9]*\)$/\1/p' "$work/sim.out" | head -n 1)"
    [ -n "$port" ] && return 0
    if ! kill -0 "$sim_pid" 2>/dev/null; then
      echo "cli-memory: tms-sim did not start:" >&2
      cat "$work/sim.err" >&2
      exit 1
    fi
    sleep 0.05
  done
  echo "cli-memory: tms-sim did not report its port" >&2
  exit 1
}

stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
}

# One run; prints "MAX_RSS_KIB NODES".
run_once() {
  local out="$work/out.txt" tm="$work/time.txt"
  if [ "$command" = watch ]; then
    /usr/bin/time -v -o "$tm" "$ctl" watch >"$out" 2>"$work/ctl.err" &
    local pid=$!
    # The first line is the whole tree's summary; then let a few refreshes of work pass.
    for _ in $(seq 1 36000); do
      [ -s "$out" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    sleep "$watch_s"
    # time's child is torvinctl: interrupt it, time then reports.
    pkill -INT -P "$pid" 2>/dev/null || true
    wait "$pid" || true
    local nodes
    nodes="$(sed -n 's/.* groups, \([0-9]*\) nodes;.*/\1/p' "$out" | head -n 1)"
  else
    /usr/bin/time -v -o "$tm" "$ctl" tree --expand all --timeout 3600 >"$out" 2>"$work/ctl.err" || {
      echo "cli-memory: torvinctl failed:" >&2
      cat "$work/ctl.err" >&2
      exit 1
    }
    local nodes
    nodes="$(wc -l <"$out")"
  fi
  if [ -n "${TORVIN_MEM_KEEP:-}" ]; then
    mkdir -p "$TORVIN_MEM_KEEP"
    cp "$out" "$TORVIN_MEM_KEEP/$command-$1-$2.txt"
  fi
  echo "$(sed -n 's/.*Maximum resident set size (kbytes): \([0-9]*\)/\1/p' "$tm") $nodes"
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

mkdir -p "$work/config"
export XDG_CONFIG_HOME="$work/config" TORVIN_SERVER=127.0.0.1 TORVIN_SPID=demo \
  TORVIN_LOGIN=demo@example.com TORVIN_PASSWORD=demo
echo "load: $(uptime)"
printf '%10s %10s %14s %12s %s\n' instances nodes "max RSS MiB" "B/node" "runs (KiB)"
base_rss=""
base_nodes=""
for n in "${sizes[@]}"; do
  start_sim "$n"
  export TORVIN_PORT="$port"
  rss_list=()
  nodes=""
  for r in $(seq 1 "$reps"); do
    # Not in a subshell: a failed run ends the script.
    run_once "$n" "$r" >"$work/run.txt"
    read -r rss nodes <"$work/run.txt"
    rss_list+=("$rss")
  done
  stop_sim
  rss="$(printf '%s\n' "${rss_list[@]}" | median)"
  per=""
  if [ -z "$base_rss" ]; then
    base_rss="$rss"
    base_nodes="$nodes"
    per="(base)"
  elif [ "$nodes" -gt "$base_nodes" ]; then
    per=$(((rss - base_rss) * 1024 / (nodes - base_nodes)))
  fi
  printf '%10s %10s %14s %12s %s\n' "$n" "$nodes" \
    "$(awk -v k="$rss" 'BEGIN {printf "%.1f", k / 1024}')" "$per" "${rss_list[*]}"
done
echo "load: $(uptime)"
