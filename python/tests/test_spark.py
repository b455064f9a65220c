"""The Spark recipe of examples/spark_decode.py, run in local mode: a directory
of Parquet files decoded by Spark's Python workers holds, row for row, what
decode_batch gives for the same VINs and caller years.

Spark forks its Python workers from a daemon process. Here the daemon decodes
before it forks, so every worker starts as the child of a process whose worker
pool and decoder caches are live. One Spark session serves the whole module and
its JVM is ended with it."""

import collections
import importlib.util
import os
import shlex
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import pyarrow as pa
import pyarrow.parquet as pq
import pytest
from pyspark import SparkContext
from pyspark.sql import SparkSession

import kestrano
from conftest import REPO
from stream_helpers import KINDS, VINS, cell

# Every kind of element column: text, int, decimal, and a multi-valued element.
COLUMNS = ["Make", "Model", "Model Year", "Displacement (L)", "Engine Number of Cylinders",
           "Other Engine Info", "Suggested VIN"]

AWKWARD_VINS = [None, "", "not a vin", " 1hgcm82633a004352 ", "1HGCM82633A00435",
                "1HGCM82633A0043521234", "ZZZZZZZZZZZZZZZZZ", "1HGCM82633A0O4352"]
# Caller years as int64: the last one does not fit the output's int32 column, so
# that row has a null year and is decoded without one.
YEARS = [None, 2020, 1999, 2003, None, 1985, 2031, 2**40]


# Spark's worker daemon, started only after this process has decoded both ways.
WARM_DAEMON = """
import os
import kestrano

kestrano.decode_batch(kestrano.generate(3000, seed=5))
kestrano.decode_stream(os.environ["WARM_SOURCE"], columns=["Make", "Model Year"]).to_parquet(
    os.environ["WARM_OUTPUT"])

from pyspark.daemon import manager

manager()
"""


def run_example(spark, src, dst, *columns, **names):
    """Runs the example's decode_parquet. A worker that never finishes (a
    decode stuck in a forked process) fails the test when its job is cancelled
    after ten minutes instead of hanging the run."""
    path = REPO / "examples" / "spark_decode.py"
    spec = importlib.util.spec_from_file_location("spark_decode", path)
    example = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(example)
    watchdog = threading.Timer(600, spark.sparkContext.cancelAllJobs)
    watchdog.start()
    try:
        example.decode_parquet(spark, str(src), str(dst), *columns, **names)
    finally:
        watchdog.cancel()


@pytest.fixture(scope="module")
def spark_dir(tmp_path_factory):
    return tmp_path_factory.mktemp("spark")


@pytest.fixture(scope="module")
def spark(spark_dir, dataset):
    assert os.environ.get("JAVA_HOME") or shutil.which("java"), \
        "Spark needs a Java runtime: scripts/setup.sh installs one"
    (spark_dir / "warm_daemon.py").write_text(WARM_DAEMON)
    with pytest.MonkeyPatch.context() as env:
        # Workers run this interpreter.
        env.setenv("PYSPARK_PYTHON", sys.executable)
        env.setenv("PYSPARK_DRIVER_PYTHON", sys.executable)
        env.setenv("SPARK_LOCAL_IP", "127.0.0.1")
        session = (
            SparkSession.builder.master("local[2]")
            .appName("kestrano test_spark")
            .config("spark.ui.enabled", "false")
            .config("spark.driver.host", "127.0.0.1")
            .config("spark.driver.bindAddress", "127.0.0.1")
            .config("spark.local.dir", str(spark_dir / "local"))
            .config("spark.sql.warehouse.dir", str(spark_dir / "warehouse"))
            # Spark splits its Java options as a shell does: quoted, so that
            # a temporary directory with a space in its path stays one option.
            .config("spark.driver.extraJavaOptions",
                    shlex.quote(f"-Djava.io.tmpdir={spark_dir}"))
            .config("spark.sql.shuffle.partitions", "2")
            # Small Arrow batches, so that every task decodes several.
            .config("spark.sql.execution.arrow.maxRecordsPerBatch", "300")
            .config("spark.executorEnv.KESTRANO_NUM_THREADS", "2")
            .config("spark.python.daemon.module", "warm_daemon")
            # The daemon module, and this very kestrano ahead of any other.
            .config("spark.executorEnv.PYTHONPATH",
                    os.pathsep.join([str(spark_dir), str(Path(kestrano.__file__).parents[1])]))
            .config("spark.executorEnv.WARM_SOURCE", str(dataset[0]))
            .config("spark.executorEnv.WARM_OUTPUT", str(spark_dir / "warm.parquet"))
            .getOrCreate()
        )
        session.sparkContext.setLogLevel("ERROR")
        gateway = session.sparkContext._gateway
        try:
            yield session
        finally:
            session.stop()
            # The JVM outlives stop(); it exits when its gateway and stdin close.
            gateway.shutdown()
            gateway.proc.stdin.close()
            try:
                gateway.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                gateway.proc.kill()
                gateway.proc.wait()
            SparkContext._gateway = SparkContext._jvm = None


@pytest.fixture(scope="module")
def dataset(tmp_path_factory):
    """Four Parquet files: generated VINs, real ones and awkward ones (nulls,
    empty, malformed), an int64 caller-year column and a column the decode does
    not carry."""
    root = tmp_path_factory.mktemp("vins")
    vins = kestrano.generate(2400, seed=11) + VINS * 4 + AWKWARD_VINS * 5
    years = [YEARS[i % len(YEARS)] for i in range(len(vins))]
    vins[::97] = [None] * len(vins[::97])
    per_file = -(-len(vins) // 4)
    for k in range(4):
        rows = slice(k * per_file, (k + 1) * per_file)
        t = pa.table({"id": range(rows.start, min(rows.stop, len(vins))), "vin": vins[rows],
                      "year": pa.array(years[rows], pa.int64())})
        pq.write_table(t, root / f"part-{k}.parquet", row_group_size=250)
    return root, vins, years


def expected_rows(vins, years, columns):
    """Each input row as the decoded output must hold it, from decode_batch."""
    fits = [y if y is not None and -2**31 <= y < 2**31 else None for y in years]
    results = kestrano.decode_batch([v or "" for v in vins], years=fits)
    return [(v, y, r["model_year"], *(cell(r["attributes"].get(c, ""), KINDS[c]) for c in columns))
            for v, y, r in zip(vins, fits, results, strict=True)]


def check_decoded(dst, dataset, columns, spark_dir, vin="vin", year="year"):
    # The workers were forked from the daemon that decoded first.
    assert (spark_dir / "warm.parquet").is_file()
    _, vins, years = dataset
    out = pq.read_table(dst)
    stream_schema = pa.schema(kestrano.decode_stream(
        pa.table({vin: pa.array([], pa.string()), year: pa.array([], pa.int64())}),
        columns=columns, vin_column=vin, year_column=year))
    assert [(f.name, f.type) for f in out.schema] == [(f.name, f.type) for f in stream_schema]
    assert out.column_names == [vin, year, "decoded_model_year", *columns]

    got = collections.Counter(tuple(row.values()) for row in out.to_pylist())
    want = collections.Counter(expected_rows(vins, years, columns))
    missing, extra = want - got, got - want
    assert not missing and not extra, (list(missing)[:3], list(extra)[:3])


def test_named_columns_decode_like_decode_batch(spark, spark_dir, dataset, tmp_path):
    run_example(spark, dataset[0], tmp_path / "out", COLUMNS)
    check_decoded(tmp_path / "out", dataset, COLUMNS, spark_dir)


def test_default_columns_are_make_model_and_model_year(spark, spark_dir, dataset, tmp_path):
    run_example(spark, dataset[0], tmp_path / "out")
    check_decoded(tmp_path / "out", dataset, ["Make", "Model", "Model Year"], spark_dir)


def test_renamed_columns_are_named_to_both_decodes(spark, spark_dir, dataset, tmp_path):
    # Arrow sources find columns by name only, so neither the workers' decode
    # nor the schema's finds these without vin_column and year_column: a call
    # without them fails, or drops the year column from the output.
    root, vins, years = dataset
    table = pq.read_table(root / "part-0.parquet").rename_columns(["id", "serial", "built"])
    (tmp_path / "in").mkdir()
    pq.write_table(table, tmp_path / "in" / "part-0.parquet", row_group_size=250)
    run_example(spark, tmp_path / "in", tmp_path / "out", COLUMNS[:3],
                vin_column="serial", year_column="built")
    n = table.num_rows
    check_decoded(tmp_path / "out", (None, vins[:n], years[:n]), COLUMNS[:3], spark_dir,
                  vin="serial", year="built")
