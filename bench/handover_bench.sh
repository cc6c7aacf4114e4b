#!/usr/bin/env bash
# A second start that only hands a URL to the running program: wall time from exec to exit (handed over),
# and the instructions it executes, for two builds side by side in one run against one running instance
# under a private Xvfb. The URL is one the instance ignores, so nothing but the hand-over is measured.
#   bench/handover_bench.sh NEW_BUILD_DIR OLD_BUILD_DIR [RUNS]
# OLD_BUILD_DIR is a build of the commit to compare with (e.g. `git archive <commit> | tar -x -C old`,
# then `cmake -S old -B old/build -G Ninja && cmake --build old/build --target ombrix`).
# Needs: xvfb, hyperfine, valgrind (installed here when missing, as root).
set -euo pipefail
new=$1/bin/ombrix
old=$2/bin/ombrix
runs=${3:-40}
for program in "$new" "$old"; do [[ -x $program ]] || { echo "build $program first" >&2; exit 1; }; done
for pkg in xvfb hyperfine valgrind; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null
done

work=$(mktemp -d)
mkdir -m 700 "$work/run" "$work/home"
display=:$((200 + $$ % 200))
Xvfb "$display" -screen 0 1920x1080x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
instance=
cleanup() {
    [[ -n $instance ]] && kill "$instance" 2>/dev/null && wait "$instance" 2>/dev/null
    kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display XDG_RUNTIME_DIR=$work/run HOME=$work/home DBUS_SESSION_BUS_ADDRESS=disabled:
export XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break || sleep 0.1; done 2>/dev/null || sleep 1

"$new" >/dev/null 2>&1 &
instance=$!
for _ in $(seq 100); do [[ -S $XDG_RUNTIME_DIR/ombrix.instance || -S $XDG_RUNTIME_DIR/ombrix/ombrix.instance ]] && break; sleep 0.1; done
sleep 1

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

printf '%-6s %12s %16s\n' build median_ms instructions
printf '%-6s %12s %16s\n' old "$oldMs" "$oldIr" new "$newMs" "$newIr"
awk -v o="$oldMs" -v n="$newMs" -v oi="$oldIr" -v ni="$newIr" \
    'BEGIN { printf "old/new: %.2fx wall time, %.2fx instructions\n", o / n, oi / ni }'
kill -0 "$instance" || { echo "the running instance died" >&2; exit 1; }
