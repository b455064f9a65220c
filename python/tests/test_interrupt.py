"""Ctrl-C during long calls.

Each case runs in a fresh interpreter. The child times a small probe of the
call, scales the input so that the whole call would take several seconds of
work, and has another process send it SIGINT shortly after the call starts.
The call must end soon after the signal, a small fraction of its work
(measured against the call's own probe, so a slow or loaded machine scales
both), with the exception of the handler; the source file must be untouched
and later calls in the process must give the answers of an uninterrupted
run. A handler that returns lets the call finish with the right result; a
handler that raises its own exception stops the call with that exception.
"""

import json
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("pyarrow")
pytest.importorskip("pandas")

# The child's side. argv: call, handler mode, work folder, seconds of work to
# scale the call to, delay of the signal after the call starts. Prints one
# JSON report; the assertions are made by the test.
CHILD = textwrap.dedent(r'''
    import hashlib, json, os, signal, subprocess, sys, time

    # Ctrl-C as an interactive interpreter takes it, whatever this process
    # was started with: a background job of a script starts with SIGINT
    # ignored (the interpreter then installs no handler), and a launcher may
    # have left it blocked. Done before any thread starts, so that all of
    # them inherit the mask.
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    signal.signal(signal.SIGINT, signal.default_int_handler)

    import pyarrow as pa
    import pyarrow.parquet as pq
    import kestrano

    CALL, MODE, WORK_DIR = sys.argv[1], sys.argv[2], sys.argv[3]
    WORK, DELAY = float(sys.argv[4]), float(sys.argv[5])
    COLUMNS = ["Make", "Model", "Model Year", "Body Class", "Displacement (L)"]
    BASE = kestrano.generate(5000, seed=11)
    UNIT_FILE_COPIES = 10  # a directory source is hard links of one file of BASE * 10

    # Sends SIGINT at a deadline on the monotonic clock (shared by every
    # process) and reports when it sent it.
    SENDER = """
    import os, signal, sys, time
    print("ready", flush=True)
    deadline = float(sys.stdin.readline())
    time.sleep(max(0.0, deadline - time.monotonic()))
    sent = time.monotonic()
    os.kill(int(sys.argv[1]), signal.SIGINT)
    print(sent, flush=True)
    """

    def at(name):
        return os.path.join(WORK_DIR, name)

    def parquet_of(vins, name):
        pq.write_table(pa.table({"vin": vins}), at(name))
        return at(name)

    def digest(path):
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def linked_dir(name, copies):
        # A directory of `copies` names of one file (sorted names, one inode).
        folder = at(name)
        os.mkdir(folder)
        for i in range(copies):
            os.link(UNIT_FILE, os.path.join(folder, f"part{i:06d}.parquet"))
        return folder

    UNIT_FILE = parquet_of(BASE * UNIT_FILE_COPIES, "unit.parquet")
    BASE_FILE = parquet_of(BASE, "base.parquet")

    # Uninterrupted results over BASE, the oracle of every larger call (its
    # input is BASE repeated).
    REF_BATCH = kestrano.decode_batch(BASE)
    REF_JSON = kestrano.decode_batch_json(BASE)
    kestrano.decode_stream(BASE_FILE, vin_column="vin").to_parquet(at("ref_all.parquet"))
    REF_ALL = pq.read_table(at("ref_all.parquet"))
    REF_FIVE = pa.table(kestrano.decode_stream(BASE_FILE, vin_column="vin", columns=COLUMNS))

    # Small calls repeated after the interrupted one.
    SMALL = BASE[:500]
    SMALL_FILE = parquet_of(SMALL, "small.parquet")

    def small_calls(tag):
        dst = at(f"small_{tag}.parquet")
        kestrano.decode_stream(SMALL_FILE, vin_column="vin").to_parquet(dst)
        with open(dst, "rb") as f:
            written = f.read()
        return kestrano.decode_batch(SMALL), kestrano.decode_batch_json(SMALL), written

    SMALL_BEFORE = small_calls("before")

    def repeated(table, k):
        return pa.concat_tables([table] * k)

    class Call:
        def __init__(self, run, check, rows, source=None, dst=None):
            self.run, self.check, self.rows, self.source, self.dst = run, check, rows, source, dst

    # The call at scale k: copies of BASE in the input (links of the unit
    # file for a directory source; tens of thousands of VINs for generate).
    def prepare(k):
        tag = f"{k}_{time.monotonic_ns()}"
        dst = at(f"dst_{tag}.parquet")
        if CALL == "decode_batch":
            vins = BASE * k
            return Call(lambda: kestrano.decode_batch(vins), lambda r: r == REF_BATCH * k,
                        len(vins))
        if CALL == "decode_batch_json":
            vins = BASE * k
            return Call(lambda: kestrano.decode_batch_json(vins),
                        lambda r: r == "[" + ",".join([REF_JSON[1:-1]] * k) + "]", len(vins))
        if CALL == "to_parquet_file":
            src = parquet_of(BASE * k, f"src_{tag}.parquet")
            return Call(lambda: kestrano.decode_stream(src, vin_column="vin").to_parquet(dst),
                        lambda r: r == len(BASE) * k
                        and pq.read_table(dst).equals(repeated(REF_ALL, k)),
                        len(BASE) * k, src, dst)
        if CALL == "to_parquet_directory":
            src = linked_dir(f"dir_{tag}", k)
            copies = UNIT_FILE_COPIES * k
            return Call(lambda: kestrano.decode_stream(src, vin_column="vin",
                                                       columns=COLUMNS).to_parquet(dst),
                        lambda r: r == len(BASE) * copies
                        and pq.read_table(dst).equals(repeated(REF_FIVE, copies)),
                        len(BASE) * copies, UNIT_FILE, dst)
        if CALL == "to_pandas":
            src = parquet_of(BASE * k, f"src_{tag}.parquet")
            return Call(lambda: kestrano.decode_stream(src, vin_column="vin",
                                                       columns=COLUMNS).to_pandas(),
                        lambda r: r.equals(repeated(REF_FIVE, k).to_pandas()),
                        len(BASE) * k, src)
        if CALL == "pyarrow_table":
            src = parquet_of(BASE * k, f"src_{tag}.parquet")
            return Call(lambda: pa.table(kestrano.decode_stream(src, vin_column="vin",
                                                                columns=COLUMNS)),
                        lambda r: r.equals(repeated(REF_FIVE, k)), len(BASE) * k, src)
        if CALL == "generate":
            n = min(10_000 * k, kestrano.GENERATE_MAX)
            return Call(lambda: kestrano.generate(n, seed=7),
                        lambda r: r == kestrano.generate(n, seed=7), n)
        raise SystemExit(f"unknown call {CALL}")

    # The largest scale per call, so that a build that ignores the signal
    # still fits in memory when it runs the whole call.
    MAX_K = {"decode_batch": 200, "decode_batch_json": 300, "to_parquet_file": 400,
             "to_parquet_directory": 100, "to_pandas": 600, "pyarrow_table": 1200,
             "generate": kestrano.GENERATE_MAX // 10_000}[CALL]

    # The probe: doubles the input until one call takes 0.2 s.
    k_probe = 1
    while True:
        probe = prepare(k_probe)
        started = time.monotonic()
        probe.run()
        probe_seconds = time.monotonic() - started
        if probe_seconds >= 0.2 or k_probe >= MAX_K:
            break
        k_probe *= 2
    k = max(1, min(MAX_K, round(k_probe * WORK / probe_seconds)))
    estimated = probe_seconds * k / k_probe

    sender = subprocess.Popen([sys.executable, "-c", SENDER, str(os.getpid())],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    sender.stdout.readline()
    call = prepare(k)
    source_digest = digest(call.source) if call.source else None
    hits = []
    if MODE == "returns":
        signal.signal(signal.SIGINT, lambda signum, frame: hits.append(time.monotonic()))
    elif MODE == "raises":
        def raise_own(signum, frame):
            raise ValueError("raised by the handler")
        signal.signal(signal.SIGINT, raise_own)

    report = {"rows": call.rows, "estimated": estimated}
    try:
        start = time.monotonic()
        sender.stdin.write(f"{start + DELAY}\n")
        sender.stdin.flush()
        try:
            result = call.run()
            report["outcome"] = "returned"
        except BaseException as e:
            report["outcome"] = type(e).__name__
            report["message"] = str(e)
            result = None
        end = time.monotonic()
        sent = float(sender.stdout.readline())
        sender.wait()
    except KeyboardInterrupt:
        raise SystemExit("the signal came after the call") from None
    report["latency"] = end - sent
    report["hits_after_signal"] = [t - sent for t in hits]
    if MODE == "returns" and result is not None:
        report["result_right"] = bool(call.check(result))
    del result
    if call.source:
        report["source_unchanged"] = digest(call.source) == source_digest
    if call.dst:
        # Of the size of the whole output, from the probe's.
        report["written_fraction"] = os.path.getsize(call.dst) / (
            os.path.getsize(probe.dst) * k / k_probe)
    after = small_calls("after")
    report["later_calls"] = [a == b for a, b in zip(after, SMALL_BEFORE)]
    print(json.dumps(report))
''')

# Seconds of work the interrupted calls are scaled to, and when the signal
# comes. Only a build that ignores the signal runs the whole work.
WORK = 8.0
DELAY = 0.4
# A handler that returns lets the call finish: a shorter call.
WORK_TO_FINISH = 1.5

CALLS = ["decode_batch", "decode_batch_json", "to_parquet_file", "to_parquet_directory",
         "to_pandas", "pyarrow_table", "generate"]
# A pyarrow consumer reports the stream's error, which names the handler's
# exception; to_pandas raises the exception itself, as the other calls do.
STREAM_CONSUMERS = {"pyarrow_table"}


def run_child(call, mode, tmp_path, work):
    out = subprocess.run([sys.executable, "-c", CHILD, call, mode, str(tmp_path), str(work),
                          str(DELAY)], capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr[-3000:]
    return json.loads(out.stdout.splitlines()[-1])


def check_stopped(report, call, exception):
    if call in STREAM_CONSUMERS:
        assert report["outcome"] in ("OSError", "ArrowCancelled"), report
        assert report["message"].endswith(f"decoding interrupted: {exception}"), report
    else:
        assert report["outcome"] == exception, report
    # Stopped within a quarter of the call's work after the signal.
    assert report["latency"] < report["estimated"] / 4, report
    if "written_fraction" in report:
        assert report["written_fraction"] < 0.25, report
    assert report.get("source_unchanged", True), report
    assert report["later_calls"] == [True, True, True], report


@pytest.mark.parametrize("call", CALLS)
def test_ctrl_c_stops_the_call(call, tmp_path):
    check_stopped(run_child(call, "default", tmp_path, WORK), call, "KeyboardInterrupt")


@pytest.mark.parametrize("call", ["decode_batch", "to_parquet_file", "to_pandas", "pyarrow_table",
                                  "generate"])
def test_handler_exception_stops_the_call(call, tmp_path):
    check_stopped(run_child(call, "raises", tmp_path, WORK), call, "ValueError")


@pytest.mark.parametrize("call", ["decode_batch", "to_parquet_directory",
                                  "pyarrow_table", "generate"])
def test_handler_that_returns_lets_the_call_finish(call, tmp_path):
    report = run_child(call, "returns", tmp_path, WORK_TO_FINISH)
    assert report["outcome"] == "returned", report
    assert report["result_right"], report
    # The handler ran once, while the call was still at work.
    assert len(report["hits_after_signal"]) == 1, report
    assert report["hits_after_signal"][0] < report["estimated"] / 4, report
    assert report.get("source_unchanged", True), report
    assert report["later_calls"] == [True, True, True], report
