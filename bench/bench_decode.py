"""Single-VIN throughput of `decode_json` and `decode` on one core, and the
ratio of the two (the cost of building the dicts).

Two corpora, each with a fixed seed so that every run decodes the same VINs:
one synthesized here from the bundled vPIC snapshot (a published WMI, one of
its schemas and a model year the schema covers, one of that schema's pattern
keys with its free positions filled, the model-year code at position 10 and a
correct check digit), and kestrano's own `generate`. Prints VINs per second
for a first (cold) pass over each corpus and for the best of a few later
passes (caches warm); never passes or fails on a time. Wall-clock rates on a
shared machine swing by a third between runs; `bench_callgrind.py` gives the
repeatable figure (instructions per decode).

    python bench/bench_decode.py [--count N] [--rounds R] [--snapshot PATH]
"""

import argparse
import gzip
import random
import shutil
import sqlite3
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
SNAPSHOT = REPO / "data" / "vpic-lite.sqlite.gz"

VIN_ALPHABET = "ABCDEFGHJKLMNPRSTUVWXYZ0123456789"
YEAR_CODES = "ABCDEFGHJKLMNPRSTVWXY123456789"  # 2010 + i (and 1980 + i)
WEIGHTS = [8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2]
LETTER_VALUES = dict(zip("ABCDEFGHJKLMNPRSTUVWXYZ",
                         [1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 7, 9, 2, 3, 4, 5, 6, 7, 8, 9],
                         strict=True))


def check_digit(vin):
    total = 0
    for ch, weight in zip(vin, WEIGHTS, strict=False):  # a cut VIN is weighed as far as it goes
        total += (int(ch) if ch.isdigit() else LETTER_VALUES[ch]) * weight
    r = total % 11
    return "X" if r == 10 else str(r)


def open_snapshot(path):
    """A connection to the snapshot; a .gz is unpacked to a temporary file."""
    path = Path(path)
    if path.suffix != ".gz":
        return sqlite3.connect(f"file:{path}?mode=ro", uri=True), None
    tmp = tempfile.NamedTemporaryFile(suffix=".sqlite", delete=False)
    with gzip.open(path, "rb") as src, tmp:
        shutil.copyfileobj(src, tmp, 1 << 20)
    return sqlite3.connect(tmp.name), tmp.name


def key_slots(key):
    """The pattern key as a list of slots: None (free) or the allowed chars."""
    slots, i = [], 0
    while i < len(key):
        c = key[i]
        if c == "[":
            j = key.find("]", i)
            if j < 0:
                return None
            body, chars, k = key[i + 1:j].upper(), set(), 0
            while k < len(body):
                if k + 2 < len(body) and body[k + 1] == "-":
                    chars.update(chr(x) for x in range(ord(body[k]), ord(body[k + 2]) + 1))
                    k += 3
                else:
                    chars.add(body[k])
                    k += 1
            allowed = sorted(chars & set(VIN_ALPHABET))
            if not allowed:
                return None
            slots.append(allowed)
            i = j + 1
            continue
        if c in "*_":
            slots.append(None)
        elif c == "#":
            slots.append(list("0123456789"))
        elif c == "|":
            slots.append("|")
        elif c.upper() in VIN_ALPHABET:
            slots.append([c.upper()])
        else:
            return None
        i += 1
    return slots


def key_positions(slots):
    """(VIN position, slot) pairs of a parsed key: positions 4-8 first, then
    "|" and positions 10 onward."""
    out, pos = [], 4
    for slot in slots:
        if slot == "|":
            pos = 10
            continue
        if pos == 9:
            pos = 10
        out.append((pos, slot))
        pos += 1
    return out


def schema_chars(keys):
    """Per VIN position, the characters some key of the schema names there."""
    chars = {}
    for key in keys:
        slots = key_slots(key)
        if slots is None:
            continue
        for pos, slot in key_positions(slots):
            if slot is not None:
                chars.setdefault(pos, set()).update(slot)
    return {pos: sorted(cs) for pos, cs in chars.items()}


def synthesize(rng, wmi, key, year, fill):
    """A 17-character VIN for a WMI, a pattern key and a model year, or None.
    Free positions take a character other keys of the schema use there
    (`fill`), else a random one."""
    slots = key_slots(key)
    if slots is None:
        return None
    positions = {}
    for pos, slot in key_positions(slots):
        if slot is not None:
            positions[pos] = rng.choice(slot)
    vin = list(wmi[:3]) + [None] * 14
    if len(wmi) == 6:
        positions.update({12: wmi[3], 13: wmi[4], 14: wmi[5]})
    positions.setdefault(10, YEAR_CODES[(year - 1980) % 30])
    for p in range(4, 18):
        if p == 9:
            continue
        ch = positions.get(p)
        if ch is None and p in fill and p < 12:
            ch = rng.choice(fill[p])
        if ch is None:
            ch = rng.choice("0123456789" if p >= 12 else VIN_ALPHABET)
        vin[p - 1] = ch
    vin[8] = "0"
    if any(c not in VIN_ALPHABET for c in vin) or vin[9] not in YEAR_CODES:
        return None
    vin[8] = check_digit(vin)
    return "".join(vin)


def corpus(snapshot, count, seed=20240229):
    conn, tmp = open_snapshot(snapshot)
    try:
        links = conn.execute(
            "SELECT w.Wmi, ws.VinSchemaId, ws.YearFrom, COALESCE(ws.YearTo, 2026) "
            "FROM Wmi w JOIN Wmi_VinSchema ws ON ws.WmiId = w.Id "
            "WHERE w.PublicAvailabilityDate IS NOT NULL AND length(w.Wmi) IN (3, 6) "
            "ORDER BY w.Wmi, ws.Id").fetchall()
        keys = {}
        for schema, key in conn.execute("SELECT VinSchemaId, Keys FROM Pattern ORDER BY Id"):
            keys.setdefault(schema, []).append(key)
    finally:
        conn.close()
        if tmp:
            Path(tmp).unlink()
    links = [link for link in links if link[1] in keys]
    rng = random.Random(seed)
    fills = {}
    vins = []
    while len(vins) < count:
        wmi, schema, year_from, year_to = rng.choice(links)
        year = rng.randint(max(year_from, 1981), max(min(year_to, 2026), max(year_from, 1981)))
        if schema not in fills:
            fills[schema] = schema_chars(keys[schema])
        vin = synthesize(rng, wmi, rng.choice(keys[schema]), year, fills[schema])
        if vin:
            vins.append(vin)
    return vins


def rate(fn, vins):
    start = time.perf_counter()
    for vin in vins:
        fn(vin)
    return len(vins) / (time.perf_counter() - start)


def measure(kestrano, label, vins, rounds):
    clean = sum(1 for v in vins[:2000] if kestrano.decode(v)["error_codes"] == [0])
    print(f"\n{label}: {len(vins)} VINs, {clean} clean decodes in the first 2000")
    cold = rate(kestrano.decode_json, vins)
    print(f"{'decode_json':<22} cold {cold:>10,.0f} VINs/s")
    # Warm rates, the best of `rounds` passes each; the two forms alternate
    # so that both see the same load on the machine.
    warm = {}
    for _ in range(rounds):
        for name, fn in (("decode_json", kestrano.decode_json), ("decode", kestrano.decode),
                         ("decode_json(full=True)", lambda v: kestrano.decode_json(v, full=True)),
                         ("decode(full=True)", lambda v: kestrano.decode(v, full=True))):
            warm[name] = max(warm.get(name, 0), rate(fn, vins))
    for name, best in warm.items():
        print(f"{name:<22} warm {best:>10,.0f} VINs/s (best of {rounds})")
    print(f"decode / decode_json warm: {warm['decode'] / warm['decode_json']:.2f} (target >= 0.9); "
          f"with full=True: {warm['decode(full=True)'] / warm['decode_json(full=True)']:.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--snapshot", default=str(SNAPSHOT))
    args = parser.parse_args()
    import datetime

    import kestrano  # here, so that other scripts can use the corpus alone

    # Two corpora, each measured in a fresh state of the caches only for its
    # first (cold) pass: the one synthesized here from the snapshot (every
    # WMI/schema link equally likely, so rare trailer and bus schemas weigh
    # much more than in real traffic), and kestrano's own generate().
    t0 = time.perf_counter()
    vins = corpus(args.snapshot, args.count)
    print(f"snapshot corpus synthesized in {time.perf_counter() - t0:.1f} s")
    measure(kestrano, "snapshot-synthesized corpus", vins, args.rounds)
    generated = kestrano.generate(args.count, seed=7, now=datetime.datetime(2026, 12, 1))
    measure(kestrano, "kestrano.generate(seed=7) corpus", generated, args.rounds)


if __name__ == "__main__":
    sys.exit(main())
