#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Whole-program benchmarks: makes recordings with `halvex pack` and measures extraction
# against `cat`, a minimal writer and tstools' ts2es on the same files, in one run, then
# live input (bench/live_bench.cpp). Each figure is the best of RUNS runs (default 3). Peak
# memory is the maximum resident set.
set -euo pipefail
build=${1:-build}
runs=${RUNS:-3}
data=${BENCH_DIR:-$build/bench-data}
halvex=$build/halvex
mkdir -p "$data"
export XDG_STATE_HOME=$data/state LOCALAPPDATA= USERPROFILE=
unset LOCALAPPDATA USERPROFILE

# best_of CMD...: runs CMD $runs times; prints "<best seconds> <max RSS KiB>".
best_of() {
    local best="" rss=0 line e m
    for _ in $(seq "$runs"); do
        [ -n "${BEFORE_EACH:-}" ] && eval "$BEFORE_EACH"
        /usr/bin/time -o "$data/time.out" -f '%e %M' "$@" >/dev/null 2>&1 || true
        line=$(tail -n 1 "$data/time.out")
        e=${line% *}; m=${line#* }
        if [ -z "$best" ] || awk "BEGIN{exit !($e < $best)}"; then best=$e; fi
        [ "$m" -gt "$rss" ] && rss=$m
    done
    echo "$best $rss"
}
ratio() { awk "BEGIN{ if ($2 > 0) printf \"%.2f\", $1 / $2; else print \"n/a\" }"; }
mib() { awk "BEGIN{ printf \"%.1f\", $1 / 1024 }"; }
report() { printf '%-58s %s\n' "$1" "$2"; }

pack() {
    local out=$1; shift
    [ -f "$out" ] || "$halvex" pack --output "$out" "$@" 2>/dev/null
}

echo "== making recordings in $data (kept between runs)"
made=0; [ -f "$data/every.ts" ] || made=1
t0=$(date +%s.%N)
# The PES form, so that ts2es (which extracts PES payloads) does the same work.
pack "$data/every.ts" --pes --stuffing 1G
t1=$(date +%s.%N)
pack "$data/tenth.ts" --pes --stuffing 100M --filler 9
if [ ! -d "$data/files" ]; then
    mkdir -p "$data/files.tmp"
    for i in $(seq -w 0 99); do head -c 10485760 /dev/urandom > "$data/files.tmp/f$i.bin"; done
    mkdir -p "$data/ten.tmp"
    cp "$data"/files.tmp/f0[0-9].bin "$data/ten.tmp/"
    mv "$data/ten.tmp" "$data/ten"
    mv "$data/files.tmp" "$data/files"
fi
pack "$data/files.ts" "$data/files"
pack "$data/once.ts" "$data/ten"
pack "$data/repeats.ts" --repeat 10 "$data/ten"
[ "$made" = 1 ] && report "halvex pack: made a 1 GiB recording in" "$(awk "BEGIN{printf \"%.2f s\", $t1 - $t0}")"

# Warm the page cache so that every run reads cached files.
cat "$data"/*.ts > /dev/null

echo
echo "== packet path (service on every packet / on one packet in ten)"
for name in every tenth; do
    file=$data/$name.ts
    read -r cat_s _ < <(best_of cat "$file")
    read -r ext_s ext_rss < <(BEFORE_EACH="rm -rf '$data/out'" best_of "$halvex" extract --output "$data/out" "$file")
    report "$name: cat ${cat_s}s, halvex extract ${ext_s}s" "ratio $(ratio "$ext_s" "$cat_s") (target <= 1.3), peak $(mib "$ext_rss") MiB (target < 16)"
    if command -v ts2es >/dev/null; then
        read -r es_s _ < <(best_of ts2es -q -pid 0x1982 "$file" /dev/null)
        report "$name: ts2es ${es_s}s" "halvex/ts2es $(ratio "$ext_s" "$es_s") (target < 1)"
    fi
done

echo
echo "== writing files (100 files of 10 MiB) and skipping repeats (10 files x 10)"
read -r min_s _ < <(BEFORE_EACH="rm -rf '$data/min'; mkdir -p '$data/min'" best_of \
    "$build/bench/minimal_writer" "$data/files.ts" "$data/min" 100 10485760)
read -r ext_s ext_rss < <(BEFORE_EACH="rm -rf '$data/out'" best_of "$halvex" extract --output "$data/out" "$data/files.ts")
report "files: minimal writer ${min_s}s, halvex extract ${ext_s}s" "ratio $(ratio "$ext_s" "$min_s") (target <= 1.2), peak $(mib "$ext_rss") MiB (target < 20)"
if ! cmp -s "$data/out/f42.bin" "$data/files/f42.bin"; then echo "!! f42.bin differs" >&2; exit 1; fi
# The nine repeated passes must cost little more than reading them: compare the extra time
# over extracting one pass with the extra time cat takes for the same bytes.
read -r cat1_s _ < <(best_of cat "$data/once.ts")
read -r cat10_s _ < <(best_of cat "$data/repeats.ts")
read -r ext1_s _ < <(BEFORE_EACH="rm -rf '$data/out'" best_of "$halvex" extract --output "$data/out" "$data/once.ts")
read -r ext10_s ext_rss < <(BEFORE_EACH="rm -rf '$data/out'" best_of "$halvex" extract --output "$data/out" "$data/repeats.ts")
extra_ext=$(awk "BEGIN{print $ext10_s - $ext1_s}")
extra_cat=$(awk "BEGIN{print $cat10_s - $cat1_s}")
report "repeats: 1 pass ${ext1_s}s, 10 passes ${ext10_s}s; cat +${extra_cat}s" "repeats +${extra_ext}s, ratio $(ratio "$extra_ext" "$extra_cat") (target <= 1.3), peak $(mib "$ext_rss") MiB"
rm -rf "$data/out" "$data/min"

echo
bench/repair_bench.sh "$build" "$data"

if [ -x "$build/bench/live_bench" ]; then
    echo
    echo "== live input (following a recording, waiting, UDP in a network namespace)"
    "$build/bench/live_bench" "$halvex" "$data/live"
fi

if [ -x "$build/bench/engine_bench" ]; then
    echo
    echo "== micro-benchmarks"
    "$build/bench/engine_bench" --benchmark_min_time=0.2
fi

if [ -x bench/share_bench.sh ]; then
    echo
    echo "== share server"
    bench/share_bench.sh "$build"
fi

if [ -x "$build/halvex-extractor" ]; then
    echo
    echo "== desktop application (Xvfb, WebKit's WebDriver)"
    tools/app-session.sh node bench/app_bench.mjs "$build/halvex-extractor" "$build/bench/minimal_webview" \
        "$data/files.ts" "$data/app-out"
fi
