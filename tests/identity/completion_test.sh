#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The bash completion of halvex and halvex-extractor, sourced into a plain bash (without the
# bash-completion package) and asked as the shell asks it on <TAB>.
# Usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
export LC_ALL=C

# shellcheck source=/dev/null
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out dir" "$work/other"
: > "$work/rec.ts"
cd "$work" || exit 1

failures=0
# check "WORDS ON THE LINE" "EXPECTED CANDIDATES": completes the last word, as <TAB> after
# the line would (a line ending in a space completes an empty word).
check() {
    local line=$1 expected=$2
    local -a words
    read -r -a words <<< "$line"
    [[ $line == *" " ]] && words+=("")
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    local spec function
    spec=$(complete -p "${words[0]}") || { echo "FAIL: no completion for ${words[0]}"; failures=$((failures + 1)); return; }
    function=$(sed -n 's/.*-F \([^ ]*\) .*/\1/p' <<< "$spec")
    COMPREPLY=()
    "$function" "${words[0]}" "${words[-1]}" "${words[-2]:-}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
    if [ "$got" != "$expected" ]; then
        echo "FAIL: '$line<TAB>' gave '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

check "halvex ex" "extract"
check "halvex " "--help --version extract pack qr report share"
check "halvex --v" "--version"
check "halvex extract --no" "--no-repair"
check "halvex extract --re" "--repair"
check "halvex extract --j" "--jsonl"
check "halvex extract --output o" "other out dir"
check "halvex extract --output out/ r" "rec.ts"
check "halvex report " "other out dir"
check "halvex share --no" "--no-qr"
check "halvex share --address 127." "127.0.0.1"
check "halvex pack --packet-size " "188 192 204"
check "halvex pack --name-encoding utf16" "utf16be utf16le"
check "halvex pack --lose " ""
check "halvex pack --pcr" "--pcr-every"
check "halvex qr --" "--help --output"
check "halvex unknown --" ""
check "halvex-extractor --v" "--version"

[ "$failures" -eq 0 ] || exit 1
echo "completion: every case completes as expected"
