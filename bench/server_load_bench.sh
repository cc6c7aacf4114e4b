#!/usr/bin/env bash
# Uploads and short-link fetches per second of ombrix-server on this machine, side by side with nginx
# serving (and taking) the same PNG as the ceiling, in one run on 127.0.0.1 over plain HTTP (as behind a
# reverse proxy). Every load is bounded in time; everything started here is stopped at the end.
#   bench/server_load_bench.sh [BUILD_DIR] [SECONDS] [PNG]
# Needs: wrk, nginx-light, curl, imagemagick (installed here when missing, as root).
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
server=$(cd "$build" && pwd)/bin/ombrix-server
[[ -x $server ]] || { echo "build $server first" >&2; exit 1; }
for pkg in wrk nginx-light curl imagemagick; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A screenshot-like PNG: a desktop with a window full of text, about 100 KiB.
png=${3:-$work/shot.png}
if [[ ! -f $png ]]; then
    convert -size 1920x1080 gradient:'#3a4a6b'-'#1d2333' -fill '#f4f4f4' -draw 'rectangle 160,120 1760,960' \
        -fill '#2b6cd4' -draw 'rectangle 160,120 1760,170' -fill '#222222' -pointsize 20 \
        -annotate +200+230 "$(printf 'Строка %02d: The quick brown fox jumps over the lazy dog — 0123456789\n' $(seq 1 28))" \
        "$png"
fi
size=$(stat -c %s "$png")

port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# ombrix-server with one owner and one paired computer.
ours=$(port)
printf 'bench password\n' | "$server" --database "$work/ombrix.sqlite" user add bench >/dev/null 2>&1
"$server" --database "$work/ombrix.sqlite" --listen "127.0.0.1:$ours" 2>"$work/server.log" &
pids+=($!)
base=http://127.0.0.1:$ours
for _ in $(seq 100); do curl -s -o /dev/null "$base/signin" && break || sleep 0.1; done
verifier=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
challenge=$(printf %s "$verifier" | sha256sum | cut -c1-64)
code=$(curl -s -H 'Content-Type: application/json' -d "{\"platform\":\"macOS\",\"challenge\":\"$challenge\"}" \
    "$base/native/pair" | sed 's/.*"code":"\([0-9A-F]*\)".*/\1/')
cookie() { sed -n "s/^Set-Cookie: \($1=[^;]*\);.*/\1/ip" "$work/headers" | tail -1; }
csrf() { sed -n 's/.*name="csrf" value="\([^"]*\)".*/\1/p' "$work/page" | head -1; }
curl -s -D "$work/headers" -o "$work/page" "$base/signin"
form=$(cookie ombrix_form)
curl -s -D "$work/headers" -o "$work/page" -H "Cookie: $form" \
    --data-urlencode name=bench --data-urlencode 'password=bench password' --data-urlencode "csrf=$(csrf)" "$base/signin"
session=$(cookie ombrix_session)
curl -s -o "$work/page" -H "Cookie: $session" "$base/desktop/connect/"
curl -s -o /dev/null -H "Cookie: $session" --data-urlencode "code=$code" --data-urlencode decision=confirm \
    --data-urlencode "csrf=$(csrf)" "$base/desktop/connect/confirm"
[[ $(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $verifier" "$base/native/status") == 200 ]] ||
    { echo "pairing failed" >&2; exit 1; }
link=$(curl -s -H "Authorization: Bearer $verifier" -H 'Content-Type: image/png' --data-binary "@$png" \
    "$base/native/shots" | sed 's/.*"url":"https:\/\/[^/]*\(\/_[^"]*\)".*/\1/')

# nginx: the same file from disk, and a location that reads an upload of the same size and answers 201.
theirs=$(port)
mkdir -p "$work/www" "$work/nginx"
cp "$png" "$work/www/shot.png"
# Run as root, nginx's workers would otherwise drop to an account that cannot read this folder.
as_root=$([[ $(id -u) == 0 ]] && echo 'user root;' || true)
cat >"$work/nginx/nginx.conf" <<CONF
$as_root
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$theirs;
        root $work/www;
        location = /shot.png { default_type image/png; }
        location = /upload {
            client_max_body_size 13m;
            client_body_buffer_size 13m;
            if (\$request_method = POST) { return 201 '{"url":"x"}'; }
        }
    }
}
CONF
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$theirs/shot.png" && break || sleep 0.1; done

cat >"$work/upload.lua" <<LUA
local f = io.open("$png", "rb")
wrk.method = "POST"
wrk.body = f:read("*all")
f:close()
wrk.headers["Content-Type"] = "image/png"
wrk.headers["Authorization"] = "Bearer $verifier"
LUA

rate() { # url [script]
    local extra=()
    [[ $# -gt 1 ]] && extra=(-s "$2")
    wrk -t2 -c8 -d"${seconds}s" "${extra[@]}" "$1" | awk '/Requests\/sec/ {print $2}'
}
echo "PNG: $size bytes; each load ${seconds}s, 2 threads, 8 connections, 127.0.0.1, plain HTTP"
fetch_ours=$(rate "$base$link")
fetch_nginx=$(rate "http://127.0.0.1:$theirs/shot.png")
upload_ours=$(rate "$base/native/shots" "$work/upload.lua")
upload_nginx=$(rate "http://127.0.0.1:$theirs/upload" "$work/upload.lua")
stored=$(sqlite3 "$work/ombrix.sqlite" 'SELECT COUNT(*) FROM shots' 2>/dev/null || echo '?')
printf '%-26s %12s %12s %8s\n' "" ombrix-server nginx ratio
printf '%-26s %12.0f %12.0f %8.2f\n' "short-link fetches/s" "$fetch_ours" "$fetch_nginx" \
    "$(echo "$fetch_ours / $fetch_nginx" | bc -l)"
printf '%-26s %12.0f %12.0f %8.2f\n' "uploads/s" "$upload_ours" "$upload_nginx" \
    "$(echo "$upload_ours / $upload_nginx" | bc -l)"
echo "shots stored by the upload run: $stored"
