#!/usr/bin/env bash
# Each program prints the build's version with --version and its usage with --help on a console
# without any display: no window system may be opened for either.
# Usage: version_and_help.sh VERSION PROGRAM...
set -u
want="$1"
shift
failed=0
for program in "$@"; do
  name=$(basename "$program")
  for option in --version --help; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR=/nonexistent \
      timeout 20 "$program" "$option" 2>&1)
    rc=$?
    if [ $rc -ne 0 ]; then
      echo "FAIL: $name $option exited with $rc: $out"
      failed=1
      continue
    fi
    case "$option" in
      --version)
        # The first line names the program and the version, nothing else.
        first=$(printf '%s\n' "$out" | head -n1)
        if ! printf '%s\n' "$first" | grep -Eq "^[A-Za-z-]+ ${want//./\\.}\$"; then
          echo "FAIL: $name --version printed \"$first\", wanted the version $want"
          failed=1
        fi
        ;;
      --help)
        if ! printf '%s\n' "$out" | grep -q -- "--version"; then
          echo "FAIL: $name --help does not mention --version: $out"
          failed=1
        fi
        ;;
    esac
  done
done
[ $failed -eq 0 ] && echo "all programs answer --version ($want) and --help without a display"
exit $failed
