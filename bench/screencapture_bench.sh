#!/usr/bin/env bash
# Whole-process wall time of grabbing one 1920x1080 rectangle to a PNG file: ombrix-screencapture beside
# scrot, maim and ImageMagick's import, on three screen contents, in one run under a private Xvfb.
#   bench/screencapture_bench.sh [BUILD_DIR] [RUNS]
# Needs: xvfb, imagemagick, scrot, maim, hyperfine (installed here when missing, as root).
set -euo pipefail
build=${1:-build}
runs=${2:-15}
tool=$build/bin/ombrix-screencapture
[[ -x $tool ]] || { echo "build $tool first" >&2; exit 1; }
for pkg in xvfb imagemagick scrot maim hyperfine; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null
done

work=$(mktemp -d)
display=:$((200 + $$ % 200))
Xvfb "$display" -screen 0 1920x1080x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break || sleep 0.1; done 2>/dev/null || sleep 1

# The three screens, made deterministically.
convert -size 1920x1080 xc:'#2d3a4f' -fill '#e8e8e8' -draw 'rectangle 80,60 900,700' \
    -fill '#4a90d9' -draw 'rectangle 1000,100 1800,300' -fill '#f0c040' -draw 'rectangle 1100,500 1600,1000' \
    "$work/flat.png"
{
    for i in $(seq 1 90); do
        printf 'Строка %03d: The quick brown fox jumps over the lazy dog — 0123456789 ' "$i"
        printf 'lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor\n'
    done
} > "$work/text.txt"
convert -size 1920x1080 xc:white -font DejaVu-Sans -pointsize 11 -fill '#202020' \
    -annotate +10+14 "$(cat "$work/text.txt")" "$work/text.png"
convert -size 1920x1080 xc: -seed 7 +noise Random "$work/noise.png"

# Median wall time in milliseconds of each command, run without a shell in between, all in one go.
medians() { # command...
    hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/times.json" "$@" >/dev/null 2>&1
    python3 -c 'import json, sys; print(" ".join("%.1f" % (r["median"] * 1000) for r in json.load(open(sys.argv[1]))["results"]))' \
        "$work/times.json"
}

printf '%-8s %12s %10s %10s %10s %9s\n' content ombrix_ms scrot_ms maim_ms import_ms speedup
for content in flat text noise; do
    display -window root "$work/$content.png" || true # it reports failure even when the root shows the image
    sleep 0.3
    read -r o s m i < <(medians "$tool -x -R 0,0,1920,1080 -t png $work/o.png" \
        "scrot -o -a 0,0,1920,1080 $work/s.png" "maim -g 1920x1080+0+0 $work/m.png" \
        "import -window root -crop 1920x1080+0+0 $work/i.png")
    best=$(printf '%s\n' "$s" "$m" "$i" | sort -n | head -1)
    awk -v c="$content" -v o="$o" -v s="$s" -v m="$m" -v i="$i" -v b="$best" \
        'BEGIN { printf "%-8s %12.1f %10.1f %10.1f %10.1f %8.2fx\n", c, o, s, m, i, b/o }'
    pngcheck -q "$work/o.png" >/dev/null || echo "pngcheck rejects the $content shot" >&2
done
