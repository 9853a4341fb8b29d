#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# "Download all (zip)" read by real clients, all on 127.0.0.1: `halvex share` serves a folder
# of 200 files (nested folders, Persian and other UTF-8 names, empty and larger files) and
# then a folder with a 5 GiB sparse file between two small ones, so that the archive needs
# ZIP64 for a member's size, for the offset of the member after it and for its central
# directory. Info-ZIP's `unzip -t`, Python's zipfile and bsdtar (seekable and as a stream)
# each read the archive back to the original bytes; a download cut off and resumed with a
# byte range, and windows across the 4 GiB line, give the same bytes as the whole.
# Usage: zip_clients_test.sh HALVEX. Exits 77 (skipped) when a client is missing.
set -euo pipefail

halvex="$1"
for tool in curl unzip bsdtar python3; do
    if ! command -v "$tool" > /dev/null; then
        echo "SKIPPED: $tool is not installed; tools/install-deps.sh test installs it"
        exit 77
    fi
done

work="$(mktemp -d)"
share_pid=""
cleanup() {
    [ -n "$share_pid" ] && kill -INT "$share_pid" 2> /dev/null && wait "$share_pid" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The share ports 8080-8084 are also used by other tests and the benchmark: take turns.
exec 9> /tmp/halvex-share-ports.lock
flock 9

# share DIR: serves DIR; sets $url (the page's address with its token).
share() {
    "$halvex" share --no-qr --address 127.0.0.1 "$1" > "$work/share.out" 2>&1 &
    share_pid=$!
    url=""
    for _ in $(seq 1 100); do
        url=$(grep -o 'http://[^ ]*' "$work/share.out" || true)
        [ -n "$url" ] && return 0
        sleep 0.1
    done
    cat "$work/share.out" >&2
    fail "the share server did not start"
}
unshare_folder() {
    kill -INT "$share_pid"
    wait "$share_pid" || true
    share_pid=""
}

# check_clients ZIP FOLDER: every client reads ZIP back to FOLDER's files, names included.
check_clients() {
    local zip=$1 folder=$2
    unzip -tq "$zip" > "$work/unzip.out" || { cat "$work/unzip.out" >&2; fail "unzip -t: $zip"; }
    python3 - "$zip" "$folder" << 'PY'
import hashlib, os, sys, zipfile
archive, folder = sys.argv[1], sys.argv[2]
expected = {}
for dirpath, _, files in os.walk(folder):
    for name in files:
        path = os.path.join(dirpath, name)
        expected[os.path.relpath(path, folder)] = path
with zipfile.ZipFile(archive) as z:
    infos = z.infolist()
    names = [i.filename for i in infos]
    assert names == sorted(expected, key=lambda n: n.encode()), names[:5]
    for info in infos:
        assert info.flag_bits & 0x800, f"{info.filename}: no UTF-8 flag"
        assert info.compress_type == zipfile.ZIP_STORED, info.filename
        digest = hashlib.sha256()
        with z.open(info) as member:  # checks the CRC at the end
            for block in iter(lambda: member.read(1 << 20), b""):
                digest.update(block)
        with open(expected[info.filename], "rb") as original:
            want = hashlib.file_digest(original, "sha256").hexdigest()
        assert digest.hexdigest() == want, info.filename
PY
    # bsdtar from the file (central directory) and from a pipe (local headers and
    # descriptors, as a streaming reader sees the archive): the names in order, and the
    # members' bytes one after another.
    (cd "$folder" && find . -type f -printf '%P\n' | LC_ALL=C sort) > "$work/names"
    want=$(cd "$folder" && tr '\n' '\0' < "$work/names" | xargs -0 cat | sha256sum)
    LC_ALL=C.UTF-8 bsdtar -tf "$zip" | cmp - "$work/names" || fail "bsdtar lists other names"
    [ "$(bsdtar -xOf "$zip" | sha256sum)" = "$want" ] || fail "bsdtar (seekable) read other bytes"
    [ "$(cat "$zip" | bsdtar -xOf - | sha256sum)" = "$want" ] ||
        fail "bsdtar (stream) read other bytes"
}

# --- 200 files ---------------------------------------------------------------------------
files="$work/files"
python3 - "$files" << 'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(18)
names = ["گزارش", "café", "日本", "file", "a b", "x&y", "Ärger", "data"]
for i in range(200):
    folder = os.path.join(root, *[f"{rng.choice(names)} {d}" for d in range(i % 3)])
    os.makedirs(folder, exist_ok=True)
    size = rng.choice([0, 1, 100, 4096, 65537, 300000]) if i % 50 else 2_000_000
    with open(os.path.join(folder, f"{rng.choice(names)}-{i:03}.bin"), "wb") as f:
        f.write(rng.randbytes(size))
PY
share "$files"
curl -sS -f -D "$work/headers" -o "$work/all.zip" "$url&zip"
length=$(awk 'tolower($1) == "content-length:" {print $2 + 0}' "$work/headers")
[ "$length" = "$(stat -c %s "$work/all.zip")" ] || fail "Content-Length $length is not the size"
grep -qi '^content-disposition: attachment; filename="files.zip"; filename\*=UTF-8'"''"'files.zip' \
    "$work/headers" || fail "the archive is not named after the folder"
# curl -OJ takes the plain name; a range past the end cannot be satisfied.
mkdir -p "$work/named" && (cd "$work/named" && curl -sS -f -O -J "$url&zip")
[ -f "$work/named/files.zip" ] || fail "curl -OJ did not name the archive: $(ls "$work/named")"
rm -rf "$work/named"
past=$(curl -s -o /dev/null -w '%{http_code}' -H "Range: bytes=$length-" "$url&zip")
[ "$past" = 416 ] || fail "a range past the end was answered $past"
check_clients "$work/all.zip" "$files"

# Cut off after a part, then resumed with a range as curl -C - does.
curl -s --limit-rate 2M --max-time 1 -o "$work/resumed.zip" "$url&zip" || true
cut=$(stat -c %s "$work/resumed.zip")
[ "$cut" -gt 0 ] && [ "$cut" -lt "$length" ] || fail "the first part was $cut of $length bytes"
curl -sS -f -C - -o "$work/resumed.zip" "$url&zip"
cmp "$work/all.zip" "$work/resumed.zip" || fail "the resumed download differs (cut at $cut)"
unshare_folder

# --- a 5 GiB sparse file between two small ones -------------------------------------------
big="$work/big"
mkdir -p "$big"
printf 'first' > "$big/a.txt"
truncate -s 5G "$big/b-huge.bin"
printf 'tail' >> "$big/b-huge.bin"   # 5 GiB + 4: the end is not all zero bytes
printf 'after' > "$big/c.txt"
share "$big"
curl -sS -f -o "$work/big.zip" "$url&zip"
check_clients "$work/big.zip" "$big"
size=$(stat -c %s "$work/big.zip")
# Windows across the 4 GiB line and at the end (the central directory and ZIP64 records).
for window in "4294967000-4294968999" "$((size - 300))-$((size - 1))" "5368709000-"; do
    curl -sS -f -r "$window" -o "$work/window" "$url&zip"
    python3 - "$work/big.zip" "$work/window" "${window%-*}" << 'PY' || fail "window $window differs"
import sys
whole, window, start = sys.argv[1], sys.argv[2], int(sys.argv[3])
got = open(window, "rb").read()
with open(whole, "rb") as f:
    f.seek(start)
    sys.exit(0 if got and f.read(len(got)) == got else 1)
PY
done
unshare_folder
echo "zip clients: 200 files and a 5 GiB member read back by unzip, zipfile and bsdtar; resumed downloads match"
