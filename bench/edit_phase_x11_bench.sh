#!/usr/bin/env bash
# Mouse-up on a whole-display selection → the edit phase on the screen, at 1920 × 1080 and 3840 × 2160, for
# two builds side by side in one run: their edit_phase_x11_bench runs in turns, each under its own private
# Xvfb. Prints the medians (and the 90th percentiles) of the time after the 130 ms pause that lets the overlay
# leave the screen, and their ratio; the medians of the grab tool's run, and of the time from the tool's exit
# to the edit phase on the screen (negative where the edit phase came first).
#   bench/edit_phase_x11_bench.sh NEW_BUILD_DIR OLD_BUILD_DIR [ROUNDS]
# OLD_BUILD_DIR is a build of the commit to compare with, with this benchmark's source copied in (e.g.
# `git archive <commit> | tar -x -C old && cp bench/edit_phase_x11_bench.cpp bench/CMakeLists.txt old/bench/`,
# then `cmake -S old -B old/build -G Ninja && cmake --build old/build --target edit_phase_x11_bench`; before
# d9a2da2 the grab takes no third argument: drop it from the benchmark's `timedGrab`).
# Needs: xvfb, xdotool.
set -euo pipefail
new=$1/bin/edit_phase_x11_bench
old=$2/bin/edit_phase_x11_bench
rounds=${3:-6}
for program in "$new" "$old"; do [[ -x $program ]] || { echo "build $program first" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work

printf '%-10s %6s %10s %10s %7s %10s %10s %10s %10s %10s %10s\n' display build after_pause old_after ratio \
    p90 old_p90 tool_ms old_tool after_tool old_after_tool
for size in "1920 1080" "3840 2160"; do
    : >"$work/new" && : >"$work/old"
    for _ in $(seq "$rounds"); do
        "$old" $size 2 >>"$work/old" 2>/dev/null
        "$new" $size 2 >>"$work/new" 2>/dev/null
    done
    python3 - "$work/new" "$work/old" "$size" <<'PY'
import statistics, sys
def load(path):
    rows = [list(map(float, line.split())) for line in open(path) if line.strip()]
    p90 = statistics.quantiles([r[0] for r in rows], n=10)[-1] if len(rows) > 1 else rows[0][0]
    return [statistics.median(r[i] for r in rows) for i in range(3)] + [p90], len(rows)
(new, n), (old, m) = load(sys.argv[1]), load(sys.argv[2])
pause = 130.0
w, h = sys.argv[3].split()
print("%-10s %6s %10.1f %10.1f %6.2fx %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f  (%d+%d captures)" % (
    w + "x" + h, "new", new[0] - pause, old[0] - pause, (old[0] - pause) / (new[0] - pause),
    new[3] - pause, old[3] - pause, new[1], old[1], new[2], old[2], n, m))
PY
done
