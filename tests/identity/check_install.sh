#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build as a package would (prefix /usr under a DESTDIR staging folder) and
# checks that exactly the expected files land where desktops look for them.
# Usage: check_install.sh CMAKE BUILD_DIR WITH_DESKTOP_APP(0|1)
set -euo pipefail

cmake="$1"
build="$2"
with_app="$3"
app_id="org.halvex.HalvexExtractor"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" "$cmake" --install "$build" --prefix /usr >/dev/null

expected=(
    "usr/bin/halvex"
    "usr/share/applications/$app_id.desktop"
    "usr/share/metainfo/$app_id.metainfo.xml"
    "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    "usr/share/man/man1/halvex.1.gz"
    "usr/share/man/man1/halvex-extractor.1.gz"
    "usr/share/bash-completion/completions/halvex"
    "usr/share/bash-completion/completions/halvex-extractor"
    "usr/share/doc/halvex/copyright"
    "usr/share/doc/halvex/changelog.gz"
    "usr/share/doc/halvex-extractor/copyright"
    "usr/share/doc/halvex-extractor/changelog.gz"
)
for size in 16 24 32 48 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
if [ "$with_app" = 1 ]; then
    expected+=("usr/bin/halvex-extractor")
fi

installed="$(cd "$stage" && find . -type f -printf '%P\n' | sort)"
wanted="$(printf '%s\n' "${expected[@]}" | sort)"
if [ "$installed" != "$wanted" ]; then
    echo "installed files differ from the expected ones (< installed, > expected):"
    diff <(echo "$installed") <(echo "$wanted") || true
    exit 1
fi

for program in "$stage"/usr/bin/*; do
    [ -x "$program" ] || { echo "not executable: $program"; exit 1; }
done
version="$("$stage/usr/bin/halvex" --version)"
[ "$version" = "halvex 2.0.0" ] || { echo "installed halvex says: $version"; exit 1; }
if [ "$with_app" = 1 ]; then
    # Answered without a display.
    version="$(env -u DISPLAY -u WAYLAND_DISPLAY "$stage/usr/bin/halvex-extractor" --version)"
    [ "$version" = "halvex-extractor 2.0.0" ] || { echo "installed halvex-extractor says: $version"; exit 1; }
    # An unknown option is a usage error, with a display or without.
    bogus() {
        local status=0
        "$@" "$stage/usr/bin/halvex-extractor" --bogus 2> "$stage/bogus.err" > /dev/null || status=$?
        [ "$status" -eq 2 ] && grep -q -- "--bogus" "$stage/bogus.err" ||
            { echo "halvex-extractor --bogus ($*) exited $status: $(cat "$stage/bogus.err")"; exit 1; }
    }
    bogus env -u DISPLAY -u WAYLAND_DISPLAY
    if command -v xvfb-run > /dev/null; then bogus xvfb-run -a; fi
fi

# Nothing installed carries the compiler's .comment section.
for program in "$stage"/usr/bin/*; do
    if readelf -S "$program" | grep -q '\.comment'; then echo "$program has a .comment section"; exit 1; fi
done

# The installed tree as a whole: the metadata finds its desktop entry and icons.
if command -v appstreamcli >/dev/null; then
    appstreamcli validate-tree --no-net --strict "$stage/usr"
else
    echo "appstreamcli not installed: the installed tree was not validated"
fi
echo "installed as expected: ${#expected[@]} files"
