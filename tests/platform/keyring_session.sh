#!/bin/sh
# Usage: keyring_session.sh <scratch home> <mode> <program> [args...]
# Runs the program on a private D-Bus session bus with a keyring daemon of its own, in a
# fresh scratch home so nothing is left from an earlier run and the user's keyring is never
# reached. Mode "unlocked": the daemon works. Mode "frozen": the daemon holds the keyring's
# bus name but is stopped, so every call to it hangs.
set -e
home=$1
mode=$2
shift 2
rm -rf "$home"
mkdir -p -m 700 "$home/run" "$home/data" "$home/config"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" \
    XDG_CONFIG_HOME="$home/config" KEYRING_MODE="$mode"
exec dbus-run-session -- sh -c '
    echo -n torvin-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    if [ "$KEYRING_MODE" = frozen ]; then
        # The process that owns the keyring name on this private bus, once it has taken it.
        pid=
        for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
            pid=$(gdbus call --session --dest org.freedesktop.DBus \
                --object-path /org/freedesktop/DBus \
                --method org.freedesktop.DBus.GetConnectionUnixProcessID \
                org.freedesktop.secrets 2>/dev/null |
                sed -n "s/.*uint32 \\([0-9]*\\).*/\\1/p")
            [ -n "$pid" ] && break
            sleep 0.1
        done
        [ -n "$pid" ] || exit 1
        kill -STOP "$pid"
        status=0
        "$@" || status=$?
        kill -CONT "$pid"
        kill "$pid"
        exit $status
    fi
    exec "$@"' sh "$@"
