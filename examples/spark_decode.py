"""Decode the VINs of a Parquet dataset on Spark and write the result as Parquet.

Usage: python examples/spark_decode.py [--vin-column NAME] [--year-column NAME]
           INPUT OUTPUT [COLUMN ...]

INPUT is a Parquet file or a directory of them with a column named vin (in any
letter case; else name it with --vin-column) and, optionally, an integer
caller-year column (year, model_year, ...; else name it with --year-column),
which is passed to the decoder and kept. OUTPUT is the directory Spark writes;
it must not exist yet. Each COLUMN is a vPIC variable name from
kestrano.ELEMENTS; without one, Make, Model and Model Year are decoded.

Spark's mapInArrow hands each task an iterator of pyarrow record batches;
decode_stream takes any Arrow object and returns Arrow batches. The workers
need kestrano and pyarrow (`make wheel` builds kestrano's wheel); the driver,
which derives the schema, needs them and pandas, which pyspark's mapInArrow
requires there. Take pandas below 3: pyspark warns on every job with pandas 3.

Run it with python (a local Spark on every core) or through spark-submit, which
sets the master and the configuration. PYSPARK_PYTHON names the interpreter of
an environment with kestrano, pyarrow and pandas, at the same path on every
node; spark-submit runs the driver with it too:

    PYSPARK_PYTHON=/opt/kestrano/bin/python spark-submit --master spark://host:7077 \\
        --conf spark.executorEnv.KESTRANO_NUM_THREADS=4 --conf spark.task.cpus=4 \\
        examples/spark_decode.py vins/ vins_decoded/ Make Model

A Spark install's spark-submit runs that line as written. pip's (pyspark's, the
one in .venv/bin) looks for its Spark with that interpreter, which has no
pyspark: set SPARK_HOME first, in this repository's directory
(export SPARK_HOME=$(.venv/bin/find_spark_home.py)).
"""

import argparse
import os
import sys

import pyarrow as pa
from pyspark.sql import SparkSession
from pyspark.sql.pandas.types import from_arrow_schema

import kestrano

DEFAULT_COLUMNS = ["Make", "Model", "Model Year"]


def decode_parquet(spark, src, dst, columns=DEFAULT_COLUMNS, vin_column=None, year_column=None):
    df = spark.read.parquet(src)
    # The same options for the workers' decode and for the schema below: a
    # column named in one and not the other gives batches that do not fit the
    # declared schema.
    options = dict(columns=columns, vin_column=vin_column, year_column=year_column)

    def decode(batches):
        for batch in batches:
            stream = kestrano.decode_stream(batch, **options)
            yield from pa.RecordBatchReader.from_stream(stream)

    # The Spark schema of the output, from the stream's own Arrow schema over an
    # empty sample: every element column gets the Spark type of its Arrow type
    # (Model Year is int64, so bigint; Displacement (L) is float64, so double).
    sample = df.limit(0).toArrow()
    schema = from_arrow_schema(pa.schema(kestrano.decode_stream(sample, **options)))
    df.mapInArrow(decode, schema).write.parquet(dst)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1].removeprefix("Usage: "))
    parser.add_argument("--vin-column")
    parser.add_argument("--year-column")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    if len(args.paths) < 2:
        parser.error("INPUT and OUTPUT are required")
    src, dst, *columns = args.paths
    # In local mode the workers are started with this interpreter, which has kestrano.
    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    spark = SparkSession.builder.appName("kestrano spark_decode").getOrCreate()
    decode_parquet(spark, src, dst, columns or DEFAULT_COLUMNS,
                   vin_column=args.vin_column, year_column=args.year_column)
    spark.stop()
