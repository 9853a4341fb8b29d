#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Copies that vouch for each other: damage that no receiver flags (1 to 3 payload bits of 1
# service packet in 10,000 inverted), 12 files of 2 MiB broadcast 2, 3 and 5 times, 3 seeds
# each. For every run: the files reported complete and right, complete and wrong, and
# incomplete with disputed blocks. Usage: bench/confirmation_bench.sh BUILD [WORK_DIR]
# (COPIES="2 3 5" and MODES="--no-repair --repair" choose the rows; DAMAGE, the packer's
# damage options, "--flip-bits 0.0001" by default, gives other damage: "--burst 0.0002",
# "--cut 0.0002", "--reorder 0.001").
set -euo pipefail
build=$1
work=${2:-$(mktemp -d)}
halvex=$build/halvex
mkdir -p "$work/files"
trap 'rm -rf "$work"/out "$work"/*.ts' EXIT

for i in $(seq -w 0 11); do
    [ -f "$work/files/f$i.bin" ] || head -c $((2 * 1024 * 1024)) /dev/urandom >"$work/files/f$i.bin"
done

# counts OUT: "right wrong disputed" over the files the run's report lists.
counts() {
    local out=$1 right=0 wrong=0 disputed=0 name truncated has_disputes
    while read -r name truncated has_disputes; do
        if [ "$truncated" = "False" ]; then
            if cmp -s "$out/$name" "$work/files/$name"; then right=$((right + 1)); else wrong=$((wrong + 1)); fi
        elif [ "$has_disputes" = "True" ]; then
            disputed=$((disputed + 1))
        fi
    done < <(python3 -c '
import json, sys
for f in json.load(open(sys.argv[1]))["files"]:
    print(f["name"], f["truncated"], bool(f.get("disputed_ranges")))' "$out/halvex-extraction-report.json")
    echo "$right $wrong $disputed"
}

printf '%-10s %-6s %9s %9s %22s\n' "copies" "mode" "right" "wrong" "incomplete, disputed"
for copies in ${COPIES:-2 3 5}; do
    for mode in ${MODES:---no-repair --repair}; do
        right=0; wrong=0; disputed=0
        for seed in 1 2 3; do
            # shellcheck disable=SC2086 # DAMAGE is a list of options
            "$halvex" pack --output "$work/flipped.ts" --repeat "$copies" ${DAMAGE:---flip-bits 0.0001} \
                --seed "$seed" "$work/files" >/dev/null 2>&1
            rm -rf "$work/out"
            "$halvex" extract "$mode" --output "$work/out" "$work/flipped.ts" >/dev/null 2>&1 || true
            read -r r w d < <(counts "$work/out")
            right=$((right + r)); wrong=$((wrong + w)); disputed=$((disputed + d))
        done
        printf '%-10s %-6s %9s %9s %22s\n' "$copies" "${mode#--}" "$right/36" "$wrong/36" "$disputed/36"
    done
done
