"""The corpus functions: generate, sweep, pairwise, seeded and cover_vins,
against the real archive and, as an independent oracle, the vPIC snapshot it
was built from (read with sqlite3)."""

import datetime
import gzip
import random
import shutil
import sqlite3
import threading
import time
from pathlib import Path

import pytest

import kestrano
from conftest import REPO, run_python

UTC = datetime.UTC
NOW = datetime.datetime(2025, 6, 1, 12, 0, 0)  # a frozen clock for generate

# --- an independent reading of the snapshot ---------------------------------

VIN_ALPHABET = "ABCDEFGHJKLMNPRSTUVWXYZ0123456789"
YEAR_CODES = "ABCDEFGHJKLMNPRSTVWXY123456789"
WEIGHTS = [8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2]
LETTER_VALUES = dict(zip("ABCDEFGHJKLMNPRSTUVWXYZ",
                         [1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 7, 9, 2, 3, 4, 5, 6, 7, 8, 9],
                         strict=True))
# (VIN position, key slot): slot 5 is the "|", slot 6 position 10.
DESCRIPTOR = [(4, 0), (5, 1), (6, 2), (7, 3), (8, 4), (11, 7), (12, 8), (13, 9), (14, 10),
              (15, 11), (16, 12), (17, 13)]


def weighted_check_digit(vin):
    total = sum((int(c) if c.isdigit() else LETTER_VALUES[c]) * w
                for c, w in zip(vin, WEIGHTS, strict=True))
    return "X" if total % 11 == 10 else str(total % 11)


def wmi_of(vin):
    return vin[:3] + vin[11:14] if len(vin) >= 14 and vin[2] == "9" else vin[:3]


def legal(position, c, third, car_like):
    digit = c.isdigit()
    if position == 10:
        return c in YEAR_CODES
    if position == 13:
        return third == "9" or not car_like or digit
    if position == 14:
        return third == "9" or digit
    if position >= 15:
        return digit
    return True


def key_slots(key):
    """A key as a list of slots: ("class", content) or ("char", c)."""
    slots, i = [], 0
    while i < len(key):
        if key[i] == "[":
            j = key.find("]", i + 1)
            if j >= 0:
                slots.append(("class", key[i + 1:j]))
                i = j + 1
                continue
        slots.append(("char", key[i]))
        i += 1
    return slots


def slot_admits(slots, index, c):
    """Whether a slot admits a character; "#" reads as any digit and the empty
    class as a free slot (the module's reading of both)."""
    if index >= len(slots):
        return True
    kind, x = slots[index]
    if kind == "char":
        return x in "*_" or (x == "#" and c.isdigit()) or x == c
    if not x:
        return True
    k = 0
    while k < len(x):
        if k + 2 < len(x) and x[k + 1] == "-":
            if x[k] <= c <= x[k + 2]:
                return True
            k += 3
        else:
            if x[k] == c:
                return True
            k += 1
    return False


def corpus_year(year_from, year_to, current_year):
    hi = min(year_to, current_year + 2, 2039)
    lo = max(year_from, 2010)
    if lo <= hi:
        return hi
    return year_to if year_to < 2010 else year_from


class Snapshot:
    """The vPIC rows the archive was built from, read with sqlite3."""

    def __init__(self, conn):
        self.conn = conn
        self.wmis = {}  # code -> (id, published, manufacturer name, vehicle type, car-like)
        for wid, code, pub, man, vt, tt in conn.execute(
                "SELECT w.Id, w.Wmi, w.PublicAvailabilityDate, m.Name, w.VehicleTypeId, "
                "w.TruckTypeId FROM Wmi w LEFT JOIN Manufacturer m ON m.Id = w.ManufacturerId"):
            car_like = vt in (2, 7) or (vt == 3 and tt == 1)
            self.wmis[code] = (wid, pub, man, vt, car_like)
        code_of = {v[0]: k for k, v in self.wmis.items()}
        # The representative link of each schema: smallest (WMI id, from, to).
        self.links = {}
        for wid, sid, yf, yt in conn.execute(
                "SELECT WmiId, VinSchemaId, YearFrom, YearTo FROM Wmi_VinSchema"):
            if wid not in code_of:
                continue
            link = (wid, yf, 9999 if yt is None else yt)
            if sid not in self.links or link < self.links[sid]:
                self.links[sid] = link
        self.code_of = code_of

    def published(self, code, now):
        pub = self.wmis[code][1]
        return pub is not None and pub <= now.isoformat(sep=" ")

    def keys(self, schema_id):
        """Distinct keys of a schema."""
        return sorted({k for (k,) in self.conn.execute(
            "SELECT Keys FROM Pattern WHERE VinSchemaId = ?", (schema_id,))})

    def classes(self, schema_id, third, car_like):
        """Per descriptor factor: character -> class number, the classes being
        the sets of legal characters that the same keys admit."""
        parsed = [key_slots(k) for k in self.keys(schema_id)]
        factors = []
        for position, slot in DESCRIPTOR:
            by_signature, of_char = {}, {}
            for c in VIN_ALPHABET:
                if legal(position, c, third, car_like):
                    sig = tuple(slot_admits(p, slot, c) for p in parsed)
                    of_char[c] = by_signature.setdefault(sig, len(by_signature))
            factors.append(of_char)
        return factors


@pytest.fixture(scope="session")
def snapshot(tmp_path_factory):
    path = tmp_path_factory.mktemp("snapshot") / "vpic.sqlite"
    with gzip.open(REPO / "data" / "vpic-lite.sqlite.gz") as src, open(path, "wb") as dst:
        shutil.copyfileobj(src, dst)
    conn = sqlite3.connect(path)
    conn.execute("CREATE INDEX pattern_schema ON Pattern (VinSchemaId)")
    yield Snapshot(conn)
    conn.close()


@pytest.fixture(scope="session")
def corpora():
    return {"pairwise": kestrano.pairwise(), "seeded": kestrano.seeded(),
            "sweep": {d: kestrano.sweep([d]) for d in
                      ("wmi", "pattern", "engine", "vspec", "exception", "default")}}


# --- generate ----------------------------------------------------------------

def test_generate_is_deterministic_across_calls_and_processes():
    first = kestrano.generate(300, seed=7, now=NOW)
    assert len(first) == 300
    assert kestrano.generate(300, seed=7, now=NOW) == first
    assert kestrano.generate(300, seed=8, now=NOW) != first
    code = ("import datetime, kestrano; now = datetime.datetime(2025, 6, 1, 12); "
            "print(','.join(kestrano.generate(300, seed=7, now=now)))")
    out = run_python(code, Path(kestrano.__path__[0]).parent)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip().split(",") == first
    # A prefix of a longer run: the stream of draws does not depend on n.
    assert kestrano.generate(1000, seed=7, now=NOW)[:300] == first


def test_generate_clock():
    naive = kestrano.generate(50, seed=3, now=NOW)
    assert kestrano.generate(50, seed=3, now=NOW.replace(tzinfo=UTC)) == naive
    # An aware datetime counts through its own offset.
    plus5 = datetime.timezone(datetime.timedelta(hours=5))
    assert kestrano.generate(50, seed=3, now=(NOW + datetime.timedelta(hours=5)).replace(
        tzinfo=plus5)) == naive
    # Fractions of a second are floored.
    assert kestrano.generate(50, seed=3, now=NOW.replace(microsecond=999999)) == naive
    # Before the epoch nothing is published yet.
    assert kestrano.generate(50, seed=3, now=datetime.datetime(1969, 12, 31, 23, 59, 59)) == []
    # The clock decides which WMIs are published and caps the drawn years.
    assert kestrano.generate(50, seed=3, now=datetime.datetime(2016, 6, 1)) != naive

    class Odd(datetime.datetime):
        def timestamp(self):
            return self.value

    nan, huge, tiny = (Odd(2025, 1, 1, tzinfo=UTC) for _ in range(3))
    nan.value, huge.value, tiny.value = float("nan"), 1e300, -1e300
    assert kestrano.generate(5, now=nan) == []     # NaN: the epoch
    assert kestrano.generate(5, now=tiny) == []    # saturates low
    assert len(kestrano.generate(5, now=huge)) == 5  # saturates high: all published

    class Broken(datetime.datetime):
        def timestamp(self):
            raise ZeroDivisionError("no clock")

    with pytest.raises(ZeroDivisionError, match="no clock"):
        kestrano.generate(5, now=Broken(2025, 1, 1, tzinfo=UTC))


@pytest.mark.parametrize("kwargs, exc, message, note", [
    ({"n": 10_000_001}, ValueError,
     "n=10000001 is too large; generate at most 10000000 VINs per call", None),
    ({"n": 2**64 - 1}, ValueError,
     f"n={2**64 - 1} is too large; generate at most 10000000 VINs per call", None),
    ({"n": -1}, OverflowError, None, "n"),
    ({"n": 1, "seed": None}, TypeError, None, "seed"),
    ({"n": 1, "wmi": 5}, TypeError, "'int' object is not an instance of 'str'", "wmi"),
    ({"n": 1, "year": 2**40}, OverflowError, None, "year"),
    ({"n": 1, "now": "2020-01-01"}, TypeError,
     "'str' object is not an instance of 'datetime'", "now"),
    ({"n": 1, "now": datetime.date(2020, 1, 1)}, TypeError,
     "'date' object is not an instance of 'datetime'", "now"),
])
def test_generate_argument_errors(kwargs, exc, message, note):
    with pytest.raises(exc) as info:
        kestrano.generate(**kwargs)
    if message is not None:
        assert str(info.value) == message
    assert getattr(info.value, "__notes__", None) == (
        None if note is None else [f"while processing '{note}'"])


def test_generate_limit_check_comes_before_the_clock():
    class Broken(datetime.datetime):
        def timestamp(self):
            raise ZeroDivisionError

    with pytest.raises(ValueError):
        kestrano.generate(10_000_001, now=Broken(2025, 1, 1, tzinfo=UTC))
    # The largest n is accepted (here nothing matches, so it returns at once).
    assert kestrano.generate(10_000_000, wmi="not a wmi") == []


def test_generate_filters(snapshot):
    assert kestrano.generate(0) == []
    honda = kestrano.generate(40, seed=2, make="honda", now=NOW)
    assert len(honda) == 40
    for v in honda:
        assert kestrano.decode(v)["attributes"]["Make"].lower() == "honda"
    for v in kestrano.generate(40, seed=2, year=2019, now=NOW):
        assert kestrano.decode(v)["model_year"] == 2019
    for v in kestrano.generate(40, seed=2, min_year=2012, max_year=2014, now=NOW):
        assert 2012 <= kestrano.decode(v)["model_year"] <= 2014
    one = kestrano.generate(20, seed=2, wmi="1hg", now=NOW)
    assert len(one) == 20 and {v[:3] for v in one} == {"1HG"}
    for v in kestrano.generate(40, seed=2, vehicle_type=7, now=NOW):
        assert snapshot.wmis[wmi_of(v)][3] == 7
    # Filters that match nothing give an empty list.
    assert kestrano.generate(10, make="no such make", now=NOW) == []
    assert kestrano.generate(10, year=2020, max_year=2019, now=NOW) == []
    unpublished = next(code for code, w in snapshot.wmis.items()
                       if w[1] is not None and w[1] > "2025-06-02" and snapshot.conn.execute(
                           "SELECT 1 FROM Wmi_VinSchema WHERE WmiId = ?", (w[0],)).fetchone())
    assert kestrano.generate(10, wmi=unpublished, now=NOW) == []
    assert kestrano.generate(10, wmi=unpublished, now=datetime.datetime(2999, 1, 1)) != []


# --- every corpus: well-formed VINs that decode to their WMI's maker ----------

def check_decodes_to_manufacturer(snapshot, vins, sample=1500, seed=0):
    """A sample of VINs: 17 characters, a correct check digit, and a decode
    whose manufacturer is that of the VIN's WMI in the snapshot."""
    assert vins
    now = datetime.datetime.now(UTC).replace(tzinfo=None)
    picked = random.Random(seed).sample(vins, min(sample, len(vins)))
    for vin in picked:
        assert len(vin) == 17 and vin[8] == weighted_check_digit(vin), vin
        code = wmi_of(vin)
        assert code in snapshot.wmis, vin
        if not snapshot.published(code, now):
            continue  # the decoder does not resolve an unpublished WMI
        result = kestrano.decode(vin)
        assert result["wmi"] == code
        assert result["attributes"].get("Manufacturer Name") == snapshot.wmis[code][2], vin


def test_generated_vins_decode_to_their_manufacturer(snapshot):
    vins = kestrano.generate(3000, seed=11)
    check_decodes_to_manufacturer(snapshot, vins)
    # The check digit follows the decoder's rule for the WMI, so it is valid.
    for vin in vins[:500]:
        assert kestrano.decode(vin)["check_digit_valid"], vin


@pytest.mark.parametrize("name", ["wmi", "pattern", "engine", "pairwise", "seeded"])
def test_corpus_vins_decode_to_their_manufacturer(snapshot, corpora, name):
    vins = corpora["sweep"].get(name) or corpora[name]
    check_decodes_to_manufacturer(snapshot, vins)


# --- sweep -------------------------------------------------------------------

def test_sweep_dimensions(corpora):
    dims = corpora["sweep"]
    everything = [v for d in ("wmi", "pattern", "engine", "vspec", "exception", "default")
                  for v in dims[d]]
    assert kestrano.sweep() == everything
    assert kestrano.sweep(None) == everything
    assert kestrano.sweep(dimensions=("engine", "wmi")) == dims["engine"] + dims["wmi"]
    assert kestrano.sweep(["wmi", "wmi"]) == dims["wmi"] * 2
    assert kestrano.sweep([]) == []


@pytest.mark.parametrize("arg, exc, message, note", [
    ("wmi", TypeError, "Can't extract `str` to `Vec`", True),
    ({"wmi"}, TypeError, "'set' object is not an instance of 'Sequence'", True),
    (["wmi", 1], TypeError, "'int' object is not an instance of 'str'", True),
    (["wmi", "WMI"], ValueError, "unknown dimension: WMI", False),
    (["patterns"], ValueError, "unknown dimension: patterns", False),
])
def test_sweep_errors(arg, exc, message, note):
    with pytest.raises(exc) as info:
        kestrano.sweep(arg)
    assert str(info.value) == message
    assert getattr(info.value, "__notes__", None) == (
        ["while processing 'dimensions'"] if note else None)


def test_sweep_wmi_and_pattern_counts(snapshot, corpora):
    dims = corpora["sweep"]
    # Every WMI whose code holds no I, O or Q, in code order.
    codes = sorted((c for c in snapshot.wmis if not set(c) & set("IOQ")),
                   key=lambda c: c.encode())
    assert [wmi_of(v) for v in dims["wmi"]] == codes
    # One VIN per distinct key of every linked schema, unless the key leaves
    # an I, O or Q in the VIN.
    expected = 0
    for (sid, key) in snapshot.conn.execute("SELECT DISTINCT VinSchemaId, Keys FROM Pattern"):
        if sid not in snapshot.links:
            continue
        first, _, second = key.partition("|")
        second = second.split("|")[0]
        fixed = [pick(slot) for slot in key_slots(first)[:5] + key_slots(second)[:8]]
        code = snapshot.code_of[snapshot.links[sid][0]]
        fixed += list(code[:3]) + (list(code[3:]) if len(code) == 6 else [])
        expected += not any(c in "IOQ" for c in fixed if c)
    assert len(dims["pattern"]) == expected


def pick(slot):
    """The character a slot fixes without a random source (None when free)."""
    kind, x = slot
    if kind == "char":
        return None if x in "*_" else ("1" if x == "#" else x)
    members, firsts, k = [], [], 0
    while k < len(x):
        if k + 2 < len(x) and x[k + 1] == "-":
            lo, hi, k = x[k], x[k + 2], k + 3
        else:
            lo, hi, k = x[k], x[k], k + 1
        if lo <= hi:
            firsts.append(lo)
            members += [chr(b) for b in range(ord(lo), ord(hi) + 1) if chr(b) not in "IOQ"]
    return min(members) if members else (min(firsts) if firsts else None)


# --- pairwise and seeded ------------------------------------------------------

def distinguishable_schemas(snapshot, count=60):
    """Schemas whose VINs can be told apart from every other schema's: a
    three-character WMI and a (WMI, corpus year) that no other schema has;
    the ones with the most classes first, plus a random few."""
    year = datetime.datetime.now(UTC).year
    owners = {}
    for sid, (wid, yf, yt) in snapshot.links.items():
        owners.setdefault((wid, corpus_year(yf, yt, year)), []).append(sid)
    unique = [(sid, wid, y) for (wid, y), sids in owners.items() if len(sids) == 1
              for sid in sids if len(snapshot.code_of[wid]) == 3]
    key_counts = dict(snapshot.conn.execute(
        "SELECT VinSchemaId, COUNT(DISTINCT Keys) FROM Pattern GROUP BY VinSchemaId"))
    sized = sorted(unique, key=lambda s: (-key_counts.get(s[0], 0), s[0]))
    rnd = random.Random(4)
    return sized[:count // 2] + rnd.sample(sized[count // 2:], count // 2)


def schema_vins(vins, code, year):
    return [v for v in vins if v[:3] == code and v[9] == YEAR_CODES[(year - 2010) % 30]]


@pytest.mark.parametrize("name", ["pairwise", "seeded"])
def test_rows_of_a_schema_cover_every_pair_of_classes(snapshot, corpora, name):
    checked = 0
    for sid, wid, year in distinguishable_schemas(snapshot):
        code = snapshot.code_of[wid]
        classes = snapshot.classes(sid, code[2], snapshot.wmis[code][4])
        rows = schema_vins(corpora[name], code, year)
        assert rows, (sid, code)
        covered = set()
        for vin in rows:
            levels = [classes[f][vin[p - 1]] for f, (p, _) in enumerate(DESCRIPTOR)]
            covered |= {(a, levels[a], b, levels[b]) for a in range(12) for b in range(a + 1, 12)}
        for a in range(12):
            for b in range(a + 1, 12):
                for i in set(classes[a].values()):
                    for j in set(classes[b].values()):
                        assert (a, i, b, j) in covered, (sid, code, a, i, b, j)
        checked += any(len(set(c.values())) > 1 for c in classes)
    assert checked >= 30  # most of the schemas checked have real classes


def test_seeded_has_no_repeats_and_matches_every_rule(snapshot, corpora):
    seeded = corpora["seeded"]
    assert len(set(seeded)) == len(seeded)
    for sid, wid, year in distinguishable_schemas(snapshot, count=20):
        code = snapshot.code_of[wid]
        car_like = snapshot.wmis[code][4]
        rows = schema_vins(seeded, code, year)
        for key in snapshot.keys(sid):
            slots = key_slots(key)
            # A key can be matched when every descriptor slot admits a legal
            # character; then some VIN of its schema matches it.
            if not all(any(slot_admits(slots, s, c) and legal(p, c, code[2], car_like)
                           for c in VIN_ALPHABET) for p, s in DESCRIPTOR):
                continue
            assert any(all(slot_admits(slots, s, v[p - 1]) for p, s in DESCRIPTOR)
                       for v in rows), (sid, key)


@pytest.mark.parametrize("fn", [kestrano.pairwise, kestrano.seeded])
def test_limit(fn, corpora):
    full = corpora[fn.__name__]
    assert fn(limit=1) == full[:1]
    assert fn(limit=1000) == full[:1000]
    assert fn(limit=0) == full
    with pytest.raises(OverflowError) as info:
        fn(limit=-1)
    assert info.value.__notes__ == ["while processing 'limit'"]
    with pytest.raises(TypeError) as info:
        fn(limit=None)
    assert info.value.__notes__ == ["while processing 'limit'"]


def test_corpus_functions_release_the_interpreter_lock():
    # A thread that holds the lock while it records the time. A call that
    # never released the lock would leave no record inside its own run (after
    # a margin for the hand-over around the call); a busy machine may keep the
    # thread off the processor through one call, so each call is made a few
    # times before that counts as the lock held.
    stamps = []
    stop = threading.Event()

    def record():
        while not stop.is_set():
            stamps.append(time.perf_counter())
            time.sleep(0.0005)

    thread = threading.Thread(target=record)
    thread.start()
    margin = 0.05
    try:
        time.sleep(0.05)
        for call in (kestrano.seeded, kestrano.pairwise, lambda: kestrano.sweep(["pattern"]),
                     lambda: kestrano.generate(300_000)):
            for _ in range(3):
                started = time.perf_counter()
                call()
                ended = time.perf_counter()
                if ended - started < 4 * margin:
                    break  # too short to tell
                if any(started + margin < t < ended - margin for t in list(stamps)):
                    break
            else:
                pytest.fail(f"no record inside any of 3 runs of {call}")
    finally:
        stop.set()
        thread.join()


# --- cover_vins ----------------------------------------------------------------

def test_cover_vins_is_the_stored_list():
    stored = (REPO / "data" / "cover_vins.txt").read_text(encoding="utf-8").splitlines()
    first = kestrano.cover_vins()
    assert first == stored
    assert kestrano.cover_vins() == first
    assert first is not kestrano.cover_vins()


def test_placeholder_build_refuses_every_corpus_call(placeholder_module_dir):
    calls = ["kestrano.generate(1)", "kestrano.generate(0)", "kestrano.sweep([])",
             "kestrano.pairwise()", "kestrano.seeded()", "kestrano.cover_vins()"]
    code = f"""
import kestrano
for call in {calls!r}:
    try:
        eval(call)
        print("returned", call)
    except BaseException as exc:
        print(type(exc).__mro__[1].__name__, str(exc).startswith("kestrano: this binary embeds"))
# Argument errors still come first.
try:
    kestrano.sweep(["nope"])
except ValueError as exc:
    print(exc)
"""
    out = run_python(code, placeholder_module_dir)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["BaseException True"] * len(calls) + [
        "unknown dimension: nope"]


def load_cover_tool():
    import importlib.util
    spec = importlib.util.spec_from_file_location(
        "choose_cover_vins", REPO / "tools" / "choose_cover_vins.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_cover_rule_is_a_greedy_set_cover_with_earliest_ties():
    tool = load_cover_tool()
    f = [frozenset(s) for s in ("ab", "bc", "abc", "d", "", "d")]
    assert tool.greedy_cover(f) == [2, 3]
    assert tool.greedy_cover([frozenset("a"), frozenset("b"), frozenset("a")]) == [0, 1]
    assert tool.greedy_cover([]) == []
    # The lazy evaluation picks what a plain greedy loop picks.
    rnd = random.Random(9)
    for _ in range(200):
        sets = [frozenset(rnd.sample(range(30), rnd.randint(0, 8))) for _ in range(25)]
        uncovered, plain = set().union(*sets), []
        while uncovered:
            best = max(range(len(sets)), key=lambda i: (len(sets[i] & uncovered), -i))
            plain.append(best)
            uncovered -= sets[best]
        assert tool.greedy_cover(sets) == plain
    # Behaviours: error codes, source kinds (a conversion without its value),
    # element ids, element ids with their source, the vehicle type, the
    # model-year cycle and the uncertain-year warning.
    result = {"model_year": 2003, "error_codes": [1, 400], "elements": [
        {"source": "Conversion 1: 100 / 16.387064", "element_id": 12, "value": "6.1"},
        {"source": "Pattern", "element_id": 5, "value": "Coupe"},
        {"source": "VehType", "element_id": 39, "value": "Passenger Car"},
        {"source": "Corrections", "element_id": 156,
         "value": "The Model Year decoded for this VIN may be incorrect. If you know ..."}]}
    assert tool.behaviours(result) == {
        ("error", 1), ("error", 400), ("source", "Conversion 1"), ("source", "Pattern"),
        ("source", "VehType"), ("source", "Corrections"),
        ("element", 12), ("element", 5), ("element", 39), ("element", 156),
        ("element-source", 12, "Conversion 1"), ("element-source", 5, "Pattern"),
        ("element-source", 39, "VehType"), ("element-source", 156, "Corrections"),
        ("vehicle-type", "Passenger Car"), ("year-cycle", 1980), ("year-uncertain",)}


def test_stored_cover_list_reaches_every_behaviour_of_its_own_decodes():
    # Each stored VIN adds a behaviour the earlier ones lack (greedy order).
    tool = load_cover_tool()
    seen = set()
    for vin in kestrano.cover_vins():
        found = tool.behaviours(kestrano.decode(vin, full=True))
        assert found - seen, vin
        seen |= found
