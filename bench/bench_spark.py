"""Spark: rows/s of examples/spark_decode.py in local mode against
decode_stream(...).to_parquet(...) on the same input (a directory of eight
Parquet files of generated VINs), decoding the example's default columns.

Each Spark configuration runs in a child process of its own (a JVM's master is
fixed when it starts); the session's start-up and a warm-up decode of a small
copy of the input (which starts the Python workers) are timed apart from the measured run.
Figures are measured in one run and printed; the script never passes or fails
on a time.

Usage: python bench/bench_spark.py [--quick]   (--quick: 40,000 VINs)"""

import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]

CHILD = r"""
import json, os, sys, time
sys.path.insert(0, os.path.join(sys.argv[1], "examples"))
from pyspark.sql import SparkSession
from spark_decode import decode_parquet
master, batch, src, warm, dst, tmp = sys.argv[2:8]
t0 = time.perf_counter()
spark = (SparkSession.builder.master(master)
         .config("spark.ui.enabled", "false")
         .config("spark.driver.host", "127.0.0.1").config("spark.driver.bindAddress", "127.0.0.1")
         .config("spark.local.dir", tmp).config("spark.sql.warehouse.dir", tmp)
         .config("spark.driver.memory", "4g")
         .config("spark.sql.execution.arrow.maxRecordsPerBatch", batch)
         .config("spark.executorEnv.KESTRANO_NUM_THREADS", os.environ["KESTRANO_NUM_THREADS"])
         .getOrCreate())
spark.sparkContext.setLogLevel("ERROR")
t1 = time.perf_counter()
decode_parquet(spark, warm, dst + ".warm")
t2 = time.perf_counter()
decode_parquet(spark, src, dst)
t3 = time.perf_counter()
spark.stop()
print(json.dumps({"start": t1 - t0, "warm": t2 - t1, "seconds": t3 - t2}))
"""

# (master, threads per Python worker, Arrow batch rows)
CONFIGS = [
    ("local[8]", 1, 10_000),
    ("local[8]", 1, 65_536),
    ("local[4]", 2, 65_536),
    ("local[2]", 4, 65_536),
    ("local[8]", 8, 65_536),
]


def spark_child(master, threads, batch, src, warm, dst, tmp):
    env = dict(os.environ, KESTRANO_NUM_THREADS=str(threads), PYSPARK_PYTHON=sys.executable,
               PYSPARK_DRIVER_PYTHON=sys.executable, SPARK_LOCAL_IP="127.0.0.1")
    out = subprocess.run([sys.executable, "-c", CHILD, str(REPO), master, str(batch), src, warm,
                          dst, tmp], env=env, capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"benchmark child failed:\n{out.stderr[-4000:]}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    import pyarrow as pa
    import pyarrow.parquet as pq

    import kestrano

    sys.path.insert(0, str(REPO / "examples"))
    from spark_decode import DEFAULT_COLUMNS

    n = 40_000 if "--quick" in sys.argv else 200_000
    vins = kestrano.generate(n, seed=7)
    with tempfile.TemporaryDirectory() as tmp:
        src, warm = os.path.join(tmp, "vins"), os.path.join(tmp, "warm")
        os.makedirs(src)
        os.makedirs(warm)
        for k in range(8):
            part = vins[k * n // 8:(k + 1) * n // 8]
            pq.write_table(pa.table({"id": range(len(part)), "vin": part}),
                           os.path.join(src, f"part-{k}.parquet"))
            # As many small files, so that the warm-up starts every Python worker.
            pq.write_table(pa.table({"id": range(250), "vin": part[:250]}),
                           os.path.join(warm, f"part-{k}.parquet"))
        print(f"input: {n:,} generated VINs in 8 Parquet files; {os.cpu_count()} processors; "
              f"columns {', '.join(DEFAULT_COLUMNS)}")

        kestrano.decode_stream(warm, columns=DEFAULT_COLUMNS).to_parquet(
            os.path.join(tmp, "w.parquet"))
        t0 = time.perf_counter()
        rows = kestrano.decode_stream(src, columns=DEFAULT_COLUMNS).to_parquet(
            os.path.join(tmp, "out.parquet"))
        seconds = time.perf_counter() - t0
        assert rows == n, rows
        print(f"{'to_parquet (one process, all workers)':<44} {n / seconds:>10,.0f} rows/s "
              f"{seconds:>7.2f} s")

        print(f"{'Spark master, threads/worker, batch rows':<44} {'rows/s':>10} {'decode':>9} "
              f"{'start-up':>9} {'warm-up':>8}")
        for master, threads, batch in CONFIGS:
            dst = os.path.join(tmp, f"spark-{master}-{threads}-{batch}")
            r = spark_child(master, threads, batch, src, warm, dst, tmp)
            assert pq.read_table(dst).num_rows == n
            label = f"{master}, {threads}, {batch}"
            print(f"{label:<44} {n / r['seconds']:>10,.0f} {r['seconds']:>8.2f}s "
                  f"{r['start']:>8.2f}s {r['warm']:>7.2f}s", flush=True)


if __name__ == "__main__":
    main()
