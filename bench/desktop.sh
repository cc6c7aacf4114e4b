# Shared by the whole-process hot-key benchmarks (sourced): a private Xvfb with openbox, a tray and a busy
# desktop, and the figures' summary.

# Stops with a message unless every file named is an executable.
needPrograms() {
    local program
    for program in "$@"; do
        [[ -x $program ]] || { echo "build $program first" >&2; exit 1; }
    done
}

# Installs the Debian packages named that are missing (as root).
needPackages() {
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null
    done
}

xvfb= wm= tray= instance=
stopAll() {
    local pid
    for pid in $instance $tray $wm $xvfb; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
    instance= tray= wm= xvfb=
}

# A scratch folder in `work`, removed with everything started here when the script ends.
makeWork() {
    work=$(mktemp -d)
    trap 'stopAll; rm -rf "$work"' EXIT
}

# An X server of SIZE on a free display, with a window manager, a tray (the program's window then stays hidden,
# and the desktop holds still) and a desktop of a few coloured areas.
startDesktop() { # size
    local display=$((200 + $$ % 200))
    while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]]; do display=$((display + 1)); done
    Xvfb ":$display" -screen 0 "${1}x24" -noreset -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    export DISPLAY=:$display DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break || sleep 0.1; done 2>/dev/null || sleep 1
    openbox >/dev/null 2>&1 &
    wm=$!
    trayer --SetDockType true --SetPartialStrut true >/dev/null 2>&1 &
    tray=$!
    [[ -f $work/desk-$1.png ]] ||
        convert -size "$1" xc:'#2d3a4f' -fill '#e8e8e8' -draw 'rectangle 80,60 900,700' \
            -fill '#4a90d9' -draw 'rectangle 1000,100 1800,300' -fill '#f0c040' \
            -draw 'rectangle 1100,500 1600,1000' "$work/desk-$1.png"
    display -window root "$work/desk-$1.png" >/dev/null 2>&1 || true
}

# Median, 90th percentile and minimum of a column of milliseconds.
summary() { # file column
    awk -v k="$2" '{ print $k }' "$1" | sort -n |
        awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                  p = v[int(NR * 0.9 + 0.999)]; printf "%.1f %.1f %.1f\n", m, p, v[1] }'
}
