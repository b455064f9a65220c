"""decode_stream over Arrow objects, the DecodeStream class and its exports,
against real Arrow peers (pyarrow, polars, duckdb, pandas)."""

import re
import sys
import textwrap

import duckdb
import polars as pl
import pyarrow as pa
import pytest

import kestrano
from conftest import run_python
from stream_helpers import VINS, check_rows

COLUMNS = ["Make", "Model", "Model Year", "Engine Number of Cylinders", "Displacement (L)", "Note"]


def table(vins=VINS, name="VIN", **extra):
    return pa.table({name: vins, **extra})


# ---- arguments and sources refused -------------------------------------------------------

@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: kestrano.decode_stream(list(VINS)), TypeError,
         "decode_stream() takes a dataset, not a list of VINs \u2014 "
         "use decode_batch(vins) for that"),
        (lambda: kestrano.decode_stream(tuple(VINS)), TypeError,
         "decode_stream() takes a parquet file or directory path (str | os.PathLike), or an object "
         "implementing the Arrow C data interface (__arrow_c_stream__ / __arrow_c_array__); "
         "got tuple"),
        (lambda: kestrano.decode_stream(b"/tmp/x.parquet"), TypeError, "...; got bytes"),
        (lambda: kestrano.decode_stream(table(), columns=[True]), TypeError,
         "columns entries are element ids (int) or variable names (str); got bool"),
        (lambda: kestrano.decode_stream(table(), columns=[2**40]), TypeError, "...; got int"),
        (lambda: kestrano.decode_stream(table(), columns=[26, 1.5]), TypeError, "...; got float"),
        (lambda: kestrano.decode_stream(table(), column_names="ID"), ValueError,
         'column_names must be "variable" or "id"; got "ID"'),
        (lambda: kestrano.decode_stream(table(), column_names="id\x85\x07\xa0"), ValueError,
         'column_names must be "variable" or "id"; got "id\\u{85}\\u{7}\xa0"'),
        (lambda: kestrano.decode_stream(table(), columns=["make"]), ValueError,
         'unknown column "make"; valid names are in kestrano.ELEMENTS '
         "(matched exactly, case-sensitively)"),
        (lambda: kestrano.decode_stream(table(), columns=[26, "Make"]), ValueError,
         "element_id 26 (Make) requested more than once"),
        (lambda: kestrano.decode_stream(table(), columns=[-1]), ValueError,
         "unknown element_id -1; valid ids are in kestrano.ELEMENTS "
         "(pin element_id, not variable name)"),
        (lambda: kestrano.decode_stream(table(name="serial")), ValueError,
         "could not autodetect a VIN-like column \u2014 pass the column name explicitly"),
        (lambda: kestrano.decode_stream(table(), vin_column="vin"), ValueError,
         'no column named "vin"'),
        (lambda: kestrano.decode_stream(pa.table({"VIN": VINS[:2], "vin": VINS[:2]})), ValueError,
         "ambiguous VIN column: VIN, vin all match by name"),
        (lambda: kestrano.decode_stream(table(year=["2020"] * len(VINS))), ValueError,
         'caller-year column "year" holds Utf8, not a number; '
         "cast it to an integer or float column first"),
        (lambda: kestrano.decode_stream(table(name="decoded_model_year"),
                                        vin_column="decoded_model_year"), ValueError,
         'input already has a column named "decoded_model_year"; remove or rename it'),
        (lambda: kestrano.decode_stream(table(name="Make"), vin_column="Make"), ValueError,
         'projected column "Make" collides with a passthrough column of the same name; '
         "rename the input column or drop that element from the projection"),
        (lambda: kestrano.decode_stream(pa.table({"VIN": [1, 2]})), ValueError,
         'VIN column "VIN" holds Int64, not text'),
    ],
)
def test_refused_arguments_and_sources(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    if message.startswith("..."):
        assert str(info.value).endswith(message[3:])
    else:
        assert str(info.value) == message


def test_argument_conversion_errors_name_their_parameter():
    with pytest.raises(TypeError) as info:
        kestrano.decode_stream(table(), columns="Make")
    assert info.value.__notes__ == ["while processing 'columns'"]
    with pytest.raises(TypeError) as info:
        kestrano.decode_stream(table(), vin_column=5)
    assert info.value.__notes__ == ["while processing 'vin_column'"]
    with pytest.raises(OverflowError) as info:
        kestrano.decode_stream(table(), batch_size=-1)
    assert info.value.__notes__ == ["while processing 'batch_size'"]
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'source'"):
        kestrano.decode_stream()


class FailingColumns:
    def __len__(self):
        return sys.maxsize  # a length is only a hint

    def __getitem__(self, i):
        if i > 1:
            raise RuntimeError("columns broke")
        return ["Make", 28][i]


def test_columns_are_read_with_the_arguments():
    # Iterating columns is part of reading the arguments: its error carries the
    # parameter's note and comes before the source is looked at.
    with pytest.raises(RuntimeError, match="^columns broke") as info:
        kestrano.decode_stream(list(VINS), columns=FailingColumns())
    assert info.value.__notes__ == ["while processing 'columns'"]

    class TwoColumns(FailingColumns):
        def __getitem__(self, i):
            return ["Make", 28][i]

    names = pa.schema(kestrano.decode_stream(table(), columns=TwoColumns())).names
    assert names == ["VIN", "decoded_model_year", "Make", "Model"]


def test_decode_stream_cannot_be_instantiated():
    with pytest.raises(TypeError):
        kestrano.DecodeStream()


# ---- decoded values ---------------------------------------------------------------------

def test_pyarrow_table_decodes_like_decode():
    years = [None, 2019, None, 2006, None, None, 1993, None, None, None]
    t = pa.table({"id": range(len(VINS)), "VIN": VINS, "MODEL_YEAR": pa.array(years, pa.int16())})
    out = pa.table(kestrano.decode_stream(t, columns=COLUMNS))
    assert out.column_names == ["VIN", "MODEL_YEAR", "decoded_model_year", *COLUMNS]
    assert out.schema.field("MODEL_YEAR").type == pa.int32()
    assert out.schema.field("Model Year").type == pa.int64()
    assert out.schema.field("Displacement (L)").type == pa.float64()
    assert out.schema.field("Make").metadata == {b"element_id": b"26", b"variable": b"Make"}
    assert out["VIN"].to_pylist() == VINS
    check_rows(out.to_pylist(), "VIN", COLUMNS, years)


def test_default_projection_is_every_output_element_in_table_order():
    out = pa.table(kestrano.decode_stream(table()))
    variables = [e["variable"] for e in kestrano.ELEMENTS]
    assert out.column_names == ["VIN", "decoded_model_year", *variables]
    check_rows(out.to_pylist(), "VIN", variables)
    # The same elements listed in another order come in that order.
    ids = [e["element_id"] for e in kestrano.ELEMENTS][::-1]
    names = pa.schema(kestrano.decode_stream(table(), columns=ids)).names
    assert names[2:] == variables[::-1]


def test_id_naming_keeps_the_variable_in_metadata():
    out = pa.table(kestrano.decode_stream(table(), columns=[29, "Make"], column_names="id"))
    assert out.column_names == ["VIN", "decoded_model_year", "attr_29", "attr_26"]
    assert out.schema.field("attr_29").metadata == {b"element_id": b"29",
                                                     b"variable": b"Model Year"}
    assert out["attr_29"].to_pylist() == out["decoded_model_year"].to_pylist()


def test_empty_projection_and_awkward_vins():
    vins = [None, "", "  1hgcm82633a004352 ", "not a vin"]
    source = pa.table({"vin": pa.array(vins, pa.large_string())})
    out = pa.table(kestrano.decode_stream(source, columns=[]))
    assert out.column_names == ["vin", "decoded_model_year"]
    assert out.schema.field("vin").type == pa.string()
    assert out["vin"].to_pylist() == vins
    assert out["decoded_model_year"].to_pylist() == [kestrano.decode(v or "")["model_year"]
                                                     for v in vins]


@pytest.mark.parametrize(
    "source",
    [
        pytest.param(lambda: pa.record_batch({"vin": VINS}), id="record batch"),
        pytest.param(lambda: pa.RecordBatchReader.from_batches(
            pa.schema([("vin", pa.string())]), pa.table({"vin": VINS}).to_batches(max_chunksize=3)),
            id="record batch reader"),
        pytest.param(lambda: pa.table({"vin": pa.array(VINS).dictionary_encode()}),
                     id="dictionary"),
        pytest.param(lambda: pa.table({"vin": pa.array([v.encode() for v in VINS], pa.binary())}),
                     id="binary"),
        pytest.param(lambda: pa.table({"vin": pa.array(VINS, pa.string_view())}), id="string view"),
        pytest.param(lambda: pa.array(VINS), id="plain string array"),
        pytest.param(lambda: pa.StructArray.from_arrays([pa.array(VINS), pa.array(range(10))],
                                                        ["vin", "n"]),
                     id="struct array"),
        pytest.param(lambda: pl.DataFrame({"vin": VINS}), id="polars"),
        pytest.param(lambda: pl.DataFrame({"vin": VINS, "nothing": [None] * len(VINS)}),
                     id="polars with a null column"),
        pytest.param(lambda: duckdb.sql("select unnest($v) as vin", params={"v": VINS}),
                     id="duckdb"),
    ],
)
def test_arrow_peers_as_sources(source):
    out = pa.table(kestrano.decode_stream(source(), columns=COLUMNS))
    assert out.column_names[0] == "vin"
    assert out["vin"].to_pylist() == VINS
    check_rows(out.to_pylist(), "vin", COLUMNS)


def test_polars_null_columns_as_vin_or_year():
    nulls = [None] * len(VINS)
    with pytest.raises(ValueError, match='^VIN column "vin" holds Null, not text$'):
        kestrano.decode_stream(pl.DataFrame({"vin": nulls}))
    with pytest.raises(ValueError, match='^caller-year column "year" holds Null, not a number'):
        kestrano.decode_stream(pl.DataFrame({"vin": VINS, "year": nulls}), year_column="year")


def test_plain_array_column_is_named_vin():
    with pytest.raises(ValueError, match='^no column named "VIN"$'):
        kestrano.decode_stream(pa.array(VINS), vin_column="VIN")


def test_batches_pass_through_with_their_sizes():
    t = pa.table({"vin": (VINS * 3)[:25]})
    batches = [pa.record_batch({"vin": VINS[:3]}),
               pa.record_batch({"vin": pa.array([], pa.string())}),
               t.slice(3, 22).to_batches()[0]]
    reader = pa.RecordBatchReader.from_batches(t.schema, batches)
    out = pa.RecordBatchReader.from_stream(kestrano.decode_stream(reader, columns=["Make"]))
    assert [b.num_rows for b in out] == [3, 0, 22]


def test_an_input_stream_failing_on_its_third_batch(tmp_path):
    schema = pa.schema([("vin", pa.string())])

    def batches():
        yield pa.record_batch({"vin": VINS[:2]})
        yield pa.record_batch({"vin": VINS[2:5]})
        raise pa.ArrowInvalid("the producer broke")

    def failing_reader():
        return pa.RecordBatchReader.from_batches(schema, batches())

    out = pa.RecordBatchReader.from_stream(
        kestrano.decode_stream(failing_reader(), columns=["Make"]))
    assert out.read_next_batch().num_rows == 2
    assert out.read_next_batch().num_rows == 3
    with pytest.raises(pa.ArrowException, match="the producer broke"):
        out.read_next_batch()

    s = kestrano.decode_stream(failing_reader(), columns=["Make"])
    with pytest.raises((ValueError, OSError), match="the producer broke"):
        s.to_parquet(tmp_path / "out.parquet")


class BothMethods:
    def __arrow_c_stream__(self, requested_schema=None):
        return pa.table({"vin": VINS[:3]}).__arrow_c_stream__(requested_schema)

    def __arrow_c_array__(self, requested_schema=None):
        raise AssertionError("the stream method is preferred")


class BrokenAttribute:
    @property
    def __arrow_c_stream__(self):
        raise RuntimeError("lookup failed")


class WrongCapsule:
    def __arrow_c_stream__(self, requested_schema=None):
        return pa.schema([("vin", pa.string())]).__arrow_c_schema__()


class NotACapsule:
    def __arrow_c_stream__(self, requested_schema=None):
        return 42


class StreamOnlyAtFirst:
    """Has __arrow_c_stream__ at the first look-up only."""

    def __init__(self):
        self.asked = 0

    def __getattr__(self, name):
        if name == "__arrow_c_stream__":
            self.asked += 1
            if self.asked == 1:
                return lambda requested_schema=None: None
        raise AttributeError(name)

    def __arrow_c_array__(self, requested_schema=None):
        return pa.array(VINS[:2]).__arrow_c_array__()


class ShortTuple:
    def __arrow_c_array__(self, requested_schema=None):
        return (pa.array(VINS).__arrow_c_array__()[0],)


def test_pycapsule_protocol_edges():
    assert pa.table(kestrano.decode_stream(BothMethods(), columns=[])).num_rows == 3
    # The object is asked again which method it has before one is called.
    assert pa.table(kestrano.decode_stream(StreamOnlyAtFirst(), columns=[])).num_rows == 2
    with pytest.raises(RuntimeError, match="^lookup failed$"):
        kestrano.decode_stream(BrokenAttribute())
    with pytest.raises(ValueError, match="PyCapsule_GetPointer called with incorrect name"):
        kestrano.decode_stream(WrongCapsule())
    with pytest.raises(TypeError, match="'int' object is not an instance of 'PyCapsule'"):
        kestrano.decode_stream(NotACapsule())
    with pytest.raises(ValueError, match="^expected tuple of length 2, but got tuple of length 1$"):
        kestrano.decode_stream(ShortTuple())
    # A struct array with null entries cannot be a batch.
    nulls = pa.array([{"vin": VINS[0]}, None], pa.struct([("vin", pa.string())]))
    with pytest.raises(ValueError, match="^importing an Arrow array: "):
        kestrano.decode_stream(nulls)


# ---- the one-shot stream ------------------------------------------------------------------

def test_consumers_take_the_reader_once(tmp_path):
    consumed = re.escape("this DecodeStream has already been consumed; "
                         "call decode_stream() again to re-read the source")
    s = kestrano.decode_stream(table(), columns=["Make"])
    before = pa.schema(s)
    wanted = pa.schema([("VIN", pa.string())])
    capsule = s.__arrow_c_stream__(wanted.__arrow_c_schema__())
    out = pa.table(pa.RecordBatchReader._import_from_c_capsule(capsule))
    assert out.schema == before
    assert pa.schema(s) == before
    with pytest.raises(RuntimeError, match=consumed):
        s.__arrow_c_stream__()
    with pytest.raises(RuntimeError, match=consumed):
        s.to_parquet(tmp_path / "consumed.parquet")
    with pytest.raises(RuntimeError, match=consumed):
        s.to_pandas()

    s = kestrano.decode_stream(table(), columns=["Make"])
    assert s.to_parquet(tmp_path / "out.parquet") == len(VINS)
    with pytest.raises(RuntimeError, match=consumed):
        pa.table(s)


def test_a_dropped_capsule_releases_the_reader():
    s = kestrano.decode_stream(table(), columns=["Make"])
    capsule = s.__arrow_c_stream__()
    del capsule
    with pytest.raises(RuntimeError):
        s.__arrow_c_stream__()


def test_consumers_polars_duckdb_pandas():
    src = table()
    df = pl.from_arrow(pa.table(kestrano.decode_stream(src, columns=COLUMNS)))
    check_rows(df.to_dicts(), "VIN", COLUMNS)
    stream = kestrano.decode_stream(src, columns=COLUMNS)
    rel = duckdb.from_arrow(pa.RecordBatchReader.from_stream(stream))
    rows = [dict(zip(rel.columns, r, strict=True)) for r in rel.fetchall()]
    check_rows(rows, "VIN", COLUMNS)
    pdf = kestrano.decode_stream(src, columns=["Make", "Model Year"]).to_pandas()
    assert list(pdf.columns) == ["VIN", "decoded_model_year", "Make", "Model Year"]
    assert pdf["Make"].tolist()[:2] == [kestrano.decode(VINS[0])["attributes"]["Make"],
                                         kestrano.decode(VINS[1])["attributes"]["Make"]]


def test_to_pandas_without_pyarrow(monkeypatch):
    s = kestrano.decode_stream(table(), columns=[])
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    with pytest.raises(ImportError) as info:
        s.to_pandas()
    assert str(info.value) == "to_pandas() requires pyarrow: pip install pyarrow"
    monkeypatch.undo()
    assert len(s.to_pandas()) == len(VINS)  # refused before it consumed anything


def test_method_docstrings_and_signatures():
    assert kestrano.DecodeStream.to_parquet.__text_signature__ == "($self, dst)"
    assert kestrano.DecodeStream.__arrow_c_stream__.__text_signature__ == (
        "($self, requested_schema=None)")
    assert kestrano.DecodeStream.__arrow_c_schema__.__doc__ == (
        "The output schema, known before a single row is decoded.")
    assert kestrano.DecodeStream.__doc__.startswith(
        "A one-shot stream of decoded Arrow batches.\n\n")


def test_placeholder_archive_panics_before_the_source_is_looked_at(placeholder_module_dir):
    code = textwrap.dedent("""
        import kestrano
        try:
            kestrano.decode_stream(object())
        except Exception as e:
            print("ordinary", type(e).__name__)
        except BaseException as e:
            print("panic", "placeholder" in str(e))
        try:
            kestrano.decode_stream(object(), columns=[])
        except TypeError as e:
            print("type", str(e).endswith("got object"))
    """)
    result = run_python(code, placeholder_module_dir)
    assert result.stdout.split("\n")[:2] == ["panic True", "type True"], result.stderr
