"""Dataset decode: rows/s of decode_stream over a Parquet file of 1,000,000
VINs, written to Parquet with to_parquet and consumed as Arrow by pyarrow
through the C stream, for the default projection (every output element) and a
narrow one, with each run's peak RSS.

Every measurement runs in a child process of its own (the peak RSS is the
child's). Figures are measured in one run and printed; the script never passes
or fails on a time.

Usage: python bench/bench_stream.py [--quick]   (--quick: 100,000 VINs)"""

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_batch import corpus  # noqa: E402  (same corpus as the batch benchmark)

NARROW = ["Make", "Model", "Model Year", "Body Class", "Displacement (L)"]

CHILD = r"""
import json, resource, sys, time
import kestrano
import pyarrow as pa
src, dst, mode, columns = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
# Start the pool and fill the per-thread caches on a small input first.
pa.table(kestrano.decode_stream(pa.table({"vin": ["1HGCM82633A004352"] * 1000}), columns=columns))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t0 = time.perf_counter()
stream = kestrano.decode_stream(src, vin_column="vin", columns=columns)
if mode == "parquet":
    rows = stream.to_parquet(dst)
else:
    rows = 0
    for batch in pa.RecordBatchReader.from_stream(stream):
        rows += batch.num_rows
seconds = time.perf_counter() - t0
print(json.dumps({"rows": rows, "seconds": seconds, "before_kib": before,
                  "peak_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))
"""


def child(src, dst, mode, columns, threads=None):
    env = dict(os.environ)
    if threads:
        env["KESTRANO_NUM_THREADS"] = str(threads)
    out = subprocess.run([sys.executable, "-c", CHILD, src, dst, mode, json.dumps(columns)],
                         env=env, capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"benchmark child failed:\n{out.stderr}")
    return json.loads(out.stdout)


def main():
    import pyarrow as pa
    import pyarrow.parquet as pq

    n = 100_000 if "--quick" in sys.argv else 1_000_000
    vins, origin = corpus(n)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "vins.parquet")
        pq.write_table(pa.table({"id": range(n), "vin": vins}), src)
        size = os.path.getsize(src)
        print(f"input: {n:,} VINs ({origin}), {size / 2**20:.1f} MiB of Parquet; "
              f"{os.cpu_count()} processors; batch_size 65536")
        print(f"{'projection':<22} {'consumer':<22} {'rows/s':>12} {'seconds':>8} {'peak RSS':>10}")
        results = {}
        for label, columns in (("all elements (140)", None), (f"narrow ({len(NARROW)})", NARROW)):
            for mode, consumer in (("parquet", "to_parquet"), ("arrow", "pyarrow C stream")):
                dst = os.path.join(tmp, "out.parquet")
                r = child(src, dst, mode, columns)
                assert r["rows"] == n, r
                results[(label, mode)] = r
                out_size = ""
                if mode == "parquet":
                    out_size = f", {os.path.getsize(dst) / 2**20:.0f} MiB out"
                print(f"{label:<22} {consumer:<22} {n / r['seconds']:>12,.0f} {r['seconds']:>8.2f} "
                      f"{r['peak_kib'] / 1024:>8.0f} MiB{out_size}", flush=True)
                if os.path.exists(dst):
                    os.remove(dst)
        one = child(src, os.path.join(tmp, "one.parquet"), "parquet", NARROW, threads=1)
        all_cores = results[(f"narrow ({len(NARROW)})", "parquet")]
        print(f"narrow to_parquet on one worker: {n / one['seconds']:,.0f} rows/s; "
              f"all workers / one: {one['seconds'] / all_cores['seconds']:.1f}x")


if __name__ == "__main__":
    main()
