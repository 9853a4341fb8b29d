#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Puts the licence's SPDX line at the top of every file of ours that git knows, in the
# comment form of the file's type, where it is missing; running it again changes nothing.
# Scripts keep their "#!" line first, XML its declaration and HTML its doctype.
#
#   tools/spdx.sh           add the line where it is missing
#   tools/spdx.sh --check   change nothing; list the files without it and fail if any
#
# Every file git knows falls under a rule below: a comment form, or a reason why it holds
# no such line (pictures, JSON, the licence text itself, ...). A file under no rule fails
# both modes, so nothing is passed over unseen.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

check=0
case "${1:-}" in
    --check) check=1 ;;
    "") ;;
    *)
        echo "usage: $0 [--check]" >&2
        exit 2
        ;;
esac

licence="GPL-3.0-or-later"
tag="SPDX-License-Identifier:"

# The comment that carries the line in FILE, or "none:REASON" for a file that holds none.
comment_for() {
    local file=$1 id=$licence
    # The AppStream metadata is under its own licence, which the file itself declares.
    [ "$file" = data/app.metainfo.xml.in ] && id="CC0-1.0"
    case "$file" in
        *.cpp | *.h | *.c | *.js | *.mjs) echo "// $tag $id" ;;
        *.sh | *.py | .ci/run | *.cmake | */CMakeLists.txt | CMakeLists.txt | Makefile | *.supp | *.dict | \
            .gitignore | .clang-format | *.bash-completion | *.desktop.in)
            echo "# $tag $id"
            ;;
        *.css) echo "/* $tag $id */" ;;
        *.html | *.xml.in | *.svg) echo "<!-- $tag $id -->" ;;
        *.1.in) echo ".\\\" $tag $id" ;;
        *.png | *.jpg) echo "none:a picture" ;;
        *.json) echo "none:JSON holds no comment" ;;
        *.md) echo "none:documentation, not a source" ;;
        LICENSE) echo "none:the licence's own text" ;;
        data/changelog) echo "none:a Debian change log begins with its first entry" ;;
        data/*.copyright) echo "none:a machine-readable copyright file" ;;
        *) echo "" ;;
    esac
}

# The line after which the SPDX line goes: 0 (the top), or 1 after a "#!", an XML
# declaration or an HTML doctype.
insert_after() {
    local first
    first=$(head -n 1 "$1")
    case "$first" in
        '#!'* | '<?xml'* | '<!DOCTYPE'* | '<!doctype'*) echo 1 ;;
        *) echo 0 ;;
    esac
}

missing=()
unknown=()
exempt=0
while IFS= read -r -d '' file; do
    [ -f "$file" ] || continue # deleted in the work tree
    comment=$(comment_for "$file")
    if [ -z "$comment" ]; then
        unknown+=("$file")
        continue
    fi
    if [[ "$comment" == none:* ]]; then
        exempt=$((exempt + 1))
        continue
    fi
    # Already marked: the line within the first three.
    head -n 3 "$file" | grep -qF "$tag" && continue
    if [ "$check" = 1 ]; then
        missing+=("$file")
        continue
    fi
    after=$(insert_after "$file")
    tmp=$(mktemp "$file.spdx.XXXXXX")
    {
        head -n "$after" "$file"
        printf '%s\n' "$comment"
        tail -n "+$((after + 1))" "$file"
    } > "$tmp"
    chmod --reference="$file" "$tmp"
    mv "$tmp" "$file"
    echo "marked $file"
done < <(git ls-files -z --cached --others --exclude-standard)

if [ "${#unknown[@]}" -gt 0 ]; then
    echo "no SPDX rule for these files (add one to tools/spdx.sh):" >&2
    printf '  %s\n' "${unknown[@]}" >&2
    exit 1
fi
if [ "${#missing[@]}" -gt 0 ]; then
    echo "${#missing[@]} files lack the SPDX line '$tag …' at their top (run tools/spdx.sh):" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi
if [ "$check" = 1 ]; then
    echo "SPDX lines: every source file has one; $exempt files hold none by their kind (tools/spdx.sh lists why)"
fi
