"""Ctrl-C during long calls.

Each case runs in a fresh interpreter with a pool of POOL_THREADS workers.
The child measures a small probe of the call, scales the input so that the
whole call would take several seconds of work, and has another process send
it SIGINT once the call has done a little of that work. The call must end
soon after the signal, within a small fraction of its work, with the
exception of the handler; the source file must be untouched and later calls
in the process must give the answers of an uninterrupted run. A handler that
returns lets the call finish with the right result; a handler that raises its
own exception stops the call with that exception.

Work is measured in processor time of the whole process (all its threads),
not in wall time: a loaded machine stretches the wall time of a call, and of
the probe, by whatever the other processes take, but hardly the processor
time the call itself uses. So the signal comes at the same point of the
work, and the bounds hold, however busy the machine is.
"""

import json
import os
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("pyarrow")
pytest.importorskip("pandas")

# Opens every child: the signals the children take, delivered whatever this
# process was started with, and Ctrl-C taken as an interactive interpreter
# takes it (a background job of a script starts with SIGINT ignored, and the
# interpreter then installs no handler; a launcher may have left signals
# blocked). Before any thread starts, so that all of them inherit the mask.
SIGNALS_AS_INTERACTIVE = textwrap.dedent(r'''
    import signal
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT, signal.SIGUSR1, signal.SIGPROF})
    signal.signal(signal.SIGINT, signal.default_int_handler)
''')

# Sends signals to the child once it has used a given amount of processor
# time more: from another process, as Ctrl-C comes, which reads the child's
# time (all its threads) from /proc. It sends only while the call runs: told
# that the call ended first, it sends nothing. Unbuffered pipes, so that a
# line is never read ahead of the one asked for.
CPU_SENDER = textwrap.dedent(r'''
    import os, select, subprocess, sys, time

    class Sender:
        CODE = """if True:
            import os, select, sys
            pid, signals = int(sys.argv[1]), [int(s) for s in sys.argv[2:]]
            tick = os.sysconf("SC_CLK_TCK")
            stdin = sys.stdin.buffer.raw

            def used():  # utime + stime of the whole process
                with open(f"/proc/{pid}/stat") as f:
                    times = f.read().rsplit(")", 1)[1].split()[11:13]
                return sum(int(t) for t in times) / tick

            print("ready", flush=True)
            at = float(stdin.readline())
            sent = None
            while not select.select([stdin], [], [], 0.002)[0]:  # until the call ends
                now = used()
                if now >= at:
                    for s in signals:
                        os.kill(pid, s)
                    sent = now
                    break
            print(sent, flush=True)
            stdin.readline()
        """

        def __init__(self, *signals):
            argv = [str(os.getpid())] + [str(int(s)) for s in signals]
            self.proc = subprocess.Popen([sys.executable, "-c", self.CODE] + argv, bufsize=0,
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            self.proc.stdout.readline()

        def start(self, cpu):
            """Sends the signals once this process has used `cpu` seconds more."""
            self.proc.stdin.write(b"%r\n" % (time.process_time() + cpu))

        def has_sent(self):
            """Whether every signal has been sent; checks no signal."""
            return bool(select.select([self.proc.stdout], [], [], 0)[0])

        def finish(self):
            """Tells it the call ended; returns this process's processor time
            when the signals were sent, or None when they were not."""
            self.proc.stdin.write(b"end\n")
            sent = self.proc.stdout.readline().strip()
            self.proc.wait()
            return None if sent == b"None" else float(sent)
''')

# The child's side. argv: call, handler mode, work folder, processor seconds
# of work to scale the call to, processor seconds of the call after which the
# signal comes. Prints one JSON report; the assertions are made by the test.
CHILD = SIGNALS_AS_INTERACTIVE + CPU_SENDER + textwrap.dedent(r'''
    import hashlib, json, os, signal, sys, time
    import pyarrow as pa
    import pyarrow.parquet as pq
    import kestrano

    CALL, MODE, WORK_DIR = sys.argv[1], sys.argv[2], sys.argv[3]
    WORK, DELAY = float(sys.argv[4]), float(sys.argv[5])
    COLUMNS = ["Make", "Model", "Model Year", "Body Class", "Displacement (L)"]
    BASE = kestrano.generate(5000, seed=11)
    UNIT_FILE_COPIES = 10  # a directory source is hard links of one file of BASE * 10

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

    # The probe: doubles the input until one call takes PROBE seconds of
    # processor time.
    PROBE = 0.25
    k_probe = 1
    while True:
        probe = prepare(k_probe)
        started = time.process_time()
        probe.run()
        probe_seconds = time.process_time() - started
        if probe_seconds >= PROBE or k_probe >= MAX_K:
            break
        k_probe *= 2
    k = max(1, min(MAX_K, round(k_probe * WORK / probe_seconds)))
    estimated = probe_seconds * k / k_probe

    sender = Sender(signal.SIGINT)
    call = prepare(k)
    source_digest = digest(call.source) if call.source else None
    hits = []
    if MODE == "returns":
        signal.signal(signal.SIGINT, lambda signum, frame: hits.append(time.process_time()))
    elif MODE == "raises":
        def raise_own(signum, frame):
            raise ValueError("raised by the handler")
        signal.signal(signal.SIGINT, raise_own)

    report = {"rows": call.rows, "estimated": estimated}
    try:
        sender.start(DELAY)
        try:
            result = call.run()
            report["outcome"] = "returned"
        except BaseException as e:
            report["outcome"] = type(e).__name__
            report["message"] = str(e)
            result = None
        end = time.process_time()
        sent = sender.finish()
    except KeyboardInterrupt:
        raise SystemExit("the signal came after the call") from None
    if sent is None:
        raise SystemExit(f"the call ended before the signal: {report}")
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

# The pool size of every child: the processor time a call uses while its
# thread notices a signal grows with the workers that go on meanwhile.
POOL_THREADS = 4
# Processor seconds of work the interrupted calls are scaled to, and of the
# call after which the signal comes. Only a build that ignores the signal runs
# the whole work.
WORK = 16.0
DELAY = 0.5
# A handler that returns lets the call finish: a shorter call.
WORK_TO_FINISH = 3.0

CALLS = ["decode_batch", "decode_batch_json", "to_parquet_file", "to_parquet_directory",
         "to_pandas", "pyarrow_table", "generate"]
# A pyarrow consumer reports the stream's error, which names the handler's
# exception; to_pandas raises the exception itself, as the other calls do.
STREAM_CONSUMERS = {"pyarrow_table"}


def run_script(code, *args):
    """Runs a child script with the pool size of these tests; returns the
    last line it printed, as JSON, and what it wrote to stderr."""
    out = subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True,
                         text=True, timeout=600,
                         env=dict(os.environ, KESTRANO_NUM_THREADS=str(POOL_THREADS)))
    assert out.returncode == 0, out.stderr[-3000:]
    return json.loads(out.stdout.splitlines()[-1]), out.stderr[-3000:]


def run_child(call, mode, tmp_path, work):
    return run_script(CHILD, call, mode, tmp_path, work, DELAY)[0]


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


# ---- handlers that time out a stream, arrive together, or fork ----

# Shared by the children below: a call of each kind scaled from a probe to
# about WORK seconds of processor time, with its oracle over BASE. argv: call,
# work folder, processor seconds of work, then the scenario's own arguments.
SCALED_CALLS = SIGNALS_AS_INTERACTIVE + CPU_SENDER + textwrap.dedent(r'''
    import json, os, signal, sys, time
    import pyarrow as pa
    import pyarrow.parquet as pq
    import kestrano
    CALL, WORK_DIR, WORK = sys.argv[1], sys.argv[2], float(sys.argv[3])
    ARGS = sys.argv[4:]
    COLUMNS = ["Make", "Model", "Model Year"]
    BASE = kestrano.generate(5000, seed=11)
    serial = iter(range(1 << 30))

    def at(name):
        return os.path.join(WORK_DIR, name)

    def parquet_of(vins):
        path = at(f"src_{next(serial)}.parquet")
        pq.write_table(pa.table({"vin": vins}), path)
        return path

    REF_FIVE = pa.table(kestrano.decode_stream(parquet_of(BASE), columns=COLUMNS))

    # (run, check of its result) at scale k: k copies of BASE.
    def prepare(call, k):
        vins = BASE * k
        if call == "decode_batch":
            ref = kestrano.decode_batch(BASE)
            return lambda: kestrano.decode_batch(vins), lambda r: r == ref * k
        if call == "decode_batch_json":
            ref = kestrano.decode_batch_json(BASE)[1:-1]
            return (lambda: kestrano.decode_batch_json(vins),
                    lambda r: r == "[" + ",".join([ref] * k) + "]")
        if call == "generate":
            return (lambda: kestrano.generate(10_000 * k, seed=7),
                    lambda r: r == kestrano.generate(10_000 * k, seed=7))
        expected = pa.concat_tables([REF_FIVE] * k)
        src = parquet_of(vins)
        if call == "to_parquet":
            dst = at(f"dst_{next(serial)}.parquet")
            return (lambda: kestrano.decode_stream(src, columns=COLUMNS).to_parquet(dst),
                    lambda r: r == len(vins) and pq.read_table(dst).equals(expected))
        if call == "pyarrow_table":
            return (lambda: pa.table(kestrano.decode_stream(src, columns=COLUMNS)),
                    lambda r: r.equals(expected))
        if call == "polars":
            import polars as pl
            return (lambda: pl.DataFrame(kestrano.decode_stream(src, columns=COLUMNS)),
                    lambda r: r.to_arrow().equals(expected))
        if call == "record_batch_reader":
            return (lambda: pa.RecordBatchReader.from_stream(
                        kestrano.decode_stream(src, columns=COLUMNS)).read_all(),
                    lambda r: r.equals(expected))
        raise SystemExit(f"unknown call {call}")

    # The largest scale per call, so that a build that ignores the signal
    # still fits in memory when it runs the whole call.
    MAX_K = {"decode_batch": 100, "decode_batch_json": 200, "generate": 500,
             "to_parquet": 400}.get(CALL, 800)

    # The scale at which the call takes about `seconds` of processor time.
    def scale_of(call, seconds):
        k = 1
        while True:
            run, _ = prepare(call, k)
            started = time.process_time()
            run()
            took = time.process_time() - started
            if took >= 0.25 or k >= MAX_K:
                break
            k *= 2
        return max(1, min(MAX_K, round(k * seconds / took)))

    def scaled(call, seconds):
        return prepare(call, scale_of(call, seconds))

    # Processor seconds of the call after which its signals come.
    DELAY = 0.5
''')

# A stream stopped by a handler that raises its own exception (a timeout
# from signal.setitimer), read in a function that holds a large local: once
# the caller has handled the consumer's error, nothing may keep that frame
# alive. Reports how many of the locals are still alive after gc.collect().
# The timer counts the processor time of the process (ITIMER_PROF), so that
# it fires once the read has done a little of its work, inside the stream,
# however loaded the machine; the consumer is imported and used once before.
TIMED_OUT_STREAMS = SCALED_CALLS + textwrap.dedent(r'''
    import gc, weakref

    class Timeout(Exception):
        pass

    def on_timer(signum, frame):
        raise Timeout("the read took too long")

    signal.signal(signal.SIGPROF, on_timer)

    class Big:
        def __init__(self):
            self.data = bytearray(20 << 20)

    if CALL == "polars":
        import polars as pl
    CONSUMERS = {"pyarrow_table": pa.table,
                 "polars": lambda ds: pl.DataFrame(ds),
                 "record_batch_reader": lambda ds: pa.RecordBatchReader.from_stream(ds).read_all()}
    consume = CONSUMERS[CALL]
    consume(kestrano.decode_stream(parquet_of(BASE[:100]), columns=COLUMNS))
    src = parquet_of(BASE * scale_of("pyarrow_table", WORK))
    alive, outcomes = [], []

    def read_with_timeout():
        big = Big()
        alive.append(weakref.ref(big))
        ds = kestrano.decode_stream(src, columns=COLUMNS)
        signal.setitimer(signal.ITIMER_PROF, 0.3)
        try:
            return consume(ds)
        finally:
            signal.setitimer(signal.ITIMER_PROF, 0)

    for _ in range(5):
        try:
            read_with_timeout()
            outcomes.append("returned")
        except Exception as e:
            outcomes.append(f"{type(e).__name__}: {e}")
    gc.collect()
    print(json.dumps({"outcomes": outcomes, "alive": sum(r() is not None for r in alive)}))
''')


@pytest.mark.parametrize("call", ["pyarrow_table", "polars", "record_batch_reader"])
def test_stream_stopped_by_a_handler_keeps_no_frame_alive(call, tmp_path):
    report, _ = run_script(TIMED_OUT_STREAMS, call, tmp_path, 3)
    assert all("decoding interrupted: Timeout" in o for o in report["outcomes"]), report
    assert report["alive"] == 0, report


# SIGINT (a handler of the program's that raises) and SIGUSR1 (a handler
# that records) arrive together during a call: the call raises
# KeyboardInterrupt (a stream consumer reports it), and the SIGUSR1 handler
# must run as it would without the module, at the interpreter's next check,
# here at the latest inside a loop of plain bytecode that calls nothing that
# checks for signals: SPINS rounds once both signals were sent.
TWO_SIGNALS = SCALED_CALLS + textwrap.dedent(r'''
    SPINS = 300_000
    ran = []
    spins = 0  # None once the loop is over

    def on_sigint(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGINT, on_sigint)
    signal.signal(signal.SIGUSR1, lambda signum, frame: ran.append(spins))
    run, _ = scaled(CALL, WORK)
    sender = Sender(signal.SIGINT, signal.SIGUSR1)
    sender.start(DELAY)
    error = None
    try:
        run()
    except BaseException as e:
        error = e  # looked at after the loop: formatting it runs C code that checks
    while not ran and spins < SPINS:
        if sender.has_sent():
            spins += 1
    spins = None
    sender.finish()
    outcome = "returned" if error is None else f"{type(error).__name__}: {error}"
    print(json.dumps({"outcome": outcome, "usr1_ran_at": ran}))
''')


@pytest.mark.parametrize("call", ["decode_batch", "decode_batch_json", "generate", "to_parquet",
                                  "polars"])
def test_other_pending_handlers_run_after_a_handler_raised(call, tmp_path):
    report, _ = run_script(TWO_SIGNALS, call, tmp_path, WORK)
    if call == "polars":
        assert report["outcome"].endswith("decoding interrupted: KeyboardInterrupt"), report
    else:
        assert report["outcome"].startswith("KeyboardInterrupt"), report
    # Once, before the loop was over.
    assert len(report["usr1_ran_at"]) == 1 and report["usr1_ran_at"][0] is not None, report


# A SIGUSR1 handler forks (daemonising, respawning a worker) while the call
# waits for its workers. The parent's call goes on to the right result; the
# child's call ends (its workers stayed in the parent) with the child
# handler's exception when it raises, and the child then runs the call again
# on its own pool. A child that waits for ever is killed at a deadline.
FORK_IN_HANDLER = SCALED_CALLS + textwrap.dedent(r'''
    MODE = ARGS[0]
    forked = []  # the child's id in the parent, 0 in the child

    def on_usr1(signum, frame):
        forked.append(os.fork())
        if forked[-1] == 0 and MODE == "raises":
            raise ValueError("raised in the child")

    signal.signal(signal.SIGUSR1, on_usr1)
    run, check = scaled(CALL, WORK)
    again, check_again = prepare(CALL, 2)
    sender = Sender(signal.SIGUSR1)
    sender.start(DELAY)
    try:
        result = run()
        outcome = "returned"
    except BaseException as e:
        result, outcome = None, f"{type(e).__name__}: {e}"
    if forked == [0]:
        # The call may also have returned, when its work was done just
        # before the fork; then its result must be whole.
        ok = outcome != "returned" or check(result)
        if MODE == "raises":  # a stream consumer reports the exception by name
            ok = ok and outcome in ("ValueError: raised in the child",
                                    "OSError: decoding interrupted: ValueError")
        try:
            ok = ok and check_again(again())
        except BaseException:
            ok = False
        print(f"child: {outcome}", file=sys.stderr, flush=True)
        os._exit(0 if ok else 3)
    sender.finish()
    child = "no fork"
    if forked:
        deadline = time.monotonic() + 60
        while True:
            pid, status = os.waitpid(forked[0], os.WNOHANG)
            if pid:
                child = f"exit {os.waitstatus_to_exitcode(status)}"
                break
            if time.monotonic() > deadline:
                os.kill(forked[0], signal.SIGKILL)
                os.waitpid(forked[0], 0)
                child = "hung"
                break
            time.sleep(0.01)
    print(json.dumps({"outcome": outcome, "result_right": result is not None and check(result),
                      "child": child}))
''')


@pytest.mark.parametrize("mode", ["returns", "raises"])
@pytest.mark.parametrize("call", ["decode_batch", "decode_batch_json", "to_parquet",
                                  "pyarrow_table"])
def test_fork_in_a_handler_ends_the_call_in_the_child(call, mode, tmp_path):
    report, stderr = run_script(FORK_IN_HANDLER, call, tmp_path, 3, mode)
    assert report == {"outcome": "returned", "result_right": True, "child": "exit 0"}, (
        report, stderr)
