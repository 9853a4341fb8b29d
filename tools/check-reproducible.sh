#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages twice from the same commit (`make package`, each time from a
# clean build folder) and compares the .deb files byte for byte; on a difference, lists the
# files inside that differ.
# Usage: tools/check-reproducible.sh [PACKAGE_BUILD]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build-package}
first=$(mktemp -d)
trap 'rm -rf "$first"' EXIT

make --no-print-directory package PACKAGE_BUILD="$build" > "$first/build.log" 2>&1 ||
    { tail -n 30 "$first/build.log" >&2; exit 1; }
cp "$build"/*.deb "$first/"
make --no-print-directory package PACKAGE_BUILD="$build" > "$first/build.log" 2>&1 ||
    { tail -n 30 "$first/build.log" >&2; exit 1; }

status=0
for deb in "$first"/*.deb; do
    name=$(basename "$deb")
    a=$(sha256sum < "$deb" | cut -d' ' -f1)
    b=$(sha256sum < "$build/$name" | cut -d' ' -f1)
    if [ "$a" = "$b" ]; then
        echo "$name: identical ($a)"
        continue
    fi
    status=1
    echo "$name: differs ($a, then $b)"
    for side in one two; do mkdir -p "$first/$side"; done
    dpkg-deb -R "$deb" "$first/one"
    dpkg-deb -R "$build/$name" "$first/two"
    diff -rq "$first/one" "$first/two" || true
    rm -rf "$first/one" "$first/two"
done
exit "$status"
