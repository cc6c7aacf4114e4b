#!/usr/bin/env bash
# Where the time from mouse-up to the edit phase on the screen goes, for one or more builds, at 1920 × 1080
# and 3840 × 2160: their edit_phase_x11_bench runs in turns under strace, which stops only at the few calls
# that mark the steps (a seccomp filter lets every other call through untouched). Prints the medians of:
#   pause     mouse-up → the grab tool asked for (the 130 ms that let the overlay leave the screen)
#   spawn     fork and exec of the tool, and the program's return to the capture once it is reaped
#   startup   the tool's exec → its X connection (loading libraries, initialising)
#   grab+enc  its X connection → the PNG complete in memory (strips read and encoded as they arrive)
#   write     the file written and renamed into place
#   exit      the tool's end after the rename
#   notice    the tool's exit → the program reaps it
#   frame     the program back from the tool → the edit phase on the screen (negative where the edit phase
#             came up once the tool had read the screen, before it had written the shot)
#   total     mouse-up → the edit phase on the screen
# strace adds a little to every step it marks; compare builds within one run.
#   bench/edit_phase_split.sh ROUNDS BUILD_DIR...
# Needs: xvfb, xdotool, strace.
set -euo pipefail
rounds=$1
shift
for build in "$@"; do
    [[ -x $build/bin/edit_phase_x11_bench ]] || { echo "build $build/bin/edit_phase_x11_bench first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work

for size in "1920 1080" "3840 2160"; do
    rm -f "$work"/trace-* "$work"/line-*
    for _ in $(seq "$rounds"); do
        for i in $(seq 0 $(($# - 1))); do
            builds=("$@")
            n=$(ls "$work" | grep -c "^trace-$i-" || true)
            strace -f -ttt --seccomp-bpf -e trace=execve,connect,openat,rename,exit_group,waitid \
                -o "$work/trace-$i-$n" "${builds[$i]}/bin/edit_phase_x11_bench" $size 1 \
                >"$work/line-$i-$n" 2>/dev/null
        done
    done
    python3 - "$work" "$size" "$@" <<'PY'
import os, re, statistics, sys
work, size, builds = sys.argv[1], sys.argv[2].replace(" ", "x"), sys.argv[3:]
steps = ["pause", "spawn", "startup", "grab+enc", "write", "exit", "notice", "frame", "total"]
print("%-10s %-28s" % (size, "build") + "".join("%10s" % s for s in steps))
for i, build in enumerate(builds):
    rows = []
    for name in sorted(f for f in os.listdir(work) if f.startswith("trace-%d-" % i)):
        n = name.split("-")[2]
        line = open(os.path.join(work, "line-%d-%s" % (i, n))).read().split()
        if len(line) < 3:
            continue
        shown, tool, after = map(float, line[:3])
        main, t = None, {}
        for text in open(os.path.join(work, name)):
            pid, when, rest = text.split(None, 2)
            pid, when = int(pid), float(when) * 1000
            main = main or pid
            if "execve(" in rest and "ombrix-screencapture" in rest and "= 0" in rest:
                t = {"pid": pid, "exec": when}
            elif t and pid == t["pid"]:
                if rest.startswith("connect(") and "conn" not in t:
                    t["conn"] = when
                elif rest.startswith("openat(") and "O_CREAT" in rest:
                    t["open"] = when
                elif rest.startswith("rename("):
                    t["renamed"] = when
                elif rest.startswith("+++ exited"):
                    t["exit"] = when
            elif t and pid == main and re.search(r"waitid.*si_pid=%d\b" % t["pid"], rest) and "reaped" not in t:
                t["reaped"] = when
        if not all(k in t for k in ("conn", "open", "renamed", "exit", "reaped")):
            continue
        run = t["reaped"] - t["exec"]
        rows.append([shown - tool - after, tool - run, t["conn"] - t["exec"], t["open"] - t["conn"],
                     t["renamed"] - t["open"], t["exit"] - t["renamed"], t["reaped"] - t["exit"], after, shown])
    if rows:
        medians = [statistics.median(r[k] for r in rows) for k in range(len(steps))]
        print("%-10s %-28s" % ("", build[-28:]) + "".join("%10.1f" % m for m in medians) + "  (%d)" % len(rows))
PY
done
