#!/usr/bin/env bash
# Ombrix developer entry point, for a Debian 12 machine. Run it as yourself: it asks for sudo only to
# install missing packages, and the program then runs as you, on your display.
#   scripts/dev.sh run    install what is missing, build, start Ombrix on the current display
#   scripts/dev.sh test   install what is missing, build, run every test (and the sanitizer build)
#   scripts/dev.sh package  install what is missing, build a release, make the Debian package
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc)

install_missing() {
    local missing=()
    while read -r pkg; do
        [[ -z "$pkg" || "$pkg" == \#* ]] && continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done < scripts/packages.txt
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [[ $(id -u) -ne 0 ]] && sudo=sudo
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

configure_build() { # dir, extra cmake args...
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DOMBRIX_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
run)
    # sudo and su drop the display: the program would have no screen to open.
    if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
        echo "No display: run this from a terminal of your desktop session, without sudo." >&2
        exit 1
    fi
    install_missing
    configure_build build -DOMBRIX_TESTS=OFF -DOMBRIX_BENCHMARKS=OFF
    exec build/bin/ombrix
    ;;
test)
    install_missing
    configure_build build
    (cd build && ctest --output-on-failure -j "$jobs")
    # The unit and widget tests once more with AddressSanitizer and UndefinedBehaviorSanitizer.
    configure_build build-asan -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON -DOMBRIX_BENCHMARKS=OFF
    # Leaks are checked too; what libraries below us keep until exit by design is listed in lsan.supp.
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0" \
        ctest --output-on-failure -j "$jobs" -LE 'e2e|keychain|package|server|browser|postgres|stress|wayland')
    # Each fuzz target for a bounded time over its seeds, built with clang in a tree of its own.
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DOMBRIX_WERROR=ON -DOMBRIX_FUZZ=ON -DOMBRIX_TESTS=OFF \
        -DOMBRIX_BENCHMARKS=OFF >/dev/null
    cmake --build build-fuzz -j "$jobs" --target png_decode_fuzz settings_record_fuzz
    (cd build-fuzz && LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0" \
        ctest --output-on-failure -L fuzz)
    ;;
package)
    install_missing
    configure_build build-package -DCMAKE_BUILD_TYPE=Release -DOMBRIX_TESTS=OFF -DOMBRIX_BENCHMARKS=OFF
    (cd build-package && cpack -G DEB >/dev/null)
    ls "$here"/build-package/ombrix_*.deb
    ;;
*)
    echo "usage: $0 run|test|package" >&2
    exit 2
    ;;
esac
