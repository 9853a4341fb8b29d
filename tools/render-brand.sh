#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the brand pictures from their vector sources in icons/ and writes them where
# the application and the installer take them from:
#   icons/hicolor/<N>x<N>/apps/org.halvex.HalvexExtractor.png  N = 16 24 32 48 128 256
#   icons/hicolor/scalable/apps/org.halvex.HalvexExtractor.svg
#   ui/logo.png                    1080 x 1080, transparent around the logo
#   ui/brand-logo-reference.jpg    360 x 260, the logo on white (shown when logo.png fails)
# The results are committed; run this after changing an SVG and look at what it wrote.
#
# Needs rsvg-convert (Debian librsvg2-bin) and gm (Debian graphicsmagick, for the JPEG).
# Neither is part of the build: install them by hand when you change the artwork,
#   apt-get install librsvg2-bin graphicsmagick
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
icons="$root/icons"
app_id="org.halvex.HalvexExtractor"

for tool in rsvg-convert gm; do
    command -v "$tool" >/dev/null || {
        echo "render-brand: $tool is missing (apt-get install librsvg2-bin graphicsmagick)" >&2
        exit 1
    }
done

# 16 and 24 pixels get the simplified drawing: the full mark's arcs and stand blur
# together below 32.
for size in 16 24 32 48 128 256; do
    source="$icons/halvex-mark.svg"
    [ "$size" -le 24 ] && source="$icons/halvex-mark-small.svg"
    dir="$icons/hicolor/${size}x${size}/apps"
    mkdir -p "$dir"
    rsvg-convert --width "$size" --height "$size" "$source" --output "$dir/$app_id.png"
done
mkdir -p "$icons/hicolor/scalable/apps"
cp "$icons/halvex-mark.svg" "$icons/hicolor/scalable/apps/$app_id.svg"

mkdir -p "$root/ui"
rsvg-convert --width 1080 --height 1080 "$icons/halvex-logo.svg" --output "$root/ui/logo.png"

# JPEG has no transparency: the logo is flattened on white, centred in the wider frame.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
rsvg-convert --width 260 --height 260 --background-color '#ffffff' "$icons/halvex-logo.svg" \
    --output "$tmp/logo-260.png"
gm convert "$tmp/logo-260.png" -background '#ffffff' -gravity center -extent 360x260 \
    +profile '*' -quality 90 "$root/ui/brand-logo-reference.jpg"

echo "render-brand: wrote the icons in $icons/hicolor and ui/logo.png, ui/brand-logo-reference.jpg"
