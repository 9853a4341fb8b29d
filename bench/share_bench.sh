#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Load, throughput and memory of the share server (`halvex share`), all on loopback:
#   1. wrk with 32 connections (as many as the server allows one client address) for 5 s on
#      the listing page and on a 64 KiB file: requests/s and failed requests (non-2xx answers
#      and socket errors);
#   2. downloading a cached 1 GiB file with curl, against nginx serving the same file with
#      sendfile (best of 3 each), as a throughput ratio (target at least 0.9);
#   3. "Download all (zip)" of the same folder (the 1 GiB file and the small ones) against
#      downloading the 1 GiB file alone, as a ratio of rates (median of 5 pairs; target at
#      least 0.9), and the server's CPU time per GiB for each;
#   4. the server's resident memory while 100 downloads of that file are open, from four
#      loopback addresses (25 each: within the limit per address);
#   5. the peak resident memory of a share that sends one zip of 200 files and a 5 GiB
#      sparse file, against its peak after listing them (flat: the archive is made while
#      it is sent).
# Usage: bench/share_bench.sh BUILD_DIR
# Exits 1 when a measurement could not be made or a request failed.
set -euo pipefail

build=${1:-build}
halvex="$build/halvex"
[ -x "$halvex" ] || { echo "share_bench: $halvex not found (build first)" >&2; exit 1; }
for tool in wrk curl nginx; do
    command -v "$tool" > /dev/null || { echo "share_bench: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d /tmp/halvex-share-bench.XXXXXX)
share_pid="" nginx_pid="" download_pids=()
cleanup() {
    for pid in "${download_pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    [ -n "$share_pid" ] && kill -INT "$share_pid" 2> /dev/null && wait "$share_pid" 2> /dev/null || true
    [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2> /dev/null && wait "$nginx_pid" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The share ports 8080-8084 are also used by the tests: take turns with them.
exec 9> /tmp/halvex-share-ports.lock
flock 9

# The shared folder: a listing of 20 small files, a 64 KiB file and a 1 GiB file. nginx's
# workers run as another user, so the folder is readable by all.
root="$work/share"
mkdir -p "$root/docs"
for i in $(seq 1 20); do head -c $((i * 1000)) /dev/urandom > "$root/docs/file-$i.txt"; done
head -c 65536 /dev/urandom > "$root/file-64k.bin"
head -c 1073741824 /dev/zero > "$root/big.bin"
cat "$root/big.bin" > /dev/null   # into the page cache
chmod -R a+rX "$work"

failed=0

# Shares $root on loopback in the background: sets share_pid and the address in url.
start_share() {
    "$halvex" share --no-qr --address 127.0.0.1 "$root" > "$work/share.out" 2>&1 &
    share_pid=$!
    url=""
    for _ in $(seq 1 50); do
        url=$(grep -o 'http://[^ ]*' "$work/share.out" || true)
        [ -n "$url" ] && return
        sleep 0.1
    done
    echo "share_bench: the share server did not start" >&2
    cat "$work/share.out" >&2
    exit 1
}

# --- the share server -------------------------------------------------------------------
start_share
base=${url%%/?t=*}
token=${url##*t=}

# wrk URL LABEL: 32 connections, 2 threads, 5 s. wrk connects from 127.0.0.1 only, and the
# server closes connections of one address beyond 32 at once.
load() {
    local out
    out=$(wrk -t2 -c32 -d5s --timeout 5s "$1")
    local rps non2xx errors
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<< "$out")
    non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<< "$out")
    errors=$(awk '/Socket errors:/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<< "$out")
    non2xx=${non2xx:-0} errors=${errors:-0}
    printf 'share %-20s 32 connections, 5 s: %10.0f requests/s, %d failed (non-2xx %d, socket errors %d)\n' \
        "$2:" "$rps" $((non2xx + errors)) "$non2xx" "$errors"
    [ $((non2xx + errors)) -eq 0 ] || failed=1
}
load "$base/?t=$token" "listing (20 files)"
load "$base/file-64k.bin?t=$token" "file (64 KiB)"

# best_speed URL: the best of three downloads, in bytes per second.
best_speed() {
    local best=0 speed
    for _ in 1 2 3; do
        speed=$(curl -s -f -o /dev/null -w '%{speed_download}' "$1")
        speed=${speed%.*}
        [ "$speed" -gt "$best" ] && best=$speed
    done
    echo "$best"
}

# --- nginx on a free loopback port ------------------------------------------------------
nginx_port=""
for port in $(seq 18480 18499); do
    if ! (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null; then nginx_port=$port; break; fi
done
[ -n "$nginx_port" ] || { echo "share_bench: no free port for nginx" >&2; exit 1; }
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" << EOF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        root $root;
    }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 1 50); do
    (exec 3<> "/dev/tcp/127.0.0.1/$nginx_port") 2> /dev/null && break
    sleep 0.1
done

halvex_speed=$(best_speed "$base/big.bin?t=$token")
nginx_speed=$(best_speed "http://127.0.0.1:$nginx_port/big.bin")
[ "$halvex_speed" -gt 0 ] && [ "$nginx_speed" -gt 0 ] || { echo "share_bench: a download failed" >&2; exit 1; }
awk -v h="$halvex_speed" -v n="$nginx_speed" 'BEGIN {
    r = h / n
    printf "share %-20s halvex %.2f GB/s, nginx %.2f GB/s, ratio %.2f (target >= 0.90%s)\n",
        "1 GiB download:", h / 1e9, n / 1e9, r, (r >= 0.9 ? ", met" : ", NOT met")
}'
kill -QUIT "$nginx_pid" 2> /dev/null || true
wait "$nginx_pid" 2> /dev/null || true
nginx_pid=""

# --- the whole folder as one zip ----------------------------------------------------------
# Five pairs, each the zip and then the 1 GiB file alone, one right after the other, so that
# both of a pair meet the same load of the machine; the median of the pairs' ratios. The
# server's CPU time per GiB beside it does not depend on that load.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$share_pid/stat"; }
zip_ratios=() zip_speeds=() file_speeds=() zip_ticks=0 file_ticks=0 zip_bytes=0 file_bytes=0
for _ in 1 2 3 4 5; do
    t0=$(cpu_ticks)
    read -r zs zb < <(curl -s -f -o /dev/null -w '%{speed_download} %{size_download}\n' "$base/?t=$token&zip")
    t1=$(cpu_ticks)
    read -r fs fb < <(curl -s -f -o /dev/null -w '%{speed_download} %{size_download}\n' "$base/big.bin?t=$token")
    t2=$(cpu_ticks)
    zs=${zs%.*} fs=${fs%.*}
    [ "${zs:-0}" -gt 0 ] && [ "${fs:-0}" -gt 0 ] || { echo "share_bench: a download failed" >&2; exit 1; }
    zip_ratios+=("$(awk -v z="$zs" -v f="$fs" 'BEGIN {print z / f}')")
    zip_speeds+=("$zs") file_speeds+=("$fs")
    zip_ticks=$((zip_ticks + t1 - t0)) file_ticks=$((file_ticks + t2 - t1))
    zip_bytes=$((zip_bytes + zb)) file_bytes=$((file_bytes + fb))
done
median() { printf '%s\n' "$@" | sort -g | sed -n 3p; }
awk -v r="$(median "${zip_ratios[@]}")" -v z="$(median "${zip_speeds[@]}")" \
    -v f="$(median "${file_speeds[@]}")" -v hz="$(getconf CLK_TCK)" \
    -v zt="$zip_ticks" -v ft="$file_ticks" -v zb="$zip_bytes" -v fb="$file_bytes" 'BEGIN {
    printf "share %-20s zip %.2f GB/s, the 1 GiB file alone %.2f GB/s, ratio %.2f (median of 5 pairs; target >= 0.90%s)\n",
        "download all (zip):", z / 1e9, f / 1e9, r, (r >= 0.9 ? ", met" : ", NOT met")
    printf "share %-20s %.2f s per GiB for the zip, %.2f s for the file alone\n",
        "server CPU:", zt / hz / (zb / 2^30), ft / hz / (fb / 2^30)
}'

# --- memory with 100 open downloads -----------------------------------------------------
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$share_pid/status"; }
idle_rss=$(rss_kib)
for i in $(seq 1 100); do
    curl -s -o /dev/null --interface "127.0.0.$((2 + i % 4))" --limit-rate 1M --max-time 15 \
        "$base/big.bin?t=$token" &
    download_pids+=($!)
done
sleep 4
open=$(ss -Htn state established "( sport = :${base##*:} )" | wc -l)
busy_rss=$(rss_kib)
threads=$(awk '/^Threads:/ {print $2}' "/proc/$share_pid/status")
for pid in "${download_pids[@]}"; do kill "$pid" 2> /dev/null || true; done
for pid in "${download_pids[@]}"; do wait "$pid" 2> /dev/null || true; done
download_pids=()
awk -v idle="$idle_rss" -v busy="$busy_rss" -v open="$open" -v threads="$threads" 'BEGIN {
    printf "share %-20s %.1f MiB resident with %d downloads open (%d threads), %.1f MiB idle\n",
        "memory:", busy / 1024, open, threads, idle / 1024
}'
[ "$open" -ge 100 ] || { echo "share_bench: only $open of 100 downloads were open" >&2; failed=1; }
kill -INT "$share_pid" 2> /dev/null || true
wait "$share_pid" 2> /dev/null || true
share_pid=""

# --- memory of one zip of 200 files and a 5 GiB sparse file --------------------------------
rm -rf "$root"
mkdir -p "$root"
for i in $(seq 1 200); do head -c $((i * 5000)) /dev/urandom > "$root/file-$(printf %03d "$i").bin"; done
truncate -s 5G "$root/huge.bin"
start_share
peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$share_pid/status"; }
curl -s -f -o /dev/null "$url" || failed=1
listed_peak=$(peak_kib)
zip_bytes=$(curl -s -f -o /dev/null -w '%{size_download}' "$url&zip") || failed=1
zip_peak=$(peak_kib)
awk -v l="$listed_peak" -v z="$zip_peak" -v b="$zip_bytes" 'BEGIN {
    printf "share %-20s peak %.1f MiB after sending a %.2f GiB zip (200 files and 5 GiB), %.1f MiB after listing them\n",
        "zip memory:", z / 1024, b / 2^30, l / 1024
}'

exit "$failed"
