#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Each man page renders without a warning from man's formatter (groff's warnings, as
# `man --warnings` shows them), has the sections a man page is expected to have, and a NAME
# line that lexgrog (what mandb indexes) can read.
# Usage: check_man_pages.sh PAGE...
set -euo pipefail
for tool in man lexgrog; do
    command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is missing (Debian man-db)"; exit 77; }
done
status=0
for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 > /dev/null)
    if [ -n "$warnings" ]; then
        echo "FAIL: $page: $warnings"
        status=1
    fi
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES \
        "SEE ALSO"; do
        grep -q "^\.SH \"\?$section\"\?$" "$page" || { echo "FAIL: $page has no $section"; status=1; }
    done
    lexgrog "$page" > /dev/null || { echo "FAIL: lexgrog cannot read the NAME of $page"; status=1; }
done
exit "$status"
