#!/usr/bin/env bash
# Hot key → overlay drawn for the program against its floor (bench/hotkey_floor: a bare X client that only
# copies the display, maps a window and dims it), side by side in one run. Every launch gets an X server of its
# own, started for it, so that its first capture finds the server's memory as a server that has not made such a
# copy lately has it: fresh. Per round and side: the first capture after launch, then CAPTURES in a row 0.6 s
# apart (the server's memory warm). The keys come from XTest, made the keyboard in use before each launch.
#   bench/hotkey_floor_bench.sh BUILD_DIR [ROUNDS] [CAPTURES] [SIZES]
# SIZES defaults to "1920x1080 3840x2160". Needs: xvfb, openbox, trayer, imagemagick.
set -euo pipefail
build=$1
rounds=${2:-4}
captures=${3:-4}
sizes=${4:-1920x1080 3840x2160}
probe=$build/bench/overlay_latency
floorClient=$build/bench/hotkey_floor
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
needPrograms "$build/bin/ombrix" "$probe" "$floorClient"
needPackages xvfb openbox trayer imagemagick
makeWork

echo "key → overlay drawn, ms: the first capture after launch on a fresh X server, and captures in a row"
printf '%-10s %-8s %16s %14s\n' size side first_med/p90 row_med/p90
for size in $sizes; do
    for side in floor program; do : >"$work/$side.first" >"$work/$side.row"; done
    for _ in $(seq "$rounds"); do
        for side in floor program; do
            startDesktop "$size"
            rm -rf "$work/home" "$work/run"
            mkdir -m 700 -p "$work/home" "$work/run"
            export HOME=$work/home XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/home/.config
            "$probe" --keyboard-in-use
            if [[ $side == floor ]]; then
                "$floorClient" &
                instance=$!
            else
                "$probe" --select-local
                "$build/bin/ombrix" >/dev/null 2>&1 &
                instance=$!
                for _ in $(seq 100); do [[ -S $XDG_RUNTIME_DIR/ombrix/ombrix.instance ]] && break; sleep 0.1; done
            fi
            sleep 2
            "$probe" 1 >>"$work/$side.first"
            "$probe" "$captures" 600 >>"$work/$side.row"
            stopAll
        done
    done
    for side in floor program; do
        read -r first firstP90 _ < <(summary "$work/$side.first" 2)
        read -r row rowP90 _ < <(summary "$work/$side.row" 2)
        printf '%-10s %-8s %16s %14s\n' "$size" "$side" "$first/$firstP90" "$row/$rowP90"
        eval "${side}First=$first ${side}Row=$row"
    done
    awk -v ff="$floorFirst" -v pf="$programFirst" -v fr="$floorRow" -v pr="$programRow" -v s="$size" \
        'BEGIN { printf "%-10s program/floor (medians): first %.2fx (%+.1f ms), row %.2fx (%+.1f ms)\n",
                 s, pf / ff, pf - ff, pr / fr, pr - fr }'
done
