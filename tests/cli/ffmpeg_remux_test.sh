#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Recordings that went through ffmpeg, a muxer of another maker, before they reach us: a
# remux that moves the service to another PID, a recording that ffmpeg muxes itself from the
# raw records beside video and audio, and a remux that rewrites PAT and PMT. Every file must
# come out byte for byte as it went in.
# Usage: ffmpeg_remux_test.sh HALVEX. Exits 77 (skipped) when ffmpeg is missing.
set -euo pipefail

halvex="$1"
for tool in ffmpeg ffprobe; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed (Debian ffmpeg); tools/install-deps.sh test installs it"
        exit 77
    fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
# The runs' session logs go into the work folder, not the user's log folder.
export XDG_STATE_HOME="$work/state"
unset LOCALAPPDATA USERPROFILE

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The broadcast files: a nested text, the record marker inside data, one repeated byte and
# a few hundred KiB of noise (seeded, so every run sends the same bytes).
src="$work/files"
mkdir -p "$src/docs"
printf 'Remuxed recordings keep every byte.\n' >"$src/docs/readme.txt"
{
    head -c 1000 /dev/zero | tr '\0' 'x'
    printf '\xCA\xFE\xC0\xDE\xF0\x0D'
    head -c 1000 /dev/zero | tr '\0' 'y'
} >"$src/marker.bin"
head -c 70000 /dev/zero >"$src/zeros.bin"
ff -f lavfi -i anoisesrc=sample_rate=48000:seed=7:duration=3.2 -c:a pcm_s16le -f s16le \
    "$src/noise.bin"
[ "$(stat -c %s "$src/noise.bin")" -eq 307200 ] || fail "ffmpeg wrote no noise file"

# The PID of the first data stream of a recording, as ffprobe reads it from the PMT (it
# lists the stream under its program and again on its own).
data_pid() {
    ffprobe -v error -select_streams d:0 -show_entries stream=id -of csv=p=0 "$1" | sed -n 1p
}

# Extracts RECORDING into a folder of its own and checks that it holds exactly the files
# sent, each identical, and that the session chose PID.
check_extract() {
    local name="$1" recording="$2" pid="$3" out="$work/out-$1"
    "$halvex" extract --jsonl --output "$out" "$recording" >"$work/$name.jsonl" \
        2>"$work/$name.log" || fail "$name: halvex extract failed: $(cat "$work/$name.log")"
    grep -q "^{\"type\":\"started\",.*\"pid\":$((pid))}" "$work/$name.jsonl" ||
        fail "$name: the session did not choose PID $pid: $(head -n 1 "$work/$name.jsonl")"
    diff <(cd "$src" && find . -type f | sort) \
        <(cd "$out" && find . -type f ! -name halvex-extraction-report.json | sort) ||
        fail "$name: the output folder does not hold the files sent"
    (cd "$src" && find . -type f) | while read -r file; do
        cmp "$src/$file" "$out/$file" || fail "$name: $file differs"
    done
    echo "ok: $name"
}

# 1. A PES recording remuxed with stream copy: ffmpeg moves the service to a PID of its own
#    choice and writes new PES headers.
"$halvex" pack --pes --output "$work/pes.ts" "$src"
ff -i "$work/pes.ts" -map 0 -c copy "$work/remuxed.ts"
pid="$(data_pid "$work/remuxed.ts")"
[ -n "$pid" ] || fail "copy remux: ffprobe finds no data stream"
case "$((pid))" in
    $((0x1982)) | $((0x0102))) fail "copy remux: the service stayed on PID $pid" ;;
esac
check_extract copy-remux "$work/remuxed.ts" "$pid"

# 2. ffmpeg muxes the raw records as a data stream on 0x1982 beside video and audio; its
#    PES packets of the data stream have stream id 0xFC (metadata) and carry a PTS.
"$halvex" pack --raw --output "$work/records.bin" "$src"
ff -f lavfi -i testsrc=size=160x120:rate=10:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
    -f data -i "$work/records.bin" -map 0:v -map 1:a -map 2:d -c:v mpeg2video -c:a mp2 -c:d copy \
    -streamid 2:0x1982 -f mpegts "$work/muxed.ts"
[ "$(data_pid "$work/muxed.ts")" = 0x1982 ] || fail "ffmpeg mux: the data stream is not on 0x1982"
# The first four payload bytes of the first unit-start packet of 0x1982: a PES start code
# and its stream id.
stream_start="$(od -An -v -tu1 -w188 "$work/muxed.ts" | awk '
    { pid = ($2 % 32) * 256 + $3; unit_start = int($2 / 64) % 2; afc = int($4 / 16) % 4 }
    !found && pid == 6530 && unit_start && (afc == 1 || afc == 3) {
        off = (afc == 1) ? 4 : 5 + $5
        print $(off + 1), $(off + 2), $(off + 3), $(off + 4)
        found = 1
    }')"
[ "$stream_start" = "0 0 1 252" ] ||
    fail "ffmpeg mux: the data stream does not start with a PES header of stream id 0xFC ($stream_start)"
check_extract ffmpeg-mux "$work/muxed.ts" 0x1982

# 3. A 192-byte recording with AC-3 sync frame headers on 0x0102, sent twice, remuxed into a
#    program of another number with its PMT and data stream on other PIDs.
"$halvex" pack --pes --ac3 --packet-size 192 --pid 0x0102 --repeat 2 --output "$work/ac3.ts" \
    "$src"
ff -i "$work/ac3.ts" -map 0 -c copy -mpegts_service_id 42 -mpegts_pmt_start_pid 0x0400 \
    -mpegts_start_pid 0x0777 "$work/tables.ts"
program="$(ffprobe -v error -show_entries program=program_id,pmt_pid -of default=nw=1 \
    "$work/tables.ts")"
[ "$program" = $'program_id=42\npmt_pid=1024' ] ||
    fail "table remux: the program was not renumbered: $program"
[ "$(data_pid "$work/tables.ts")" = 0x777 ] || fail "table remux: the data stream is not on 0x777"
check_extract table-remux "$work/tables.ts" 0x0777
