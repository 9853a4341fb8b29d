#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the libraries the Windows build links, from Debian's own source packages at
# pinned versions, static, into one prefix (default build/windows-deps/x86_64-w64-mingw32).
# Each library leaves a stamp naming its version and the compiler's: a second run with the
# same versions rebuilds nothing and downloads nothing.
#
# Usage: tools/win-deps.sh [DEPS_FOLDER]
#   DEPS_FOLDER (default build/windows-deps) holds the sources (src/), the build trees
#   (work/) and the prefix (x86_64-w64-mingw32/, with include/, lib/ and lib/pkgconfig/).
# Needs the packages of `tools/install-deps.sh windows`. Where no deb-src entry exists, one is
# added beside the system's Debian entry (same addresses, suites and key) and the package
# lists are updated.
set -euo pipefail
shopt -s inherit_errexit

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps=$(realpath -m "${1:-$root/build/windows-deps}")
host=x86_64-w64-mingw32
prefix="$deps/$host"
jobs=${JOBS:-$(nproc)}

# Debian 12's versions. Changing one rebuilds that library only.
packages=(
    "zlib=1:1.2.13.dfsg-1"
    "libdeflate=1.14-1"
    "libspng=0.7.3-3"
    "qrencode=4.1.1-1"
    "libmicrohttpd=0.9.75-6"
    "googletest=1.12.1-0.2"
)

cc=$host-gcc-posix
cxx=$host-g++-posix
for tool in "$cc" "$cxx" $host-ar $host-ranlib dpkg-source cmake ninja; do
    command -v "$tool" >/dev/null || {
        echo "win-deps: $tool is missing: run tools/install-deps.sh windows" >&2
        exit 1
    }
done
compiler=$("$cxx" -dumpfullversion)

stamp_of() { echo "$prefix/stamps/$1"; }
# The stamp names the version, the compiler and the recipe (the library's build function), so
# that a change to any of them rebuilds that library.
stamp_text() {
    printf '%s\n%s %s\nrecipe %s\n' "$1" "$cxx" "$compiler" \
        "$(declare -f "build_${1%%=*}" | sha256sum | cut -c1-16)"
}
is_built() { [ -f "$(stamp_of "${1%%=*}")" ] && [ "$(cat "$(stamp_of "${1%%=*}")")" = "$(stamp_text "$1")" ]; }

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# A deb-src entry beside the Debian one, when the system has none.
ensure_deb_src() {
    if grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return 0
    fi
    local source=/etc/apt/sources.list.d/debian.sources
    [ -f "$source" ] || {
        echo "win-deps: no deb-src entry and no $source to copy one from: add a deb-src line for Debian 12" >&2
        exit 1
    }
    echo "win-deps: adding /etc/apt/sources.list.d/debian-src.sources (deb-src beside $source)"
    sed -E 's/^Types:.*/Types: deb-src/' "$source" | $sudo tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
    $sudo apt-get update -qq
}

# Fetches NAME=VERSION's source package (apt checks every file against the signed index) and
# unpacks it with Debian's patches applied; echoes the unpacked folder. A mirror that lacks the
# package's Debian part (its .debian.tar.*) still gives the upstream tarball that the .dsc
# names: that is unpacked alone, after its SHA-256 is checked against the .dsc, with a warning.
fetch() {
    local name=${1%%=*} version=${1#*=}
    local upstream=${version#*:}
    local dir="$deps/src/$name-$upstream" download="$deps/src/download"
    if [ ! -f "$dir/.unpacked" ]; then
        ensure_deb_src
        mkdir -p "$download"
        rm -rf "$dir"
        if (cd "$download" && apt-get source --download-only -qq "$name=$version") >&2; then
            dpkg-source --no-check -x "$download/${name}_${upstream}.dsc" "$dir" >&2
        else
            unpack_upstream_only "$download/${name}_${upstream}.dsc" "$dir"
        fi
        touch "$dir/.unpacked"
    fi
    echo "$dir"
}
unpack_upstream_only() { # DSC FOLDER
    local dsc=$1 dir=$2 orig sum
    [ -f "$dsc" ] || { echo "win-deps: could not fetch $(basename "$dsc")" >&2; return 1; }
    read -r sum orig < <(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 }
        on && $3 ~ /\.orig\.tar\./ { print $1, $3 }' "$dsc")
    [ -n "${orig:-}" ] && [ -f "$(dirname "$dsc")/$orig" ] ||
        { echo "win-deps: could not fetch the sources of $(basename "$dsc")" >&2; return 1; }
    echo "$sum  $(dirname "$dsc")/$orig" | sha256sum --check --quiet >&2
    echo "win-deps: WARNING: the mirror lacks the Debian part of $(basename "$dsc" .dsc):" \
        "building its upstream tarball $orig (checked against the .dsc) without Debian's patches" >&2
    mkdir -p "$dir"
    tar -xf "$(dirname "$dsc")/$orig" -C "$dir" --strip-components=1
}

# Everything here is linked statically: the libraries a library needs go into its Libs.
fold_private_libs() { # PC-FILE
    local pc=$1 private
    private=$(sed -nE 's/^Libs\.private:[[:space:]]*(.*)$/\1/p' "$pc")
    [ -n "$private" ] || return 0
    sed -i -E -e "s|^(Libs:.*)$|\1 $private|" -e '/^Libs\.private:/d' "$pc"
}

toolchain="$root/cmake/mingw-w64-x86_64.cmake"
cmake_build() { # SOURCE BUILD [CMAKE ARGS...]
    local src=$1 build=$2
    shift 2
    rm -rf "$build"
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
        -DBUILD_SHARED_LIBS=OFF "$@" >"$build.log" 2>&1 || { tail -40 "$build.log" >&2; return 1; }
    cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 || { tail -40 "$build.log" >&2; return 1; }
    cmake --install "$build" >>"$build.log" 2>&1 || { tail -40 "$build.log" >&2; return 1; }
}
configure_build() { # SOURCE BUILD [CONFIGURE ARGS...]
    local src=$1 build=$2
    shift 2
    rm -rf "$build"
    mkdir -p "$build"
    (cd "$build" && "$src/configure" --host=$host --prefix="$prefix" --enable-static --disable-shared \
        CC="$cc" CXX="$cxx" "$@" && make -j "$jobs" && make install) >"$build.log" 2>&1 ||
        { tail -40 "$build.log" >&2; return 1; }
}

build_zlib() {
    # Debian's source leaves out zlib's Windows makefiles; its configure script cross-builds
    # the static library alone.
    local src=$1
    (cd "$src" && { [ ! -f Makefile ] || make distclean; } &&
        CHOST=$host CC="$cc" AR=$host-ar RANLIB=$host-ranlib ./configure --static --prefix="$prefix" &&
        make -j "$jobs" libz.a && install -D -m 644 libz.a "$prefix/lib/libz.a" &&
        install -D -m 644 zlib.h zconf.h -t "$prefix/include"
    ) >"$deps/work/zlib.log" 2>&1 || { tail -40 "$deps/work/zlib.log" >&2; return 1; }
    local version
    version=$(sed -nE 's/^#define ZLIB_VERSION "([^"]+)".*/\1/p' "$src/zlib.h")
    mkdir -p "$prefix/lib/pkgconfig"
    printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: zlib\nDescription: zlib compression library\nVersion: %s\nLibs: -L${libdir} -lz\nCflags: -I${includedir}\n' \
        "$prefix" "$version" >"$prefix/lib/pkgconfig/zlib.pc"
}
build_libdeflate() {
    local src=$1
    if [ -f "$src/CMakeLists.txt" ]; then
        cmake_build "$src" "$deps/work/libdeflate" -DLIBDEFLATE_BUILD_SHARED_LIB=OFF \
            -DLIBDEFLATE_BUILD_GZIP=OFF
    else
        # Its plain makefile names the static library for Windows libdeflatestatic.lib.
        (cd "$src" && make clean && make -j "$jobs" CC="$cc" AR=$host-ar libdeflatestatic.lib &&
            install -D -m 644 libdeflatestatic.lib "$prefix/lib/libdeflate.a" &&
            install -D -m 644 libdeflate.h -t "$prefix/include") >"$deps/work/libdeflate.log" 2>&1 ||
            { tail -40 "$deps/work/libdeflate.log" >&2; return 1; }
        local version
        version=$(sed -nE 's/^#define LIBDEFLATE_VERSION_STRING[[:space:]]+"([^"]+)".*/\1/p' "$src/libdeflate.h")
        printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: libdeflate\nDescription: Fast implementation of DEFLATE, zlib, and gzip\nVersion: %s\nLibs: -L${libdir} -ldeflate\nCflags: -I${includedir}\n' \
            "$prefix" "$version" >"$prefix/lib/pkgconfig/libdeflate.pc"
    fi
}
build_libspng() {
    # One C file; its CMake build cannot make the static library alone, so it is compiled here.
    local src=$1 work="$deps/work/libspng"
    rm -rf "$work" && mkdir -p "$work"
    ("$cc" -O2 -std=c99 -DSPNG_STATIC -I"$prefix/include" -c "$src/spng/spng.c" -o "$work/spng.o" &&
        $host-ar rcs "$work/libspng.a" "$work/spng.o" &&
        install -D -m 644 "$work/libspng.a" "$prefix/lib/libspng.a" &&
        install -D -m 644 "$src/spng/spng.h" -t "$prefix/include") >"$work.log" 2>&1 ||
        { tail -40 "$work.log" >&2; return 1; }
    local version
    version=$(sed -nE 's/^#define SPNG_VERSION_(MAJOR|MINOR|PATCH) ([0-9]+).*/\2/p' "$src/spng/spng.h" | paste -sd.)
    printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: spng\nDescription: PNG decoding and encoding library\nVersion: %s\nLibs: -L${libdir} -lspng -lz\nCflags: -I${includedir} -DSPNG_STATIC\n' \
        "$prefix" "$version" >"$prefix/lib/pkgconfig/spng.pc"
}
build_qrencode() {
    cmake_build "$1" "$deps/work/libqrencode" -DWITH_TOOLS=NO -DWITH_TESTS=NO -DWITHOUT_PNG=ON
    # Its CMake build installs no pkg-config file.
    local version
    version=$(sed -nE 's/^project\(QRencode VERSION ([0-9.]+).*/\1/p' "$1/CMakeLists.txt")
    printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: libqrencode\nDescription: A QR Code encoding library\nVersion: %s\nLibs: -L${libdir} -lqrencode\nCflags: -I${includedir}\n' \
        "$prefix" "$version" >"$prefix/lib/pkgconfig/libqrencode.pc"
}
build_libmicrohttpd() {
    configure_build "$1" "$deps/work/libmicrohttpd" --disable-https --disable-doc --disable-examples \
        --disable-curl --without-gnutls
    # Its pkg-config file leaves out Winsock, which a static link needs.
    sed -i -E 's/^(Libs:.*-lmicrohttpd)$/\1 -lws2_32/' "$prefix/lib/pkgconfig/libmicrohttpd.pc"
    fold_private_libs "$prefix/lib/pkgconfig/libmicrohttpd.pc"
}
build_googletest() {
    # Built as C++20, as its users are: its printers for char8_t strings exist only then.
    cmake_build "$1" "$deps/work/googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DCMAKE_CXX_STANDARD=20
}

todo=()
for entry in "${packages[@]}"; do
    is_built "$entry" || todo+=("$entry")
done
if [ ${#todo[@]} -eq 0 ]; then
    echo "win-deps: all up to date in $prefix"
    exit 0
fi

mkdir -p "$deps/src" "$deps/work" "$prefix/stamps" "$prefix/lib/pkgconfig" "$prefix/include"
for entry in "${todo[@]}"; do
    name=${entry%%=*}
    echo "win-deps: $entry"
    rm -f "$(stamp_of "$name")"
    src=$(fetch "$entry")
    "build_$name" "$src"
    stamp_text "$entry" >"$(stamp_of "$name")"
done
echo "win-deps: built ${todo[*]%%=*} into $prefix"
