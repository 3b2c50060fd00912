# Shared by the screenshot scripts: a private X server on a display nobody uses.
#   start_xvfb NAME SIZE FIRST LAST LOG
# picks the first free display in FIRST..LAST, starts Xvfb on it with screen SIZE (WxHxD),
# adds its pid to the caller's `pids` array, exports DISPLAY and waits until the server
# answers. NAME prefixes the error message.
start_xvfb() {
  local name="$1" size="$2" first="$3" last="$4" log="$5" display="" n
  for n in $(seq "$first" "$last"); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
  done
  [ -n "$display" ] || { echo "$name: no free display" >&2; exit 1; }
  Xvfb "$display" -screen 0 "$size" -nolisten tcp >"$log" 2>&1 &
  pids+=($!)
  export DISPLAY="$display"
  for _ in $(seq 1 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
}
