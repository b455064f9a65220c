"""decode_batch and decode_batch_json: one result per VIN, in input order,
equal to the single-VIN decode, decoded on the worker pool with the
interpreter lock released."""

import gc
import json
import os
import random
import subprocess
import sys
import threading
import time
import weakref

import pytest

import kestrano
from conftest import run_python

PKG_DIR = os.path.dirname(os.path.dirname(kestrano.__file__))

# Real VINs of many makes and years (several sharing their first eight
# characters), then texts that are wrong in every way the decoder reports.
VALID = [
    "1HGCM82633A004352", "5YJ3E1EA7KF317000", "JH4KA7561PC008269", "1FTFW1ET5DFC10312",
    "1G1ZT53826F109149", "3VWFE21C04M000001", "KNDJT2A2XA7000001", "1M8GDM9AXKP042788",
    "4T1BF1FK5CU500001", "SALVA2BG1CH000001", "2T1BURHE0JC043821", "1N4AL3AP8JC231503",
    "WBA3A5C51CF256651", "JM1BK32F781234567", "1GNEK13ZX3R298984", "5NPE24AF4FH000001",
    "YV1CZ91H141234567", "3FAHP0HA6AR123456", "1C4RJFAG5FC123456", "1HGCM82633A004353",
]
INVALID = [
    "", "1", "1HGCM826", "abc", "1hgcm82633a004352", "  1HGCM82633A004352  ",
    "1HGCM82633A00435Z", "1HGCM82633A0043520", "WVWZZZ1JZXW000001", "IOQIOQIOQIOQIOQIO",
    "ÄHGCM82633A004352", "1HGCM82633A00435\u00e9", "1HGCM\t82633A0043", "ZZZZZZZZZZZZZZZZZ",
    "\x00\x01", "1HGCM82633A004352" * 3,
]
CORPUS = VALID + INVALID
YEAR_CHOICES = [None, None, 2003, 2010, 2019, 1979, 1980, 2100, -5]


def same_instant(check):
    """Runs `check` again once if it fails: results carry the clock, which may
    tick between the batch call and the single decodes."""
    try:
        check()
    except AssertionError:
        check()


def mixed_batch(seed, n=120):
    rng = random.Random(seed)
    vins = [rng.choice(CORPUS) for _ in range(n)]
    years = [rng.choice(YEAR_CHOICES) for _ in range(n)]
    return vins, years


@pytest.mark.parametrize("full", [False, True])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_each_entry_is_the_single_decode_in_input_order(seed, full):
    vins, years = mixed_batch(seed)
    for ys in (None, years):
        def check(ys=ys):
            yy = ys or [None] * len(vins)
            want = [kestrano.decode(v, year=y, full=full) for v, y in zip(vins, yy, strict=True)]
            texts = [kestrano.decode_json(v, year=y, full=full)
                     for v, y in zip(vins, yy, strict=True)]
            got = kestrano.decode_batch(vins, years=ys, full=full)
            text = kestrano.decode_batch_json(vins, years=ys, full=full)
            assert got == want
            assert text == "[" + ",".join(texts) + "]"
            assert json.loads(text) == got
        same_instant(check)


def test_permutations_permute_results():
    rng = random.Random(11)
    vins = CORPUS * 3
    base = dict(zip(CORPUS, kestrano.decode_batch(CORPUS, full=True), strict=True))
    for _ in range(4):
        rng.shuffle(vins)
        def check():
            assert kestrano.decode_batch(vins, full=True) == [base[v] for v in vins]
        same_instant(check)


def test_years_handling():
    vins = VALID[:4]
    for years in ([2000, None, 2001], [None] * 5):
        for fn in (kestrano.decode_batch, kestrano.decode_batch_json):
            with pytest.raises(ValueError) as err:
                fn(vins, years=years)
            assert str(err.value) == (
                f"years has {len(years)} entries but vins has 4; "
                "pass one entry (int or None) per VIN")
    with pytest.raises(ValueError, match="^years has 1 entries but vins has 0;"):
        kestrano.decode_batch([], years=[2000])

    def check():
        plain = kestrano.decode_batch(vins)
        assert kestrano.decode_batch(vins, years=[None] * 4) == plain
        assert kestrano.decode_batch(vins, years=(None,) * 4) == plain
        with_year = kestrano.decode_batch(vins, years=[2010, None, None, None])
        assert with_year[0] == kestrano.decode(vins[0], year=2010) != plain[0]
        assert with_year[1:] == plain[1:]
    same_instant(check)

    with pytest.raises(TypeError) as err:
        kestrano.decode_batch(vins, years=[2000, "2001", None, None])
    assert "while processing 'years'" in err.value.__notes__
    with pytest.raises(OverflowError):
        kestrano.decode_batch_json(vins, years=[2 ** 40, None, None, None])
    with pytest.raises(TypeError) as err:
        kestrano.decode_batch_json("1HGCM82633A004352")
    assert str(err.value) == "Can't extract `str` to `Vec`"
    assert err.value.__notes__ == ["while processing 'vins'"]


class LyingLength:
    """A sequence whose length is not the number of items it yields."""

    def __init__(self, items, length):
        self.items, self.length = items, length

    def __len__(self):
        if isinstance(self.length, Exception):
            raise self.length
        return self.length

    def __getitem__(self, i):
        return self.items[i]


@pytest.mark.parametrize("length", [0, 1, 2 ** 40, 2 ** 62, OverflowError("huge"),
                                    ValueError("no length")])
def test_length_is_only_a_hint(length):
    vins = VALID[:3]
    def check():
        want = kestrano.decode_batch(vins)
        assert kestrano.decode_batch(LyingLength(vins, length)) == want
        assert json.loads(kestrano.decode_batch_json(LyingLength(vins, length))) == want
    same_instant(check)


def test_empty_batches():
    assert kestrano.decode_batch([]) == []
    assert kestrano.decode_batch((), full=True) == []
    assert kestrano.decode_batch_json([]) == "[]"
    assert kestrano.decode_batch_json([], years=[], full=True) == "[]"


def test_lock_is_released_while_decoding():
    # The ticker needs the interpreter lock to record the time. With the lock
    # held for the whole call it could not tick inside the call at all; a busy
    # machine may keep it off the processor through one call, so the call is
    # made a few times before that counts as the lock held.
    vins = VALID * 5000  # 100,000 VINs
    ticks = []
    done = threading.Event()

    def ticker():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    t = threading.Thread(target=ticker)
    t.start()
    tried = []
    try:
        time.sleep(0.05)
        for _ in range(5):
            start = time.perf_counter()
            text = kestrano.decode_batch_json(vins)
            end = time.perf_counter()
            assert text.count('"vin"') == len(vins)
            # Leave out the edges, where the hand-over around the call may let
            # the ticker in.
            inner = (start + 0.1 * (end - start), end - 0.1 * (end - start))
            if any(inner[0] < x < inner[1] for x in list(ticks)):
                break
            tried.append(end - start)
        else:
            pytest.fail(f"no tick inside any of {len(tried)} calls lasting {tried} s")
    finally:
        done.set()
        t.join()


def test_concurrent_callers_share_the_pool():
    batches = [mixed_batch(seed, n=400) for seed in range(6)]
    results = [None] * len(batches)

    def work(k):
        vins, years = batches[k]
        results[k] = kestrano.decode_batch_json(vins, years=years)

    def check():
        threads = [threading.Thread(target=work, args=(k,)) for k in range(len(batches))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for (vins, years), text in zip(batches, results, strict=True):
            assert text == "[" + ",".join(
                kestrano.decode_json(v, year=y) for v, y in zip(vins, years, strict=True)) + "]"
    same_instant(check)


CHILD_CHECK = """
import json, os, sys
import kestrano
vins, years = json.loads(sys.stdin.read())
def same():
    want = [kestrano.decode(v, year=y, full=True) for v, y in zip(vins, years)]
    return kestrano.decode_batch(vins, years=years, full=True) == want
"""


def run_child(code, stdin, env_extra=None, path=PKG_DIR, timeout=300):
    env = dict(os.environ, PYTHONPATH=str(path), **(env_extra or {}))
    return subprocess.run([sys.executable, "-c", code], env=env, input=stdin,
                          capture_output=True, text=True, timeout=timeout)


def test_batch_decode_in_a_forked_child():
    # The parent builds its pool first; the child must build its own (the
    # parent's workers do not exist there) instead of hanging on the old one.
    code = CHILD_CHECK + """
assert same() or same()
pid = os.fork()
if pid == 0:
    ok = same() or same()
    text = kestrano.decode_batch_json(vins, years=years)
    os._exit(0 if ok and json.loads(text) == kestrano.decode_batch(vins, years=years) else 3)
_, status = os.waitpid(pid, 0)
print("child", os.waitstatus_to_exitcode(status))
assert same() or same()
print("parent ok")
"""
    out = run_child(code, json.dumps(mixed_batch(5, n=300)), timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[:2] == ["child 0", "parent ok"]


def test_multiprocessing_fork_context():
    code = CHILD_CHECK + """
import multiprocessing as mp
kestrano.decode_batch(vins)
def job(_):
    return same() or same()
if __name__ == "__main__":
    with mp.get_context("fork").Pool(2) as pool:
        print(pool.map(job, range(4)))
"""
    out = run_child(code, json.dumps(mixed_batch(6, n=100)), timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "[True, True, True, True]"


@pytest.mark.parametrize("threads", ["1", "3"])
def test_pool_size_setting(threads):
    code = CHILD_CHECK + """
assert same() or same()
print(kestrano.decode_batch_json(vins, years=years))
# The main thread plus the pool's workers.
print(len(os.listdir("/proc/self/task")) if os.path.isdir("/proc/self/task") else "")
"""
    vins, years = mixed_batch(7, n=300)

    def check():
        out = run_child(code, json.dumps([vins, years]), {"KESTRANO_NUM_THREADS": threads})
        assert out.returncode == 0, out.stderr
        text, tasks = out.stdout.splitlines()
        assert text == kestrano.decode_batch_json(vins, years=years)
        if tasks:
            assert int(tasks) == 1 + int(threads)
    same_instant(check)


def test_placeholder_module_panics_even_for_an_empty_list(placeholder_module_dir):
    code = """
import kestrano
for call in ("kestrano.decode_batch([])", "kestrano.decode_batch_json([])",
             "kestrano.decode_batch(['1HGCM82633A004352'], full=True)",
             "kestrano.decode_batch_json([''], years=[None])"):
    try:
        eval(call)
        print("no panic", call)
    except Exception as exc:
        print("ordinary exception", call, exc)
    except BaseException as exc:
        assert str(exc).startswith("kestrano: this binary embeds the EMPTY placeholder artifact")
        print("panic")
print(kestrano.decode_batch_json.__name__)
"""
    out = run_python(code, placeholder_module_dir)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["panic"] * 4 + ["decode_batch_json"]


# ---- results as Python objects: the cyclic collector --------------------

# A VIN whose attributes hold multi-valued lists, among the batch corpus.
WITH_LISTS = "19UNC1B08MF629347"

# Each container kind a result holds, and how to reach it.
CONTAINERS = {
    False: {
        "result dict": lambda r: r,
        "error_codes list": lambda r: r["error_codes"],
        "attributes dict": lambda r: r["attributes"],
        "multi-valued list": lambda r: next(v for v in r["attributes"].values()
                                            if isinstance(v, list)),
    },
    True: {
        "result dict": lambda r: r,
        "error_codes list": lambda r: r["error_codes"],
        "elements list": lambda r: r["elements"],
        "element dict": lambda r: r["elements"][0],
    },
}


class Node:
    """An object that closes a reference cycle through a result."""


@pytest.mark.parametrize("full", [False, True])
@pytest.mark.parametrize("call", ["decode", "decode_batch"])
def test_results_linked_into_cycles_are_collected(call, full):
    # result -> container -> node -> result, through one container only (a
    # store into a dict makes CPython track it again, an append to a list does
    # not): the collector must see the whole cycle, whatever the conversion
    # did about tracking.
    for kind, reach in CONTAINERS[full].items():
        if call == "decode":
            result = kestrano.decode(WITH_LISTS, full=full)
        else:
            result = kestrano.decode_batch(CORPUS + [WITH_LISTS], full=full)[-1]
        container = reach(result)
        node = Node()
        node.result = result
        if isinstance(container, list):
            container.append(node)
        else:
            container["link"] = node
        ref = weakref.ref(node)
        del node, result, container
        gc.collect()
        assert ref() is None, kind


@pytest.mark.parametrize("full", [False, True])
@pytest.mark.parametrize("enabled", [True, False])
def test_collector_setting_is_the_callers_afterwards(enabled, full):
    was = gc.isenabled()
    try:
        (gc.enable if enabled else gc.disable)()
        assert len(kestrano.decode_batch(CORPUS * 300, full=full)) == len(CORPUS) * 300
        assert gc.isenabled() == enabled
        with pytest.raises(TypeError):
            kestrano.decode_batch(CORPUS + [17], full=full)
        assert gc.isenabled() == enabled
    finally:
        (gc.enable if was else gc.disable)()


def test_collector_setting_survives_a_conversion_that_fails():
    testcapi = pytest.importorskip("_testcapi")
    if not hasattr(testcapi, "set_nomemory"):
        pytest.skip("this interpreter cannot make allocations fail")
    # Allocation number `start` of the interpreter fails (and only it), for
    # every start up to past the conversion of the batch: the call raises
    # MemoryError (a dict or list store failed) or the panic exception (an
    # object could not be created), and the collector setting is the caller's
    # again. The per-thread caches stay consistent: later batches decode as
    # before.
    code = """
import collections, gc, json, sys, _testcapi
import kestrano
vins = json.loads(sys.stdin.read())
want = {full: kestrano.decode_batch(vins, full=full) for full in (False, True)}
outcomes = collections.Counter()
for enabled in (True, False):
    for start in range(1, 1500, 7):
        full = start % 2 == 0
        (gc.enable if enabled else gc.disable)()
        _testcapi.set_nomemory(start, start + 1)
        try:
            kestrano.decode_batch(vins, full=full)
            outcome = "ok"
        except MemoryError:
            outcome = "MemoryError"
        except BaseException as exc:
            outcome = f"{type(exc).__name__}: {exc}"
        finally:
            _testcapi.remove_mem_hooks()
        assert gc.isenabled() == enabled, (enabled, start, outcome)
        outcomes[outcome] += 1
gc.enable()
assert all(kestrano.decode_batch(vins, full=full) == want[full] for full in (False, True))
print(json.dumps(outcomes))
"""
    out = run_child(code, json.dumps(CORPUS + [WITH_LISTS]))
    assert out.returncode == 0, out.stderr
    outcomes = json.loads(out.stdout)
    assert set(outcomes) <= {"ok", "MemoryError", "PanicException: PyObject pointer is null"}
    assert outcomes.get("MemoryError", 0) > 0
    assert outcomes.get("PanicException: PyObject pointer is null", 0) > 0


def test_large_batches_in_a_process_and_its_forked_child():
    # Batches large enough to be freed on the pool after their conversion,
    # in a parent whose per-thread caches are filled and in a forked child
    # that inherits them.
    code = CHILD_CHECK + """
vins, years = vins * 40, years * 40
assert same() or same()
pid = os.fork()
if pid == 0:
    os._exit(0 if same() or same() else 3)
_, status = os.waitpid(pid, 0)
print("child", os.waitstatus_to_exitcode(status))
"""
    out = run_child(code, json.dumps(mixed_batch(8, n=150)), timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "child 0"
