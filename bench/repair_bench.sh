#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Repair mode (the default): how many files come out complete from damaged carousels with
# --repair and with the best-copy rule (--no-repair), and what --repair costs. Usage:
# bench/repair_bench.sh BUILD DATA_DIR, where DATA_DIR/files holds the 10 MiB files that
# bench/run.sh makes. Each time is the best of RUNS runs (default 5: writing 1 GiB with fsync
# varies a lot from run to run).
set -euo pipefail
build=$1
data=$2
runs=${RUNS:-5}
halvex=$build/halvex
work=$data/repair
mkdir -p "$work"
trap 'rm -rf "$work"/out-* "$work"/*.ts' EXIT

report() { printf '%-58s %s\n' "$1" "$2"; }
# extract ARGS...: halvex extract, quietly; a run that leaves files incomplete exits with 3,
# which is what damaged carousels are expected to do.
extract() { "$halvex" extract "$@" >/dev/null 2>&1 || [ $? -eq 3 ]; }
ratio() { awk "BEGIN{ if ($2 > 0) printf \"%.2f\", $1 / $2; else print \"n/a\" }"; }
best_of() {
    local best="" e
    for _ in $(seq "$runs"); do
        [ -n "${BEFORE_EACH:-}" ] && eval "$BEFORE_EACH"
        /usr/bin/time -o "$work/time.out" -f '%e' "$@" >/dev/null 2>&1 || true
        e=$(tail -n 1 "$work/time.out")
        if [ -z "$best" ] || awk "BEGIN{exit !($e < $best)}"; then best=$e; fi
    done
    echo "$best"
}

# complete OUT [SOURCES]: how many files the run's report lists as complete, after checking
# each of them byte for byte against its source in SOURCES (default: the 10 MiB files).
complete() {
    local out=$1 sources=${2:-$data/files} n=0 name
    while IFS= read -r name; do
        cmp -s "$out/$name" "$sources/$name" || { echo "!! $name reported complete but differs" >&2; exit 1; }
        n=$((n + 1))
    done < <(python3 -c '
import json, sys
for f in json.load(open(sys.argv[1]))["files"]:
    if not f["truncated"]: print(f["name"])' "$out/halvex-extraction-report.json")
    echo "$n"
}

mkdir -p "$work/twenty"
for i in $(seq -w 0 19); do ln -sf "$(realpath "$data/files/f$i.bin")" "$work/twenty/f$i.bin"; done

echo "== recovery: 20 files of 10 MiB, seeded loss of service packets (3 seeds each), in PES"
echo "   packets of 65,000 bytes with a PTS, a PCR on every 40th service packet, one filler"
echo "   packet after each service packet"
printf '%-34s %14s %14s\n' "carousel" "--no-repair" "--repair"
for row in "3 0.0001 1/10,000" "5 0.001 1/1,000"; do
    read -r copies loss words <<<"$row"
    plain=0; repaired=0; total=0
    for seed in 1 2 3; do
        "$halvex" pack --output "$work/damaged.ts" --repeat "$copies" --lose "$loss" --seed "$seed" \
            --pes-size 65000 --pcr-every 40 --filler 1 "$work/twenty" >/dev/null 2>&1
        rm -rf "$work/out-plain" "$work/out-repair"
        extract --no-repair --output "$work/out-plain" "$work/damaged.ts"
        extract --repair --output "$work/out-repair" "$work/damaged.ts"
        plain=$((plain + $(complete "$work/out-plain")))
        repaired=$((repaired + $(complete "$work/out-repair")))
        total=$((total + 20))
        # Files that repair could not complete, and how much of them is missing.
        python3 -c '
import json, sys
for f in json.load(open(sys.argv[1]))["files"]:
    if f["truncated"]:
        print("   seed %s: %s incomplete, %d bytes missing in %d ranges" % (sys.argv[2], f["name"],
              f["missing_bytes"], len(f.get("missing_ranges", []))))' \
            "$work/out-repair/halvex-extraction-report.json" "$seed"
    done
    printf '%-34s %14s %14s\n' "$copies copies, loss $words" \
        "$plain/$total ($(awk "BEGIN{printf \"%.1f\", 100 * $plain / $total}")%)" \
        "$repaired/$total ($(awk "BEGIN{printf \"%.1f\", 100 * $repaired / $total}")%)"
done
echo "(target: at least 99% with --repair for 3 copies at 1/10,000)"

mkdir -p "$work/small"
for i in $(seq -w 0 11); do head -c 2097152 "$data/files/f$i.bin" >"$work/small/f$i.bin"; done
percent() { echo "$1/$2 ($(awk "BEGIN{printf \"%.1f\", 100 * $1 / $2}")%)"; }

echo
echo "== 12 files of 2 MiB, 3 copies, loss 1/2,000 (3 seeds), PES and PCR as above"
plain=0; repaired=0; total=0
for seed in 1 2 3; do
    "$halvex" pack --output "$work/damaged.ts" --repeat 3 --lose 0.0005 --seed "$seed" \
        --pes-size 65000 --pcr-every 40 --filler 1 "$work/small" >/dev/null 2>&1
    rm -rf "$work/out-plain" "$work/out-repair"
    extract --no-repair --output "$work/out-plain" "$work/damaged.ts"
    extract --repair --output "$work/out-repair" "$work/damaged.ts"
    plain=$((plain + $(complete "$work/out-plain" "$work/small")))
    repaired=$((repaired + $(complete "$work/out-repair" "$work/small")))
    total=$((total + 12))
done
report "without repair $(percent $plain $total)" "with --repair $(percent $repaired $total) (target >= 97%)"

echo
echo "== across recordings: the same 12 files, two recordings of one copy each, loss 1/2,000"
echo "   each (3 seeds), one after the other into the same output folder"
one=0; both=0; total=0
for seed in 1 2 3; do
    for part in 1 2; do
        "$halvex" pack --output "$work/part$part.ts" --repeat 1 --lose 0.0005 \
            --seed "$((seed * 10 + part))" --pes-size 65000 --pcr-every 40 --filler 1 \
            "$work/small" >/dev/null 2>&1
    done
    rm -rf "$work/out-repair"
    extract --repair --output "$work/out-repair" "$work/part1.ts"
    one=$((one + $(complete "$work/out-repair" "$work/small")))
    extract --repair --output "$work/out-repair" "$work/part2.ts"
    both=$((both + $(complete "$work/out-repair" "$work/small")))
    total=$((total + 12))
done
report "after the first $(percent $one $total)" "after both $(percent $both $total) (target >= 95%)"
rm -rf "$work/small" "$work"/part*.ts

echo
echo "== the cost of --repair on undamaged recordings"
for name in files repeats; do
    file=$data/$name.ts
    plain=$(BEFORE_EACH="rm -rf '$work/out-plain'" best_of "$halvex" extract --no-repair --output "$work/out-plain" "$file")
    repair=$(BEFORE_EACH="rm -rf '$work/out-repair'" best_of "$halvex" extract --repair --output "$work/out-repair" "$file")
    report "$name: --no-repair ${plain}s, --repair ${repair}s" "ratio $(ratio "$repair" "$plain") (target <= 1.05)"
done
rm -rf "$work/twenty"
