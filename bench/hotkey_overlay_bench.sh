#!/usr/bin/env bash
# Hot key → overlay drawn for two builds side by side in one run, at 1920x1080 and 3840x2160, each under a
# private Xvfb with openbox and a busy desktop. Per size, the two programs take turns: a round starts one
# build, waits until it has settled, times CAPTURES presses of Ctrl+Shift+2 (key sent through XTest → every
# display shows the dimmed desktop, as bench/overlay_latency sees it from outside), stops it, then the other.
#   bench/hotkey_overlay_bench.sh NEW_BUILD_DIR OLD_BUILD_DIR [ROUNDS] [CAPTURES]
# OLD_BUILD_DIR is a build of the commit to compare with (e.g. `git archive <commit> | tar -x -C old`,
# then `cmake -S old -B old/build -G Ninja && cmake --build old/build --target ombrix ombrix-screencapture`).
# The first capture of each round is left out of the figures (the program's very first overlay). Memory:
# the program's resident set (VmRSS, medians over rounds) 2 s after launch and 1 s after the captures.
# Needs: xvfb, openbox, trayer, imagemagick (installed here when missing, as root).
set -euo pipefail
newBuild=$1
oldBuild=$2
rounds=${3:-3}
captures=${4:-8}
probe=$newBuild/bench/overlay_latency
for program in "$newBuild/bin/ombrix" "$oldBuild/bin/ombrix" "$probe"; do
    [[ -x $program ]] || { echo "build $program first" >&2; exit 1; }
done
for pkg in xvfb openbox trayer imagemagick; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null
done

work=$(mktemp -d)
xvfb= wm= tray= instance=
stopAll() {
    for pid in $instance $tray $wm $xvfb; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
    instance= tray= wm= xvfb=
}
trap 'stopAll; rm -rf "$work"' EXIT

# The running program's resident set in MB.
rss() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$instance/status"; }

# Median, 90th percentile and minimum of a column of milliseconds.
summary() { # file column
    awk -v k="$2" 'NR > 0 { print $k }' "$1" | sort -n |
        awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                  p = v[int(NR * 0.9 + 0.999)]; printf "%.1f %.1f %.1f\n", m, p, v[1] }'
}

printf '%-10s %-5s %9s %9s %9s %10s %13s %14s\n' size build drawn_med drawn_p90 drawn_min mapped_med \
    rss_launch_MB rss_captures_MB
for size in 1920x1080 3840x2160; do
    display=:$((200 + $$ % 200))
    Xvfb "$display" -screen 0 "${size}x24" -noreset -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    export DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break || sleep 0.1; done 2>/dev/null || sleep 1
    openbox >/dev/null 2>&1 &
    wm=$!
    # A tray, as on a usual desktop: the program's window then stays hidden, and the desktop holds still.
    trayer --SetDockType true --SetPartialStrut true >/dev/null 2>&1 &
    tray=$!
    convert -size "$size" xc:'#2d3a4f' -fill '#e8e8e8' -draw 'rectangle 80,60 900,700' \
        -fill '#4a90d9' -draw 'rectangle 1000,100 1800,300' -fill '#f0c040' -draw 'rectangle 1100,500 1600,1000' \
        "$work/desk.png"
    display -window root "$work/desk.png" >/dev/null 2>&1 || true
    : >"$work/old.times" >"$work/new.times" >"$work/old.rss" >"$work/new.rss"
    for _ in $(seq "$rounds"); do
        for build in old new; do
            dir=$oldBuild
            [[ $build == new ]] && dir=$newBuild
            rm -rf "$work/home" "$work/run"
            mkdir -m 700 -p "$work/home" "$work/run"
            export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config
            "$probe" --select-local
            "$dir/bin/ombrix" >/dev/null 2>&1 &
            instance=$!
            for _ in $(seq 100); do [[ -S $XDG_RUNTIME_DIR/ombrix/ombrix.instance ]] && break; sleep 0.1; done
            sleep 2
            idle=$(rss)
            "$probe" "$((captures + 1))" | tail -n +2 >>"$work/$build.times"
            sleep 1
            echo "$idle $(rss)" >>"$work/$build.rss"
            kill "$instance" && wait "$instance" 2>/dev/null || true
            instance=
        done
    done
    for build in old new; do
        read -r med p90 min < <(summary "$work/$build.times" 2)
        read -r mapped _ _ < <(summary "$work/$build.times" 1)
        read -r launch _ _ < <(summary "$work/$build.rss" 1)
        read -r after _ _ < <(summary "$work/$build.rss" 2)
        printf '%-10s %-5s %9s %9s %9s %10s %13s %14s\n' "$size" "$build" "$med" "$p90" "$min" "$mapped" \
            "$launch" "$after"
        eval "${build}Med=$med"
    done
    awk -v o="$oldMed" -v n="$newMed" -v s="$size" 'BEGIN { printf "%-10s old/new: %.2fx (median key → drawn)\n", s, o / n }'
    # The backdrop alone: Qt's grab against the shared-memory one, in turns.
    "$newBuild/bench/backdrop_grab_bench" 20 2>/dev/null
    stopAll
done
