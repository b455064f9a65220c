"""Batch decode: throughput of decode_batch_json and decode_batch on one worker
and on all of them, the scaling efficiency, decode_batch over
decode_batch_json on each, the share of decode_batch that holds the
interpreter lock, the JSON/dict ratio on 1,000,000 VINs and the peak RSS of
decode_batch_json on 1,000,000 VINs.

Every measurement runs in a child process of its own, with the pool size set
through KESTRANO_NUM_THREADS. Figures are measured in one run and printed; the
script never passes or fails on a time.

The corpus: VINs from kestrano.generate when the module has it, otherwise
synthesised here from the bundled vPIC snapshot (a real WMI, a pattern key of
one of its schemas and a model year of that schema, the free positions filled
at random, the check digit set), always with a fixed seed.

Usage: python bench/bench_batch.py [--quick]   (--quick: smaller batches)"""

import functools
import gzip
import json
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
SNAPSHOT = REPO / "data" / "vpic-lite.sqlite.gz"
SEED = 20240611

VIN_ALPHABET = "ABCDEFGHJKLMNPRSTUVWXYZ0123456789"
DIGITS = "0123456789"
MODEL_YEAR_CODES = "ABCDEFGHJKLMNPRSTVWXY123456789"  # 1980 (and 2010) onwards
TRANSLITERATION = dict(zip("ABCDEFGHJKLMNPRSTUVWXYZ",
                           [1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 7, 9, 2, 3, 4, 5, 6, 7, 8, 9],
                           strict=True))
TRANSLITERATION.update({d: int(d) for d in DIGITS})
WEIGHTS = [8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2]


def check_digit(vin):
    total = sum(TRANSLITERATION[c] * w for c, w in zip(vin, WEIGHTS, strict=True))
    r = total % 11
    return "X" if r == 10 else str(r)


def class_chars(body):
    """The VIN characters a "[...]" class body admits."""
    negate = body.startswith("^")
    if negate:
        body = body[1:]
    chars = set()
    i = 0
    while i < len(body):
        if i + 2 < len(body) and body[i + 1] == "-":
            lo, hi = body[i], body[i + 2]
            chars.update(c for c in VIN_ALPHABET if lo <= c <= hi)
            i += 3
        else:
            chars.add(body[i].upper())
            i += 1
    admitted = [c for c in VIN_ALPHABET if (c in chars) != negate]
    return "".join(admitted)


def parse_units(text):
    """The characters admitted by each unit of a key part, in order."""
    units = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "[":
            j = text.find("]", i)
            if j < 0:
                break
            units.append(class_chars(text[i + 1:j]))
            i = j + 1
            continue
        literal = c.upper() if c.upper() in VIN_ALPHABET else ""
        units.append({"*": VIN_ALPHABET, "#": DIGITS}.get(c, literal))
        i += 1
    return units


@functools.cache
def key_units(keys):
    """Maps VIN positions (1-based) to the characters the key admits there:
    the units before "|" are positions 4-8, those after it 10-17."""
    left, _, right = keys.partition("|")
    units = {}
    for first, part, last in ((4, left, 8), (10, right, 17)):
        for pos, allowed in enumerate(parse_units(part), start=first):
            if pos <= last and allowed:
                units[pos] = allowed
    return units


def load_snapshot():
    tmp = Path(tempfile.mkdtemp(prefix="kestrano-bench-"))
    db_path = tmp / "vpic.sqlite"
    with gzip.open(SNAPSHOT) as src, open(db_path, "wb") as dst:
        shutil.copyfileobj(src, dst)
    con = sqlite3.connect(db_path)
    links = con.execute(
        "SELECT w.Wmi, ws.VinSchemaId, ws.YearFrom, ws.YearTo FROM Wmi_VinSchema ws "
        "JOIN Wmi w ON w.Id = ws.WmiId ORDER BY ws.Id").fetchall()
    keys = {}
    for schema, k in con.execute("SELECT DISTINCT VinSchemaId, Keys FROM Pattern ORDER BY Id"):
        keys.setdefault(schema, []).append(k)
    con.close()
    shutil.rmtree(tmp)
    links = [link for link in links
             if link[1] in keys and len(link[0]) in (3, 6) and set(link[0]) <= set(VIN_ALPHABET)]
    return links, keys


def synthesize(n, seed):
    links, keys = load_snapshot()
    rng = random.Random(seed)
    vins = []
    while len(vins) < n:
        wmi, schema, year_from, year_to = rng.choice(links)
        year = rng.randint(year_from, max(year_from, min(year_to or 2026, 2026)))
        units = key_units(rng.choice(keys[schema]))
        chars = [None] * 18  # 1-based
        chars[1:4] = list(wmi[:3])
        for pos in range(4, 18):
            if pos == 9:
                continue
            allowed = units.get(pos)
            if pos == 10 and allowed is None:
                allowed = MODEL_YEAR_CODES[(year - 1980) % 30]
            if pos >= 13 and allowed is None:
                allowed = DIGITS  # the serial number
            chars[pos] = rng.choice(allowed or VIN_ALPHABET)
        if len(wmi) == 6:
            chars[12:15] = list(wmi[3:6])
        chars[9] = "0"
        vin = "".join(chars[1:])
        vins.append(vin[:8] + check_digit(vin) + vin[9:])
    return vins


def corpus(n):
    try:
        import kestrano
        vins = list(kestrano.generate(n, seed=SEED))
        if vins:
            while len(vins) < n:
                vins += vins[: n - len(vins)]
            return vins, "kestrano.generate"
    except BaseException:  # not built yet, or the placeholder module
        pass
    return synthesize(n, SEED), "synthesised from the snapshot"


CHILD = r"""
import gc, json, resource, sys, time
import kestrano
path, mode, n, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
with open(path) as f:
    vins = json.load(f)[:n]
out = {}
if mode == "throughput":
    # One untimed pass first: it starts the pool and fills every worker's
    # per-thread caches, so that the timed passes compare steady states.
    kestrano.decode_batch_json(vins)
    def cpu():
        r = resource.getrusage(resource.RUSAGE_SELF)
        return r.ru_utime + r.ru_stime
    for name, fn in (("json", kestrano.decode_batch_json), ("dict", kestrano.decode_batch)):
        best = None
        for _ in range(repeats):
            c0, t0 = cpu(), time.perf_counter()
            result = fn(vins)
            dt, dc = time.perf_counter() - t0, cpu() - c0
            del result
            if best is None or dt < best[0]:
                best = (dt, dc)
        out[name] = n / best[0]
        out[name + "_busy"] = best[1] / best[0]  # workers busy on average
    # What creating the result str from the joined UTF-8 costs: one serial
    # step of decode_batch_json that runs with the lock held.
    data = kestrano.decode_batch_json(vins).encode()
    t0 = time.perf_counter()
    data.decode()
    out["str_seconds"] = time.perf_counter() - t0
elif mode == "held":
    # The longest stretch during which another Python thread could not run:
    # the conversion of the results into dicts, which holds the lock. A
    # second thread wakes every 0.2 ms and records the gaps between its
    # wake-ups (a sleeping thread takes no worker's processor).
    import threading
    kestrano.decode_batch_json(vins)
    kestrano.decode_batch(vins)
    best = None
    for _ in range(repeats):
        stop = threading.Event()
        gaps = []
        def ticker():
            last, gap = time.perf_counter(), 0.0
            while not stop.is_set():
                time.sleep(0.0002)
                now = time.perf_counter()
                gap, last = max(gap, now - last), now
            gaps.append(gap)
        t = threading.Thread(target=ticker)
        t.start()
        time.sleep(0.05)
        t0 = time.perf_counter()
        result = kestrano.decode_batch(vins)
        dt = time.perf_counter() - t0
        stop.set()
        t.join()
        del result
        if best is None or dt < best[0]:
            best = (dt, gaps[0])
    out["seconds"], out["held_seconds"] = best
    # The collector is paused while the results are converted; its first
    # pass over them (the young generation) comes at the caller's next
    # allocation after the call.
    result = kestrano.decode_batch(vins)
    t0 = time.perf_counter()
    gc.collect(0)
    out["young_seconds"] = time.perf_counter() - t0
    del result
elif mode == "rss":
    kestrano.decode_batch_json(vins[:1000])
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    t0 = time.perf_counter()
    text = kestrano.decode_batch_json(vins)
    out["seconds"] = time.perf_counter() - t0
    out["peak_kib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    out["before_kib"] = before
    out["chars"] = len(text)
    # The str's storage width: 1 byte per character when every character is
    # below U+0100, 2 or 4 bytes otherwise (CPython's compact strings).
    widest = "\0" if text.isascii() else max(text)
    out["width"] = 1 if widest < "\u0100" else (2 if widest < "\U00010000" else 4)
    out["bytes"] = len(text.encode())
print(json.dumps(out))
"""


def child(path, mode, n, threads, repeats=1):
    env = dict(os.environ, KESTRANO_NUM_THREADS=str(threads))
    out = subprocess.run([sys.executable, "-c", CHILD, path, mode, str(n), str(repeats)],
                         env=env, capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"benchmark child failed:\n{out.stderr}")
    return json.loads(out.stdout)


def main():
    quick = "--quick" in sys.argv
    cores = os.cpu_count() or 1
    big = 200_000 if quick else 1_000_000
    small = 50_000 if quick else 200_000
    vins, source = corpus(big)
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(vins, f)
        path = f.name
    try:
        print(f"corpus: {len(vins):,} VINs, {len(set(vins)):,} distinct, {source} (seed {SEED})")
        print(f"cores: {cores}; load average before: {os.getloadavg()[0]:.2f}")

        one = child(path, "throughput", small, 1, repeats=2)
        many = child(path, "throughput", small, cores, repeats=3)
        print(f"\nthroughput on {small:,} VINs (warm caches, best of runs), VINs/s:")
        print(f"  {'':20} {'1 thread':>12} {f'{cores} threads':>12} {'scaling eff.':>14} "
              f"{'CPUs busy':>10}")
        for name, label in (("json", "decode_batch_json"), ("dict", "decode_batch")):
            eff = many[name] / (cores * one[name])
            print(f"  {label:20} {one[name]:12,.0f} {many[name]:12,.0f} {eff:14.2f} "
                  f"{many[name + '_busy']:10.1f}")
        print(f"  {'decode_batch / json':20} {one['dict'] / one['json']:12.2f} "
              f"{many['dict'] / many['json']:12.2f}   (target on {cores} threads: >= 0.5)")
        held = child(path, "held", small, cores, repeats=3)
        print(f"  decode_batch on {cores} threads: {held['seconds']:.3f} s, of which about "
              f"{held['held_seconds']:.3f} s ({held['held_seconds'] / held['seconds']:.0%}) hold "
              f"the interpreter lock (converting the results into dicts; measured as the longest "
              f"stretch another Python thread could not run)")
        print(f"  the collector's first pass over the new dicts, at the caller's next allocation "
              f"after the call: {held['young_seconds']:.3f} s (it is paused during the conversion)")
        print("  decode_batch_json scaling efficiency target: >= 0.80 (CPUs busy: process CPU time "
              "over wall time in the all-thread run; other load on the machine lowers it)")
        wall = small / many["json"]
        rest = wall - many["str_seconds"]
        print(f"  of the all-thread decode_batch_json time ({wall:.3f} s), creating the str from "
              f"the joined buffer (serial, lock held) takes about {many['str_seconds']:.3f} s; "
              f"without it the scaling efficiency would be "
              f"{small / rest / (cores * one['json']):.2f}")

        full = child(path, "throughput", big, cores, repeats=1)
        print(f"\non {big:,} VINs, {cores} threads: decode_batch_json {full['json']:,.0f} VINs/s, "
              f"decode_batch {full['dict']:,.0f} VINs/s, "
              f"decode_batch / decode_batch_json {full['dict'] / full['json']:.2f}")

        rss = child(path, "rss", big, cores)
        mib = 2 ** 20
        print(f"\npeak RSS, decode_batch_json of {big:,} VINs ({cores} threads): "
              f"{rss['peak_kib'] / 1024:,.0f} MiB (target < 2048 MiB); "
              f"{rss['before_kib'] / 1024:,.0f} MiB before the call (interpreter, VIN list, pool)")
        print(f"  output: {rss['bytes'] / mib:,.0f} MiB of UTF-8 JSON "
              f"({rss['bytes'] / big:,.0f} bytes per VIN), "
              f"a str of {rss['chars'] * rss['width'] / mib:,.0f} MiB "
              f"({rss['width']} byte(s) per character); decoded in {rss['seconds']:.2f} s")
        print("  the floor for any implementation: the joined UTF-8 buffer and the str it is "
              "copied into exist at once")
        print(f"load average after: {os.getloadavg()[0]:.2f}")
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
