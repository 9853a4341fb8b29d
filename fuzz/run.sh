#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the fuzz targets of a fuzzing build for a bounded time, each from seeds of its own:
# small recordings made by `halvex pack` for the record pipeline, a few requests for the
# share's request handler.
# Usage: fuzz/run.sh [BUILD_DIR]   (default build-fuzz; FUZZ_SECONDS sets the time per
# target, default 60; FUZZ_ONLY=NAME runs that target alone). Findings go to
# BUILD_DIR/fuzz-work/; each target's corpus grows in BUILD_DIR/fuzz-work/TARGET/corpus.
set -euo pipefail

build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
here=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz-work"
seeds="$work/record_pipeline_fuzz/seeds"
mkdir -p "$seeds"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The broadcast files of the seeds: a few small ones, one holding the record magic.
files="$scratch/files"
mkdir -p "$files/docs"
printf 'abc' > "$files/a.txt"
printf '' > "$files/empty"
head -c 700 /dev/zero | tr '\0' 'z' > "$files/docs/z.bin"
printf 'before\xca\xfe\xc0\xde\xf0\x0dafter\xca\xfe\xc0x\xca' > "$files/docs/magic.bin"
printf 'سلام' > "$files/نامه.txt"

# One seed: the mode byte (see record_pipeline_fuzz.cpp), then the data.
seed() {
    local name=$1 mode=$2 data=$3
    { printf "\\x$(printf %02x "$mode")"; cat "$data"; } > "$seeds/$name"
}
pack() {
    local name=$1 mode=${MODE:-0}; shift
    "$build/halvex" pack --output "$scratch/$name.ts" "$@" "$files" > /dev/null
    seed "$name" "$mode" "$scratch/$name.ts"
}
pack plain
pack m2ts --packet-size 192 --pes
pack dvb --packet-size 204 --ac3 --double-magic
pack utf16 --name-encoding utf16le --pid 0x0102
pack repeated --repeat 3 --lose 0.05 --duplicate 0.05 --seed 7
pack cp1256 --name-encoding windows-1256 --filler 2
# Repair mode (mode bit 7) over copies damaged in different places.
MODE=0x80 pack repair --repeat 4 --lose 0.02 --duplicate 0.02 --seed 3
MODE=0x80 pack repair-adaptation --repeat 3 --lose 0.02 --adaptation 0.3 --pes --seed 4
MODE=0x80 pack repair-pcr --repeat 3 --lose 0.02 --pes-size 3000 --pcr-every 5 --seed 5

# Seeds given as service payload (mode bit 0), packed by the target itself.
le64() {
    local v=$1 i
    for i in 0 1 2 3 4 5 6 7; do printf "\\x$(printf %02x $(((v >> (8 * i)) & 255)))"; done
}
record() {  # record NAME BODY
    printf '\xca\xfe\xc0\xde\xf0\x0d\x00\x00'
    le64 ${#1}
    le64 ${#2}
    printf '%s%s' "$1" "$2"
}
{ record a.txt abc; record 'a/b' xyz; record '../up' 1; printf 'junk'; record a.txt abc;
  record n.halvex-part 12; record n 3; } > "$scratch/payload"
seed payload 1 "$scratch/payload"
{ record 'dir/f' "$(printf 'x\xca\xfe\xc0\xde\xf0\x0d012345678901234567y')"; record '' ''; } > "$scratch/payload2"
seed payload-magic 0x0b "$scratch/payload2"
seed payload-repair 0xa1 "$scratch/payload"

# Requests for the share's handler: the mode byte (see share_request_fuzz.cpp), the target,
# then header lines.
request_seeds="$work/share_request_fuzz/seeds"
mkdir -p "$request_seeds"
request() {
    local name=$1 mode=$2 text=$3
    { printf "\\x$(printf %02x "$mode")"; printf '%b' "$text"; } > "$request_seeds/$name"
}
request listing 1 '/'
request whole 1 '/a.txt'
request range 1 '/sub%2Fb.bin\nRange: bytes=100-199'
request suffix 1 '/sub/b.bin\nrange: bytes=-10\nRange: bytes=0-0'
request open-end 1 '/link-out\nRANGE:  bytes=3- '
request linked-folder 1 '/sub/docs-link/d.txt\nRange: bytes=0-1,4-5'
request persian 1 '/sub/%D9%86%D8%A7%D9%85%D9%87%201.txt\nRange: bytes=2-100000000000000000000'
request fifo 1 '/pipe'
request up 1 '/%2e%2e/outside/secret.txt'
request no-token 0 '/a.txt?t=0a1b2d'
request token-first 0 '/a.txt?x=1&t=0a1b2c&t=zzzzzz\nRange: bytes=5-2'
request zip 1 '/?zip'
request zip-range 1 '/?zip\nRange: bytes=40-\nIf-Range: "0"'

# Part files are fsynced: a tmpfs keeps the runs fast.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

status=0
for target in "$build"/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    [ -n "${FUZZ_ONLY:-}" ] && [ "$name" != "$FUZZ_ONLY" ] && continue
    echo "== $name for ${seconds}s"
    dict="$here/${name%_fuzz}.dict"
    corpus="$work/$name/corpus"
    mkdir -p "$corpus" "$work/$name/seeds"
    args=(-max_total_time="$seconds" -max_len=131072 -timeout=30 -artifact_prefix="$work/$name-" -print_final_stats=1)
    [ -f "$dict" ] && args+=(-dict="$dict")
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
        "$target" "${args[@]}" "$corpus" "$work/$name/seeds" || status=$?
done
exit $status
