"""decode_stream over Parquet files and directories written by pyarrow,
polars and duckdb, and to_parquet read back by all three."""

import contextlib
import ctypes
import errno
import fcntl
import hashlib
import json
import os
import pwd
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
from pathlib import Path

import duckdb
import polars as pl
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import kestrano
from stream_helpers import VINS, check_rows

COLUMNS = ["Make", "Model", "Model Year", "Displacement (L)"]


def write(path, vins=VINS, name="vin", **extra):
    pq.write_table(pa.table({name: vins, **extra}), path)
    return str(path)


def read(stream):
    return pa.table(stream)


def several_row_groups(path, seed=1, rows=3000):
    """A source that a truncation shows: its later row groups would be gone."""
    vins = kestrano.generate(rows, seed=seed)
    pq.write_table(pa.table({"vin": vins}), path, row_group_size=500)
    return vins


# ---- files written by the peers ------------------------------------------------------------

@pytest.mark.parametrize("compression", ["none", "snappy", "gzip", "zstd", "lz4", "brotli"])
@pytest.mark.parametrize("dictionary", [True, False])
def test_pyarrow_files(tmp_path, compression, dictionary):
    path = tmp_path / "in.parquet"
    vins = VINS * 3
    pq.write_table(pa.table({"n": range(len(vins)), "VIN": vins}), path, compression=compression,
                   use_dictionary=dictionary, data_page_version="2.0" if dictionary else "1.0",
                   row_group_size=7)
    out = read(kestrano.decode_stream(path, columns=COLUMNS, batch_size=4))
    assert out["VIN"].to_pylist() == vins
    check_rows(out.to_pylist(), "VIN", COLUMNS)


def test_polars_and_duckdb_files(tmp_path):
    pl.DataFrame({"vin": VINS, "year": [2003] * len(VINS)}).write_parquet(tmp_path / "p.parquet")
    con = duckdb.connect()
    con.execute(f"copy (select unnest($v) as Vin) to '{tmp_path / 'd.parquet'}' (format parquet)",
                {"v": VINS})
    polars_out = read(kestrano.decode_stream(tmp_path / "p.parquet", columns=COLUMNS))
    assert polars_out.column_names[:3] == ["vin", "year", "decoded_model_year"]
    check_rows(polars_out.to_pylist(), "vin", COLUMNS, [2003] * len(VINS))
    duck_out = read(kestrano.decode_stream(str(tmp_path / "d.parquet"), columns=COLUMNS))
    check_rows(duck_out.to_pylist(), "Vin", COLUMNS)


def test_columns_found_by_content(tmp_path):
    years = [2003, 2019, 2013, 2006, 2003, 1993, 2018, 2010, 2018, 2010]
    path = write(tmp_path / "f.parquet", name="serial", sold=pa.array(years, pa.int16()),
                 price=[1.5] * len(VINS), note=["x"] * len(VINS))
    out = read(kestrano.decode_stream(path, columns=COLUMNS))
    assert out.column_names[:3] == ["serial", "sold", "decoded_model_year"]
    check_rows(out.to_pylist(), "serial", COLUMNS, years)

    two = write(tmp_path / "two.parquet", a=VINS, name="b")
    with pytest.raises(ValueError, match="^ambiguous VIN-like column candidates: b, a$"):
        kestrano.decode_stream(two)
    years2 = write(tmp_path / "y.parquet", y1=[2000] * 10, y2=[2001] * 10)
    with pytest.raises(ValueError, match="^ambiguous caller-year column: y1, y2$"):
        kestrano.decode_stream(years2)
    nothing = write(tmp_path / "n.parquet", name="x", vins=["short"] * 10)
    with pytest.raises(ValueError, match="could not autodetect a VIN-like column"):
        kestrano.decode_stream(nothing)


def test_the_sample_spans_row_groups(tmp_path):
    # One row per row group: the sample still holds the file's first rows.
    path = tmp_path / "f.parquet"
    codes = ["?"] + VINS * 2
    years = pa.array([None] + [2003] * 20, pa.int16())
    pq.write_table(pa.table({"code": codes, "made": years}), path, row_group_size=1)
    assert read(kestrano.decode_stream(path, columns=[])).column_names == [
        "code", "made", "decoded_model_year"]
    # Three rows at a time: the sample is the first three, two of them VIN-like.
    with pytest.raises(ValueError, match="could not autodetect"):
        kestrano.decode_stream(path, batch_size=3, columns=[])


def test_batch_size_and_sample_rows_zero(tmp_path):
    # Only the first row looks like a VIN: a one-row sample finds the column.
    path = write(tmp_path / "f.parquet", vins=[VINS[0]] + ["?"] * 5, name="code")
    out = pa.RecordBatchReader.from_stream(kestrano.decode_stream(path, batch_size=0, columns=[]))
    assert [b.num_rows for b in out] == [1] * 6
    assert read(kestrano.decode_stream(path, sample_rows=0, columns=[])).num_rows == 6
    with pytest.raises(ValueError, match="could not autodetect"):
        kestrano.decode_stream(path, sample_rows=6)


def test_empty_files(tmp_path):
    path = write(tmp_path / "empty.parquet", vins=pa.array([], pa.string()), name="code")
    s = kestrano.decode_stream(path, vin_column="code", columns=["Make"])
    out = tmp_path / "out.parquet"
    assert s.to_parquet(out) == 0
    back = pq.read_table(out)
    assert back.num_rows == 0 and back.column_names == ["code", "decoded_model_year", "Make"]
    assert pq.ParquetFile(out).metadata.num_row_groups == 0
    with pytest.raises(ValueError) as info:
        kestrano.decode_stream(path)
    assert str(info.value) == (f"{path}: cannot autodetect the VIN column from an empty file "
                               "\u2014 name the column explicitly")


# ---- directories ----------------------------------------------------------------------------

def test_directory_order_and_extension_rule(tmp_path):
    write(tmp_path / "b.parquet", vins=VINS[5:])
    write(tmp_path / "A.parquet", vins=VINS[:5])
    write(tmp_path / "a.PARQUET", vins=VINS[:1])
    (tmp_path / "notes.txt").write_text("not parquet")
    out = read(kestrano.decode_stream(tmp_path, columns=["Make"]))
    assert out["vin"].to_pylist() == VINS


def test_directory_errors(tmp_path):
    with pytest.raises(ValueError, match=f"^{tmp_path} contains no .parquet files$"):
        kestrano.decode_stream(tmp_path)
    (tmp_path / "x.csv").write_text("vin\n")
    with pytest.raises(ValueError, match="contains no .parquet files"):
        kestrano.decode_stream(str(tmp_path))
    with pytest.raises(OSError, match=f"^{tmp_path}/missing: not found$"):
        kestrano.decode_stream(tmp_path / "missing")
    with pytest.raises(OSError, match=f"^{tmp_path}/x.csv: reading parquet footer: "):
        kestrano.decode_stream(tmp_path / "x.csv")


def test_second_file_resolving_differently(tmp_path, monkeypatch):
    write(tmp_path / "1.parquet", vins=VINS[:4])
    write(tmp_path / "2.parquet", vins=VINS[4:], name="serial")
    reader = pa.RecordBatchReader.from_stream(kestrano.decode_stream(tmp_path, columns=["Make"]))
    assert reader.read_next_batch()["vin"].to_pylist() == VINS[:4]
    with pytest.raises(pa.ArrowInvalid) as info:
        reader.read_next_batch()
    assert str(info.value) == (
        f"{tmp_path}/2.parquet: passes through [serial], but the first file passes through [vin] "
        "\u2014 every file in a directory must resolve the same columns; name the VIN/year columns "
        "explicitly")
    with pytest.raises(StopIteration):
        reader.read_next_batch()

    s = kestrano.decode_stream(tmp_path, columns=["Make"])
    with pytest.raises(ValueError, match="passes through \\[serial\\]"):
        s.to_parquet(tmp_path.parent / "never.parquet")

    # A relative source shows its files as written.
    monkeypatch.chdir(tmp_path.parent)
    reader = pa.RecordBatchReader.from_stream(kestrano.decode_stream(tmp_path.name, columns=[]))
    reader.read_next_batch()
    with pytest.raises(pa.ArrowInvalid, match=f"^{tmp_path.name}/2.parquet: passes through"):
        reader.read_next_batch()


def test_year_column_missing_from_a_later_file(tmp_path):
    write(tmp_path / "1.parquet", vins=VINS[:4], model_year=[2003] * 4)
    write(tmp_path / "2.parquet", vins=VINS[4:])
    with pytest.raises(pa.ArrowInvalid, match=r"passes through \[vin\], but the first file passes "
                                              r"through \[vin, model_year\]"):
        read(kestrano.decode_stream(tmp_path, columns=[]))


def _open_files_under(directory):
    fds = "/proc/self/fd"
    targets = (os.path.realpath(os.path.join(fds, fd)) for fd in os.listdir(fds))
    return sorted(t for t in targets if t.startswith(os.path.realpath(directory) + os.sep))


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs /proc")
def test_dropping_an_unread_stream_closes_its_file(tmp_path):
    for i in range(2):
        write(tmp_path / f"{i}.parquet")
    opened = [os.path.realpath(tmp_path / "0.parquet")]
    s = kestrano.decode_stream(tmp_path, columns=[])
    assert _open_files_under(tmp_path) == opened
    capsule = s.__arrow_c_stream__()
    assert _open_files_under(tmp_path) == opened
    del capsule
    assert _open_files_under(tmp_path) == []
    s = kestrano.decode_stream(tmp_path, columns=[])
    assert _open_files_under(tmp_path) == opened
    del s
    assert _open_files_under(tmp_path) == []


# ---- hostile input --------------------------------------------------------------------------

def test_corrupt_and_truncated_files(tmp_path):
    good = write(tmp_path / "good.parquet", vins=VINS * 50)
    data = open(good, "rb").read()
    truncated = tmp_path / "truncated.parquet"
    truncated.write_bytes(data[: len(data) // 2])
    with pytest.raises(OSError, match="reading parquet footer"):
        kestrano.decode_stream(truncated)
    # Pages overwritten with garbage behind an intact footer: an error while
    # reading, never a crash.
    body = bytearray(data)
    for i in range(8, len(body) // 2):
        body[i] = (i * 151) & 0xFF
    garbled = tmp_path / "garbled.parquet"
    garbled.write_bytes(bytes(body))
    with pytest.raises(OSError):
        kestrano.decode_stream(garbled, vin_column="vin").to_parquet(tmp_path / "out.parquet")
    for cut in (0, 4, 8, 12):
        (tmp_path / "tiny.parquet").write_bytes(data[-cut:] if cut else b"")
        with pytest.raises(OSError):
            kestrano.decode_stream(tmp_path / "tiny.parquet")


# ---- to_parquet -----------------------------------------------------------------------------

def test_to_parquet_read_back_by_the_peers(tmp_path):
    vins = VINS * 3
    src = write(tmp_path / "in.parquet", vins=vins,
                model_year=pa.array([None] * len(vins), pa.int32()))
    dst = tmp_path / "out" / "decoded.parquet"
    dst.parent.mkdir()
    s = kestrano.decode_stream(src, columns=COLUMNS, batch_size=8)
    assert s.to_parquet(dst) == len(vins)
    meta = pq.ParquetFile(dst).metadata
    assert [meta.row_group(i).num_rows for i in range(meta.num_row_groups)] == [8, 8, 8, 6]
    assert meta.row_group(0).column(0).compression == "SNAPPY"
    back = pq.read_table(dst)
    assert back.schema == pa.schema(s)
    assert back.schema.field("Model Year").metadata == {b"element_id": b"29",
                                                        b"variable": b"Model Year"}
    check_rows(back.to_pylist(), "vin", COLUMNS)
    assert pl.read_parquet(dst).to_arrow().cast(back.schema).equals(back)
    duck = duckdb.sql(f"select * from '{dst}'").to_arrow_table()
    assert duck.column_names == back.column_names
    assert duck.to_pylist() == back.to_pylist()
    assert duckdb.sql(f"select count(*) from '{dst}'").fetchall() == [(len(vins),)]


def test_to_parquet_row_groups_of_one_row_and_the_default(tmp_path):
    src = write(tmp_path / "in.parquet", vins=VINS[:3])
    kestrano.decode_stream(src, batch_size=0, columns=[]).to_parquet(tmp_path / "one.parquet")
    assert pq.ParquetFile(tmp_path / "one.parquet").metadata.num_row_groups == 3
    kestrano.decode_stream(src, columns=[]).to_parquet(tmp_path / "default.parquet")
    assert pq.ParquetFile(tmp_path / "default.parquet").metadata.num_row_groups == 1


def test_destination_checks(tmp_path, monkeypatch):
    src = write(tmp_path / "in.parquet")
    os.symlink(src, tmp_path / "link.parquet")
    (tmp_path / "other").mkdir()
    os.link(src, tmp_path / "other" / "hard.parquet")
    monkeypatch.chdir(tmp_path)
    s = kestrano.decode_stream(src, columns=["Make"])
    for dst in ("in.parquet", "./sub/../in.parquet", tmp_path / "link.parquet",
                "other/hard.parquet"):
        if dst == "./sub/../in.parquet":
            (tmp_path / "sub").mkdir()
        with pytest.raises(ValueError) as info:
            s.to_parquet(dst)
        assert str(info.value) == (f"destination {dst} is the source being decoded "
                                   "\u2014 write it elsewhere")
    assert s.to_parquet("elsewhere.parquet") == len(VINS)  # the refusals consumed nothing

    d = tmp_path / "data"
    d.mkdir()
    write(d / "part.parquet")
    (d / "nested").mkdir()
    s = kestrano.decode_stream(d, columns=[])
    for dst in (d / "new.parquet", d / "nested" / "new.parquet", "data/x.parquet"):
        with pytest.raises(ValueError) as info:
            s.to_parquet(dst)
        assert str(info.value) == (f"destination {dst} is inside the source directory {d} \u2014 "
                                   "write it elsewhere")
    # A file of the directory under a name outside it is refused as a source.
    os.link(d / "part.parquet", tmp_path / "part-link.parquet")
    with pytest.raises(ValueError) as info:
        s.to_parquet(tmp_path / "part-link.parquet")
    assert str(info.value) == (f"destination {tmp_path / 'part-link.parquet'} is the source being "
                               "decoded \u2014 write it elsewhere")
    with pytest.raises(OSError) as info:
        s.to_parquet(tmp_path / "no" / "such" / "dir.parquet")
    assert str(info.value).startswith(f"{tmp_path}/no/such/dir.parquet: ")
    with pytest.raises(RuntimeError, match="already been consumed"):
        s.to_parquet(tmp_path / "fine.parquet")
    with pytest.raises(ValueError, match="inside the source directory"):
        s.to_parquet(d / "again.parquet")  # checked before the consumed stream

    assert pq.read_table(src)["vin"].to_pylist() == VINS  # the source is intact

    # A stream over an Arrow object is never refused.
    t = pq.read_table(src)
    assert kestrano.decode_stream(t, columns=[]).to_parquet(src) == len(VINS)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# A relative source path names the files it named when decode_stream ran,
# whatever the current directory is later: the destination check guards
# them, and a directory's later files are read from them.

def test_relative_file_source_after_a_chdir(tmp_path, monkeypatch):
    (tmp_path / "r").mkdir()
    (tmp_path / "away").mkdir()
    monkeypatch.chdir(tmp_path / "r")
    # Several row groups: a truncated source would fail on the ones unread.
    vins = several_row_groups("x.parquet")
    before = digest("x.parquet")
    s = kestrano.decode_stream("x.parquet", columns=["Make"])
    monkeypatch.chdir(tmp_path / "away")
    dst = tmp_path / "r" / "x.parquet"
    with pytest.raises(ValueError) as info:
        s.to_parquet(dst)
    assert str(info.value) == (f"destination {dst} is the source being decoded "
                               "\u2014 write it elsewhere")
    assert digest(dst) == before
    assert s.to_parquet("out.parquet") == len(vins)
    assert pq.read_table("out.parquet")["vin"].to_pylist() == vins


@pytest.mark.parametrize("source", [".", "d"])
def test_relative_directory_source_after_a_chdir(tmp_path, monkeypatch, source):
    # Two trees with files of the same names; the stream is opened in the
    # first and used from the second.
    for tree, vins in (("one", VINS), ("two", kestrano.generate(10, seed=3))):
        (tmp_path / tree / "d").mkdir(parents=True)
        write(tmp_path / tree / "d" / "a.parquet", vins=vins[:5])
        write(tmp_path / tree / "d" / "b.parquet", vins=vins[5:])
    here = "d" if source == "." else ""
    one, two = tmp_path / "one" / "d", tmp_path / "two" / "d"
    before = {name: digest(one / name) for name in ("a.parquet", "b.parquet")}
    monkeypatch.chdir(tmp_path / "one" / here)
    s = kestrano.decode_stream(source, columns=["Make"])
    monkeypatch.chdir(tmp_path / "two" / here)
    for name in ("b.parquet", "a.parquet"):  # unread and open
        with pytest.raises(ValueError) as info:
            s.to_parquet(one / name)
        assert str(info.value) == (f"destination {one / name} is inside the source directory "
                                   f"{source} \u2014 write it elsewhere")
    assert {name: digest(one / name) for name in before} == before
    # The second tree is not the source: writing there is allowed, and the
    # rows are those of the first tree.
    assert s.to_parquet(two / "out.parquet") == len(VINS)
    assert pq.read_table(two / "out.parquet")["vin"].to_pylist() == VINS


def deep_directory(base, levels=25):
    """Makes and enters a chain of directories whose path is longer than the
    system's path limit; returns the top one (for removing the chain)."""
    os.chdir(base)
    for _ in range(levels):
        os.mkdir("d" * 200)
        os.chdir("d" * 200)
    assert len(os.getcwd()) > os.pathconf("/", "PC_PATH_MAX")
    return base / ("d" * 200)


def test_source_in_a_current_directory_deeper_than_the_path_limit(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    top = deep_directory(tmp_path)
    try:
        write("src.parquet")
        s = kestrano.decode_stream("src.parquet", columns=["Make"])
        for dst in ("src.parquet", "./src.parquet", f"../{'d' * 200}/src.parquet"):
            with pytest.raises(ValueError) as info:
                s.to_parquet(dst)
            assert str(info.value) == (f"destination {dst} is the source being decoded "
                                       "\u2014 write it elsewhere")
        assert s.to_parquet("out.parquet") == len(VINS)
        assert pq.read_table("out.parquet")["vin"].to_pylist() == VINS
        assert pq.read_table("src.parquet")["vin"].to_pylist() == VINS

        os.mkdir("data")
        write("data/a.parquet")
        s = kestrano.decode_stream("data", columns=[])
        for dst in ("data/new.parquet", f"../{'d' * 200}/data"):
            with pytest.raises(ValueError, match="inside the source directory data"):
                s.to_parquet(dst)
        assert s.to_parquet("out.parquet") == len(VINS)
    finally:
        monkeypatch.chdir(tmp_path)
        shutil.rmtree(top)


# A current directory that was removed: a relative source path still names
# what it named (through ".." of the removed directory), after any chdir.

def test_file_source_from_a_removed_current_directory(tmp_path, monkeypatch):
    src = tmp_path / "src.parquet"
    vins = several_row_groups(src)
    before = digest(src)
    (tmp_path / "gone").mkdir()
    (tmp_path / "away" / "deeper").mkdir(parents=True)  # where ../src.parquet is nothing
    monkeypatch.chdir(tmp_path / "gone")
    os.rmdir(tmp_path / "gone")
    s = kestrano.decode_stream("../src.parquet", columns=["Make"])
    monkeypatch.chdir(tmp_path / "away" / "deeper")
    with pytest.raises(ValueError) as info:
        s.to_parquet(str(src))
    assert str(info.value) == (f"destination {src} is the source being decoded "
                               "\u2014 write it elsewhere")
    assert digest(src) == before
    assert s.to_parquet("out.parquet") == len(vins)
    assert pq.read_table("out.parquet")["vin"].to_pylist() == vins


def test_directory_source_from_a_removed_current_directory(tmp_path, monkeypatch):
    # Two trees with files of the same names under data/; the stream is opened
    # from a removed directory beside the first and used from one beside the
    # second.
    for tree, vins in (("one", VINS), ("two", kestrano.generate(10, seed=3))):
        (tmp_path / tree / "here").mkdir(parents=True)
        (tmp_path / tree / "data").mkdir()
        write(tmp_path / tree / "data" / "a.parquet", vins=vins[:5])
        write(tmp_path / tree / "data" / "b.parquet", vins=vins[5:])
    monkeypatch.chdir(tmp_path / "one" / "here")
    os.rmdir(tmp_path / "one" / "here")
    s = kestrano.decode_stream("../data", columns=["Make"])
    monkeypatch.chdir(tmp_path / "two" / "here")
    with pytest.raises(ValueError) as info:
        s.to_parquet(tmp_path / "one" / "data" / "new.parquet")
    assert str(info.value) == (f"destination {tmp_path / 'one' / 'data' / 'new.parquet'} is "
                               "inside the source directory ../data \u2014 write it elsewhere")
    assert s.to_parquet("out.parquet") == len(VINS)
    assert pq.read_table("out.parquet")["vin"].to_pylist() == VINS


def test_destination_check_follows_a_renamed_source(tmp_path):
    # The stream reads what it opened; after a rename, writing onto the new
    # name would truncate that, while the old name may now be another file.
    vins = kestrano.generate(2000, seed=2)
    src = tmp_path / "src.parquet"
    pq.write_table(pa.table({"vin": vins}), src)
    before = digest(src)
    s = kestrano.decode_stream(str(src), columns=["Make"])
    os.rename(src, tmp_path / "moved.parquet")
    pq.write_table(pa.table({"vin": vins[:10]}), src)
    with pytest.raises(ValueError, match="is the source being decoded"):
        s.to_parquet(str(tmp_path / "moved.parquet"))
    assert digest(tmp_path / "moved.parquet") == before
    assert s.to_parquet(str(src)) == len(vins)

    data = tmp_path / "data"
    data.mkdir()
    for i in range(2):
        pq.write_table(pa.table({"vin": vins[i * 1000:(i + 1) * 1000]}), data / f"p{i}.parquet")
    before = digest(data / "p1.parquet")
    s = kestrano.decode_stream(str(data), columns=["Make"])
    os.rename(data, tmp_path / "old")
    data.mkdir()
    with pytest.raises(ValueError, match="inside the source directory"):
        s.to_parquet(str(tmp_path / "old" / "p1.parquet"))
    assert digest(tmp_path / "old" / "p1.parquet") == before
    assert s.to_parquet(str(data / "out.parquet")) == len(vins)
    assert pq.read_table(data / "out.parquet")["vin"].to_pylist() == vins


def test_to_parquet_destination_with_a_nul_byte(tmp_path):
    # The name must not be cut at the NUL: no file is written under the part
    # before it, and the destination check is not fooled into matching the
    # source.
    src = write(tmp_path / "in.parquet")
    for source in (src, pq.read_table(src)):
        s = kestrano.decode_stream(source, columns=[])
        dst = src + "\0.out"
        with pytest.raises(OSError) as info:
            s.to_parquet(dst)
        assert str(info.value) == f"{dst}: file name contains a NUL byte"
        with pytest.raises(RuntimeError, match="already been consumed"):
            s.to_parquet(tmp_path / "fine.parquet")
    assert sorted(os.listdir(tmp_path)) == ["in.parquet"]
    assert pq.read_table(src)["vin"].to_pylist() == VINS


def test_to_parquet_destination_argument():
    s = kestrano.decode_stream(pa.table({"vin": VINS}), columns=[])
    with pytest.raises(TypeError) as info:
        s.to_parquet(5)
    assert info.value.__notes__ == ["while processing 'dst'"]
    missing = r"DecodeStream.to_parquet\(\) missing 1 required positional argument: 'dst'"
    with pytest.raises(TypeError, match=missing):
        s.to_parquet()


# ---- to_parquet fails closed ----------------------------------------------------------------
# The check refuses whatever it cannot settle, compares the destination with
# the files the stream reads (recorded when it was opened, not listed again)
# and has its last word on the descriptor the write uses, before anything is
# truncated.

def write_or_refusal(stream, dst):
    """'written', or the refusal as 'ExceptionType: message'."""
    try:
        stream.to_parquet(dst)
        return "written"
    except (ValueError, OSError) as e:
        return f"{type(e).__name__}: {e}"


def in_child(fn, *, as_nobody=False, timeout=120):
    """Runs fn() in a forked child and returns what it returns (JSON), or
    raises what it raised (as text). With `as_nobody`, the child first drops
    root's privileges to the nobody user (no-op when not root), so that
    permissions apply."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.close(r)
            if as_nobody and os.geteuid() == 0:
                os.setgroups([])
                os.setgid(NOBODY[1])
                os.setuid(NOBODY[0])
            out = json.dumps(["ok", fn()])
            code = 0
        except BaseException as e:  # noqa: B036 - everything goes back to the parent
            out = json.dumps(["raised", f"{type(e).__name__}: {e}"])
        finally:
            try:
                os.write(w, out.encode())
            finally:
                os._exit(code)
    os.close(w)
    deadline = time.monotonic() + timeout
    while os.waitpid(pid, os.WNOHANG) == (0, 0):
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail("the child hung")
        time.sleep(0.01)
    with os.fdopen(r) as f:
        status, value = json.loads(f.read() or '["raised", "no report"]')
    assert status == "ok", value
    return value


try:
    _nobody = pwd.getpwnam("nobody")
    NOBODY = (_nobody.pw_uid, _nobody.pw_gid)
except KeyError:
    NOBODY = (65534, 65534)


@pytest.fixture
def nobody_tree(tmp_path):
    """A directory the nobody user owns and can reach, for the tests of
    permissions: under root, a new directory in the first temporary
    directory whose every ancestor others may search; else tmp_path."""
    if os.geteuid() != 0:
        yield tmp_path
        return
    for base in (tempfile.gettempdir(), "/tmp", "/var/tmp", "/dev/shm"):
        parents = [Path(base).resolve(), *Path(base).resolve().parents]
        if os.path.isdir(base) and all(os.stat(p).st_mode & stat.S_IXOTH for p in parents):
            break
    else:
        pytest.skip("no temporary directory that the nobody user can reach")
    tree = Path(tempfile.mkdtemp(prefix="kestrano-nobody-", dir=base))
    os.chown(tree, *NOBODY)
    try:
        yield tree
    finally:
        shutil.rmtree(tree)


def give_to_nobody(root):
    if os.geteuid() == 0:
        for path in [root, *root.rglob("*")]:
            os.chown(path, *NOBODY, follow_symlinks=False)


def test_few_descriptors_left_refuse_rather_than_truncate(tmp_path):
    # With one or two descriptors free, the check cannot open what it needs:
    # it refuses, where it once answered "no clash" and the write truncated.
    src = tmp_path / "src.parquet"
    several_row_groups(src)
    data = tmp_path / "data"
    data.mkdir()
    several_row_groups(data / "a.parquet", seed=2)
    several_row_groups(data / "b.parquet", seed=3)
    os.symlink(src, tmp_path / "src-link")
    os.link(data / "a.parquet", tmp_path / "a-hard")
    os.link(data / "b.parquet", tmp_path / "b-hard")
    os.symlink(data / "b.parquet", tmp_path / "b-link")
    before = {p: digest(p) for p in (src, data / "a.parquet", data / "b.parquet")}

    def attempt():
        file_stream = kestrano.decode_stream(str(src), columns=[])
        dir_stream = kestrano.decode_stream(str(data), columns=[])
        fds = "/proc/self/fd"
        open_src = next(f"{fds}/{n}" for n in os.listdir(fds)
                        if os.path.realpath(f"{fds}/{n}") == str(src))
        cases = [(file_stream, str(tmp_path / "src-link")), (file_stream, open_src),
                 (dir_stream, str(tmp_path / "a-hard")), (dir_stream, str(tmp_path / "b-hard")),
                 (dir_stream, str(tmp_path / "b-link"))]
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (256, hard))
        outcomes = []
        for free in (1, 2):
            for stream, dst in cases:
                filler = []
                try:
                    while True:
                        filler.append(os.open("/dev/null", os.O_RDONLY))
                except OSError:
                    pass
                for fd in filler[:free]:
                    os.close(fd)
                try:
                    outcomes.append([free, dst, write_or_refusal(stream, dst)])
                finally:
                    for fd in filler[free:]:
                        os.close(fd)
        # Nothing was consumed: both streams still write elsewhere.
        written = [s.to_parquet(str(tmp_path / f"out{i}.parquet"))
                   for i, s in enumerate((file_stream, dir_stream))]
        return outcomes, written

    outcomes, written = in_child(attempt)
    assert [o for o in outcomes if o[2] == "written"] == []
    assert written == [3000, 6000]
    assert {p: digest(p) for p in before} == before


def test_streams_opened_until_no_descriptor_is_left(tmp_path):
    # The natural way to run out: open directory streams until decode_stream
    # itself fails, then write the first one onto another name of its file.
    data = tmp_path / "data"
    data.mkdir()
    several_row_groups(data / "a.parquet")
    os.link(data / "a.parquet", tmp_path / "a-hard")
    before = digest(data / "a.parquet")

    def attempt():
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (256, hard))
        streams = []
        with pytest.raises(OSError, match="Too many open files"):
            while True:
                streams.append(kestrano.decode_stream(str(data), columns=[]))
        refused = write_or_refusal(streams[0], str(tmp_path / "a-hard"))
        del streams[1:]
        return refused, streams[0].to_parquet(str(tmp_path / "out.parquet"))

    refused, written = in_child(attempt)
    assert refused.startswith(("ValueError: ", "OSError: "))
    assert refused.split(": ", 1)[1].startswith(f"destination {tmp_path / 'a-hard'}")
    assert written == 3000
    assert digest(data / "a.parquet") == before


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs /proc")
def test_a_stream_holds_one_descriptor_per_file_and_directory(tmp_path, monkeypatch):
    data = tmp_path / "data"
    data.mkdir()
    for name in ("a", "b", "c"):
        write(data / f"{name}.parquet")
    monkeypatch.chdir(tmp_path)
    before = len(os.listdir("/proc/self/fd"))
    file_stream = kestrano.decode_stream(data / "a.parquet", columns=[])
    assert len(os.listdir("/proc/self/fd")) == before + 1  # the open file
    relative_stream = kestrano.decode_stream("data/b.parquet", columns=[])
    assert len(os.listdir("/proc/self/fd")) == before + 2  # no handle of the current directory
    dir_stream = kestrano.decode_stream(data, columns=[])
    assert len(os.listdir("/proc/self/fd")) == before + 4  # and the directory
    del file_stream, relative_stream, dir_stream
    assert len(os.listdir("/proc/self/fd")) == before


def test_files_moved_added_or_deleted_after_the_stream_opened(tmp_path):
    # The destination is compared with the files the stream reads, as they
    # were when it opened, not with what the directory lists at write time.
    data = tmp_path / "data"
    data.mkdir()
    vins = several_row_groups(data / "a.parquet") + several_row_groups(data / "b.parquet", seed=2)
    (data / "notes.txt").write_text("not read")
    os.link(data / "notes.txt", tmp_path / "notes-hard")
    s = kestrano.decode_stream(data, columns=[])
    os.rename(data / "a.parquet", tmp_path / "a_moved.parquet")   # the open file
    os.link(data / "b.parquet", tmp_path / "b-hard")
    write(data / "c.parquet")  # added: the stream does not read it
    os.link(data / "c.parquet", tmp_path / "c-hard")
    before = {p: digest(tmp_path / p) for p in ("a_moved.parquet", "b-hard")}
    for dst in ("a_moved.parquet", "b-hard"):
        with pytest.raises(ValueError) as info:
            s.to_parquet(tmp_path / dst)
        assert str(info.value) == (f"destination {tmp_path / dst} is the source being decoded "
                                   "\u2014 write it elsewhere")
    assert {p: digest(tmp_path / p) for p in before} == before
    # Files the stream does not read may be written, wherever they also are.
    assert kestrano.decode_stream(data / "b.parquet", columns=[]).to_parquet(
        tmp_path / "notes-hard") == 3000
    assert s.to_parquet(tmp_path / "c-hard") == len(vins)
    assert pq.read_table(tmp_path / "c-hard")["vin"].to_pylist() == vins


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs /proc")
def test_a_magic_link_to_a_deleted_source(tmp_path):
    src = tmp_path / "src.parquet"
    vins = several_row_groups(src)
    s = kestrano.decode_stream(str(src), columns=[])
    fds = "/proc/self/fd"
    held = next(n for n in os.listdir(fds) if os.path.realpath(f"{fds}/{n}") == str(src))
    src.unlink()
    dst = f"{fds}/{held}"
    assert os.readlink(dst).endswith(" (deleted)")
    with pytest.raises(ValueError) as info:
        s.to_parquet(dst)
    assert str(info.value) == (f"destination {dst} is the source being decoded "
                               "\u2014 write it elsewhere")
    # The deleted file is whole: the stream still reads every row of it.
    assert s.to_parquet(tmp_path / "out.parquet") == len(vins)
    assert pq.read_table(tmp_path / "out.parquet")["vin"].to_pylist() == vins


def private_mounts():
    """In a child of in_child: gives it a mount namespace of its own, whose
    mounts go with it. Returns why there can be none (not root, say), else
    None."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
        return f"no mount namespace of its own: {os.strerror(ctypes.get_errno())}"
    return mount_failure(["mount", "--make-rprivate", "/"])


# Where the system's administration commands are, which a user's PATH may
# leave out (mkfs.ext4 is in /usr/sbin).
SYSTEM_PATH = os.pathsep.join(["/usr/local/sbin", "/usr/sbin", "/sbin", "/usr/bin", "/bin"])


def mount_failure(command):
    """Runs a mount command, found on PATH or else among the system's
    commands; why it failed, or None."""
    found = shutil.which(command[0]) or shutil.which(command[0], path=SYSTEM_PATH)
    if found is None:
        return f"{command[0]}: not found"
    try:
        run = subprocess.run([found, *command[1:]], capture_output=True, text=True)
    except OSError as e:
        return f"{command[0]}: {e}"
    return f"{' '.join(command[:3])}: {run.stderr.strip()}" if run.returncode else None


COPY_UP = {
    "utime": os.utime,
    "chmod": lambda path: os.chmod(path, 0o644),
    "open for writing": lambda path: os.close(os.open(path, os.O_WRONLY)),
}


def test_a_source_an_overlay_copies_up_is_still_the_source(tmp_path):
    # As root, in a mount namespace of its own. An overlay file system copies
    # a file of its lower layer up when it is first changed (each of
    # COPY_UP): the file keeps its device and inode number, everything else
    # about it may be new, and the stream's descriptor reads the copy from
    # then on. Writing onto it would cut what the stream has yet to read.
    cases = [(how, source, dst) for how in COPY_UP
             for source, dst in (("src.parquet", "src.parquet"), ("src.parquet", "./src.parquet"),
                                 ("data", "a-hard.parquet"))]
    for i in range(len(cases)):
        lower = tmp_path / str(i) / "lower"
        (lower / "data").mkdir(parents=True)
        several_row_groups(lower / "src.parquet")
        several_row_groups(lower / "data" / "a.parquet", seed=2)
        several_row_groups(lower / "data" / "b.parquet", seed=3)
        for d in ("upper", "work", "merged"):
            (tmp_path / str(i) / d).mkdir()
    before = {p: digest(tmp_path / "0" / "lower" / p) for p in ("src.parquet", "data/a.parquet")}

    def attempt():
        if (why := private_mounts()) is not None:
            return {"skip": why}
        outcomes = []
        for i, (how, source, dst) in enumerate(cases):
            at = tmp_path / str(i)
            options = f"lowerdir={at}/lower,upperdir={at}/upper,workdir={at}/work"
            if (why := mount_failure(["mount", "-t", "overlay", "overlay", "-o", options,
                                      str(at / "merged")])) is not None:
                return {"skip": why}
            os.chdir(at / "merged")
            s = kestrano.decode_stream(source, columns=[])
            first = "src.parquet" if source == "src.parquet" else "data/a.parquet"
            COPY_UP[how](first)
            if source == "data":
                os.link(first, dst)  # a name of the copy, outside the directory
            outcomes.append([how, dst, write_or_refusal(s, dst), digest(first) == before[first],
                             s.to_parquet(str(at / "out.parquet"))])
        return {"outcomes": outcomes}

    result = in_child(attempt)
    if "skip" in result:
        pytest.skip(result["skip"])
    assert result["outcomes"] == [
        [how, dst, f"ValueError: destination {dst} is the source being decoded \u2014 write it "
         "elsewhere", True, 3000 if source == "src.parquet" else 6000]
        for how, source, dst in cases]


def on_ext4_without_birth_times(tmp_path, attempt):
    """Runs attempt() in a child, as root in a mount namespace of its own, in
    a fresh ext4 file system with 128-byte inodes, which keeps no birth times
    and hands a freed inode number to the next file created. Returns what it
    returns; skips when it returns {"skip": why} or there can be no such
    file system here."""
    image, mnt = tmp_path / "ext4.img", tmp_path / "mnt"
    mnt.mkdir()
    with open(image, "wb") as f:
        f.truncate(32 << 20)
    if (why := mount_failure(["mkfs.ext4", "-q", "-F", "-I", "128", str(image)])) is not None:
        pytest.skip(why)

    def mounted():
        if (why := private_mounts()) is not None or (
                why := mount_failure(["mount", "-o", "loop", str(image), str(mnt)])) is not None:
            return {"skip": why}
        os.chdir(mnt)
        return attempt()

    result = in_child(mounted)
    if "skip" in result:
        pytest.skip(result["skip"])
    return result


def test_a_freed_inode_number_makes_no_file_the_source(tmp_path):
    # A later file of a directory source deleted frees its inode number, and
    # an unrelated file created next takes it. That file is not what the
    # stream reads: it reads what the name gives when its turn comes.
    def attempt():
        os.mkdir("data")
        vins = [several_row_groups(f"data/{name}.parquet", seed=seed)
                for seed, name in enumerate("abc")]
        s = kestrano.decode_stream("data", columns=[])
        freed = os.stat("data/c.parquet").st_ino
        os.unlink("data/c.parquet")
        write("out.parquet")
        if os.stat("out.parquet").st_ino != freed:
            return {"skip": "the unrelated file did not take the freed inode number"}
        pq.write_table(pa.table({"vin": vins[2]}), "data/c.parquet")  # written anew
        outcome = write_or_refusal(s, "out.parquet")
        return {"outcome": outcome, "read": pq.read_table("out.parquet")["vin"].to_pylist()
                == vins[0] + vins[1] + vins[2]}

    assert on_ext4_without_birth_times(tmp_path, attempt) == {"outcome": "written", "read": True}


def test_a_consumed_stream_knows_its_source_by_its_path(tmp_path):
    # Once consumed, a stream holds no file of its source: written to its
    # source, still there, it refuses that first; once the source is deleted,
    # the file that takes its inode number is no source, and the stream only
    # says that it was consumed.
    def attempt():
        outcomes = []
        for source in ("s.parquet", "data"):
            os.makedirs("data", exist_ok=True)
            first = "s.parquet" if source == "s.parquet" else "data/a.parquet"
            write(first)
            os.link(first, "h.parquet")
            s = kestrano.decode_stream(source, columns=[])
            s.to_parquet("o.parquet")
            for dst in (first, "h.parquet"):
                try:
                    s.to_parquet(dst)
                except (ValueError, RuntimeError) as e:
                    outcomes.append([source, dst, type(e).__name__])
            freed = os.stat(first).st_ino
            for name in (first, "h.parquet"):
                os.unlink(name)
            write("x.parquet")
            if os.stat("x.parquet").st_ino != freed:
                return {"skip": "the new file did not take the freed inode number"}
            try:
                s.to_parquet("x.parquet")
            except (ValueError, RuntimeError) as e:
                outcomes.append([source, "x.parquet", f"{type(e).__name__}: {e}"])
            os.unlink("x.parquet")
        return outcomes

    consumed = ("RuntimeError: this DecodeStream has already been consumed; call decode_stream() "
                "again to re-read the source")
    assert on_ext4_without_birth_times(tmp_path, attempt) == [
        ["s.parquet", "s.parquet", "ValueError"], ["s.parquet", "h.parquet", "ValueError"],
        ["s.parquet", "x.parquet", consumed],
        ["data", "data/a.parquet", "ValueError"], ["data", "h.parquet", "ValueError"],
        ["data", "x.parquet", consumed]]


# Holds a write lease on argv[1] and says "held". When the lease is broken
# it says "asked" and, with argv[2] "when asked", lets go at once; with
# "when told", only once a line comes on its stdin. It says "let go" once it
# has. It writes with os.write, never through sys.stdout: the break may come
# while "held" is still inside the buffered stream's flush, and a handler
# that writes to that stream then fails on the reentrant call.
LEASE_HOLDER = """
import fcntl, os, signal, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
def let_go():
    fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
    os.write(1, b"let go\\n")
def asked(*_):
    os.write(1, b"asked\\n")
    if sys.argv[2] == "when asked":
        let_go()
signal.signal(signal.SIGIO, asked)  # the signal of a lease break
fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
os.write(1, b"held\\n")
if sys.stdin.readline() and sys.argv[2] == "when told":
    let_go()
sys.stdin.read()
"""


def skip_without_leases():
    with contextlib.suppress(OSError), open("/proc/sys/fs/leases-enable") as f:
        if f.read().strip() == "0":
            pytest.skip("leases are disabled on this system")


def lease_holder(path, when):
    """A process holding a write lease on `path` (LEASE_HOLDER), once it holds it."""
    skip_without_leases()
    holder = subprocess.Popen([sys.executable, "-c", LEASE_HOLDER, str(path), when],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline() == "held\n"
    return holder


def what_the_holder_said(holder):
    """Ends the holder (its stdin closed, it exits); what it said after "held"."""
    holder.stdin.close()
    said = holder.stdout.read()
    holder.wait()
    return said


def lease_wait_deadline():
    """How long a call may wait for a holder that does not let go before
    the test lets go itself: well short of the system's own lease-break time,
    after which an open goes ahead whatever the holder does. Only a build
    that runs no signal handler while it waits gets there."""
    with contextlib.suppress(OSError, ValueError), open("/proc/sys/fs/lease-break-time") as f:
        seconds = int(f.read())
        if seconds < 10:
            pytest.skip(f"the system breaks leases itself after {seconds} s")
        return min(30, seconds - 5)
    return 30


def test_a_source_under_a_lease_is_read_once_its_holder_lets_go(tmp_path):
    # Another process holds a write lease on a source file (as file servers
    # hold oplocks and delegations): opening it asks the holder to let go and
    # waits until it has, as open(2) does, rather than failing at once.
    data = tmp_path / "data"
    data.mkdir()
    several_row_groups(tmp_path / "src.parquet")
    vins = several_row_groups(data / "a.parquet", seed=2) + several_row_groups(data / "b.parquet",
                                                                              seed=3)
    outcomes = []
    for source, leased in ((tmp_path / "src.parquet", tmp_path / "src.parquet"),
                           (data, data / "a.parquet"),    # the first file, opened at once
                           (data, data / "b.parquet")):   # a later one, opened while reading
        holder = lease_holder(leased, "when asked")
        try:
            s = kestrano.decode_stream(source, columns=[])
            rows = s.to_parquet(tmp_path / "out.parquet")
        finally:
            said = what_the_holder_said(holder)
        outcomes.append((leased.name, rows, said))
    assert outcomes == [("src.parquet", 3000, "asked\nlet go\n"),
                        ("a.parquet", 6000, "asked\nlet go\n"),
                        ("b.parquet", 6000, "asked\nlet go\n")]
    assert pq.read_table(tmp_path / "out.parquet")["vin"].to_pylist() == vins


# Where a call waits for a lease: opening the first file (decode_stream), a
# later file while writing (to_parquet) and while a consumer reads the
# exported stream on this thread (pyarrow). Each entry: the leased file, the
# call, which returns the rows it read, and how many rows that is.
LEASE_WAITS = {
    "decode_stream": ("src.parquet", lambda at: kestrano.decode_stream(
        at / "src.parquet", columns=[]).to_parquet(at / "out.parquet"), 3000),
    "to_parquet": ("data/b.parquet", lambda at: kestrano.decode_stream(
        at / "data", columns=[]).to_parquet(at / "out.parquet"), 6000),
    "pyarrow": ("data/b.parquet", lambda at: pa.table(kestrano.decode_stream(
        at / "data", columns=[])).num_rows, 6000),
}


def lease_wait_sources(at):
    """src.parquet, and data/ with a.parquet and b.parquet."""
    (at / "data").mkdir()
    several_row_groups(at / "src.parquet")
    several_row_groups(at / "data" / "a.parquet", seed=2)
    several_row_groups(at / "data" / "b.parquet", seed=3)


@pytest.mark.parametrize("handler", ["raises", "returns"])
@pytest.mark.parametrize("where", LEASE_WAITS)
def test_ctrl_c_while_a_source_waits_for_its_lease(tmp_path, where, handler):
    # The holder lets go only when told. SIGINT comes once it has been asked
    # to let go, while the call waits: a handler that raises ends the call
    # with its exception (a consumer of the stream reports it); one that
    # returns runs while the call waits and lets it go on, and every row is
    # read once the holder lets go. The holder is told only then, or at the
    # deadline.
    lease_wait_sources(tmp_path)
    leased, call, rows = LEASE_WAITS[where]
    deadline = lease_wait_deadline()
    holder = lease_holder(tmp_path / leased, "when told")
    main = threading.main_thread().ident
    ran, in_time = [], []
    asked, ended = threading.Event(), threading.Event()

    def ctrl_c_when_asked():
        if holder.stdout.readline() != "asked\n":
            return
        asked.set()
        signal.pthread_kill(main, signal.SIGINT)
        if handler == "raises":
            in_time.append(ended.wait(deadline))
        else:
            until = time.monotonic() + deadline
            while not ran and time.monotonic() < until:
                time.sleep(0.001)
            in_time.append(bool(ran))
        holder.stdin.write("let go\n")
        holder.stdin.flush()

    previous = signal.signal(signal.SIGINT, signal.default_int_handler if handler == "raises"
                             else lambda *_: ran.append(ended.is_set()))
    sender = threading.Thread(target=ctrl_c_when_asked)
    sender.start()
    try:
        try:
            outcome = call(tmp_path)
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        except Exception as e:  # a consumer's report
            outcome = f"{type(e).__name__}: {e}"
        ended.set()
    finally:
        signal.signal(signal.SIGINT, previous)
        ended.set()
        if not asked.is_set():  # the call ended without waiting: the sender waits no more
            holder.kill()
        sender.join()
        said = what_the_holder_said(holder)
    if handler == "returns":
        assert (outcome, ran, in_time, said) == (rows, [False], [True], "let go\n")
    elif where == "pyarrow":
        assert outcome.endswith("decoding interrupted: KeyboardInterrupt"), outcome
        assert in_time == [True]
    else:
        assert (outcome, in_time, said) == ("KeyboardInterrupt", [True], "let go\n")


@pytest.mark.parametrize("where", LEASE_WAITS)
def test_a_lease_this_process_holds_is_let_go_by_its_own_handler(tmp_path, where):
    # This process holds the lease and lets go in its handler of the break's
    # signal, which runs while the call waits, as it does for open(): the
    # call then reads every row. Only a build that runs no handler while it
    # waits gets to the deadline, where the test lets go itself.
    lease_wait_sources(tmp_path)
    leased, call, rows = LEASE_WAITS[where]
    deadline = lease_wait_deadline()
    skip_without_leases()
    fd = os.open(tmp_path / leased, os.O_RDONLY)
    let_go, ended = [], threading.Event()

    def release(by):
        with contextlib.suppress(OSError):
            fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
        let_go.append(by)

    def at_the_deadline():
        if not ended.wait(deadline):
            release("at the deadline")

    previous = signal.signal(signal.SIGIO, lambda *_: release("by the handler"))
    fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
    watch = threading.Thread(target=at_the_deadline)
    watch.start()
    try:
        outcome = call(tmp_path)
    finally:
        ended.set()
        watch.join()
        os.close(fd)  # no lease, and no signal of its break, once it is closed
        signal.signal(signal.SIGIO, previous)
    assert (outcome, let_go) == (rows, ["by the handler"])


def test_a_destination_that_cannot_be_created_is_the_writes_to_report(nobody_tree):
    # Where finding the place of the destination fails as creating it fails
    # (a name too long, a link loop, a directory of its own path that may not
    # be searched), a directory source gets the write's own error as a file
    # source does: nothing is created, and the stream is consumed.
    data = nobody_tree / "data"
    data.mkdir()
    write(data / "a.parquet")
    write(nobody_tree / "src.parquet")
    os.symlink("loop", nobody_tree / "loop")
    (nobody_tree / "locked").mkdir()
    give_to_nobody(nobody_tree)
    os.chmod(nobody_tree / "locked", 0o600)
    cases = [("x" * 300 + ".parquet", errno.ENAMETOOLONG), ("loop/out.parquet", errno.ELOOP),
             ("loop", errno.ELOOP), ("locked/out.parquet", errno.EACCES)]

    def attempt():
        os.chdir(nobody_tree)
        outcomes = []
        for dst, _ in cases:
            for source in ("src.parquet", "data"):
                s = kestrano.decode_stream(source, columns=[])
                outcomes.append([source, dst, write_or_refusal(s, dst)])
                with pytest.raises(RuntimeError, match="already been consumed"):
                    s.to_parquet("fine.parquet")
        return outcomes

    outcomes = in_child(attempt, as_nobody=True)
    assert outcomes == [[source, dst, f"OSError: {dst}: {os.strerror(code)}"]
                        for dst, code in cases for source in ("src.parquet", "data")]
    os.chmod(nobody_tree / "locked", 0o755)
    assert sorted(os.listdir(nobody_tree)) == ["data", "locked", "loop", "src.parquet"]
    assert os.listdir(nobody_tree / "locked") == []


def test_permissions_that_hide_the_answer_refuse(nobody_tree):
    # As a user that permissions apply to: an ancestor of the destination
    # that cannot be searched leaves open whether it lies inside the source
    # directory; a source directory that can no longer be listed changes
    # nothing, since the check does not list it again.
    data = nobody_tree / "data"
    (data / "p" / "q").mkdir(parents=True)
    several_row_groups(data / "a.parquet")
    several_row_groups(data / "b.parquet", seed=2)
    os.link(data / "b.parquet", nobody_tree / "hb")
    give_to_nobody(nobody_tree)
    before = {p: digest(data / p) for p in ("a.parquet", "b.parquet")}

    def attempt():
        outcomes = {}
        s = kestrano.decode_stream(str(data), columns=[])
        os.chdir(data / "p" / "q")
        os.chmod(data / "p", 0o600)
        outcomes["unsearchable"] = write_or_refusal(s, "out.parquet")
        os.chmod(data / "p", 0o755)
        outcomes["left in q"] = os.listdir(data / "p" / "q")
        os.chdir(nobody_tree)
        s = kestrano.decode_stream("data", columns=[])
        os.chmod(data, 0o311)
        outcomes["unlistable"] = write_or_refusal(s, "hb")
        os.chmod(data, 0o755)
        outcomes["still writes"] = s.to_parquet("out.parquet")
        return outcomes

    outcomes = in_child(attempt, as_nobody=True)
    assert outcomes == {
        "unsearchable": ("OSError: destination out.parquet: cannot check whether it lies inside "
                         f"the source directory {data}: Permission denied \u2014 write it "
                         "elsewhere"),
        "left in q": [],
        "unlistable": ("ValueError: destination hb is the source being decoded \u2014 write it "
                       "elsewhere"),
        "still writes": 6000,
    }
    assert {p: digest(data / p) for p in before} == before


def test_a_fifo_destination_outlives_a_handler_that_returns(tmp_path):
    # Opening a FIFO blocks until its reader comes; a signal meanwhile runs
    # its handler, and the open is made again. The reader signals the main
    # thread once that waits in the open, and comes once it waits there again
    # after the handler ran (the kernel names the function a thread sleeps
    # in; where it does not, each wait ends at a deadline).
    src = write(tmp_path / "in.parquet")
    fifo = tmp_path / "out.fifo"
    os.mkfifo(fifo)
    s = kestrano.decode_stream(src, columns=["Make"])
    seen, coming, got = [], [], []
    main = threading.main_thread()

    def until(condition):
        deadline = time.monotonic() + 10
        while not condition() and time.monotonic() < deadline:
            time.sleep(0.001)

    def opening():
        try:
            with open(f"/proc/self/task/{main.native_id}/wchan") as f:
                return f.read() == "wait_for_partner"
        except OSError:
            return False

    def read_later():
        until(opening)
        signal.pthread_kill(main.ident, signal.SIGUSR1)
        until(lambda: seen)
        until(opening)
        coming.append(1)
        with open(fifo, "rb") as f:
            got.append(f.read())

    # Notes whether the reader was on its way when the handler ran.
    previous = signal.signal(signal.SIGUSR1, lambda *_: seen.append(bool(coming)))
    reader = threading.Thread(target=read_later)
    reader.start()
    try:
        assert s.to_parquet(fifo) == len(VINS)
    finally:
        signal.signal(signal.SIGUSR1, previous)
        while reader.is_alive():  # a failed write leaves it waiting for a writer
            with contextlib.suppress(OSError):
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            reader.join(0.1)
    assert seen == [False]  # the handler ran while the open waited
    assert pq.read_table(pa.BufferReader(got[0]))["vin"].to_pylist() == VINS


def test_a_fifo_among_the_source_files_is_reported_at_once(tmp_path):
    # Opening it would wait for a writer that never comes.
    alone, mixed = tmp_path / "alone", tmp_path / "mixed"
    alone.mkdir()
    mixed.mkdir()
    os.mkfifo(alone / "x.parquet")
    write(mixed / "a.parquet")
    os.mkfifo(mixed / "x.parquet")
    previous = signal.signal(signal.SIGALRM, lambda *_: pytest.fail("blocked on the FIFO"))
    signal.setitimer(signal.ITIMER_REAL, 10)
    try:
        with pytest.raises(OSError) as info:
            kestrano.decode_stream(alone, columns=[])
        assert str(info.value) == f"{alone}/x.parquet: not a regular file"
        with pytest.raises(OSError, match=f"^{mixed}/x.parquet: not a regular file$"):
            pa.table(kestrano.decode_stream(mixed, columns=[]))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize("handler", ["raises", "returns"])
def test_ctrl_c_while_the_fifo_reader_has_stopped_reading(tmp_path, handler):
    # The reader opens the FIFO and stops reading once the write of the row
    # group has begun (every row is decoded by then: one batch, one row
    # group), so the rest of the write waits on it; SIGINT comes then. A
    # handler that raises ends the call; one that returns runs while the
    # write waits and lets it go on, and once the reader reads again the
    # file is whole.
    src = write(tmp_path / "in.parquet", kestrano.generate(3000, seed=5))
    expected = pa.table(kestrano.decode_stream(src, columns=COLUMNS))
    fifo = tmp_path / "out.fifo"
    os.mkfifo(fifo)
    s = kestrano.decode_stream(src, columns=COLUMNS)
    main = threading.main_thread().ident
    ran, got, ended, resumed = [], [], threading.Event(), threading.Event()

    def read_stall_signal():
        with open(fifo, "rb", buffering=0) as f:
            fcntl.fcntl(f, fcntl.F_SETPIPE_SZ, 4096)  # far less than the file
            # Only a build that never runs the handler gets to the deadline,
            # which reads the rest so that the test fails instead of hanging.
            deadline = time.monotonic() + 120
            while bytes_waiting(f) <= len(b"PAR1") and time.monotonic() < deadline:
                time.sleep(0.001)
            signal.pthread_kill(main, signal.SIGINT)
            if handler == "raises":
                ended.wait(max(0, deadline - time.monotonic()))
            else:
                while not ran and time.monotonic() < deadline:
                    time.sleep(0.001)
            resumed.set()
            got.append(f.read())

    previous = signal.signal(signal.SIGINT, signal.default_int_handler if handler == "raises"
                             else lambda *_: ran.append(resumed.is_set()))
    reader = threading.Thread(target=read_stall_signal)
    reader.start()
    try:
        try:
            outcome = s.to_parquet(fifo)
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        ended.set()
    finally:
        signal.signal(signal.SIGINT, previous)
        reader.join()
    if handler == "raises":
        assert outcome == "KeyboardInterrupt"
        assert not got[0].endswith(b"PAR1")  # no footer
    else:
        assert (outcome, ran) == (expected.num_rows, [False])
        assert pq.read_table(pa.BufferReader(got[0])).equals(expected)


def bytes_waiting(f):
    """How many bytes the pipe open as `f` holds."""
    return struct.unpack("i", fcntl.ioctl(f, termios.FIONREAD, b"\0\0\0\0"))[0]
