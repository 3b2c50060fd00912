#!/bin/sh
# Usage: keyring_session.sh <scratch home> <program> [args...]
# Runs the program on a private D-Bus session bus with a keyring daemon of its own, unlocked,
# in a fresh scratch home so nothing is left from an earlier run and the user's keyring is
# never reached.
set -e
home=$1
shift
rm -rf "$home"
mkdir -p -m 700 "$home/run" "$home/data" "$home/config"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" \
    XDG_CONFIG_HOME="$home/config"
exec dbus-run-session -- sh -c \
    'echo -n torvin-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' \
    sh "$@"
