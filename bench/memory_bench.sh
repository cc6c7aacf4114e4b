#!/usr/bin/env bash
# Resident memory of the running program, for two builds side by side in one run: idle after start with
# 1,000 shots in the screenshot folder, then after each of N captures taken the way a user takes them (the
# shortcut, a drag over nearly the whole display, Return), and a few seconds after the last one.
#   bench/memory_bench.sh NEW_BIN_DIR OLD_BIN_DIR [CAPTURES] [WIDTHxHEIGHT] [SETTLE_SECONDS]
# A BIN_DIR holds `ombrix` and `ombrix-screencapture` (a build's bin/ folder; for the old side e.g.
# `git archive <commit> | tar -x -C old`, then build its `ombrix` and `ombrix-screencapture`).
# Set SMAPS=1 to print, for each build, where the idle and the final memory lie (the largest mappings).
# Where NEW_BIN_DIR holds `idle_floor`, a bare Qt program's idle figure on the same desktop comes first.
# Needs: xvfb, openbox, trayer, xdotool (installed here when missing, as root).
set -euo pipefail
new=$1
old=$2
captures=${3:-20}
size=${4:-1920x1080}
settle=${5:-3}
width=${size%x*}
height=${size#*x}
for bin in "$new" "$old"; do
    for program in ombrix ombrix-screencapture; do
        [[ -x $bin/$program ]] || { echo "build $bin/$program first" >&2; exit 1; }
    done
done
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
needPackages xvfb openbox xdotool trayer

work=$(mktemp -d)
display=:$((400 + $$ % 200))
Xvfb "$display" -screen 0 "${size}x24" -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wm=
tray=
instance=
stopInstance() {
    if [[ -n $instance ]]; then
        kill "$instance" 2>/dev/null || true
        wait "$instance" 2>/dev/null || true
        instance=
    fi
}
cleanup() {
    stopInstance
    [[ -n $tray ]] && kill "$tray" 2>/dev/null
    [[ -n $wm ]] && kill "$wm" 2>/dev/null
    kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break || sleep 0.1; done 2>/dev/null || sleep 1
openbox >/dev/null 2>&1 &
wm=$!
# A tray to hold the status item, as on a usual desktop: the main window then stays hidden at start.
trayer --SetDockType true --SetPartialStrut true >/dev/null 2>&1 &
tray=$!
# Something to see on the screen: a tile of random dots over the root window, so that shots are not blank.
python3 - "$work/tile.xbm" <<'TILE'
import random, sys
random.seed(20)
w, h = 61, 53
data = ["0x%02x" % random.randrange(256) for _ in range(((w + 7) // 8) * h)]
# The reader takes short lines only.
lines = ",\n".join(",".join(data[i:i + 12]) for i in range(0, len(data), 12))
with open(sys.argv[1], "w") as f:
    f.write("#define tile_width %d\n#define tile_height %d\nstatic unsigned char tile_bits[] = {\n%s};\n"
            % (w, h, lines))
TILE
xsetroot -bitmap "$work/tile.xbm" -fg '#3366cc' -bg '#ffcc33'

# The folder's shots: one real grab of 800 × 500, copied under 1,000 capture names.
shot=$work/shot.png
"$new/ombrix-screencapture" -x -R 0,0,800,500 -t png "$shot"

rss() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
breakdown() {
    grep -E '^(Rss|Pss_Anon|Pss_File|Pss_Shmem|Private_Dirty):' "/proc/$1/smaps_rollup" | tr -s ' ' | paste -sd' '
    awk '/^[0-9a-f]+-/ { name = ($6 == "" ? "[anon]" : $6) } /^Rss:/ { rss[name] += $2 }
         END { for (n in rss) if (rss[n] >= 256) printf "%8d kB  %s\n", rss[n], n }' "/proc/$1/smaps" |
        sort -rn | head -25
}
overlayUp() { xdotool search --onlyvisible --name '^Ombrix$' >/dev/null 2>&1; }
waitFor() { # seconds, command...
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do (( SECONDS < deadline )) || return 1; sleep 0.05; done
}

# One build: start, idle figure, N captures with the figure after each, the figure after settling.
run() {
    local label=$1 bin=$2
    local home=$work/$label
    mkdir -p "$home/Pictures/Скриншоты" "$home/.config/Ombrix" "$home/tmp"
    mkdir -m 700 "$home/run"
    printf '[General]\nOmbrixScreenshotStorage=@Variant(\\0\\0\\0\\b\\0\\0\\0\\x1\\0\\0\\0\\x10\\0l\\0o\\0\\x63\\0\\x61\\0t\\0i\\0o\\0n\\0\\0\\0\\n\\0\\0\\0\\n\\0l\\0o\\0\\x63\\0\\x61\\0l)\n' \
        >"$home/.config/Ombrix/Ombrix.conf"
    for i in $(seq 1000); do
        cp "$shot" "$home/Pictures/Скриншоты/Ombrix 2026-01-01 00.00.00-$(printf '%08X' "$i").png"
    done
    HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home/run TMPDIR=$home/tmp "$bin/ombrix" \
        >/dev/null 2>&1 &
    instance=$!
    waitFor 20 test -S "$home/run/ombrix/ombrix.instance" || waitFor 1 test -S "$home/run/ombrix.instance" || true
    sleep "$settle"
    local idle; idle=$(rss "$instance")
    [[ -n ${SMAPS:-} ]] && { echo "== $label idle, $(ls /proc/$instance/task | wc -l) threads"; breakdown "$instance"; }
    local after=() peak=0
    for i in $(seq "$captures"); do
        local count; count=$(ls "$home/Pictures/Скриншоты" | wc -l)
        xdotool key ctrl+shift+2
        waitFor 20 overlayUp || { echo "$label: no overlay at capture $i" >&2; return 1; }
        xdotool mousemove 8 8 mousedown 1 mousemove $((width / 2)) $((height / 2)) \
            mousemove $((width - 8)) $((height - 8)) mouseup 1
        # The panels go for the grab, which leaves its file, and come back in the edit phase.
        waitFor 20 bash -c "compgen -G '$home/run/ombrix/captures/*.png' >/dev/null" ||
            { echo "$label: no grab at capture $i" >&2; return 1; }
        waitFor 20 overlayUp || { echo "$label: no edit phase at capture $i" >&2; return 1; }
        sleep 0.3
        local now; now=$(rss "$instance")
        peak=$(awk -v a="$peak" -v b="$now" 'BEGIN { print (b > a ? b : a) }')
        xdotool key Return
        waitFor 20 bash -c "test \$(ls '$home/Pictures/Скриншоты' | wc -l) -gt $count" ||
            { echo "$label: capture $i not saved" >&2; return 1; }
        waitFor 20 bash -c '! xdotool search --onlyvisible --name "^Ombrix$" >/dev/null 2>&1' || true
        sleep 0.3
        after+=("$(rss "$instance")")
    done
    sleep "$settle"
    local final; final=$(rss "$instance")
    [[ -n ${SMAPS:-} ]] && { echo "== $label after $captures captures, ${settle} s later, $(ls /proc/$instance/task | wc -l) threads"; breakdown "$instance"; }
    kill -0 "$instance" || { echo "$label: the program died" >&2; return 1; }
    stopInstance
    local last=${after[${#after[@]}-1]:-$idle}
    # The last shot stays open for the editor and the quick preview: at least its file's bytes, and its
    # decoded image where the program keeps it while out of sight.
    local newest; newest=$(ls -t "$home/Pictures/Скриншоты" | head -n 1 || true)
    local png; png=$(stat -c %s "$home/Pictures/Скриншоты/$newest")
    awk -v l="$label" -v w=$((width - 16)) -v h=$((height - 16)) -v p="$png" -v i="$idle" -v f="$final" 'BEGIN {
        printf "%s: %ss later minus idle: %.1f MB (the last shot open: %.1f MB of PNG, %.1f MB as %dx%d RGBA)\n",
            l, "'"$settle"'", f - i, p / 1048576, w * h * 4 / 1048576, w, h }' >&2
    printf '%-5s %8s %12s %14s %10s\n' "$label" "$idle" "$peak" "$last" "$final"
    echo "$label after each capture (MB): ${after[*]}" >&2
}

# The floor: a bare Qt program with a hidden window of the main window's size and a tray icon, when the new
# build has one (bench/idle_floor.cpp).
floor() {
    [[ -x $new/idle_floor ]] || return 0
    HOME=$work TMPDIR=$work "$new/idle_floor" >/dev/null 2>&1 &
    local program=$!
    sleep "$((settle + 2))"
    printf '%-5s %8s\n' floor "$(rss "$program")"
    kill "$program"
    wait "$program" 2>/dev/null || true
}

printf 'captures of %s on a %s display, 1,000 shots listed; VmRSS in MB\n' "$((width - 16))x$((height - 16))" "$size"
printf '%-5s %8s %12s %14s %10s\n' build idle edit_peak after_last "${settle}s_later"
floor
run old "$old"
run new "$new"
