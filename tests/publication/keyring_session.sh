#!/bin/sh
# Runs a test program against a Secret Service of its own and stops everything afterwards:
#   keyring_session.sh unlocked|locked PROGRAM [ARGS...]
# "unlocked": a private session bus with gnome-keyring-daemon holding an unlocked login keyring.
# "locked": the daemon has no unlocked keyring and an X server is there for its unlock prompt, which nobody
# answers. The program finds the bus address in OMBRIX_TEST_BUS.
set -u
mode=$1
shift
home=$(mktemp -d)
xserver=""
cleanup() {
    [ -n "$xserver" ] && kill "$xserver" 2>/dev/null && wait "$xserver" 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT
trap "exit 1" INT TERM
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"

case $mode in
unlocked)
    unset DISPLAY
    daemon='printf %s pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null'
    ;;
locked)
    Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$home/display" >/dev/null 2>&1 &
    xserver=$!
    tries=0
    while [ ! -s "$home/display" ] && [ $tries -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    [ -s "$home/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$(cat "$home/display")"
    daemon='gnome-keyring-daemon --foreground --components=secrets >/dev/null'
    ;;
*)
    echo "usage: $0 unlocked|locked PROGRAM [ARGS...]" >&2
    exit 2
    ;;
esac

# Inside the session: the keyring daemon as a child of ours, so that it can be stopped for sure (on its own it
# outlives the bus), ready once it owns the Secret Service name.
dbus-run-session -- sh -c "$daemon"' &
    keyring=$!
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
        tries=$((tries + 1))
        [ $tries -lt 100 ] || { echo "gnome-keyring-daemon did not start" >&2; kill $keyring; exit 1; }
        sleep 0.1
    done
    OMBRIX_TEST_BUS="$DBUS_SESSION_BUS_ADDRESS" "$@"
    status=$?
    kill $keyring
    wait $keyring
    exit $status' sh "$@"
