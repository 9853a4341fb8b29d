#!/usr/bin/env bash
# Writes the nine files of the application's page into OUTDIR: the page, its script and
# stylesheet and the brand pictures from ui/, and the four Vazirmatn weights from the npm
# package (installed by `npm ci`).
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

missing=()
for f in index.html main.js style.css logo.png brand-logo-reference.jpg; do
    [ -f "$root/ui/$f" ] || missing+=("ui/$f")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Page files missing: ${missing[*]}" >&2
    exit 1
fi
for w in "${weights[@]}"; do
    if [ ! -f "$fonts/Vazirmatn-$w.woff2" ]; then
        echo "Vazirmatn fonts missing ($fonts/Vazirmatn-$w.woff2): run npm ci" >&2
        exit 1
    fi
done

mkdir -p "$out/fonts"
for f in index.html main.js style.css logo.png brand-logo-reference.jpg; do
    cp "$root/ui/$f" "$out/$f"
done
for w in "${weights[@]}"; do
    cp "$fonts/Vazirmatn-$w.woff2" "$out/fonts/Vazirmatn-$w.woff2"
done
