#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the desktop entry and the AppStream metadata with the freedesktop validators.
# Usage: validate_metadata.sh DATA_DIR, the build's folder of the filled-in files. Exits
# 77 (skipped) when a validator is missing.
set -euo pipefail

data="$1"
app_id="org.halvex.HalvexExtractor"

missing=()
command -v desktop-file-validate >/dev/null || missing+=("desktop-file-validate (Debian desktop-file-utils)")
command -v appstreamcli >/dev/null || missing+=("appstreamcli (Debian appstream)")
if [ ${#missing[@]} -gt 0 ]; then
    echo "SKIPPED: not installed: ${missing[*]}; tools/install-deps.sh test installs them"
    exit 77
fi

# desktop-file-validate succeeds despite warnings; a warning here is a fault of ours.
report="$(desktop-file-validate "$data/$app_id.desktop" 2>&1)" || { echo "$report"; exit 1; }
if grep -Eq '(error|warning):' <<<"$report"; then
    echo "$report"
    exit 1
fi
[ -z "$report" ] || echo "$report"

# --strict: without it a missing content rating or release is only an "info" and passes.
appstreamcli validate --no-net --strict "$data/$app_id.metainfo.xml"
