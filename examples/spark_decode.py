"""Decode the VINs of a Parquet dataset on Spark and write the result as Parquet.

Usage: python examples/spark_decode.py INPUT OUTPUT [COLUMN ...]

INPUT is a Parquet file or a directory of them with a column named vin (in any
letter case) and, optionally, an integer caller-year column (year, model_year,
...), which is passed to the decoder and kept. OUTPUT is the directory Spark
writes; it must not exist yet. Each COLUMN is a vPIC variable name from kestrano.ELEMENTS; without
one, Make, Model and Model Year are decoded.

Spark's mapInArrow hands each task an iterator of pyarrow record batches;
decode_stream takes any Arrow object and returns Arrow batches. The workers
need only kestrano and pyarrow.
"""

import os
import sys

import pyarrow as pa
from pyspark.sql import SparkSession
from pyspark.sql.pandas.types import from_arrow_schema

import kestrano

DEFAULT_COLUMNS = ["Make", "Model", "Model Year"]


def decode_parquet(spark, src, dst, columns=DEFAULT_COLUMNS):
    df = spark.read.parquet(src)

    def decode(batches):
        for batch in batches:
            stream = kestrano.decode_stream(batch, columns=columns)
            yield from pa.RecordBatchReader.from_stream(stream)

    # The Spark schema of the output, from the stream's own Arrow schema over an
    # empty sample: every element column gets the Spark type of its Arrow type
    # (Model Year is int64, so bigint; Displacement (L) is float64, so double).
    sample = df.limit(0).toArrow()
    schema = from_arrow_schema(pa.schema(kestrano.decode_stream(sample, columns=columns)))
    df.mapInArrow(decode, schema).write.parquet(dst)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__.split("\n\n")[1])
    # In local mode the workers are started with this interpreter, which has kestrano.
    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    spark = SparkSession.builder.appName("kestrano spark_decode").getOrCreate()
    decode_parquet(spark, sys.argv[1], sys.argv[2], sys.argv[3:] or DEFAULT_COLUMNS)
    spark.stop()
