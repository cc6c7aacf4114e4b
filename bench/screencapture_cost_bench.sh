#!/usr/bin/env bash
# What one grab of a whole display costs, for several builds of ombrix-screencapture side by side in one run
# (their runs alternate), at 1920 × 1080 and 3840 × 2160 on a private Xvfb showing busy text: medians of the
# wall time, the tool's own CPU time and the X server's CPU time spent for it. On a loaded machine the CPU
# times say more than the wall time.
#   bench/screencapture_cost_bench.sh RUNS TOOL...
# With COLD=1 every grab runs on an X server started for it, whose memory is all fresh, as a long-running
# server's may be when the user grabs minutes apart; otherwise one server per size serves every grab.
# Needs: xvfb, imagemagick.
set -euo pipefail
runs=$1
shift
for tool in "$@"; do [[ -x $tool ]] || { echo "build $tool first" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 1920x1080 3840x2160; do
    # A screen of small text in several colours, as an editor or a terminal shows.
    {
        for i in $(seq 1 200); do
            printf 'Строка %03d: The quick brown fox jumps over the lazy dog — 0123456789 ' "$i"
            printf 'lorem ipsum dolor sit amet, consectetur adipiscing elit; sed do eiusmod tempor\n'
        done
    } >"$work/text.txt"
    convert -size "$size" xc:'#f4f4f6' -font DejaVu-Sans -pointsize 13 -fill '#202020' \
        -annotate +10+16 "$(cat "$work/text.txt")" -fill '#2d3a4f' -draw 'rectangle 0,0 4000,40' "$work/screen.png"
    python3 - "${COLD:-0}" "$runs" "$size" "$work" "$@" <<'PY'
import os, statistics, subprocess, sys, time
cold, runs, size, work, tools = sys.argv[1] == "1", int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5:]
width, height = size.split("x")
display = ":%d" % (200 + os.getpid() % 200)
env = dict(os.environ, DISPLAY=display)

def start():
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", size + "x24", "-noreset", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode == 0:
            break
        time.sleep(0.05)
    # `display` reports failure even when the root shows the image.
    subprocess.run(["display", "-window", "root", work + "/screen.png"], env=env, capture_output=True)
    time.sleep(0.3)
    return server

def stop(server):
    server.kill()
    server.wait()

def server_ms(server):
    tasks = "/proc/%d/task" % server.pid
    return sum(int(open("%s/%s/schedstat" % (tasks, t)).read().split()[0]) for t in os.listdir(tasks)) / 1e6

rows = {t: [] for t in tools}
server = None if cold else start()
for _ in range(runs):
    for tool in tools:
        if cold:
            server = start()
        before, begin = server_ms(server), time.perf_counter()
        child = subprocess.Popen([tool, "-x", "-R", "0,0,%s,%s" % (width, height), "-t", "png", work + "/o.png"],
                                 env=env)
        _, status, usage = os.wait4(child.pid, 0)
        if status != 0:
            sys.exit("%s failed" % tool)
        rows[tool].append(((time.perf_counter() - begin) * 1000, (usage.ru_utime + usage.ru_stime) * 1000,
                           server_ms(server) - before))
        if cold:
            stop(server)
        else:
            time.sleep(0.05)
if not cold:
    stop(server)
print("%-10s %-40s %9s %9s %10s" % (size, "tool", "wall_ms", "cpu_ms", "server_ms"))
for tool in tools:
    m = [statistics.median(r[k] for r in rows[tool]) for k in range(3)]
    print("%-10s %-40s %9.1f %9.1f %10.1f" % ("", tool[-40:], m[0], m[1], m[2]))
PY
done
