#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Damage that the continuity counter does not show, measured: for each kind, how many of
the broadcast files a run calls complete (and are), complete but wrong, and incomplete.

Usage: bench/hidden_damage.py PACKER EXTRACTOR [WORK_DIR]

PACKER is the halvex that makes the recordings (halvex pack); EXTRACTOR the one measured
(halvex extract, both in repair mode and with --no-repair). The UDP rows send datagrams to
127.0.0.1 inside a network namespace of their own (unshare -n); they are skipped where
that is not allowed.
"""

import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time

MAGIC = bytes.fromhex("CAFEC0DEF00D")


def record(name, body):
    n = name.encode()
    return MAGIC + b"\0\0" + len(n).to_bytes(8, "little") + len(body).to_bytes(8, "little") + n + body


def make_files(folder, count, seed, sizes=(20_000, 200_000)):
    rng = random.Random(seed)
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        with open(os.path.join(folder, f"file{i:02}.bin"), "wb") as f:
            f.write(rng.randbytes(rng.randint(*sizes)))


def tally(out, sources):
    """(complete, wrong, incomplete) by the run's report, each complete file compared."""
    report = os.path.join(out, "halvex-extraction-report.json")
    if not os.path.exists(report):
        return None
    with open(report) as f:
        files = json.load(f)["files"]
    complete = wrong = incomplete = 0
    for entry in files:
        if entry["truncated"]:
            incomplete += 1
            continue
        with open(os.path.join(out, entry["name"]), "rb") as got:
            data = got.read()
        source = os.path.join(sources, entry["name"])
        same = os.path.exists(source) and open(source, "rb").read() == data
        complete += same
        wrong += not same
    return complete, wrong, incomplete


def extract(extractor, sources, out, repair, env=None):
    shutil.rmtree(out, ignore_errors=True)
    args = [extractor, "extract", "--output", out] + ([] if repair else ["--no-repair"]) + sources
    subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)


def row(label, counts):
    cells = [f"{c[0]}/{c[1]}/{c[2]}" if c else "no report" for c in counts]
    print(f"{label:<62} {cells[0]:>12} {cells[1]:>12}")


def packed(packer, work, name, files, *options):
    ts = os.path.join(work, name)
    subprocess.run([packer, "pack", "--output", ts, *options, files], check=True,
                   stderr=subprocess.DEVNULL)
    return ts


def ac3_lookalikes(work):
    """Four files carried one PES packet per transport packet (175 data bytes each), no
    AC-3 frames, whose data opens every PES packet with 0B 77 and varying bytes."""
    files = os.path.join(work, "ac3-files")
    os.makedirs(files, exist_ok=True)
    rng = random.Random(5)
    bodies = {f"doc{i}.bin": bytearray(rng.randbytes(60_000 + 7_000 * i)) for i in range(4)}
    payload = bytearray()
    spans = []  # where each body lies in the payload
    for name, body in bodies.items():
        start = len(payload) + len(record(name, b""))
        payload += record(name, bytes(body))
        spans.append((name, start, start + len(body)))
    for at in range(0, len(payload) - 7, 175):
        for name, start, end in spans:
            if start <= at and at + 6 < end:
                for k, b in enumerate((0x0B, 0x77)):
                    payload[at + k] = b
                    bodies[name][at + k - start] = b
    for name, body in bodies.items():
        with open(os.path.join(files, name), "wb") as f:
            f.write(body)
    packets = bytearray()
    cc = 0
    for at in range(0, len(payload), 175):
        chunk = bytes(payload[at : at + 175])
        pes = b"\0\0\1\xBD" + (3 + len(chunk)).to_bytes(2, "big") + b"\x80\0\0" + chunk
        header = bytes([0x47, 0x40 | 0x19, 0x82])
        if len(pes) == 184:
            packets += header + bytes([0x10 | cc]) + pes
        else:
            af = 184 - len(pes) - 1
            packets += header + bytes([0x30 | cc, af]) + (b"\0" + b"\xFF" * (af - 1) if af else b"") + pes
        cc = (cc + 1) & 0x0F
    ts = os.path.join(work, "ac3-lookalikes.ts")
    with open(ts, "wb") as f:
        f.write(packets)
    return ts, files


def udp_run(extractor, recording, out, rtp, rng, repair):
    """Sends `recording` to 127.0.0.1:5000 in datagrams of 7 packets (0.1% swapped with the
    next, 2% sent twice, 2% lost) inside a fresh network namespace, extracting meanwhile."""
    script = f"""
import random, socket, subprocess, sys, time
ip = subprocess.run(["ip", "link", "set", "lo", "up"])
halvex = subprocess.Popen([{extractor!r}, "extract", "--idle", "3", "--output", {out!r}]
                          + ([] if {repair!r} else ["--no-repair"]) + ["udp://127.0.0.1:5000"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
# Until the socket is bound: port 5000 is 1388 in /proc/net/udp.
for _ in range(1000):
    if ":1388 " in open("/proc/net/udp").read():
        break
    time.sleep(0.01)
data = open({recording!r}, "rb").read()
rng = random.Random({rng!r})
grams = []
for i, at in enumerate(range(0, len(data), 7 * 188)):
    head = bytes([0x80, 33, (i >> 8) & 0xFF, i & 0xFF]) + bytes(8) if {rtp!r} else b""
    grams.append(head + data[at:at + 7 * 188])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
i = 0
sent = 0
while i < len(grams):
    if rng.random() < 0.001 and i + 1 < len(grams):
        grams[i], grams[i + 1] = grams[i + 1], grams[i]
    if rng.random() >= 0.02:
        s.sendto(grams[i], ("127.0.0.1", 5000))
        if rng.random() < 0.02:
            s.sendto(grams[i], ("127.0.0.1", 5000))
    i += 1
    sent += 1
    if sent % 32 == 0:
        time.sleep(0.0005)
halvex.wait(timeout=120)
"""
    shutil.rmtree(out, ignore_errors=True)
    done = subprocess.run(["unshare", "-n", sys.executable, "-c", script])
    return done.returncode == 0


def main():
    packer, extractor = sys.argv[1], sys.argv[2]
    work = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="hidden-damage-")
    os.makedirs(work, exist_ok=True)
    files = os.path.join(work, "files")
    make_files(files, 36, seed=1)
    out = os.path.join(work, "out")
    print(f"{'complete / wrong / incomplete of 36 files':<62} {'repair':>12} {'no-repair':>12}")

    def both(label, sources, truth=files):
        counts = []
        for repair in (True, False):
            extract(extractor, sources, out, repair)
            counts.append(tally(out, truth))
        row(label, counts)

    both("flagged 1 in 5,000, 3 copies",
         [packed(packer, work, "flag.ts", files, "--repeat", "3", "--flag", "0.0002")])
    both("flagged 1 in 5,000, 3 copies, lost 1 in 2,000",
         [packed(packer, work, "flag-lose.ts", files, "--repeat", "3", "--flag", "0.0002",
                 "--lose", "0.0005")])
    both("adaptation field of 1-183 bytes on 1 packet in 5, PES of 4 KiB",
         [packed(packer, work, "split.ts", files, "--pes-size", "4096", "--adaptation", "0.2",
                 "--adaptation-max", "183")])
    ts, truth = ac3_lookalikes(work)
    both("0B 77 opening every PES packet, no AC-3 frames (4 files)", [ts], truth)

    udp_source = packed(packer, work, "udp.ts", files, "--repeat", "3")
    for rtp in (False, True):
        counts = []
        for repair in (True, False):
            ok = udp_run(extractor, udp_source, out, rtp, 3, repair)
            counts.append(tally(out, files) if ok else None)
        row(f"UDP{' with RTP' if rtp else ''}: 0.1% swapped, 2% twice, 2% lost, 3 copies", counts)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
