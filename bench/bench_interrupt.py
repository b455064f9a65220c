"""Ctrl-C latency: how soon each long call ends after SIGINT, as a share of
the call's own uninterrupted time.

For each call, a child process times the call uninterrupted (warm: a small
call of the same kind runs first); then two more children each run it again
and have another process send them SIGINT at 1/4 and at 3/4 of that time.
The figure is the latency ratio: (time from the signal to the exception
reaching Python) / (uninterrupted call time). 0.01 means the call stopped
after a hundredth of its own length; near 0.75 or 0.25 means it ran to the
end. The signal's send time and the exception's time are read from the same
monotonic clock in both processes.

Figures are measured in one run and printed; the script never passes or
fails on a time. Other work on the machine shows in the figures.

Usage: python bench/bench_interrupt.py [NAME ...]   (names as in the table)"""

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_batch import corpus  # noqa: E402  (same corpus as the batch benchmark)

COLUMNS = ["Make", "Model", "Model Year", "Body Class", "Displacement (L)"]

# name -> (setup, call). `setup` runs once per child (not timed); `call`
# is the timed expression, `warm` the same call on a small input run first.
# VINS (2,000,000) and SRC (a Parquet file of its first 1,000,000) are
# prepared by the parent.
CALLS = {
    "decode_batch 2M": ("", "kestrano.decode_batch(VINS)", "kestrano.decode_batch(VINS[:20000])"),
    "decode_batch(full=True) 300k": ("", "kestrano.decode_batch(VINS[:300_000], full=True)",
                                     "kestrano.decode_batch(VINS[:3000], full=True)"),
    "decode_batch_json 2M": ("", "kestrano.decode_batch_json(VINS)",
                             "kestrano.decode_batch_json(VINS[:20000])"),
    "to_parquet 1M, every column": (
        "", "kestrano.decode_stream(SRC).to_parquet(DST)",
        "kestrano.decode_stream(SMALL).to_parquet(DST)"),
    "to_parquet 1M, 5 columns": (
        "", "kestrano.decode_stream(SRC, columns=COLUMNS).to_parquet(DST)",
        "kestrano.decode_stream(SMALL, columns=COLUMNS).to_parquet(DST)"),
    "to_pandas 1M, 5 columns": (
        "", "kestrano.decode_stream(SRC, columns=COLUMNS).to_pandas()",
        "kestrano.decode_stream(SMALL, columns=COLUMNS).to_pandas()"),
    "pa.table(stream) 1M, 5 columns": (
        "", "pa.table(kestrano.decode_stream(SRC, columns=COLUMNS))",
        "pa.table(kestrano.decode_stream(SMALL, columns=COLUMNS))"),
    "polars.from_arrow(stream) 1M, 5 columns": (
        "import polars as pl", "pl.from_arrow(kestrano.decode_stream(SRC, columns=COLUMNS))",
        "pl.from_arrow(kestrano.decode_stream(SMALL, columns=COLUMNS))"),
    "duckdb over a stream 1M, 5 columns": (
        "import duckdb",
        "duckdb_count(kestrano.decode_stream(SRC, columns=COLUMNS))",
        "duckdb_count(kestrano.decode_stream(SMALL, columns=COLUMNS))"),
    "generate 10M": ("", "kestrano.generate(10_000_000, seed=1)",
                     "kestrano.generate(100_000, seed=1)"),
    "generate(make='HONDA') 100k": ("", "kestrano.generate(100_000, seed=1, make='HONDA')",
                                    "kestrano.generate(1000, seed=1, make='HONDA')"),
    "pairwise()": ("", "kestrano.pairwise()", "kestrano.pairwise(limit=1000)"),
    "seeded()": ("", "kestrano.seeded()", "kestrano.seeded(limit=1000)"),
    "sweep()": ("", "kestrano.sweep()", "kestrano.sweep(['wmi'])"),
}

# Sends SIGINT at a deadline on the monotonic clock and reports when it sent.
SENDER = """
import os, signal, sys, time
print("ready", flush=True)
deadline = float(sys.stdin.readline())
time.sleep(max(0.0, deadline - time.monotonic()))
sent = time.monotonic()
os.kill(int(sys.argv[1]), signal.SIGINT)
print(sent, flush=True)
"""

CHILD = r"""
import json, os, subprocess, sys, time
import pyarrow as pa
import kestrano
work, setup, call, warm, at = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
COLUMNS = json.loads(sys.argv[6])
SENDER = sys.argv[7]
with open(os.path.join(work, "vins.json")) as f:
    VINS = json.load(f)
SRC, SMALL = os.path.join(work, "src.parquet"), os.path.join(work, "small.parquet")
DST = os.path.join(work, f"dst{os.getpid()}.parquet")

def duckdb_count(stream):
    return duckdb.sql("select count(Make) from stream").fetchall()

exec(setup)
# Functions, not eval() of the text at the call: a KeyboardInterrupt that
# leaves eval() marks the interpreter to end by SIGINT at exit.
run, run_warm = eval(f"lambda: {call}"), eval(f"lambda: {warm}")
run_warm()
report = {}
if at == "none":
    started = time.monotonic()
    run()
    report["seconds"] = time.monotonic() - started
else:
    sender = subprocess.Popen([sys.executable, "-c", SENDER, str(os.getpid())],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    sender.stdout.readline()
    try:
        started = time.monotonic()
        sender.stdin.write(f"{started + float(at)}\n")
        sender.stdin.flush()
        try:
            run()
            report["outcome"] = "finished"
        except BaseException as e:
            report["outcome"] = type(e).__name__
        ended = time.monotonic()
        report["latency"] = ended - float(sender.stdout.readline())
        sender.wait()
    except KeyboardInterrupt:
        # The call was over before the signal came.
        report["outcome"] = "finished before the signal"
if os.path.exists(DST):
    os.remove(DST)
print(json.dumps(report))
"""


def child(work, name, at):
    setup, call, warm = CALLS[name]
    out = subprocess.run([sys.executable, "-c", CHILD, work, setup, call, warm, at,
                          json.dumps(COLUMNS), SENDER], capture_output=True, text=True)
    if out.returncode != 0:
        return {"error": out.stderr.strip().splitlines()[-1] if out.stderr.strip() else "failed"}
    return json.loads(out.stdout.splitlines()[-1])


def main():
    import pyarrow as pa
    import pyarrow.parquet as pq

    names = sys.argv[1:] or list(CALLS)
    unknown = [n for n in names if n not in CALLS]
    if unknown:
        raise SystemExit(f"unknown: {unknown}; one of: {list(CALLS)}")
    vins, origin = corpus(2_000_000)
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "vins.json"), "w") as f:
            json.dump(vins, f)
        pq.write_table(pa.table({"vin": vins[:1_000_000]}), os.path.join(work, "src.parquet"))
        pq.write_table(pa.table({"vin": vins[:10_000]}), os.path.join(work, "small.parquet"))
        print(f"corpus: {origin}; {os.cpu_count()} processors, load average "
              f"{os.getloadavg()[0]:.1f} at the start")
        print("latency ratio = (signal -> exception) / (uninterrupted call time)")
        print(f"{'call':<42} {'call s':>7} {'at 1/4: ratio':>14} {'at 3/4: ratio':>14}  exception")
        for name in names:
            base = child(work, name, "none")
            if "error" in base:
                print(f"{name:<42} failed: {base['error']}", flush=True)
                continue
            seconds = base["seconds"]
            cells, outcomes = [], set()
            for fraction in (0.25, 0.75):
                r = child(work, name, str(seconds * fraction))
                if "latency" in r:
                    cells.append(f"{r['latency'] / seconds:.3f} ({r['latency']:.2f}s)")
                else:
                    cells.append("-")
                outcomes.add(r.get("outcome", r.get("error", "?")))
            print(f"{name:<42} {seconds:>7.2f} {cells[0]:>14} {cells[1]:>14}  "
                  f"{', '.join(sorted(outcomes))}", flush=True)
        print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
