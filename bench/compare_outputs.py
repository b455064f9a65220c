"""Checks that two builds of kestrano decode byte for byte alike.

Decodes one large, varied corpus with the kestrano found in BASELINE_DIR and
with the one found in CANDIDATE_DIR (default: the build tree's package, or
the installed one), each in subprocesses, and reports every VIN whose
`decode_json(vin, year=..., full=False)`, `decode_json(..., full=True)`,
`decode(...)`, `decode(..., full=True)` or entry of `decode_batch` (both
shapes, over each chunk of the corpus at once) differs; dicts are compared
by their repr (keys, key order, value types). The corpus: the benchmark
corpus, one VIN for every distinct pattern key of every schema (under one of
the schema's WMIs, with a year the link covers or not), mutations of those
(wrong check digits, one or two wrong characters, forbidden characters,
lower case, white space, non-ASCII characters, cut and over-long texts),
caller years around the decoded ones, and random junk. Model years depend
on the current year, so both builds must run on the same day (they run in
the same invocation).

    python bench/compare_outputs.py BASELINE_DIR [--candidate DIR] [--jobs N]
        [--limit N] [--seed S]

Exits 1 when any output differs, after showing the first differences.
"""

import argparse
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(HERE))

import bench_decode  # noqa: E402  (the corpus helpers; imports no kestrano)

VIN_ALPHABET = bench_decode.VIN_ALPHABET
JUNK_ALPHABET = VIN_ALPHABET + "IOQabcxyz*#_-|[]^.$ !?&\t\"\\/09"
# The outputs compared for each item (dicts by their repr: keys, order, types).
LABELS = ("decode_json", "decode_json(full=True)", "decode", "decode(full=True)", "decode_batch",
          "decode_batch(full=True)")
ODD_TEXTS = ["é", "\u00a0", "ß", "€", "😀", "\u200b", "Ω", "\ud800"]


# ---- the corpus -------------------------------------------------------------

def schema_links(conn):
    """(WMI, schema id, year_from, year_to) of every WMI-schema link."""
    return conn.execute(
        "SELECT w.Wmi, ws.VinSchemaId, COALESCE(ws.YearFrom, 1980), COALESCE(ws.YearTo, 2030) "
        "FROM Wmi w JOIN Wmi_VinSchema ws ON ws.WmiId = w.Id ORDER BY ws.Id").fetchall()


def pattern_vins(rng, conn):
    """One VIN per distinct (schema, key): a WMI linked to the schema, a year
    the link covers (now and then one it does not), the key's characters."""
    links = {}
    for link in schema_links(conn):
        links.setdefault(link[1], []).append(link)
    keys = {}
    for schema, key in conn.execute("SELECT DISTINCT VinSchemaId, Keys FROM Pattern ORDER BY 1, 2"):
        keys.setdefault(schema, []).append(key)
    out = []
    for schema in sorted(keys):
        if schema not in links:
            continue
        fill = bench_decode.schema_chars(keys[schema])
        for key in keys[schema]:
            wmi, _, year_from, year_to = rng.choice(links[schema])
            if len(wmi) not in (3, 6):
                continue
            low, high = max(year_from, 1981), max(min(year_to, 2030), max(year_from, 1981))
            year = rng.randint(low, high) if rng.random() < 0.9 else rng.randint(1981, 2030)
            vin = bench_decode.synthesize(rng, wmi, key, year, fill)
            if vin:
                out.append(vin)
    return out


def mutate(rng, vin):
    """A variant of a VIN that exercises another path of the decoder."""
    kind = rng.randrange(14)
    chars = list(vin)
    if kind == 0:  # wrong check digit
        chars[8] = rng.choice("0123456789X".replace(vin[8], ""))
    elif kind == 1:  # one wrong character in the positions the keys judge
        p = rng.choice([3, 4, 5, 6, 7, 10, 11, 12, 13])
        chars[p] = rng.choice(VIN_ALPHABET)
    elif kind == 2:  # two wrong characters
        for p in rng.sample([3, 4, 5, 6, 7, 10, 11, 12, 13], 2):
            chars[p] = rng.choice(VIN_ALPHABET)
    elif kind == 3:  # a forbidden character somewhere
        chars[rng.randrange(17)] = rng.choice("IOQ*-#_ .&U Z0")
    elif kind == 4:
        return vin.lower()
    elif kind == 5:
        return rng.choice([" ", "\t", "\n ", "  "]) + vin + rng.choice(["", " ", "\t", "\r\n"])
    elif kind == 6:  # cut
        return vin[:rng.randrange(0, 17)]
    elif kind == 7:  # over-long
        return vin + "".join(rng.choice(VIN_ALPHABET + "*-") for _ in range(rng.randint(1, 8)))
    elif kind == 8:  # a non-ASCII character inside or at an end
        odd = rng.choice(ODD_TEXTS[:-1])
        p = rng.randrange(len(chars) + 1)
        chars.insert(p, odd)
    elif kind == 9:  # third character "9" (six-character WMI rules)
        chars[2] = "9"
    elif kind == 10:  # position 10 not a model-year code, or another year code
        chars[9] = rng.choice("UZ0" + bench_decode.YEAR_CODES)
    elif kind == 11:  # position 7 letter/digit flip (model-year cycle)
        chars[6] = rng.choice("0123456789ABCDEFGHJKLMNPRSTUVWXYZ")
    elif kind == 12:  # the check digit made right again after a change
        p = rng.choice([3, 4, 5, 6, 7, 10])
        chars[p] = rng.choice(VIN_ALPHABET)
        chars[8] = bench_decode.check_digit(chars)
    else:  # mixed case
        return "".join(c.lower() if rng.random() < 0.5 else c for c in vin)
    return "".join(chars)


def caller_year(rng, vin):
    """None most of the time; otherwise a year around the decodable range."""
    r = rng.random()
    if r < 0.6:
        return None
    this_year = time.gmtime().tm_year
    choices = [1979, 1980, 1981, 1999, 2000, 2009, 2010, 2015, 2020, this_year - 1, this_year,
               this_year + 1, this_year + 2, this_year + 3, 1900, 2100, -5, 0]
    code = vin[9:10]
    if code in bench_decode.YEAR_CODES:
        base = 2010 + bench_decode.YEAR_CODES.index(code)
        choices += [base, base - 30, base + 1, base - 31]
    return rng.choice(choices)


def junk(rng, wmis):
    kind = rng.randrange(5)
    if kind == 0:
        return "".join(rng.choice(JUNK_ALPHABET) for _ in range(rng.randint(0, 30)))
    if kind == 1:
        return "".join(rng.choice(VIN_ALPHABET) for _ in range(17))
    if kind == 2:  # a real WMI, random rest
        w = rng.choice(wmis)
        rest = "".join(rng.choice(VIN_ALPHABET) for _ in range(17 - len(w[:3])))
        return w[:3] + rest
    if kind == 3:
        return "".join(rng.choice(VIN_ALPHABET + "abc") for _ in range(rng.randint(0, 25)))
    return rng.choice(["", " ", "1", "1G", "1G1", "1G1Y", "*" * 17, "|" * 17, "9" * 17,
                       "\u00a01G1YY22G965104410\u00a0", "1G1YY22G9651044", "1G1YY22G96510441O",
                       "\ud800", "1G1\x00YY22G965104410", "#########"])


def build_corpus(seed, limit):
    conn, tmp = bench_decode.open_snapshot(bench_decode.SNAPSHOT)
    try:
        rng = random.Random(seed)
        derived = pattern_vins(rng, conn)
        wmis = [w for (w,) in conn.execute("SELECT Wmi FROM Wmi ORDER BY Id")]
    finally:
        conn.close()
        if tmp:
            Path(tmp).unlink()
    bench = bench_decode.corpus(bench_decode.SNAPSHOT, 20000)
    base = bench + derived
    vins = base + [mutate(rng, rng.choice(base)) for _ in range(len(base) // 3)]
    vins += [junk(rng, wmis) for _ in range(30000)]
    items = [(v, caller_year(rng, v)) for v in vins]
    rng.shuffle(items)
    if limit:
        items = items[:limit]
    return items


# ---- one side, in a subprocess ----------------------------------------------

def worker(corpus_path, start, end, show):
    """Prints one digest line per item (or, with `show`, the outputs)."""
    import kestrano

    with open(corpus_path, encoding="utf-8", errors="surrogatepass") as f:
        items = json.load(f)
    out = sys.stdout
    # The batch forms over the whole range at once (items whose VIN cannot be
    # encoded would fail the whole batch: they are left out of it).
    batched = [i for i in range(start, end) if encodable(items[i][0])]
    vins = [items[i][0] for i in batched]
    years = [items[i][1] for i in batched]
    batch = {}
    for full in (False, True):
        for i, d in zip(batched, kestrano.decode_batch(vins, years=years, full=full), strict=True):
            batch[(i, full)] = repr(d)
    # The outputs compared for item i (its VIN and caller year).
    calls = (lambda i, vin, year: kestrano.decode_json(vin, year=year),
             lambda i, vin, year: kestrano.decode_json(vin, year=year, full=True),
             lambda i, vin, year: repr(kestrano.decode(vin, year=year)),
             lambda i, vin, year: repr(kestrano.decode(vin, year=year, full=True)),
             lambda i, vin, year: batch[(i, False)],
             lambda i, vin, year: batch[(i, True)])
    for i in range(start, end):
        vin, year = items[i]
        parts = []
        for call in calls:
            try:
                parts.append(call(i, vin, year))
            except BaseException as e:  # noqa: BLE001 - the error is an output too
                parts.append(f"{type(e).__name__}: {e}")
        if show:
            out.write(json.dumps([i, parts]) + "\n")
        else:
            text = "\x1e".join(parts).encode("utf-8", "surrogatepass")
            out.write(hashlib.blake2b(text, digest_size=16).hexdigest() + "\n")


def encodable(text):
    try:
        text.encode()
        return True
    except UnicodeEncodeError:
        return False


def run_side(module_dir, corpus_path, ranges, jobs, show=False):
    env = dict(os.environ, PYTHONPATH=str(module_dir))

    def one(r):
        cmd = [sys.executable, __file__, "--worker", corpus_path, str(r[0]), str(r[1])]
        if show:
            cmd.append("--show")
        done = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True)
        return done.stdout.splitlines()

    with ThreadPoolExecutor(jobs) as pool:
        return [line for chunk in pool.map(one, ranges) for line in chunk]


def default_candidate():
    built = REPO / "build" / "dev" / "pkg"
    return str(built) if (built / "kestrano").is_dir() else ""


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        return worker(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), "--show" in sys.argv)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("baseline", help="folder holding the baseline kestrano package")
    parser.add_argument("--candidate", default=default_candidate(),
                        help="folder holding the kestrano package to check")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--limit", type=int, default=0, help="check only the first N items")
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("--chunk", type=int, default=20000)
    args = parser.parse_args()

    t0 = time.perf_counter()
    items = build_corpus(args.seed, args.limit)
    print(f"corpus: {len(items)} items ({time.perf_counter() - t0:.0f} s)", flush=True)
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False, encoding="utf-8",
                                     errors="surrogatepass") as f:
        json.dump(items, f)
        corpus_path = f.name
    try:
        ranges = [(s, min(s + args.chunk, len(items))) for s in range(0, len(items), args.chunk)]
        sides = {}
        for name, folder in (("baseline", args.baseline), ("candidate", args.candidate)):
            t0 = time.perf_counter()
            sides[name] = run_side(folder, corpus_path, ranges, args.jobs)
            print(f"{name}: {len(sides[name])} digests from {folder or 'the installed package'} "
                  f"({time.perf_counter() - t0:.0f} s)", flush=True)
        a, b = sides["baseline"], sides["candidate"]
        if len(a) != len(items) or len(b) != len(items):
            print("a side did not decode every item")
            return 1
        differing = [i for i in range(len(items)) if a[i] != b[i]]
        for i in differing[:5]:
            shown = {}
            for name, folder in (("baseline", args.baseline), ("candidate", args.candidate)):
                shown[name] = json.loads(run_side(folder, corpus_path, [(i, i + 1)], 1, True)[0])[1]
            print(f"\n--- item {i}: {items[i]!r}")
            for k, label in enumerate(LABELS):
                if shown["baseline"][k] != shown["candidate"][k]:
                    print(f"  {label}\n    baseline:  {shown['baseline'][k]}\n"
                          f"    candidate: {shown['candidate'][k]}")
        print(f"\n{len(differing)} differences in {len(items)} items "
              f"({len(LABELS)} outputs each: {', '.join(LABELS)})")
        return 1 if differing else 0
    finally:
        Path(corpus_path).unlink()


if __name__ == "__main__":
    sys.exit(main())
