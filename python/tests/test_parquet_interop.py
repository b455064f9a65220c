"""Interop of the native Parquet reader and writer with pyarrow, polars and
duckdb, driven through the test-only `parquet_tool` (its path comes from
KESTRANO_PARQUET_TOOL, else from the build of the module under test; without
one these tests are skipped).

Files written by the peers are read by the tool and compared value by value
with what pyarrow reads from the same file; files the tool writes are read
back by all three peers."""

import datetime
import decimal
import json
import subprocess

import pytest

import kestrano
from conftest import build_file

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")

TOOL = build_file("KESTRANO_PARQUET_TOOL", "core/parquet_tool")
pytestmark = pytest.mark.skipif(
    not TOOL or not TOOL.is_file(), reason="no parquet_tool in this build"
)

N = 2500


def run_tool(*args, check=True):
    # The tool writes UTF-8 whatever the locale.
    proc = subprocess.run([TOOL, *map(str, args)], capture_output=True, encoding="utf-8")
    if check and proc.returncode != 0:
        raise AssertionError(f"parquet_tool {args} failed: {proc.stderr}")
    return proc


def tool_cat(path, *columns, batch_size=None):
    args = ["cat", path, *columns]
    if batch_size is not None:
        args += ["--batch-size", batch_size]
    lines = run_tool(*args).stdout.splitlines()
    head = json.loads(lines[0])
    batches = [json.loads(line) for line in lines[1:]]
    columns = [[] for _ in head["schema"]] if not columns else [[] for _ in columns]
    for b in batches:
        assert all(len(c) == b["rows"] for c in b["columns"])
        for acc, values in zip(columns, b["columns"], strict=True):
            acc.extend(values)
    return head, batches, columns


# The C format string the reader reports for each Arrow type it is handed.
def expected_format(t):
    if pa.types.is_dictionary(t):
        return expected_format(t.value_type)
    simple = {
        pa.null(): "n", pa.bool_(): "b", pa.int8(): "c", pa.int16(): "s", pa.int32(): "i",
        pa.int64(): "l", pa.uint8(): "C", pa.uint16(): "S", pa.uint32(): "I", pa.uint64(): "L",
        pa.float16(): "e", pa.float32(): "f", pa.float64(): "g", pa.string(): "u",
        pa.large_string(): "U", pa.binary(): "z", pa.large_binary(): "Z", pa.date32(): "tdD",
        pa.time32("ms"): "ttm", pa.time64("us"): "ttu", pa.time64("ns"): "ttn",
    }
    if hasattr(pa, "string_view"):
        simple[pa.string_view()] = "u"
        simple[pa.binary_view()] = "z"
    if t in simple:
        return simple[t]
    if pa.types.is_fixed_size_binary(t):
        return f"w:{t.byte_width}"
    if pa.types.is_timestamp(t):
        return f"ts{t.unit[0]}:{t.tz or ''}"
    if pa.types.is_duration(t):
        return f"tD{t.unit[0]}"
    if pa.types.is_decimal(t):
        return f"d:{t.precision},{t.scale}" + (",256" if t.precision > 38 else "")
    raise AssertionError(f"no expectation for {t}")


def normalise(column):
    """A pyarrow column as the tool prints it."""
    t = column.type
    if pa.types.is_dictionary(t):
        column = column.cast(t.value_type)
        t = t.value_type
    if pa.types.is_date32(t) or pa.types.is_time32(t):
        return column.cast(pa.int32()).to_pylist()
    if pa.types.is_timestamp(t) or pa.types.is_duration(t) or pa.types.is_time64(t):
        return column.cast(pa.int64()).to_pylist()
    values = column.to_pylist()
    if pa.types.is_decimal(t):
        return [None if v is None else str(int(v.scaleb(t.scale))) for v in values]
    if pa.types.is_binary(t) or pa.types.is_large_binary(t) or pa.types.is_fixed_size_binary(t):
        return [None if v is None else v.hex() for v in values]
    if pa.types.is_floating(t):
        return [None if v is None else float(v) for v in values]
    return values


def assert_same_as_pyarrow(path, batch_size=None):
    table = pq.read_table(path)
    head, batches, columns = tool_cat(path, batch_size=batch_size)
    assert head["num_rows"] == table.num_rows
    assert [f["name"] for f in head["schema"]] == table.column_names
    for field, got in zip(head["schema"], columns, strict=True):
        col = table.column(field["name"])
        want = expected_format(col.type)
        if pa.types.is_dictionary(col.type):
            # pyarrow always reads dictionary values as small strings; the
            # stored type may be the large one (polars writes that).
            assert field["type"] in (want, want.upper()), field["name"]
        else:
            assert field["type"] == want, field["name"]
        assert got == normalise(col), field["name"]
    if batch_size is not None:
        assert all(0 < b["rows"] <= batch_size for b in batches)
    return head, batches


def maybe_null(i, value, every=7):
    return None if i % every == 3 else value


@pytest.fixture(scope="module")
def rich_table():
    """Every flat type the reader maps, with nulls in each column."""
    cols = {
        "i8": pa.array([maybe_null(i, i % 256 - 128) for i in range(N)], pa.int8()),
        "i16": pa.array([maybe_null(i, i * 13 - 20000) for i in range(N)], pa.int16()),
        "i32": pa.array([maybe_null(i, i * 1000003 - 2**30) for i in range(N)], pa.int32()),
        "i64": pa.array([maybe_null(i, i * 10**12 - 2**62) for i in range(N)], pa.int64()),
        "u8": pa.array([maybe_null(i, i % 256) for i in range(N)], pa.uint8()),
        "u16": pa.array([maybe_null(i, 65535 - i) for i in range(N)], pa.uint16()),
        "u32": pa.array([maybe_null(i, 2**32 - 1 - i) for i in range(N)], pa.uint32()),
        "u64": pa.array([maybe_null(i, 2**64 - 1 - i) for i in range(N)], pa.uint64()),
        "f16": pa.array([maybe_null(i, i * 0.5) for i in range(N)],
                        pa.float32()).cast(pa.float16()),
        "f32": pa.array([maybe_null(i, i / 8 - 3) for i in range(N)], pa.float32()),
        "f64": pa.array([maybe_null(i, i * 1.1 - 7) for i in range(N)], pa.float64()),
        "flag": pa.array([maybe_null(i, i % 3 == 0) for i in range(N)], pa.bool_()),
        "text": pa.array([maybe_null(i, "é" * (i % 4) + str(i)) for i in range(N)], pa.string()),
        "empty_text": pa.array([maybe_null(i, "") for i in range(N)], pa.string()),
        "large": pa.array([maybe_null(i, f"L{i:06}") for i in range(N)], pa.large_string()),
        "bin": pa.array([maybe_null(i, bytes([i % 256, 0, 255])) for i in range(N)], pa.binary()),
        "fsb": pa.array([maybe_null(i, i.to_bytes(4, "little")) for i in range(N)], pa.binary(4)),
        "date": pa.array([maybe_null(i, datetime.date(1999, 1, 1) + datetime.timedelta(days=i))
                          for i in range(N)]),
        "ts_utc": pa.array([maybe_null(i, i * 10**6) for i in range(N)],
                           pa.timestamp("us", tz="UTC")),
        "ts_zone": pa.array([maybe_null(i, i * 1000) for i in range(N)],
                            pa.timestamp("ms", tz="Europe/Paris")),
        "ts_ns": pa.array([maybe_null(i, i * 10**9 + 7) for i in range(N)], pa.timestamp("ns")),
        "time_ms": pa.array([maybe_null(i, i * 1000) for i in range(N)], pa.time32("ms")),
        "time_us": pa.array([maybe_null(i, i * 10**6) for i in range(N)], pa.time64("us")),
        "dur": pa.array([maybe_null(i, i * 17) for i in range(N)], pa.duration("us")),
        "dec9": pa.array([maybe_null(i, decimal.Decimal(i) / 100 - 3) for i in range(N)],
                         pa.decimal128(9, 2)),
        "dec18": pa.array([maybe_null(i, decimal.Decimal(i * 10**12) - 5) for i in range(N)],
                          pa.decimal128(18, 0)),
        "dec30": pa.array([maybe_null(i, decimal.Decimal(i) * 10**20 - 5) for i in range(N)],
                          pa.decimal128(30, 3)),
        "cat": pa.array([maybe_null(i, "abc"[i % 3]) for i in range(N)]).dictionary_encode(),
        "all_null": pa.array([None] * N, pa.string()),
        "null": pa.nulls(N),
        "required": pa.array(range(N), pa.int64()),
    }
    schema = pa.schema([pa.field(k, v.type, nullable=(k != "required")) for k, v in cols.items()])
    return pa.table(cols, schema=schema)


@pytest.mark.parametrize("compression", ["none", "snappy", "gzip", "brotli", "zstd", "lz4"])
@pytest.mark.parametrize("page_version", ["1.0", "2.0"])
@pytest.mark.parametrize("dictionary", [True, False])
def test_reads_pyarrow_codecs_pages_and_dictionaries(tmp_path, rich_table, compression,
                                                     page_version, dictionary):
    path = tmp_path / "t.parquet"
    pq.write_table(rich_table, path, compression=compression, data_page_version=page_version,
                   use_dictionary=dictionary, row_group_size=1000, data_page_size=4096)
    assert_same_as_pyarrow(path)


@pytest.mark.parametrize("page_version", ["1.0", "2.0"])
def test_reads_delta_and_byte_stream_split_encodings(tmp_path, rich_table, page_version):
    encodings = {
        "i32": "DELTA_BINARY_PACKED", "i64": "DELTA_BINARY_PACKED", "u64": "DELTA_BINARY_PACKED",
        "i8": "DELTA_BINARY_PACKED", "required": "DELTA_BINARY_PACKED",
        "date": "DELTA_BINARY_PACKED",
        "text": "DELTA_LENGTH_BYTE_ARRAY", "bin": "DELTA_LENGTH_BYTE_ARRAY",
        "large": "DELTA_BYTE_ARRAY", "empty_text": "DELTA_BYTE_ARRAY", "fsb": "DELTA_BYTE_ARRAY",
        "dec30": "DELTA_BYTE_ARRAY",
        "f32": "BYTE_STREAM_SPLIT", "f64": "BYTE_STREAM_SPLIT",
    }
    path = tmp_path / "t.parquet"
    pq.write_table(rich_table, path, use_dictionary=False, column_encoding=encodings,
                   data_page_version=page_version, row_group_size=900, data_page_size=2048)
    md = pq.ParquetFile(path).metadata.row_group(0)
    used = {md.column(i).path_in_schema: md.column(i).encodings for i in range(md.num_columns)}
    assert "DELTA_BYTE_ARRAY" in used["large"] and "BYTE_STREAM_SPLIT" in used["f64"]
    assert_same_as_pyarrow(path)


def test_reads_byte_stream_split_of_integers_and_fixed_bytes(tmp_path, rich_table):
    path = tmp_path / "t.parquet"
    table = rich_table.select(["i32", "i64", "fsb", "f16", "dec18"])
    try:
        pq.write_table(table, path, use_dictionary=False, column_encoding="BYTE_STREAM_SPLIT")
    except Exception as e:  # older pyarrow: floats only
        pytest.skip(f"this pyarrow cannot write it: {e}")
    assert_same_as_pyarrow(path)


@pytest.mark.parametrize("row_group_size,batch_size",
                         [(1, 3), (7, 5), (1000, 64), (N, 4096), (N, 1)])
def test_row_groups_and_batch_sizes(tmp_path, rich_table, row_group_size, batch_size):
    path = tmp_path / "t.parquet"
    table = rich_table.select(["i64", "text", "flag", "cat"])
    table = table.slice(0, 300 if row_group_size == 1 else N)
    pq.write_table(table, path, row_group_size=row_group_size)
    head, batches = assert_same_as_pyarrow(path, batch_size=batch_size)
    assert head["row_groups"] == pq.ParquetFile(path).metadata.num_row_groups
    # Batches never span row groups and are as large as the limits allow.
    metadata = pq.ParquetFile(path).metadata
    assert len(batches) == sum(-(-metadata.row_group(g).num_rows // batch_size)
                               for g in range(head["row_groups"]))


def test_projection_reads_only_the_chosen_columns(tmp_path, rich_table):
    path = tmp_path / "t.parquet"
    pq.write_table(rich_table, path)
    _, _, columns = tool_cat(path, "text", "i8")
    # A projection is a mask: columns come back in file order.
    assert columns == [normalise(rich_table.column("i8")), normalise(rich_table.column("text"))]


def test_field_and_schema_metadata_from_arrow_schema(tmp_path):
    table = pa.table({"a": pa.array([1, None, 3], pa.int64())})
    table = table.replace_schema_metadata({"origin": "test"})
    table = table.cast(pa.schema([pa.field("a", pa.int64(), metadata={"element_id": "5"})],
                                 metadata={"origin": "test"}))
    path = tmp_path / "t.parquet"
    pq.write_table(table, path, store_schema=True)
    head, _, columns = tool_cat(path)
    assert head["schema"][0]["metadata"] == {"element_id": "5"}
    assert head["metadata"] == {"origin": "test"}
    assert columns == [[1, None, 3]]


def test_schema_derived_without_arrow_schema(tmp_path, rich_table):
    path = tmp_path / "t.parquet"
    table = rich_table.select(["i8", "u32", "text", "bin", "date", "ts_utc", "dec30", "f16", "cat"])
    pq.write_table(table, path, store_schema=False)
    head, _, columns = tool_cat(path)
    types = {f["name"]: f["type"] for f in head["schema"]}
    assert types == {"i8": "c", "u32": "I", "text": "u", "bin": "z", "date": "tdD",
                     "ts_utc": "tsu:UTC", "dec30": "d:30,3", "f16": "e", "cat": "u"}
    assert columns == [normalise(table.column(n)) for n in table.column_names]


def test_nested_columns_are_listed_but_not_read(tmp_path):
    table = pa.table({
        "vin": ["A", None, "C"],
        "tags": pa.array([[1, 2], None, []], pa.list_(pa.int32())),
        "info": pa.array([{"x": 1}, {"x": None}, None], pa.struct([("x", pa.int64())])),
        "year": pa.array([2001, 2002, None], pa.int32()),
    })
    path = tmp_path / "t.parquet"
    pq.write_table(table, path)
    head, _, columns = tool_cat(path, "vin", "year")
    assert [f["name"] for f in head["schema"]] == ["vin", "tags", "info", "year"]
    assert [f["type"] for f in head["schema"]] == ["u", "+l", "+s", "i"]
    assert columns == [["A", None, "C"], [2001, 2002, None]]
    proc = run_tool("cat", path, "tags", check=False)
    assert proc.returncode == 1 and "nested" in proc.stderr


def test_int96_timestamps(tmp_path):
    ts = pa.array([0, None, 1_600_000_000_123_456_789, -5], pa.timestamp("ns"))
    path = tmp_path / "t.parquet"
    pq.write_table(pa.table({"t": ts}), path, use_deprecated_int96_timestamps=True,
                   store_schema=False)
    head, _, columns = tool_cat(path)
    assert head["schema"][0]["type"] == "tsn:"
    assert columns == [ts.cast(pa.int64()).to_pylist()]


@pytest.mark.parametrize("compression", ["snappy", "zstd", "gzip", "uncompressed"])
def test_reads_polars_files(tmp_path, compression):
    pl = pytest.importorskip("polars")
    df = pl.DataFrame({
        "vin": [None if i % 9 == 0 else f"1HGCM82633A{i:06}" for i in range(N)],
        "year": pl.Series([None if i % 5 == 0 else 1990 + i % 30 for i in range(N)],
                          dtype=pl.Int16),
        "price": [i * 0.5 for i in range(N)],
        "cat": pl.Series(["ab"[i % 2] for i in range(N)], dtype=pl.Categorical),
        "n": pl.Series(range(N), dtype=pl.UInt32),
    })
    path = tmp_path / "t.parquet"
    df.write_parquet(path, compression=compression, row_group_size=700)
    assert_same_as_pyarrow(path, batch_size=333)


@pytest.mark.parametrize("codec", ["snappy", "zstd", "gzip", "uncompressed"])
def test_reads_duckdb_files(tmp_path, codec):
    duckdb = pytest.importorskip("duckdb")
    path = tmp_path / "t.parquet"
    duckdb.connect().execute(
        f"""COPY (SELECT CASE WHEN i % 7 = 3 THEN NULL ELSE 'V' || i::VARCHAR END AS vin,
                         (1980 + i % 40)::SMALLINT AS year, i::BIGINT AS n, (i / 3.0)::DOUBLE AS x,
                         (i * 1.5)::DECIMAL(12, 3) AS price, DATE '2000-01-01' + i::INTEGER AS day,
                         i % 2 = 0 AS even
                  FROM range({N}) t(i))
            TO '{path}' (FORMAT PARQUET, COMPRESSION {codec}, ROW_GROUP_SIZE 1000)"""
    )
    assert_same_as_pyarrow(path, batch_size=512)


# ---- files we write --------------------------------------------------------


def sample_rows(n):
    """The table `parquet_tool write` produces, as pyarrow reads it."""
    rows = []
    for i in range(n):
        rows.append({
            "vin": None if i % 7 == 3 else f"VIN{i:014}",
            "year": None if i % 5 == 0 else 1980 + i % 45,
            "Make": None if i % 4 == 1 else ("" if i % 9 == 0 else f"é{i}✓"),
            "attr_29": None if i % 11 == 0 else i * 1000003 - 5000000000,
            "ratio": None if i % 13 == 0 else i * 0.25 - 3.5,
            "flag": None if i % 3 == 0 else i % 2 == 0,
            "payload": None if i % 6 == 5 else bytes([i % 256, 0, 255]),
        })
    return rows


@pytest.mark.parametrize("rows,batch,row_group",
                         [(2500, 64, 1000), (10, 3, 4), (1, 1, 1), (2001, 2001, 2000)])
def test_written_files_read_back_in_every_peer(tmp_path, rows, batch, row_group):
    path = tmp_path / "out.parquet"
    written = run_tool("write", path, "--rows", rows, "--batch", batch,
                       "--row-group-size", row_group)
    assert written.stdout.strip() == str(rows)
    expected = sample_rows(rows)

    f = pq.ParquetFile(path)
    assert f.metadata.created_by == f"kestrano {kestrano.__version__}"
    sizes = [f.metadata.row_group(g).num_rows for g in range(f.metadata.num_row_groups)]
    last = [rows % row_group] if rows % row_group else []
    assert sizes == [row_group] * (rows // row_group) + last
    assert f.schema.to_arrow_schema().names == list(expected[0])
    assert f.metadata.schema.to_arrow_schema() is not None
    assert all(f.metadata.schema.column(i).max_definition_level == 1 for i in range(7))
    table = pq.read_table(path)
    assert table.to_pylist() == expected
    assert table.schema.field("Make").metadata == {b"element_id": b"26", b"variable": b"Make"}
    assert table.schema.field("attr_29").metadata == {b"element_id": b"29",
                                                      b"variable": b"ModelYear"}
    assert table.schema.field("vin").metadata is None
    assert [str(t) for t in table.schema.types] == ["string", "int32", "string", "int64",
                                                    "double", "bool", "binary"]
    assert f.metadata.row_group(0).column(0).compression == "SNAPPY"

    pl = pytest.importorskip("polars")
    assert pl.read_parquet(path).to_dicts() == expected

    duckdb = pytest.importorskip("duckdb")
    con = duckdb.connect()
    got = con.execute(f"SELECT * FROM read_parquet('{path}')").fetchall()
    assert [dict(zip(expected[0], r, strict=True)) for r in got] == expected
    kv = dict(con.execute(f"SELECT key, value FROM parquet_kv_metadata('{path}')").fetchall())
    assert b"ARROW:schema" in kv

    # And our own reader.
    head, _, columns = tool_cat(path)
    assert head["schema"][2]["metadata"] == {"element_id": "26", "variable": "Make"}
    assert columns[0] == [r["vin"] for r in expected]
    assert columns[6] == [None if r["payload"] is None else r["payload"].hex() for r in expected]


def test_empty_stream_writes_a_valid_file(tmp_path):
    path = tmp_path / "empty.parquet"
    run_tool("write", path, "--rows", 0)
    f = pq.ParquetFile(path)
    assert f.metadata.num_row_groups == 0 and f.metadata.num_rows == 0
    table = pq.read_table(path)
    assert table.num_rows == 0 and table.schema.field("Make").metadata[b"variable"] == b"Make"
    pl = pytest.importorskip("polars")
    assert pl.read_parquet(path).shape == (0, 7)
    duckdb = pytest.importorskip("duckdb")
    assert duckdb.connect().execute(f"SELECT count(*) FROM '{path}'").fetchall() == [(0,)]
    head, batches, _ = tool_cat(path)
    assert head["num_rows"] == 0 and batches == []


# ---- refusals and corrupt input ----------------------------------------------


def test_refuses_non_parquet_and_encrypted_files(tmp_path):
    text = tmp_path / "t.parquet"
    text.write_text("vin\n1HGCM82633A004352\n")
    proc = run_tool("cat", text, check=False)
    assert proc.returncode == 1 and "not a Parquet file" in proc.stderr
    enc = tmp_path / "e.parquet"
    enc.write_bytes(b"PARE" + b"\0" * 32 + b"\x10\0\0\0PARE")
    proc = run_tool("cat", enc, check=False)
    assert proc.returncode == 1 and "encrypted" in proc.stderr


def test_mutated_files_never_crash(tmp_path, rich_table):
    """A bounded, seeded mutation run over real files of every codec and
    encoding: every mutated copy is refused or read, never a crash."""
    files = []
    table = rich_table.slice(0, 400)
    for i, (compression, version, dictionary) in enumerate(
        [("snappy", "1.0", True), ("zstd", "2.0", False), ("gzip", "1.0", False),
         ("lz4", "2.0", True), ("brotli", "1.0", True), ("none", "2.0", False)]
    ):
        path = tmp_path / f"f{i}.parquet"
        pq.write_table(table, path, compression=compression, data_page_version=version,
                       use_dictionary=dictionary, row_group_size=150, data_page_size=1024)
        files.append(path)
    delta = tmp_path / "delta.parquet"
    pq.write_table(table.select(["i32", "text", "large", "f64"]), delta, use_dictionary=False,
                   column_encoding={"i32": "DELTA_BINARY_PACKED", "text": "DELTA_LENGTH_BYTE_ARRAY",
                                    "large": "DELTA_BYTE_ARRAY", "f64": "BYTE_STREAM_SPLIT"})
    files.append(delta)
    ours = tmp_path / "ours.parquet"
    run_tool("write", ours, "--rows", 300, "--row-group-size", 100)
    files.append(ours)
    for seed, path in enumerate(files):
        proc = run_tool("fuzz", path, 300, seed, check=False)
        assert proc.returncode == 0, f"{path.name}: {proc.returncode} {proc.stderr[-2000:]}"
        summary = json.loads(proc.stdout)
        assert summary["iterations"] == 300
