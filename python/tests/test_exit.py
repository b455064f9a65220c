"""Daemon threads inside a call while the interpreter exits.

At finalisation CPython ends a daemon thread that asks for the interpreter
lock back by unwinding it (pthread_exit). That unwind must pass through the
module, from wherever the thread waits for the lock: after a released region,
inside an Arrow producer's callback that takes the lock, or on the way back
from a Python call. The process must then exit normally.
"""

import os
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("pyarrow")

# Each process starts daemon threads looping on the call and returns from
# the main thread while they run. Before the unwinding was let through, most
# such processes aborted (exit status 134); a few runs per call show it.
RUNS = 3

SETUP = textwrap.dedent("""
    import os, sys, tempfile, threading, time
    import pyarrow as pa
    import pyarrow.parquet as pq
    import kestrano

    work = tempfile.mkdtemp(dir=sys.argv[1])
    VINS = kestrano.generate(2000, seed=5)
    TABLE = pa.table({"vin": VINS})
    SRC = os.path.join(work, "src.parquet")
    pq.write_table(TABLE, SRC, row_group_size=250)

    class PythonVins(list):
        # A sequence whose items come from Python code, which may give the
        # lock away while the arguments are read.
        def __iter__(self):
            for vin in list.__iter__(self):
                yield vin

    # pyarrow's own readers give the lock away while they are destroyed, in a
    # frame that cannot be unwound: they are kept, so that only this module's
    # frames meet the end of a thread.
    KEEP = []

    def python_reader():
        # A producer whose callbacks run Python, so they take the lock.
        reader = pa.RecordBatchReader.from_batches(
            TABLE.schema, (b for b in TABLE.to_batches(max_chunksize=250)))
        KEEP.append(reader)
        return reader

    def read_all(stream):
        reader = pa.RecordBatchReader.from_stream(stream)
        KEEP.append(reader)
        return reader.read_all()
""")

LOOP = textwrap.dedent("""
    # The main thread returns once every thread has made a call: they are all
    # in their loops, whenever the machine lets them start.
    made = [threading.Event() for _ in range(THREADS)]

    def loop(k):
        dst = os.path.join(work, f"out{k}.parquet")
        while True:
            CALL
            made[k].set()
    for k in range(THREADS):
        threading.Thread(target=loop, args=(k,), daemon=True).start()
    for event in made:
        event.wait()
    # Objects for the last collection at exit, which holds the lock long
    # enough for every waiting daemon thread to give up and be ended.
    ballast = [[i] for i in range(300_000)]
""")

CALLS = {
    "decode_batch": "kestrano.decode_batch(VINS)",
    "decode_batch_json": "kestrano.decode_batch_json(VINS, full=True)",
    "decode_batch reading a Python iterator": "kestrano.decode_batch(PythonVins(VINS[:200]))",
    "generate": "kestrano.generate(2000, seed=1)",
    "sweep": "kestrano.sweep(['wmi'])",
    "pairwise": "kestrano.pairwise(limit=1)",
    "seeded": "kestrano.seeded(limit=1)",
    "decode_stream of a path": "kestrano.decode_stream(SRC, columns=['Make'])",
    "to_parquet": "kestrano.decode_stream(SRC, columns=['Make']).to_parquet(dst)",
    "to_parquet from a Python producer":
        "kestrano.decode_stream(python_reader(), columns=['Make']).to_parquet(dst)",
    "reading the exported stream of a Python producer":
        "read_all(kestrano.decode_stream(python_reader(), columns=['Make']))",
}


def loop_code(call, threads):
    return LOOP.replace("CALL", call).replace("THREADS", str(threads))


def assert_exits_normally(code, tmp_path, **env):
    env = dict(os.environ, KESTRANO_NUM_THREADS="2", **env)
    runs = [subprocess.Popen([sys.executable, "-c", code, str(tmp_path)], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            for _ in range(RUNS)]
    for run in runs:
        _, err = run.communicate(timeout=120)
        assert run.returncode == 0, f"exit status {run.returncode}\n{err[-2000:]}"


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_daemon_threads_in_a_call_let_the_process_exit(call, tmp_path):
    assert_exits_normally(SETUP + loop_code(call, 4), tmp_path)


def test_daemon_thread_panicking_in_a_released_region_lets_the_process_exit(
        placeholder_module_dir, tmp_path):
    # The placeholder archive panics with the lock released: the lock is
    # taken back while the panic is held, which is where the thread is ended.
    setup = textwrap.dedent("""
        import os, sys, threading, time
        import kestrano
        work = sys.argv[1]
        os.dup2(os.open(os.devnull, os.O_WRONLY), 2)  # one report per panic
    """)
    call = ("try:\n            kestrano.pairwise(limit=1)\n"
            "        except BaseException:\n            pass")
    assert_exits_normally(setup + loop_code(call, 1), tmp_path,
                          PYTHONPATH=str(placeholder_module_dir))
