#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One Debian package as a person installs it, alone: into a fresh Debian 12 root
# (debootstrap --variant=minbase from the Debian mirror this machine's apt uses), `apt-get
# install ./PACKAGE.deb` pulls what its Depends name and nothing else (no Recommends, so that
# the Depends alone must be enough); its program answers --version and refuses an unknown
# option with status 2, its man page, copyright and bash completion are there. For `halvex`
# no GUI library may have come with it; `halvex-extractor` starts from its desktop entry's
# Exec line under Xvfb until its bridge answers (WebKit's WebDriver on this machine starts it
# inside the root). Then `apt-get purge` must leave no file of the package behind.
#
# The debootstrap root is made once and kept in CACHE_DIR, with the downloaded packages, so
# that a second run only copies it. Needs root (chroot, mounts).
# Usage: tools/test-package.sh PACKAGE.deb CACHE_DIR
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 PACKAGE.deb CACHE_DIR" >&2
    exit 2
fi
deb=$(realpath "$1")
mkdir -p "$2"
cache=$(realpath "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "test-package: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
step() { echo "== $*"; }
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# --- the Debian sources this machine's apt uses ---------------------------------------------
# `apt-cache policy` lists every index apt reads, from sources.list and .sources files alike:
# "500 URI SUITE/COMPONENT ARCH Packages", then its release line with o=Debian.
sources=$(apt-cache policy | awk '
    / Packages$/ { uri = $2; split($3, sc, "/"); suite = sc[1]; component = sc[2]; next }
    /release .*o=Debian,/ && uri != "" {
        print uri, suite, component; uri = ""
    }' | sort -u)
[ -n "$sources" ] || fail "apt has no Debian source on this machine"
mirror=$(awk '$2 == "bookworm" { print $1; exit }' <<< "$sources")
[ -n "$mirror" ] || fail "apt has no source for bookworm itself: $sources"

# --- a fresh Debian 12 root -----------------------------------------------------------------
base="$cache/debian12"
if [ ! -f "$base/.halvex-debootstrap-complete" ]; then
    step "debootstrap --variant=minbase bookworm from $mirror (once, kept in $base)"
    rm -rf "$base" "$base.tmp"
    debootstrap --variant=minbase bookworm "$base.tmp" "$mirror" > "$cache/debootstrap.log" 2>&1 ||
        { tail -n 20 "$cache/debootstrap.log" >&2; fail "debootstrap failed"; }
    touch "$base.tmp/.halvex-debootstrap-complete"
    mv "$base.tmp" "$base"
fi

root="$cache/root"
mounts=()
unmount_all() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[$i]}" || true; done
    mounts=()
}
cleanup() { unmount_all; }
trap cleanup EXIT
mount_in() { # mount_in WHERE MOUNT-ARGS...
    local where="$root$1"
    shift
    mkdir -p "$where"
    mount "$@" "$where"
    mounts+=("$where")
}

step "a fresh copy of the root"
# A run that was killed may have left its mounts: never remove through them.
awk -v r="$root/" 'index($2, r) == 1 { print $2 }' /proc/mounts | sort -r | xargs -r -n 1 umount -l
rm -rf --one-file-system "$root"
cp -a "$base" "$root"
{
    while read -r uri suite component; do
        echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $suite $component"
    done <<< "$sources"
} > "$root/etc/apt/sources.list"
rm -f "$root"/etc/apt/sources.list.d/*
mkdir -p "$cache/archives/partial"
mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev/shm -t tmpfs tmpfs
mount_in /dev/pts -t devpts devpts
mount_in /var/cache/apt/archives --bind "$cache/archives"
# The X server's sockets, for the application under Xvfb.
mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
mount_in /tmp/.X11-unix --bind /tmp/.X11-unix
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

# Everything in the root's file system, less what apt, dpkg and the programs' own runs keep
# or change by nature (indexes, caches, logs, temporary files).
snapshot() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run \
        -o -path ./tmp -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg \
        -o -path ./var/log -o -path ./root \) -prune -o -print | sed 's|^\.||' | LC_ALL=C sort)
}

step "apt-get install ./$(basename "$deb") (with what its Depends name)"
cp "$deb" "$root/tmp/"
in_root apt-get update -qq
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq --no-install-recommends \
    "/tmp/$(basename "$deb")" > "$cache/install.log" 2>&1 ||
    { tail -n 30 "$cache/install.log" >&2; fail "apt-get install failed"; }
echo "$(grep -c '^Setting up' "$cache/install.log") packages installed with $package (itself included)"
in_root dpkg -L "$package" | LC_ALL=C sort > "$cache/package-files"
snapshot > "$cache/installed"

case "$package" in
    halvex) programs=(halvex) ;;
    halvex-extractor) programs=(halvex-extractor) ;;
    *) fail "unknown package $package" ;;
esac

step "${programs[*]} run from the root"
for program in "${programs[@]}"; do
    missing=$(in_root ldd "/usr/bin/$program" | grep 'not found' || true)
    [ -z "$missing" ] || fail "$program: libraries not installed by the Depends: $missing"
    [ "$(in_root "$program" --version)" = "$program $version" ] ||
        fail "$program --version: $(in_root "$program" --version)"
    [ -f "$root/usr/share/man/man1/$program.1.gz" ] || fail "the man page $program(1) is not installed"
    [ -f "$root/usr/share/doc/$package/copyright" ] || fail "no copyright file for $package"
    # An unknown option is a usage error (2), also without a display.
    status=0
    in_root "$program" --bogus > /dev/null 2> "$cache/bogus.err" || status=$?
    [ "$status" -eq 2 ] || fail "$program --bogus exited $status: $(cat "$cache/bogus.err")"
    grep -q -- "--bogus" "$cache/bogus.err" || fail "$program --bogus did not name the option"
done
cp "$here/tests/identity/completion_test.sh" "$root/tmp/"
in_root bash --norc --noprofile /tmp/completion_test.sh "/usr/share/bash-completion/completions/${programs[0]}"

if [ "$package" = halvex ]; then
    step "the command-line tool pulls in no GUI library"
    # Everything installed beside the fresh root's own packages.
    gui=$(in_root dpkg-query -W -f '${Package}\n' | grep -E \
        '^(libgtk|libgdk|libwebkit|libjavascriptcoregtk|libx11-|libxcb|libwayland|libcairo|libpango|libatk|libepoxy|libgl1|libglx|libegl|libgstreamer)' || true)
    [ -z "$gui" ] || fail "installing halvex pulled in GUI libraries: $(tr '\n' ' ' <<< "$gui")"
    in_root halvex extract --help > /dev/null || fail "halvex extract --help failed"
fi

if [ "$package" = halvex-extractor ]; then
    step "the application from its desktop entry, under Xvfb, until its bridge answers"
    entry="$root/usr/share/applications/org.halvex.HalvexExtractor.desktop"
    [ -f "$entry" ] || fail "no desktop entry at ${entry#"$root"}"
    exec_line=$(sed -n 's/^Exec=//p' "$entry" | head -n 1)
    # Field codes (%f, %u, ...) stand for files and addresses: none are given here.
    exec_line=$(sed -e 's/ *%[fFuUdDnNickvm]//g' <<< "$exec_line")
    [ -n "$exec_line" ] || fail "the desktop entry has no Exec line"
    # WebKit's WebDriver starts this wrapper with "--automation" and the address of its
    # inspector server in the environment; the wrapper runs the Exec line inside the root
    # with a home, XDG folders and the display of its own.
    wrapper="$cache/run-in-root"
    cat > "$wrapper" << EOF
#!/bin/sh
mkdir -p "$root/tmp/home" "$root/tmp/runtime" && chmod 700 "$root/tmp/runtime"
exec chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME=/tmp/home \\
    XDG_RUNTIME_DIR=/tmp/runtime DISPLAY="\$DISPLAY" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \\
    WEBKIT_INSPECTOR_SERVER="\$WEBKIT_INSPECTOR_SERVER" /bin/sh -c 'exec $exec_line "\$@"' sh "\$@"
EOF
    chmod +x "$wrapper"
    "$here/tools/app-session.sh" node "$here/tests/package/app_start.mjs" "$wrapper" "v$version"
fi

step "apt-get purge $package"
DEBIAN_FRONTEND=noninteractive in_root apt-get purge -y -qq "$package" > "$cache/purge.log" 2>&1 ||
    { cat "$cache/purge.log" >&2; fail "apt-get purge failed"; }
snapshot > "$cache/purged"
# Left behind: a file of the package still there, or anything that was not there after the
# install (what the package's removal made).
left=$( (LC_ALL=C comm -12 "$cache/purged" "$cache/package-files" | while read -r path; do
    # Folders the package shares with others (/usr/bin, the icon theme's...) stay.
    [ -d "$root$path" ] && in_root dpkg-query -S "$path" > /dev/null 2>&1 && continue
    [ -d "$root$path" ] && [ -n "$(ls -A "$root$path")" ] && continue
    echo "$path"
done
LC_ALL=C comm -23 "$cache/purged" "$cache/installed") | LC_ALL=C sort -u)
if [ -n "$left" ]; then
    echo "apt-get purge left these behind:" >&2
    echo "$left" >&2
    fail "files left after the purge"
fi
in_root dpkg-query -W "$package" > /dev/null 2>&1 && fail "$package is still known to dpkg"
# The pristine root and the downloaded packages stay for the next run; the used copy goes,
# once nothing is mounted in it.
unmount_all
rm -rf --one-file-system "$root"
echo "test-package: $package $version installed into a fresh Debian 12, ran, and was purged without a trace"
