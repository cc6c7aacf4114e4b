#!/usr/bin/env bash
# A second start of the program, two builds side by side in one run under a private Xvfb, against one running
# instance:
#  - handed over: wall time from exec to exit with a URL the instance ignores (so nothing but the hand-over is
#    measured), and the instructions that start executes;
#  - overlay drawn: `ombrix ombrix://capture` from exec to the dimmed overlay on screen, each build handing
#    over to a running instance of its own, in rounds that take turns between the builds and, where Debian's
#    ksnip is installable, `ksnip -r` handed to a running ksnip.
#   bench/handover_bench.sh NEW_BUILD_DIR OLD_BUILD_DIR [RUNS] [ROUNDS]
# OLD_BUILD_DIR is a build of the commit to compare with (e.g. `git archive <commit> | tar -x -C old`,
# then `cmake -S old -B old/build -G Ninja && cmake --build old/build --target ombrix`). NEW_BUILD_DIR needs
# the targets ombrix and overlay_watch.
# Needs: xvfb, hyperfine, valgrind, xdotool, x11-xserver-utils (installed here when missing, as root).
set -euo pipefail
new=$1/bin/ombrix
old=$2/bin/ombrix
watch=$1/bench/overlay_watch
runs=${3:-40}
rounds=${4:-15}
for program in "$new" "$old" "$watch"; do [[ -x $program ]] || { echo "build $program first" >&2; exit 1; }; done
for pkg in xvfb hyperfine valgrind xdotool x11-xserver-utils ksnip; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null ||
        [[ $pkg == ksnip ]]
done

work=$(mktemp -d)
mkdir -m 700 -p "$work/run" "$work/home" "$work/old/run" "$work/old/home"
display=$((200 + $$ % 200))
while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1080x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
instance=
oldInstance=
peer=
# Whatever the programs' exit statuses, the X server goes too.
cleanup() {
    set +e
    for pid in $peer $instance $oldInstance; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=:$display XDG_RUNTIME_DIR=$work/run HOME=$work/home DBUS_SESSION_BUS_ADDRESS=disabled:
export XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break || sleep 0.1; done 2>/dev/null || sleep 1
background=3366cc
xsetroot -solid "#$background"

# The first start asks where shots go; the local folder is the default answer. Its capture is then cancelled.
# Each build runs its own instance, as another user would: its own runtime folder and home.
firstStart() { # program home
    env XDG_RUNTIME_DIR="$2/run" HOME="$2/home" XDG_CONFIG_HOME="$2/home/.config" "$1" ombrix://capture \
        >/dev/null 2>&1 &
    started=$! # env, the launcher and the program are one process
    for _ in $(seq 100); do [[ -S $2/run/ombrix/ombrix.instance ]] && break; sleep 0.1; done
    sleep 2
    xdotool key Return
    sleep 2
    xdotool key Escape
    sleep 1
}
firstStart "$new" "$work"
instance=$started
firstStart "$old" "$work/old"
oldInstance=$started

url=ombrix://bench
hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/times.json" "$old $url" "$new $url" >/dev/null 2>&1
read -r oldMs newMs < <(python3 -c 'import json, sys; print(" ".join("%.2f" % (r["median"] * 1000) for r in json.load(open(sys.argv[1]))["results"]))' \
    "$work/times.json")

# Instructions from exec to exit, counted by callgrind: the same every run, whatever the load.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
oldIr=$(instructions "$old" "$url")
newIr=$(instructions "$new" "$url")

echo "handed over (exec to exit, median of $runs):"
printf '  %-6s %12s %16s\n' build median_ms instructions
printf '  %-6s %12s %16s\n' old "$oldMs" "$oldIr" new "$newMs" "$newIr"
awk -v o="$oldMs" -v n="$newMs" -v oi="$oldIr" -v ni="$newIr" \
    'BEGIN { printf "  old/new: %.2fx wall time, %.2fx instructions\n", o / n, oi / ni }'

# Overlay drawn: a pixel far from every window, watched until the dimmed overlay covers it; Escape cancels
# each capture, and the watcher waits for the plain background before the next start.
candidates=(old new)
commands=("/usr/bin/env XDG_RUNTIME_DIR=$work/old/run HOME=$work/old/home XDG_CONFIG_HOME=$work/old/home/.config $old ombrix://capture"
          "/usr/bin/env XDG_RUNTIME_DIR=$work/run HOME=$work/home XDG_CONFIG_HOME=$work/home/.config $new ombrix://capture")
if command -v ksnip >/dev/null; then
    ksnip >/dev/null 2>&1 &
    peer=$!
    sleep 3
    candidates+=(ksnip)
    commands+=("$(command -v ksnip) -r")
fi
# Each round starts with the next candidate, so that none always follows the same one. Two pauses before
# each start: a second (a retake), and longer than the running program keeps the overlay's buffers after a
# capture (a user who takes a shot now and then).
for pause in 1000 4000; do
    : >"$work/overlay.txt"
    for round in $(seq "$rounds"); do
        for k in "${!candidates[@]}"; do
            i=$(((round + k) % ${#candidates[@]}))
            # shellcheck disable=SC2086 # a command and its arguments
            if timing=$(OVERLAY_WATCH_PAUSE_MS=$pause "$watch" 1900 1060 "$background" ${commands[$i]} 2>/dev/null); then
                echo "$round ${candidates[$i]} $timing" >>"$work/overlay.txt"
            fi
            xdotool key Escape
        done
    done
    echo "overlay drawn, $pause ms after the last (exec to exit / window mapped / first frame on screen / the"
    echo "running program's part after the hand-over, medians of $rounds rounds):"
    python3 - "$work/overlay.txt" "${candidates[@]}" <<'PY'
import statistics, sys
# round, start, exit_ms, mapped_ms, drawn_ms
runs = {}
for line in open(sys.argv[1]):
    round_number, name, *times = line.split()
    runs.setdefault(name, {})[round_number] = [float(t) for t in times]
medians = {}
print("  %-6s %5s %10s %10s %10s %12s" % ("start", "runs", "exit_ms", "mapped_ms", "drawn_ms", "drawn-exit"))
for name in sys.argv[2:]:
    if name not in runs:
        print("  %-6s drew nothing" % name)
        continue
    timings = list(runs[name].values())
    medians[name] = [statistics.median(column) for column in zip(*timings)]
    after = statistics.median(t[2] - t[0] for t in timings)
    print("  %-6s %5d %10.1f %10.1f %10.1f %12.1f" % (name, len(timings), *medians[name], after))
# The starts of one round ran back to back, under the same load: their ratios pair up better than medians.
for name in ("old", "ksnip"):
    if name in medians and "new" in medians:
        paired = [runs[name][r][2] / runs["new"][r][2] for r in runs[name] if r in runs["new"]]
        print("  %s/new: %.2fx exec to drawn (medians), %.2fx (median of paired rounds), %.2fx exec to exit"
              % (name, medians[name][2] / medians["new"][2], statistics.median(paired),
                 medians[name][0] / medians["new"][0]))
PY
done
kill -0 "$instance" "$oldInstance" || { echo "a running instance died" >&2; exit 1; }
