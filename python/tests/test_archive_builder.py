"""Tests of the archive builder (tools/build_archive.py): the artifact is
parsed back here with struct alone, independently of the builder's code."""

from __future__ import annotations

import calendar
import gzip
import itertools
import re
import shutil
import sqlite3
import struct
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

import build_archive as ba  # noqa: E402

FIXTURES = ROOT / "core" / "testdata" / "fixtures"
SNAPSHOT = ROOT / "data" / "vpic-lite.sqlite.gz"
NULL_I32 = -(2**31)
NULL_TIME = -(2**63)

# slot -> (row format, alignment)
ROW = {
    2: ("<iIiiiiqq", 8), 3: ("<iiiii", 4), 4: ("<iB3x", 4), 5: ("<iiIIiIqBB6x", 8),
    6: ("<iIIB3xIIIB3xi", 4), 7: ("<ii", 4), 8: ("<ii", 4), 9: ("<iI", 4),
    10: ("<iiiIq", 8), 11: ("<iiiIB7xq", 8), 12: ("<IB3x", 4), 13: ("<iiiI", 4),
    14: ("<H2xiI", 4), 15: ("8s", 4), 16: ("<iiiB3x", 4), 17: ("<ii", 4),
    18: ("<iiB3xiI4xq", 8), 19: ("<ii", 4), 20: ("<ii", 4),
}
ROW_SIZE = {2: 40, 3: 20, 4: 8, 5: 40, 6: 36, 7: 8, 8: 8, 9: 8, 10: 24, 11: 32, 12: 8, 13: 16,
            14: 12, 15: 8, 16: 16, 17: 8, 18: 32, 19: 8, 20: 8}


class Artifact:
    """A reader of the artifact bytes, following the root's table references."""

    def __init__(self, data: bytes):
        self.data = data
        self.archive = data[64:]
        root = len(self.archive) - 168
        self.root = root
        self.refs = []
        for s in range(21):
            off, count = struct.unpack_from("<iI", self.archive, root + 8 * s)
            self.refs.append((root + 8 * s + off, count))
        pool_at, pool_len = self.refs[0]
        self.pool = self.archive[pool_at:pool_at + pool_len]
        off_at, n = self.refs[1]
        self.offsets = struct.unpack_from(f"<{n}I", self.archive, off_at)

    def text(self, sid: int) -> str:
        return self.pool[self.offsets[sid]:self.offsets[sid + 1]].decode("utf-8")

    def rows(self, slot: int) -> list[tuple]:
        fmt, _ = ROW[slot]
        start, count = self.refs[slot]
        return [struct.unpack_from(fmt, self.archive, start + i * ROW_SIZE[slot])
                for i in range(count)]

    def cover_vins(self) -> list[bytes]:
        start, count = self.refs[15]
        out = []
        for i in range(count):
            e = start + 8 * i
            b0 = self.archive[e]
            if 0x80 <= b0 <= 0xBF:
                w, r = struct.unpack_from("<Ii", self.archive, e)
                n = (w & 0x3F) | ((w >> 2) & ~0x3F)
                out.append(self.archive[e + r:e + r + n])
            else:
                raw = self.archive[e:e + 8]
                out.append(raw.split(b"\xff", 1)[0])
        return out

    def lookup(self, name: str) -> dict[int, str]:
        number = ba.LOOKUP_TABLE_NAMES.index(name)
        return {i: self.text(n) for t, i, n in self.rows(14) if t == number}


def fixture_conn(*scripts: str) -> sqlite3.Connection:
    conn = sqlite3.connect(":memory:")
    ba.create_schema(conn)
    for script in scripts:
        conn.executescript(script)
    return conn


def build_fixture(name: str, cover=()) -> bytes:
    conn = fixture_conn((FIXTURES / name).read_text(encoding="utf-8"))
    return ba.build_artifact(conn, list(cover))


@pytest.fixture(scope="module")
def basic() -> Artifact:
    return Artifact(build_fixture("basic.sql", ["1G1ZT51806F100000", "101"]))


def check_layout(a: Artifact) -> None:
    """Header, alignment, tables in slot order, zero gaps, string tables."""
    assert a.data[:8] == b"KESTRANO"
    assert struct.unpack_from("<H", a.data, 8)[0] == 1
    assert a.data[10:64] == bytes(54)
    assert len(a.data) % 8 == 0 and a.root % 8 == 0
    end = 0
    for s, (start, count) in enumerate(a.refs):
        align = 1 if s == 0 else ROW[s][1] if s >= 2 else 4
        assert start % align == 0, s
        size = count if s == 0 else 4 * count if s == 1 else ROW_SIZE[s] * count
        if s == 15:  # the cover list's long texts lie before its entries
            texts = sum(len(t) for t in a.cover_vins() if len(t) > 8)
            assert a.archive[end + texts:start] == bytes(start - end - texts)
        else:
            assert a.archive[end:start] == bytes(start - end), s
        end = start + size
    assert a.archive[end:a.root] == bytes(a.root - end)
    offs = a.offsets
    assert offs[0] == 0 and offs[-1] == len(a.pool)
    assert all(x <= y for x, y in itertools.pairwise(offs))
    texts = [a.pool[x:y] for x, y in itertools.pairwise(offs)]
    assert len(set(texts)) == len(texts)


def test_fixture_layout_and_rows(basic):
    a = basic
    check_layout(a)

    wmis = a.rows(2)
    assert [a.text(r[1]) for r in wmis] == ["1B9123", "1G1", "5YJ", "ABT", "JHM"]
    assert [r[1] for r in wmis] == [0, 1, 2, 3, 4]  # WMI codes are met first
    by_code = {a.text(r[1]): r for r in wmis}
    assert by_code["ABT"][6] == NULL_TIME
    assert by_code["ABT"][7] == calendar.timegm((2016, 5, 6, 7, 8, 9)) * 10**6 + 500_000
    assert by_code["JHM"][3] == NULL_I32 and by_code["JHM"][5] == NULL_I32
    assert by_code["5YJ"][6] == calendar.timegm((2026, 3, 12, 4, 6, 32)) * 10**6 + 407_000
    assert by_code["1B9123"][7] == calendar.timegm((2020, 2, 29, 12, 0, 0)) * 10**6 + 1

    assert [(r[1], r[0]) for r in a.rows(3)] == [(10, 501), (10, 503), (11, 504), (13, 502),
                                                 (14, 505)]
    assert [r[4] for r in a.rows(3)] == [2019, NULL_I32, NULL_I32, 2015, 2030]
    assert a.rows(4) == [(100, 0), (101, 0), (102, 1), (103, 0)]

    patterns = a.rows(5)
    assert [(r[1], r[0]) for r in patterns] == sorted((r[1], r[0]) for r in patterns)
    got = {r[0]: (a.text(r[2]), r[3] if not r[8] else a.text(r[3]), a.text(r[5]), r[7], r[8])
           for r in patterns}
    assert got[9001] == ("PK***", 0, "1832", 2, 0)
    assert got[9003] == ("**C[AB]", "^..C[AB].*", "13", 5, 1)
    assert got[9010] == ("A[1-3]***|*B", "^A[1-3]...\\|.B.*", "V8", 8, 1)
    assert got[9011] == ("*****|*[1-A-JT]", "^.....\\|.[1A-JT].*", "6", 9, 1)
    assert got[9012][1] == "^.....\\|.[1A-JT].*"

    elements = {r[0]: r for r in a.rows(6)}
    assert list(elements) == sorted(elements)
    err = elements[143]
    assert (a.text(err[4]), a.text(err[6]), err[7], err[8]) == ("", "", 0, NULL_I32)
    assert a.text(elements[26][6]) == "WMI, Pattern" and elements[26][7] == 1
    assert elements[39][3] == 0 and elements[196][3] == 1
    assert a.text(elements[5][4]) == "Exterior / Body"

    assert a.rows(7) == [(441, 1685), (467, 1832)]  # one make per model
    assert a.rows(8) == [(10, 466), (10, 467), (11, 471), (12, 470), (13, 474), (14, 441)]
    assert [r[0] for r in a.rows(10)] == [30, 31]
    assert a.rows(10)[0][4] == NULL_TIME
    assert [(r[2], r[0], r[4]) for r in a.rows(11)] == [(1, 42, 1), (2, 40, 0), (2, 41, 1)]
    # Rows of one VIN: the active one first, where a search for the VIN lands.
    assert [(a.text(r[0]), r[1]) for r in a.rows(12)] == [
        ("1G1ZT51806F100000", 1), ("1G1ZT51806F100000", 0), ("5YJ3E1EA7KF317000", 1)]
    assert [a.text(r[3]) for r in a.rows(13)] == ["#x# / 16.387064 ", "#x# / 1000."]

    lookups = a.rows(14)
    assert [(r[0], r[1]) for r in lookups] == sorted((r[0], r[1]) for r in lookups)
    assert a.lookup("vehicletype")[0] == "Not Applicable"
    assert a.lookup("bodystyle") == {0: "Not Applicable", 3: "Coupe", 13: "Sedan/Saloon"}
    assert a.cover_vins() == [b"1G1ZT51806F100000", b"101"]


def test_spec_links_are_sorted_and_deduplicated():
    a = Artifact(build_fixture("specs.sql"))
    check_layout(a)
    assert a.rows(16) == [(20, 467, 2, 0), (21, 467, 2, 0), (22, 467, 2, 1), (23, 467, -1, 0)]
    assert a.rows(17)[:3] == [(300, 20), (301, 20), (302, 21)]
    assert a.rows(19) == [(20, 1832), (21, 1832), (22, 1832), (23, 1832)]
    assert a.rows(20) == [(20, 2016), (20, 2017)]
    spec = a.rows(18)
    assert [(r[1], r[0]) for r in spec] == sorted((r[1], r[0]) for r in spec)
    assert [(r[0], r[2], a.text(r[4])) for r in spec[:3]] == [
        (4001, 1, "LS"), (4002, 1, "3"), (4003, 0, "2")]


def test_deterministic_whatever_the_insert_order():
    first = build_fixture("basic.sql", ["X" * 20])
    assert build_fixture("basic.sql", ["X" * 20]) == first
    # The same rows inserted in reverse order give the same bytes.
    src = fixture_conn((FIXTURES / "basic.sql").read_text(encoding="utf-8"))
    dst = fixture_conn()
    for (table,) in src.execute("SELECT name FROM sqlite_master WHERE type = 'table'"):
        rows = src.execute(f'SELECT * FROM "{table}" ORDER BY rowid DESC').fetchall()
        if rows:
            marks = ", ".join("?" * len(rows[0]))
            dst.executemany(f'INSERT INTO "{table}" VALUES ({marks})', rows)
    assert ba.build_artifact(dst, ["X" * 20]) == first


@pytest.mark.parametrize("length", [0, 3, 8, 9, 64, 65])
def test_packed_strings(length):
    text = "".join(chr(ord("A") + i % 26) for i in range(length))
    cover = ["1G1", text, "é" * 5]  # "é" * 5 is 10 bytes: out of line
    a = Artifact(build_fixture("basic.sql", cover))
    check_layout(a)
    assert a.cover_vins() == [t.encode() for t in cover]
    start, _ = a.refs[15]
    entry = a.archive[start + 8:start + 16]
    if length <= 8:
        assert entry == text.encode() + b"\xff" * (8 - length)
    else:
        word, rel = struct.unpack("<Ii", entry)
        expected = {9: 0x89, 64: 0x180, 65: 0x181}[length]
        assert word == expected
        # long texts lie back to back, in entry order, right before the entries
        assert start + 8 + rel == start - ((length + 10 + 3) // 4 * 4)


def test_error_code_texts():
    a = Artifact(build_fixture("basic.sql"))
    codes = a.lookup("errorcode")
    assert list(codes) == [*range(13), 14, 400]
    assert all(t.startswith(f"{i} - ") for i, t in codes.items())
    assert codes[2] == "2 - VIN corrected, error in one position "
    assert '"Glider" is not a "motor vehicle"' in codes[9]
    assert "Warning \u2013 This is not" in codes[10] and codes[10].endswith("30102. ")
    assert codes[400] == "400 - Invalid Characters Present"
    # A database with its own ErrorCode table is used as is.
    conn = fixture_conn((FIXTURES / "basic.sql").read_text(encoding="utf-8"),
                        "CREATE TABLE ErrorCode (Id INTEGER, Name TEXT);"
                        "INSERT INTO ErrorCode VALUES (7, 'seven');")
    assert Artifact(ba.build_artifact(conn, [])).lookup("errorcode") == {7: "seven"}


@pytest.mark.parametrize("text, expected", [
    ("1970-01-01 00:00:00", 0),
    ("1969-12-31 23:59:59.999999", -1),
    ("2000-02-29 01:02:03.5", (calendar.timegm((2000, 2, 29, 1, 2, 3)) * 10**6) + 500_000),
    ("2026-03-12T04:06:32.407Z", calendar.timegm((2026, 3, 12, 4, 6, 32)) * 10**6 + 407_000),
    ("1900-02-28 00:00:00", calendar.timegm((1900, 2, 28, 0, 0, 0)) * 10**6),
])
def test_parse_time(text, expected):
    assert ba.parse_time(text) == expected


@pytest.mark.parametrize("text", [
    "", "2015-03-03", "2015-03-03 19:29", "2015-13-01 00:00:00", "1900-02-29 00:00:00",
    "2015-03-03 24:00:00", "2015-03-03T19:29:57.1", "2015-03-03 19:29:57Z",
    "2015-03-03 19:29:57.1234567", " 2015-03-03 19:29:57", "2015-03-03 19:29:57 ",
    "2015-03-03 19:29:57+01:00", "２０１５-03-03 19:29:57",
])
def test_parse_time_rejects(text):
    with pytest.raises(ValueError):
        ba.parse_time(text)


BAD_INPUTS = [
    ("DROP TABLE Pattern;", r"table Pattern: required table is missing"),
    ("ALTER TABLE Element DROP COLUMN Decode;", r"table Element: required column Decode"),
    ("INSERT INTO Wmi VALUES (NULL, 'ZZZ', 1, 1, 1, 1, NULL, NULL);",
     r"table Wmi, row Id=NULL: column Id is NULL"),
    ("INSERT INTO Pattern VALUES (5, 100, NULL, 5, '1', NULL);",
     r"table Pattern, row Id=5: column Keys is NULL"),
    ("INSERT INTO Wmi_VinSchema VALUES (7, 10, 100, 2147483648, NULL);",
     r"table Wmi_VinSchema, row Id=7: column YearFrom 2147483648 is outside"),
    ("INSERT INTO Element VALUES (-2147483648, 'x', '', 0, '', '', '', 1);",
     r"table Element, row Id=-2147483648: column Id .* null marker"),
    ("INSERT INTO Wmi_Make VALUES (1, 'abc');",
     r"table Wmi_Make, row WmiId=1, MakeId='abc': column MakeId holds 'abc', not an integer"),
    ("INSERT INTO Make VALUES (467, 'again');", r"table Make, row Id=467: duplicate lookup id"),
    ("INSERT INTO Pattern VALUES (6, 100, '*', 5, '1', '2015-02-30 00:00:00');",
     r"table Pattern, row Id=6: column CreatedOn malformed time text '2015-02-30 00:00:00'"),
]


@pytest.mark.parametrize("sql, message", BAD_INPUTS)
def test_bad_input_is_named(sql, message):
    conn = fixture_conn((FIXTURES / "basic.sql").read_text(encoding="utf-8"), sql)
    with pytest.raises(ba.BuildError, match=message):
        ba.build_artifact(conn, [])


def run_cli(*args):
    return subprocess.run([sys.executable, str(ROOT / "tools" / "build_archive.py"), *args],
                          capture_output=True, text=True)


def test_cli_keeps_a_good_output_on_bad_input(tmp_path):
    fixture = tmp_path / "fixture.sql"
    fixture.write_text((FIXTURES / "basic.sql").read_text() + BAD_INPUTS[2][0])
    out = tmp_path / "out" / "a.kar"
    result = run_cli("--fixture", str(fixture), "-o", str(out))
    assert result.returncode != 0 and "table Wmi, row Id=NULL" in result.stderr
    assert not out.parent.exists() or list(out.parent.iterdir()) == []

    cover = tmp_path / "cover.txt"
    cover.write_bytes(b"1G1ZT51806F100000\n\n101 \r\n")
    result = run_cli("--fixture", str(FIXTURES / "basic.sql"), "-o", str(out),
                     "--cover", str(cover))
    assert result.returncode == 0, result.stderr
    assert "WmiTable=5" in result.stderr and "PatternTable=9" in result.stderr
    good = out.read_bytes()
    assert Artifact(good).cover_vins() == [b"1G1ZT51806F100000", b"", b"101 \r"]

    result = run_cli("--fixture", str(fixture), "-o", str(out))
    assert result.returncode != 0
    assert out.read_bytes() == good
    assert sorted(p.name for p in out.parent.iterdir()) == ["a.kar"]


def test_placeholder_is_committed_and_empty():
    data = ba.build_placeholder()
    assert (ROOT / "core" / "artifact" / "placeholder.kar").read_bytes() == data
    a = Artifact(data)
    check_layout(a)
    assert a.offsets == (0,)
    assert [count for _, count in a.refs] == [0, 1] + [0] * 19


def test_lookup_table_names_match_the_module():
    header = (ROOT / "core" / "src" / "db" / "archive.h").read_text()
    body = re.search(r"LOOKUP_TABLE_NAMES = \{(.*?)\};", header, re.S).group(1)
    assert re.findall(r'"([^"]*)"', body) == ba.LOOKUP_TABLE_NAMES


@pytest.mark.skipif(not SNAPSHOT.exists(), reason="no vPIC snapshot in data/")
def test_real_snapshot(tmp_path):
    db_path = tmp_path / "vpic.sqlite"
    with gzip.open(SNAPSHOT) as src, open(db_path, "wb") as dst:
        shutil.copyfileobj(src, dst)
    conn = sqlite3.connect(db_path)
    a = Artifact(ba.build_artifact(conn, []))
    check_layout(a)

    def count(sql):
        return conn.execute(sql).fetchone()[0]

    assert a.refs[2][1] == count("SELECT count(*) FROM Wmi")
    assert a.refs[3][1] == count("SELECT count(*) FROM Wmi_VinSchema")
    assert a.refs[4][1] == count("SELECT count(*) FROM VinSchema")
    assert a.refs[5][1] == count("SELECT count(*) FROM Pattern")
    assert a.refs[6][1] == count("SELECT count(*) FROM Element")
    assert a.refs[7][1] == count("SELECT count(DISTINCT ModelId) FROM Make_Model")
    assert a.refs[8][1] == count(
        "SELECT count(*) FROM (SELECT DISTINCT WmiId, MakeId FROM Wmi_Make)")
    assert a.refs[9][1] == count("SELECT count(*) FROM EngineModel")
    assert a.refs[10][1] == count("SELECT count(*) FROM EngineModelPattern")
    assert a.refs[13][1] == count("SELECT count(*) FROM Conversion")
    tables = {n.lower(): n for (n,) in conn.execute("SELECT name FROM sqlite_master")}
    lookup_rows = sum(count(f'SELECT count(*) FROM "{tables[n]}"')
                      for n in ba.LOOKUP_TABLE_NAMES if n in tables)
    assert a.refs[14][1] == lookup_rows + (0 if "errorcode" in tables else 15)

    wmis = a.rows(2)
    codes = [a.pool[a.offsets[r[1]]:a.offsets[r[1] + 1]] for r in wmis]
    assert codes == sorted(codes)
    assert [r[1] for r in wmis] == list(range(len(wmis)))
    patterns = a.rows(5)
    assert all((p[1], p[0]) < (q[1], q[0]) for p, q in itertools.pairwise(patterns))
    special = [p for p in patterns if a.text(p[2]) == "*****|*[1-A-JT]"]
    assert len(special) == 2 and all(a.text(p[3]) == "^.....\\|.[1A-JT].*" for p in special)
    assert sum(p[8] for p in patterns) == count(
        "SELECT count(*) FROM Pattern WHERE instr(Keys, '[')")
