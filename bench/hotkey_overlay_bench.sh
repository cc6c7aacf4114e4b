#!/usr/bin/env bash
# Hot key → overlay drawn for two builds side by side in one run, at 1920x1080 and 3840x2160, each under a
# private Xvfb with openbox and a busy desktop. Per size, the two programs take turns: a round starts one
# build, waits until it has settled, presses Ctrl+Shift+2 (key sent through XTest → every display shows the
# dimmed desktop, as bench/overlay_latency sees it from outside) in three ways, stops it, then the other:
#  - first:  the first capture after launch, with the XTest keyboard already the keyboard in use (a real
#            keyboard is; the switch to another device makes every client reload its keymap, up to 25 ms);
#  - row:    CAPTURES captures in a row, 0.6 s apart (a retake);
#  - spaced: SPACED captures 4 s apart, longer than the program keeps the overlay's buffers after a capture
#            (the usual case: a user takes a shot now and then).
#   bench/hotkey_overlay_bench.sh NEW_BUILD_DIR OLD_BUILD_DIR [ROUNDS] [CAPTURES] [SPACED] [SIZES]
# OLD_BUILD_DIR is a build of the commit to compare with (e.g. `git archive <commit> | tar -x -C old`,
# then `cmake -S old -B old/build -G Ninja && cmake --build old/build --target ombrix ombrix-screencapture`).
# SIZES defaults to "1920x1080 3840x2160". Memory: the program's resident set (VmRSS, medians over rounds) 2 s
# after launch and 4 s after the last capture.
# Needs: xvfb, openbox, trayer, imagemagick (installed here when missing, as root).
set -euo pipefail
newBuild=$1
oldBuild=$2
rounds=${3:-3}
captures=${4:-8}
spaced=${5:-4}
sizes=${6:-1920x1080 3840x2160}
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

echo "key → overlay drawn, ms (median / p90), and key → mapped (median) for the spaced captures"
printf '%-10s %-5s %11s %15s %15s %13s %13s %14s\n' size build first_med row_med/p90 spaced_med/p90 \
    spaced_mapped rss_launch_MB rss_after_MB
for size in $sizes; do
    display=$((200 + $$ % 200))
    while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]]; do display=$((display + 1)); done
    Xvfb ":$display" -screen 0 "${size}x24" -noreset -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    export DISPLAY=:$display DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb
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
    for build in old new; do : >"$work/$build.first" >"$work/$build.row" >"$work/$build.spaced" >"$work/$build.rss"; done
    for _ in $(seq "$rounds"); do
        for build in old new; do
            dir=$oldBuild
            [[ $build == new ]] && dir=$newBuild
            rm -rf "$work/home" "$work/run"
            mkdir -m 700 -p "$work/home" "$work/run"
            export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config
            "$probe" --select-local
            "$probe" --keyboard-in-use
            "$dir/bin/ombrix" >/dev/null 2>&1 &
            instance=$!
            for _ in $(seq 100); do [[ -S $XDG_RUNTIME_DIR/ombrix/ombrix.instance ]] && break; sleep 0.1; done
            sleep 2
            idle=$(rss)
            "$probe" 1 >>"$work/$build.first"
            "$probe" "$captures" 600 >>"$work/$build.row"
            sleep 4
            "$probe" "$spaced" 4000 >>"$work/$build.spaced"
            echo "$idle $(rss)" >>"$work/$build.rss"
            kill "$instance" && wait "$instance" 2>/dev/null || true
            instance=
        done
    done
    for build in old new; do
        read -r first _ _ < <(summary "$work/$build.first" 2)
        read -r row rowP90 _ < <(summary "$work/$build.row" 2)
        read -r med p90 _ < <(summary "$work/$build.spaced" 2)
        read -r mapped _ _ < <(summary "$work/$build.spaced" 1)
        read -r launch _ _ < <(summary "$work/$build.rss" 1)
        read -r after _ _ < <(summary "$work/$build.rss" 2)
        printf '%-10s %-5s %11s %15s %15s %13s %13s %14s\n' "$size" "$build" "$first" "$row/$rowP90" \
            "$med/$p90" "$mapped" "$launch" "$after"
        eval "${build}First=$first ${build}Row=$row ${build}Spaced=$med"
    done
    awk -v of="$oldFirst" -v nf="$newFirst" -v orow="$oldRow" -v nrow="$newRow" -v os="$oldSpaced" \
        -v ns="$newSpaced" -v s="$size" 'BEGIN { printf "%-10s old/new (medians): first %.2fx, row %.2fx, spaced %.2fx\n",
                                                 s, of / nf, orow / nrow, os / ns }'
    stopAll
done
