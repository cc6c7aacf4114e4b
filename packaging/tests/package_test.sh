#!/bin/sh
# The Debian package as a user gets it: built from this build, checked by Debian's own tools, unpacked into
# a private root, and its program, found the way a desktop finds it (the desktop entry and xdg-mime), takes
# a capture through `xdg-open ombrix://capture` on a private X server.
#   package_test.sh BUILD_DIR APP_ID
set -eu
build=$(cd "$1" && pwd)
app_id=$2

work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $pids; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The package.
(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    fail "cpack"
}
deb=$(ls "$work"/out/*.deb)
echo "built $(basename "$deb")"

lintian --fail-on error,warning "$deb" ||
    fail "lintian"

root="$work/root"
dpkg-deb -x "$deb" "$root"
share="$root/usr/share"
for file in usr/bin/ombrix usr/libexec/ombrix/ombrix-app usr/libexec/ombrix/ombrix-screencapture \
    usr/libexec/ombrix/ombrix-publication.so "usr/share/applications/$app_id.desktop" \
    "usr/share/metainfo/$app_id.metainfo.xml" "usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
    "usr/share/icons/hicolor/symbolic/apps/$app_id-symbolic.svg" usr/share/man/man1/ombrix.1.gz \
    usr/share/doc/ombrix/copyright usr/share/doc/ombrix/changelog.gz; do
    [ -e "$root/$file" ] || fail "the package lacks $file"
done
for size in 16 22 24 32 48 64 128 256; do
    icon="$share/icons/hicolor/${size}x$size/apps/$app_id.png"
    [ -e "$icon" ] || fail "the package lacks the ${size}px icon"
done
desktop-file-validate "$share/applications/$app_id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"

# A desktop as the package's triggers leave it: the scheme's handler known from the entry.
update-desktop-database "$share/applications"
home="$work/home"
mkdir -p "$home/.config" "$work/run"
chmod 700 "$work/run"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$work/run" XDG_DATA_DIRS="$share:/usr/share" \
    PATH="$root/usr/bin:$PATH" DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION
handler=$(xdg-mime query default x-scheme-handler/ombrix)
[ "$handler" = "$app_id.desktop" ] || fail "xdg-mime names '$handler' for ombrix://"

# A private X server with a window manager; the screen a plain colour the shot can be checked against. Its
# display number is one no other server has claimed (the lock file is how X servers claim one).
display=$((100 + $$ % 300))
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x800x24 -noreset -nolisten tcp 2>/dev/null &
pids="$pids $!"
export DISPLAY=":$display"
for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"
openbox >/dev/null 2>&1 &
pids="$pids $!"
xsetroot -solid '#3366cc'

# The program the desktop entry names, from the unpacked root; a first start asks where to save first. The
# command becomes the GUI program in the package's private folder.
xdg-open ombrix://capture &
pids="$pids $!"
program=""
for _ in $(seq 100); do
    for proc in /proc/[0-9]*; do
        [ "$(readlink "$proc/exe" 2>/dev/null)" = "$root/usr/libexec/ombrix/ombrix-app" ] && program=${proc#/proc/}
    done
    [ -n "$program" ] && break
    sleep 0.1
done
[ -n "$program" ] || fail "xdg-open did not start the unpacked ombrix"
# The storage choice, titled with the program's name, takes the focus; its first button keeps shots here.
for _ in $(seq 150); do
    [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "Ombrix" ] && break
    sleep 0.1
done
[ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "Ombrix" ] || fail "no storage choice came up"
xdotool key Return # "На этом компьютере"
sleep 2            # the overlay comes up
xdotool mousemove 200 150 mousedown 1 mousemove 260 200 mousemove 320 270 mouseup 1
sleep 1.5 # the grab and the edit phase
xdotool key Return
folder="$home/Pictures/Скриншоты"
shot=""
for _ in $(seq 100); do
    shot=$(ls "$folder"/*.png 2>/dev/null | head -n1) || true
    [ -n "$shot" ] && break
    sleep 0.1
done
[ -n "$shot" ] || fail "no shot in $folder"
pngcheck -q "$shot" || fail "the shot is no valid PNG"
# Width and height from the header: the dragged 120 × 120 pixels.
size=$(od -An -tu1 -j16 -N8 "$shot" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }')
[ "$size" = "120x120" ] || fail "the shot is $size, not 120x120"

kill -TERM "$program"
for _ in $(seq 100); do
    [ -d "/proc/$program" ] || break
    sleep 0.1
done
echo "the unpacked program captured $(basename "$shot")"
