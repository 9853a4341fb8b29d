#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the twenty-one files of the application's page into OUTDIR: the page, its stylesheet,
# its script modules and the brand pictures from ui/, and the four Vazirmatn weights from the
# npm package (installed by `npm ci`).
# Usage: tools/stage-page.sh OUTDIR
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fonts=$root/node_modules/vazirmatn/fonts/webfonts
weights=(Regular Medium Bold ExtraBold)
# main.js is the entry module; it imports the others.
page_files=(index.html style.css main.js preferences.js texts.js format.js dom.js bridge.js selection.js
    run.js results.js follow.js summary.js notice.js wifi.js logo.png brand-logo-reference.jpg)

missing=()
for f in "${page_files[@]}"; do
    [ -f "$root/ui/$f" ] || missing+=("ui/$f")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Page files missing: ${missing[*]}" >&2
    exit 1
fi
# A module left off the list would be missing from the application alone, not from the tests.
unlisted=()
for path in "$root"/ui/*.js; do
    name=${path##*/}
    [[ " ${page_files[*]} " == *" $name "* ]] || unlisted+=("ui/$name")
done
if [ ${#unlisted[@]} -gt 0 ]; then
    echo "Page modules not staged (add them to page_files in $0): ${unlisted[*]}" >&2
    exit 1
fi
for w in "${weights[@]}"; do
    if [ ! -f "$fonts/Vazirmatn-$w.woff2" ]; then
        echo "Vazirmatn fonts missing ($fonts/Vazirmatn-$w.woff2): run npm ci" >&2
        exit 1
    fi
done

mkdir -p "$out/fonts"
for f in "${page_files[@]}"; do
    cp "$root/ui/$f" "$out/$f"
done
for w in "${weights[@]}"; do
    cp "$fonts/Vazirmatn-$w.woff2" "$out/fonts/Vazirmatn-$w.woff2"
done
