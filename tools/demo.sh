#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes a small demo recording with `halvex pack` (a carousel of a few files, some damage)
# and extracts it with `halvex extract`.
set -euo pipefail
build=${1:-build}
demo=${DEMO_DIR:-$build/demo}
rm -rf "$demo"
mkdir -p "$demo/broadcast/docs" "$demo/broadcast/video"
printf 'Files broadcast by the service come back out of the recording.\n' > "$demo/broadcast/readme.txt"
head -c 300000 /dev/urandom > "$demo/broadcast/docs/manual.pdf"
head -c 2000000 /dev/urandom > "$demo/broadcast/video/clip.mp4"
"$build/halvex" pack --output "$demo/recording.ts" --repeat 3 --filler 3 --seed 7 \
    --lose 0.0001 --duplicate 0.001 --garbage 1000 "$demo/broadcast"
"$build/halvex" extract --output "$demo/extracted" "$demo/recording.ts"
echo
echo "Extracted into $demo/extracted"
