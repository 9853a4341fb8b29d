#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the project needs, only those that are missing.
# Usage: tools/install-deps.sh [build|test|bench|fuzz|run|screenshots|package|windows]...
set -euo pipefail

build=(cmake ninja-build g++ pkg-config libicu-dev libmicrohttpd-dev libqrencode-dev libspng-dev libdeflate-dev zlib1g-dev
       libgtk-3-dev libwebkit2gtk-4.1-dev
       nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev)
test=(curl zbar-tools chromium clang libclang-rt-14-dev clang-format git desktop-file-utils appstream
      fonts-noto-color-emoji xvfb webkit2gtk-driver dbus-daemon ffmpeg unzip libarchive-tools python3
      xdotool x11-utils)
bench=(tstools wrk nginx-light time curl xvfb webkit2gtk-driver dbus-daemon xdotool x11-utils)
screenshots=(xvfb webkit2gtk-driver dbus-daemon ffmpeg fonts-noto-color-emoji xdotool)
fuzz=(clang libclang-rt-14-dev)
# `make package` and its install test: the packaging tools, a fresh Debian root, an X server
# and WebKit's WebDriver on this machine for the installed application.
package=(dpkg-dev file lintian debootstrap xvfb webkit2gtk-driver)
# The Windows build: the MinGW-w64 cross compiler (POSIX threads, for std::thread and
# std::jthread), Wine to run its programs here (64-bit is enough), and what cross-building the
# libraries from their Debian source packages needs (tools/win-deps.sh).
windows=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
         dpkg-dev autoconf automake libtool make xz-utils)

want=()
for group in "${@:-build}"; do
    case "$group" in
        build|run) want+=("${build[@]}") ;;
        test) want+=("${build[@]}" "${test[@]}") ;;
        bench) want+=("${build[@]}" "${bench[@]}") ;;
        fuzz) want+=("${build[@]}" "${fuzz[@]}") ;;
        screenshots) want+=("${build[@]}" "${screenshots[@]}") ;;
        package) want+=("${build[@]}" "${package[@]}") ;;
        windows) want+=("${build[@]}" "${windows[@]}") ;;
        *) echo "unknown package group: $group" >&2; exit 2 ;;
    esac
done

# The page's npm packages (its fonts, which the build embeds; playwright-core and axe-core for
# its tests), from the committed lock file, whenever they are missing or older than it.
npm_wanted=false
for group in "${@:-build}"; do
    # Every build embeds the page, whose fonts come from npm.
    case "$group" in build|run|test|bench|screenshots|package) npm_wanted=true ;; esac
done
install_npm() {
    $npm_wanted || return 0
    local root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    if ! command -v npm >/dev/null; then
        echo "npm is missing: install Node.js 20 or later with npm" >&2
        exit 1
    fi
    if [ ! -f "$root/node_modules/.package-lock.json" ] ||
       [ "$root/package-lock.json" -nt "$root/node_modules/.package-lock.json" ]; then
        (cd "$root" && npm ci --no-audit --no-fund)
    fi
}

missing=()
for pkg in "${want[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    install_npm
    exit 0
fi

# De-duplicate while keeping order.
readarray -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_npm
