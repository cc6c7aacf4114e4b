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
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
needPrograms "$newBuild/bin/ombrix" "$oldBuild/bin/ombrix" "$probe"
needPackages xvfb openbox trayer imagemagick
makeWork

# The running program's resident set in MB.
rss() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$instance/status"; }

echo "key → overlay drawn, ms (median / p90), and key → mapped (median) for the spaced captures"
printf '%-10s %-5s %11s %15s %15s %13s %13s %14s\n' size build first_med row_med/p90 spaced_med/p90 \
    spaced_mapped rss_launch_MB rss_after_MB
for size in $sizes; do
    startDesktop "$size"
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
