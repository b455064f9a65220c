#!/usr/bin/env python3
"""Builds the kestrano vehicle artifact from a vPIC snapshot held in SQLite.

The artifact is a 64-byte header followed by the archive: every table as an
array of fixed-width little-endian rows, one pool of interned UTF-8 texts, and
a root of 21 table references at the very end. The module embeds these bytes
and reads them in place, so every size, offset, sort order and padding byte
written here must match core/src/db/archive.h exactly.

Usage:
  build_archive.py SNAPSHOT -o OUT [--cover COVER_TXT]       (.sqlite or .sqlite.gz)
  build_archive.py --fixture FIXTURE.sql -o OUT [--cover COVER_TXT]
  build_archive.py --placeholder -o OUT

Python API (used by the tests): create_schema(conn), build_artifact(conn,
cover_vins) -> bytes, build_placeholder() -> bytes, read_cover_file(path).

The build is deterministic: every table is read with ORDER BY and then sorted
again in Python on its full key, so the bytes never depend on SQLite's row
order or on a column's collation. Bad input raises BuildError naming the table
and the row; the CLI then exits non-zero and leaves any existing output alone.
"""

from __future__ import annotations

import argparse
import gzip
import os
import re
import shutil
import sqlite3
import struct
import sys
import tempfile
import time
from collections.abc import Callable, Iterable, Sequence
from pathlib import Path

# ---------------------------------------------------------------------------
# Format constants (mirrors core/src/db/archive.h)

ARTIFACT_MAGIC = b"KESTRANO"
ARTIFACT_FORMAT = 1
HEADER_SIZE = 64
ROOT_SLOTS = 21
ROOT_SIZE = ROOT_SLOTS * 8

I32_MIN = -(2**31)
I32_MAX = 2**31 - 1
NULL_I32 = I32_MIN
NULL_TIME = -(2**63)

# Texts of the string pool are addressed by u32 offsets.
MAX_POOL_BYTES = 2**32 - 1
# Table references are i32 offsets relative to the root, so the whole archive
# has to stay below 2 GiB.
MAX_ARCHIVE_BYTES = 2**31 - 1

SLOT_NAMES = [
    "StringPool", "StringOffsets", "WmiTable", "WmiSchemaTable", "VinSchemaTable",
    "PatternTable", "ElementTable", "MakeModelTable", "WmiMakeTable", "EngineModelTable",
    "EngineModelPatternTable", "DefaultValueTable", "CheckDigitExceptionTable",
    "ConversionTable", "LookupValueTable", "CoverVinList", "SpecSchemaTable",
    "SpecSchemaPatternTable", "SpecPatternTable", "SpecSchemaModelTable",
    "SpecSchemaYearTable",
]
(SLOT_STRING_POOL, SLOT_STRING_OFFSETS, SLOT_WMI, SLOT_WMI_SCHEMA, SLOT_VIN_SCHEMA,
 SLOT_PATTERN, SLOT_ELEMENT, SLOT_MAKE_MODEL, SLOT_WMI_MAKE, SLOT_ENGINE_MODEL,
 SLOT_ENGINE_MODEL_PATTERN, SLOT_DEFAULT_VALUE, SLOT_CHECK_DIGIT_EXCEPTION,
 SLOT_CONVERSION, SLOT_LOOKUP_VALUE, SLOT_COVER_VIN, SLOT_SPEC_SCHEMA,
 SLOT_SPEC_SCHEMA_PATTERN, SLOT_SPEC_PATTERN, SLOT_SPEC_SCHEMA_MODEL,
 SLOT_SPEC_SCHEMA_YEAR) = range(ROOT_SLOTS)

# Row layouts, little-endian with explicit padding ("x"), no implicit alignment.
WMI_ROW = struct.Struct("<iIiiiiqq")                # 40 bytes
WMI_SCHEMA_ROW = struct.Struct("<iiiii")            # 20
VIN_SCHEMA_ROW = struct.Struct("<iB3x")             # 8
PATTERN_ROW = struct.Struct("<iiIIiIqBB6x")         # 40
ELEMENT_ROW = struct.Struct("<iIIB3xIIIB3xi")       # 36
PAIR_ROW = struct.Struct("<ii")                     # 8: the small link tables
ENGINE_MODEL_ROW = struct.Struct("<iI")             # 8
ENGINE_MODEL_PATTERN_ROW = struct.Struct("<iiiIq")  # 24
DEFAULT_VALUE_ROW = struct.Struct("<iiiIB7xq")      # 32
CHECK_DIGIT_EXCEPTION_ROW = struct.Struct("<IB3x")  # 8
CONVERSION_ROW = struct.Struct("<iiiI")             # 16
LOOKUP_VALUE_ROW = struct.Struct("<H2xiI")          # 12
SPEC_SCHEMA_ROW = struct.Struct("<iiiB3x")          # 16
SPEC_PATTERN_ROW = struct.Struct("<iiB3xiI4xq")     # 32
PACKED_OUT_OF_LINE = struct.Struct("<Ii")           # 8: length word, relative offset
TABLE_REF = struct.Struct("<iI")                    # 8

# Alignment of each slot: 8 for rows with an i64 field, 4 otherwise (1 for the pool).
SLOT_ALIGN = [1, 4, 8, 4, 4, 8, 4, 4, 4, 4, 8, 8, 4, 4, 4, 4, 4, 4, 8, 4, 4]

# The lookup tables; a table's number is its position here. Must equal
# LOOKUP_TABLE_NAMES in core/src/db/archive.h (a test compares them).
LOOKUP_TABLE_NAMES = [
    "batterytype", "bedtype", "bodycab", "bodystyle", "destinationmarket", "drivetype",
    "entertainmentsystem", "fueltype", "grossvehicleweightrating", "make", "manufacturer",
    "model", "steering", "transmission", "vehicletype", "brakesystem", "airbaglocations",
    "wheelbasetype", "valvetraindesign", "engineconfiguration", "airbaglocfront",
    "fueldeliverytype", "airbaglocknee", "evdriveunit", "country", "pretensioner",
    "seatbeltsall", "adaptivecruisecontrol", "abs", "autobrake", "blindspotmonitoring", "ecs",
    "tractioncontrol", "forwardcollisionwarning", "lanedeparturewarning", "lanekeepsystem",
    "rearvisibilitycamera", "parkassist", "trailertype", "trailerbodytype", "coolingtype",
    "electrificationlevel", "chargerlevel", "turbo", "errorcode", "axleconfiguration",
    "busfloorconfigtype", "bustype", "custommotorcycletype", "motorcyclesuspensiontype",
    "motorcyclechassistype", "tpms", "dynamicbrakesupport", "pedestrianautomaticemergencybraking",
    "autoreversesystem", "automaticpedestrainalertingsound", "can_aacn", "edr", "keylessignition",
    "daytimerunninglight", "lowerbeamheadlamplightsource", "semiautomaticheadlampbeamswitching",
    "adaptivedrivingbeam", "rearcrosstrafficalert", "rearautomaticemergencybraking",
    "blindspotintervention", "lanecenteringassistance", "nonlanduse", "fueltanktype",
    "fueltankmaterial", "combinedbrakingsystem", "wheeliemitigation",
]

# The decoder's error-code texts, stored as lookup table "errorcode" when the
# snapshot has no such table. Byte-exact: code 2 and code 10 end in a blank,
# code 10 holds an en dash, code 9 holds inner double quotes.
ERROR_CODE_TEXTS = [
    (0, "0 - VIN decoded clean. Check Digit (9th position) is correct"),
    (1, "1 - Check Digit (9th position) does not calculate properly"),
    (2, "2 - VIN corrected, error in one position "),
    (3, "3 - VIN corrected, error in one position (assuming Check Digit is correct)"),
    (4, "4 - VIN corrected, error in one position only (indicated by ! in Suggested VIN), "
        "multiple matches found"),
    (5, "5 - VIN has errors in few positions"),
    (6, "6 - Incomplete VIN"),
    (7, "7 - Manufacturer is not registered with NHTSA for sale or importation in the U.S. "
        "for use on U.S roads; Please contact the manufacturer directly for more information"),
    (8, "8 - No detailed data available currently"),
    (9, '9 - Glider Warning - A "Glider" is not a "motor vehicle", as defined in '
        "49 U.S.C. 30102(a)(6), and cannot be assigned a VIN that meets 49 CFR Part 565 "
        "requirements"),
    (10, "10 - Off-Road Vehicle Warning \u2013 This is not a Vehicle Identification Number "
         "(VIN) for a motor vehicle. This indicates that the manufacturer did not certify this "
         "product as complying with the Federal Motor Vehicle Safety Standards that are "
         "applicable to motor vehicles as defined in 49 U.S.C. 30102. "),
    (11, "11 - Incorrect Model Year - Position 10 does not match valid model year codes "
         "(I, O, Q, U, Z, 0). Decoded data may not be accurate."),
    (12, "12 - Model Year Warning - Model Year entered for decoding with VIN does not match "
         "the model year based on the 10th position in VIN."),
    (14, "14 - Unable to provide information for some of the characters in the VIN, based on "
         "the manufacturer submission."),
    (400, "400 - Invalid Characters Present"),
]

# Pattern keys whose stored expression is not the plain translation of the key.
REGEX_OVERRIDES = {
    "*****|*[1-A-JT]": "^.....\\|.[1A-JT].*",
}

SCHEMA_SQL = Path(__file__).with_name("vpic_schema.sql")

REQUIRED_TABLES = ("Wmi", "Wmi_VinSchema", "VinSchema", "Pattern", "Element")


class BuildError(Exception):
    """Bad input: the message names the table, the row and the column."""


# ---------------------------------------------------------------------------
# Value conversion. Each converter takes the raw SQLite value and returns the
# stored value, or raises _BadValue with the reason.

class _BadValue(Exception):
    pass


def _i32(v):
    if type(v) is int:
        if I32_MIN < v <= I32_MAX:
            return v
        if v == I32_MIN:
            raise _BadValue(f"{v} is reserved for the null marker")
        raise _BadValue(f"{v} is outside the 32-bit signed range")
    if v is None:
        raise _BadValue("is NULL, a value is required")
    raise _BadValue(f"holds {v!r}, not an integer")


def _i32_or_null(v):
    return NULL_I32 if v is None else _i32(v)


def _flag(v):
    if type(v) is int:
        return 1 if v else 0
    if v is None:
        raise _BadValue("is NULL, a value is required")
    raise _BadValue(f"holds {v!r}, not an integer flag")


def _flag_default(default: int) -> Callable:
    def conv(v):
        return default if v is None else _flag(v)
    return conv


_flag_or_0 = _flag_default(0)
_flag_or_1 = _flag_default(1)


def _text(v):
    if type(v) is str:
        return v
    if type(v) is int:  # an id stored in a column without text affinity
        return str(v)
    if v is None:
        raise _BadValue("is NULL, a value is required")
    raise _BadValue(f"holds {v!r}, not a text")


def _text_or_empty(v):
    return "" if v is None else _text(v)


_TIME_RE = re.compile(
    r"(\d{4})-(\d{2})-(\d{2})([ T])(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?(Z?)", re.ASCII)
_DAYS_IN_MONTH = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)
_time_cache: dict[str, int] = {}


def _days_from_civil(y: int, m: int, d: int) -> int:
    """Days since 1970-01-01 of a proleptic Gregorian date."""
    y -= m <= 2
    era = y // 400
    yoe = y - era * 400
    doy = (153 * (m + (-3 if m > 2 else 9)) + 2) // 5 + d - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


def parse_time(text: str) -> int:
    """Microseconds since the epoch (UTC) of "YYYY-MM-DD HH:MM:SS[.ffffff]" or
    "YYYY-MM-DDTHH:MM:SS[.fff]Z". Raises ValueError on anything else."""
    m = _TIME_RE.fullmatch(text)
    if m is None:
        raise ValueError("malformed time text")
    y, mo, d, sep, h, mi, s, frac, z = m.groups()
    if (sep == "T") != (z == "Z"):
        raise ValueError("malformed time text")
    y, mo, d, h, mi, s = int(y), int(mo), int(d), int(h), int(mi), int(s)
    if not (1 <= y and 1 <= mo <= 12 and h <= 23 and mi <= 59 and s <= 59):
        raise ValueError("malformed time text")
    leap = y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)
    if not 1 <= d <= _DAYS_IN_MONTH[mo - 1] + (mo == 2 and leap):
        raise ValueError("malformed time text")
    us = int(frac.ljust(6, "0")) if frac else 0
    return ((_days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1_000_000) + us


def _time(v):
    if v is None:
        return NULL_TIME
    if type(v) is str:
        t = _time_cache.get(v)
        if t is None:
            try:
                t = parse_time(v)
            except ValueError:
                raise _BadValue(f"malformed time text {v!r}") from None
            _time_cache[v] = t
        return t
    raise _BadValue(f"holds {v!r}, not a time text")


# ---------------------------------------------------------------------------
# Reading source tables.

class Col:
    """A source column: its vPIC name, its converter and whether the column
    must exist when its table does (an optional column that is absent reads as
    NULL, which its converter turns into the default)."""

    __slots__ = ("name", "conv", "required")

    def __init__(self, name: str, conv: Callable, required: bool = True):
        self.name = name
        self.conv = conv
        self.required = required


class Source:
    """The tables and columns of one SQLite database, matched
    case-insensitively as SQLite itself does."""

    def __init__(self, conn: sqlite3.Connection):
        self.conn = conn
        rows = conn.execute(
            "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') ORDER BY name"
        ).fetchall()
        self.tables = {name.lower(): name for (name,) in rows}

    def table(self, name: str) -> str | None:
        return self.tables.get(name.lower())

    def columns(self, table: str) -> dict[str, str]:
        info = self.conn.execute(f"PRAGMA table_info({_quote(table)})").fetchall()
        return {row[1].lower(): row[1] for row in info}

    def read(self, name: str, cols: Sequence[Col], order: Sequence[int],
             required: bool = False) -> list[tuple]:
        """Converted rows of table `name` (none when an optional table is
        absent), fetched ORDER BY the columns at positions `order` and then by
        every column, so ties never depend on the storage order."""
        table = self.table(name)
        if table is None:
            if required:
                raise BuildError(f"table {name}: required table is missing")
            return []
        present = self.columns(table)
        exprs = []
        for c in cols:
            actual = present.get(c.name.lower())
            if actual is None:
                if c.required:
                    raise BuildError(f"table {table}: required column {c.name} is missing")
                exprs.append("NULL")
            else:
                exprs.append(_quote(actual))
        positions = list(order) + [i for i in range(len(cols)) if i not in order]
        sql = (f"SELECT {', '.join(exprs)} FROM {_quote(table)} "
               f"ORDER BY {', '.join(str(i + 1) for i in positions)}")
        convs = [c.conv for c in cols]
        label_cols = [i for i, c in enumerate(cols) if c.name == "Id" and exprs[i] != "NULL"]
        if not label_cols:
            label_cols = [i for i in order if exprs[i] != "NULL"] or [0]
        out = []
        try:
            raw_rows = self.conn.execute(sql).fetchall()
        except sqlite3.Error as e:
            raise BuildError(f"table {table}: cannot be read: {e}") from None
        for raw in raw_rows:
            try:
                out.append(tuple([f(v) for f, v in zip(convs, raw, strict=True)]))
            except _BadValue:
                for i, (f, v) in enumerate(zip(convs, raw, strict=True)):
                    try:
                        f(v)
                    except _BadValue as e:
                        label = ", ".join(f"{cols[j].name}={_show(raw[j])}" for j in label_cols)
                        raise BuildError(
                            f"table {table}, row {label}: column {cols[i].name} {e}") from None
        return out


def _quote(name: str) -> str:
    return '"' + name.replace('"', '""') + '"'


def _show(v) -> str:
    return "NULL" if v is None else repr(v) if isinstance(v, str) else str(v)


def _dedup_sorted(rows: list[tuple]) -> list[tuple]:
    out = []
    for r in rows:
        if not out or out[-1] != r:
            out.append(r)
    return out


# ---------------------------------------------------------------------------
# Interned strings.

class StringPool:
    """Each distinct text once; ids are numbered in the order texts are first
    met while writing the tables in slot order."""

    def __init__(self):
        self.ids: dict[str, int] = {}
        self.texts: list[bytes] = []

    def intern(self, text: str) -> int:
        sid = self.ids.get(text)
        if sid is None:
            sid = len(self.texts)
            self.ids[text] = sid
            self.texts.append(text.encode("utf-8"))
        return sid

    def tables(self) -> tuple[bytes, bytes]:
        pool = b"".join(self.texts)
        if len(pool) > MAX_POOL_BYTES:
            raise BuildError(
                f"string pool: {len(pool)} bytes of texts, more than the {MAX_POOL_BYTES} "
                "that 32-bit offsets can address")
        offsets = [0] * (len(self.texts) + 1)
        pos = 0
        for i, t in enumerate(self.texts):
            pos += len(t)
            offsets[i + 1] = pos
        return pool, struct.pack(f"<{len(offsets)}I", *offsets)


# ---------------------------------------------------------------------------
# Pattern key derivations.

def pattern_derived(keys: str) -> tuple[int, int, str | None]:
    """(specificity, has_class, regex text or None) of a pattern key."""
    specificity = min(len(keys.encode("utf-8")) - keys.count("*"), 255)
    if "[" not in keys:
        return specificity, 0, None
    regex = REGEX_OVERRIDES.get(keys)
    if regex is None:
        regex = "^" + keys.replace("*", ".").replace("|", "\\|") + ".*"
    return specificity, 1, regex


# ---------------------------------------------------------------------------
# Cover VIN list (PackedString entries).

def pack_cover_vins(texts: Iterable[str], texts_at: int) -> tuple[bytes, bytes]:
    """(out-of-line text bytes, entry bytes) of the cover list, when its long
    texts are placed at archive offset `texts_at` and its entries right after
    them at the next multiple of 4."""
    encoded = []
    for i, t in enumerate(texts):
        if not isinstance(t, str):
            raise BuildError(f"cover VINs, entry {i}: {t!r} is not a text")
        try:
            encoded.append(t.encode("utf-8"))
        except UnicodeEncodeError as e:
            raise BuildError(f"cover VINs, entry {i}: {t!r} is not valid UTF-8 text: {e}") from None
    long_texts = [b for b in encoded if len(b) > 8]
    out_of_line = b"".join(long_texts)
    entries_at = _align_up(texts_at + len(out_of_line), SLOT_ALIGN[SLOT_COVER_VIN])
    text_at = texts_at
    entries = bytearray()
    for i, b in enumerate(encoded):
        if len(b) <= 8:
            # UTF-8 never starts with 0x80..0xBF nor holds 0xFF, so an inline
            # text can't be mistaken for a length word or be cut short.
            entries += b + b"\xff" * (8 - len(b))
        else:
            n = len(b)
            if n >= 2**30:
                raise BuildError(f"cover VINs, entry {i}: {n} bytes is too long")
            word = 0x80 | (n & 0x3F) | ((n & ~0x3F) << 2)
            entry_at = entries_at + len(entries)
            entries += PACKED_OUT_OF_LINE.pack(word, text_at - entry_at)
            text_at += n
    return out_of_line, bytes(entries)


def read_cover_file(path: str | os.PathLike) -> list[str]:
    """One entry per line: the UTF-8 text split on "\\n", without the empty
    string after a final newline; nothing else is changed."""
    data = Path(path).read_bytes()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise BuildError(f"cover VINs file {path}: not UTF-8: {e}") from None
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


# ---------------------------------------------------------------------------
# Layout.

def _align_up(n: int, a: int) -> int:
    return (n + a - 1) // a * a


class _Layout:
    """Places the tables back to back from the archive start (artifact offset
    64, itself 8-aligned), each at a multiple of its alignment."""

    def __init__(self):
        self.parts: list[bytes] = []
        self.size = 0
        self.refs: list[tuple[int, int]] = []  # (archive offset, count) per slot

    def pad_to(self, align: int) -> None:
        end = _align_up(self.size, align)
        if end != self.size:
            self.parts.append(b"\0" * (end - self.size))
            self.size = end

    def raw(self, data: bytes) -> None:
        self.parts.append(data)
        self.size += len(data)

    def table(self, slot: int, data: bytes, count: int) -> None:
        assert slot == len(self.refs)
        self.pad_to(SLOT_ALIGN[slot])
        self.refs.append((self.size, count))
        self.raw(data)

    def finish(self) -> bytes:
        assert len(self.refs) == ROOT_SLOTS
        self.pad_to(8)
        root = self.size
        if root + ROOT_SIZE > MAX_ARCHIVE_BYTES:
            raise BuildError(f"archive: {root + ROOT_SIZE} bytes, more than 32-bit offsets reach")
        refs = b"".join(TABLE_REF.pack(off - (root + 8 * s), count)
                        for s, (off, count) in enumerate(self.refs))
        self.raw(refs)
        header = struct.pack("<8sH54x", ARTIFACT_MAGIC, ARTIFACT_FORMAT)
        return header + b"".join(self.parts)


def _assemble(pool: bytes, offsets: bytes, n_offsets: int,
              tables: dict[int, tuple[bytes, int]], cover_vins: list[str]) -> bytes:
    layout = _Layout()
    layout.table(SLOT_STRING_POOL, pool, len(pool))
    layout.table(SLOT_STRING_OFFSETS, offsets, n_offsets)
    for slot in range(SLOT_WMI, SLOT_COVER_VIN):
        layout.table(slot, *tables[slot])
    # The cover list's long texts go right before its entries.
    out_of_line, entries = pack_cover_vins(cover_vins, layout.size)
    layout.raw(out_of_line)
    layout.table(SLOT_COVER_VIN, entries, len(entries) // 8)
    for slot in range(SLOT_SPEC_SCHEMA, ROOT_SLOTS):
        layout.table(slot, *tables[slot])
    return layout.finish()


def build_placeholder() -> bytes:
    """The artifact embedded when no real data is given: a valid header, every
    table empty and the string offsets holding the single value 0."""
    empty = {slot: (b"", 0) for slot in range(ROOT_SLOTS)}
    return _assemble(b"", struct.pack("<I", 0), 1, empty, [])


# ---------------------------------------------------------------------------
# The build.

def create_schema(conn: sqlite3.Connection) -> None:
    """Creates every table the builder reads, with vPIC's names (tools/vpic_schema.sql)."""
    conn.executescript(SCHEMA_SQL.read_text(encoding="utf-8"))


def _read_lookups(src: Source) -> list[tuple[int, int, str]]:
    """(table number, id, name) of every lookup table, sorted by (number, id)."""
    rows = []
    for number, name in enumerate(LOOKUP_TABLE_NAMES):
        table = src.table(name)
        if table is None:
            if name == "errorcode":
                rows.extend((number, i, t) for i, t in ERROR_CODE_TEXTS)
            continue
        values = src.read(table, [Col("Id", _i32), Col("Name", _text)], order=[0])
        values.sort()
        for k in range(1, len(values)):
            if values[k][0] == values[k - 1][0]:
                raise BuildError(f"table {table}, row Id={values[k][0]}: duplicate lookup id")
        rows.extend((number, i, t) for i, t in values)
    return rows


def build_artifact(conn: sqlite3.Connection, cover_vins: list[str]) -> bytes:
    """The artifact bytes built from a vPIC snapshot open on `conn`, with the
    given cover VIN list (stored verbatim and in order). Raises BuildError."""
    try:
        return _build(conn, cover_vins)
    finally:
        _time_cache.clear()


def _build(conn: sqlite3.Connection, cover_vins: list[str]) -> bytes:
    src = Source(conn)
    for name in REQUIRED_TABLES:
        if src.table(name) is None:
            raise BuildError(f"table {name}: required table is missing")

    # Short names keep the column lists below one table row per line.
    I, IN, T, T0, TM = _i32, _i32_or_null, _text, _text_or_empty, _time  # noqa: E741

    wmis = src.read("Wmi", [
        Col("Id", I), Col("Wmi", T), Col("ManufacturerId", I), Col("MakeId", IN),
        Col("VehicleTypeId", I), Col("TruckTypeId", IN), Col("PublicAvailabilityDate", TM),
        Col("CreatedOn", TM)], order=[1], required=True)
    wmis.sort(key=lambda r: (r[1], r))
    wmi_schemas = src.read("Wmi_VinSchema", [
        Col("Id", I), Col("WmiId", I), Col("VinSchemaId", I), Col("YearFrom", I),
        Col("YearTo", IN)], order=[1, 0], required=True)
    wmi_schemas.sort(key=lambda r: (r[1], r[0], r))
    vin_schemas = src.read("VinSchema", [
        Col("Id", I), Col("TobeQCed", _flag_or_0, required=False)], order=[0], required=True)
    vin_schemas.sort()
    patterns = src.read("Pattern", [
        Col("Id", I), Col("VinSchemaId", I), Col("Keys", T), Col("ElementId", I),
        Col("AttributeId", T), Col("CreatedOn", TM)], order=[1, 0], required=True)
    patterns.sort(key=lambda r: (r[1], r[0], r))
    elements = src.read("Element", [
        Col("Id", I), Col("Name", T), Col("Code", T0), Col("IsPrivate", _flag_or_0),
        Col("GroupName", T0), Col("DataType", T0), Col("Decode", T0), Col("weight", IN)],
        order=[0], required=True)
    elements.sort()
    # One make per model: when a model has several Make_Model rows, the one
    # with the smallest Make_Model Id wins (then the smallest make id).
    make_models = src.read("Make_Model", [
        Col("ModelId", I), Col("Id", IN, required=False), Col("MakeId", I)], order=[0, 1, 2])
    make_models.sort()
    one_per_model = []
    for model_id, _, make_id in make_models:
        if not one_per_model or one_per_model[-1][1] != model_id:
            one_per_model.append((make_id, model_id))
    wmi_makes = src.read("Wmi_Make", [Col("WmiId", I), Col("MakeId", I)], order=[0, 1])
    wmi_makes = _dedup_sorted(sorted(wmi_makes))
    engine_models = src.read("EngineModel", [Col("Id", I), Col("Name", T)], order=[0])
    engine_models.sort()
    engine_model_patterns = src.read("EngineModelPattern", [
        Col("Id", I), Col("EngineModelId", I), Col("ElementId", I), Col("AttributeId", T),
        Col("CreatedOn", TM)], order=[1, 0])
    engine_model_patterns.sort(key=lambda r: (r[1], r[0], r))
    default_values = src.read("DefaultValue", [
        Col("Id", I), Col("ElementId", I), Col("VehicleTypeId", I), Col("DefaultValue", T),
        Col("IsActive", _flag_or_1, required=False), Col("CreatedOn", TM)], order=[2, 0])
    default_values.sort(key=lambda r: (r[2], r[0], r))
    exceptions = src.read("VinException", [
        Col("VIN", T), Col("IsActive", _flag_or_1, required=False),
        Col("Id", IN, required=False)], order=[0, 2])
    # A search for a VIN meets the first of its rows, so an active row goes
    # before inactive ones of the same VIN and an inactive duplicate never
    # hides the exception.
    exceptions.sort(key=lambda r: (r[0], -r[1], r[2]))
    conversions = src.read("Conversion", [
        Col("Id", I), Col("FromElementId", I), Col("ToElementId", I), Col("Formula", T)],
        order=[0])
    conversions.sort()
    lookups = _read_lookups(src)
    spec_schemas = src.read("VehicleSpecSchema", [
        Col("Id", I), Col("MakeId", I), Col("VehicleTypeId", I),
        Col("TobeQCed", _flag_or_0, required=False)], order=[1, 0])
    spec_schemas.sort(key=lambda r: (r[1], r[0], r))
    spec_schema_patterns = src.read("VSpecSchemaPattern", [
        Col("Id", I), Col("SchemaId", I)], order=[1, 0])
    spec_schema_patterns.sort(key=lambda r: (r[1], r[0]))
    spec_patterns = src.read("VehicleSpecPattern", [
        Col("Id", I), Col("VSpecSchemaPatternId", I), Col("IsKey", _flag), Col("ElementId", I),
        Col("AttributeId", T), Col("CreatedOn", TM)], order=[1, 0])
    spec_patterns.sort(key=lambda r: (r[1], r[0], r))
    spec_models = src.read("VehicleSpecSchema_Model", [
        Col("VehicleSpecSchemaId", I), Col("ModelId", I)], order=[0, 1])
    spec_models = _dedup_sorted(sorted(spec_models))
    spec_years = src.read("VehicleSpecSchema_Year", [
        Col("VehicleSpecSchemaId", I), Col("Year", I)], order=[0, 1])
    spec_years = _dedup_sorted(sorted(spec_years))

    # Write the rows in slot order, interning texts as they are met.
    strings = StringPool()
    s = strings.intern
    tables: dict[int, tuple[bytes, int]] = {}

    def put(slot: int, packed: list[bytes]) -> None:
        tables[slot] = (b"".join(packed), len(packed))

    pk = WMI_ROW.pack
    put(SLOT_WMI, [pk(r[0], s(r[1]), *r[2:]) for r in wmis])
    pk = WMI_SCHEMA_ROW.pack
    put(SLOT_WMI_SCHEMA, [pk(*r) for r in wmi_schemas])
    pk = VIN_SCHEMA_ROW.pack
    put(SLOT_VIN_SCHEMA, [pk(*r) for r in vin_schemas])

    derived: dict[str, tuple[int, int, str | None]] = {}
    packed = []
    pk = PATTERN_ROW.pack
    for pid, schema_id, keys, element_id, attribute, created in patterns:
        d = derived.get(keys)
        if d is None:
            d = derived[keys] = pattern_derived(keys)
        specificity, has_class, regex = d
        keys_id = s(keys)
        regex_id = s(regex) if has_class else 0
        packed.append(pk(pid, schema_id, keys_id, regex_id, element_id, s(attribute), created,
                         specificity, has_class))
    put(SLOT_PATTERN, packed)

    pk = ELEMENT_ROW.pack
    put(SLOT_ELEMENT, [
        pk(eid, s(name), s(code), private, s(group), s(dtype), s(decode), 1 if decode else 0,
           weight)
        for eid, name, code, private, group, dtype, decode, weight in elements])
    pk = PAIR_ROW.pack
    put(SLOT_MAKE_MODEL, [pk(*r) for r in one_per_model])
    put(SLOT_WMI_MAKE, [pk(*r) for r in wmi_makes])
    pk = ENGINE_MODEL_ROW.pack
    put(SLOT_ENGINE_MODEL, [pk(i, s(n)) for i, n in engine_models])
    pk = ENGINE_MODEL_PATTERN_ROW.pack
    put(SLOT_ENGINE_MODEL_PATTERN,
        [pk(i, m, e, s(a), c) for i, m, e, a, c in engine_model_patterns])
    pk = DEFAULT_VALUE_ROW.pack
    put(SLOT_DEFAULT_VALUE, [pk(i, e, v, s(t), a, c) for i, e, v, t, a, c in default_values])
    pk = CHECK_DIGIT_EXCEPTION_ROW.pack
    put(SLOT_CHECK_DIGIT_EXCEPTION, [pk(s(vin), a) for vin, a, _ in exceptions])
    pk = CONVERSION_ROW.pack
    put(SLOT_CONVERSION, [pk(i, f, t, s(x)) for i, f, t, x in conversions])
    pk = LOOKUP_VALUE_ROW.pack
    put(SLOT_LOOKUP_VALUE, [pk(t, i, s(n)) for t, i, n in lookups])
    pk = SPEC_SCHEMA_ROW.pack
    put(SLOT_SPEC_SCHEMA, [pk(*r) for r in spec_schemas])
    pk = PAIR_ROW.pack
    put(SLOT_SPEC_SCHEMA_PATTERN, [pk(*r) for r in spec_schema_patterns])
    pk = SPEC_PATTERN_ROW.pack
    put(SLOT_SPEC_PATTERN, [pk(i, p, k, e, s(a), c) for i, p, k, e, a, c in spec_patterns])
    pk = PAIR_ROW.pack
    put(SLOT_SPEC_SCHEMA_MODEL, [pk(*r) for r in spec_models])
    put(SLOT_SPEC_SCHEMA_YEAR, [pk(*r) for r in spec_years])

    pool, offsets = strings.tables()
    return _assemble(pool, offsets, len(strings.texts) + 1, tables, list(cover_vins))


# ---------------------------------------------------------------------------
# Reading the artifact back: the row counts of the root (for the summary).

def table_counts(artifact: bytes) -> list[int]:
    root = len(artifact) - ROOT_SIZE
    return [TABLE_REF.unpack_from(artifact, root + 8 * s)[1] for s in range(ROOT_SLOTS)]


# ---------------------------------------------------------------------------
# CLI.

def _write_atomically(out: Path, data: bytes) -> None:
    """Writes to a temporary file beside `out` and moves it into place only
    when complete, so a reader never sees half an artifact."""
    out.parent.mkdir(parents=True, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=f".{out.name}.", suffix=".tmp", dir=out.parent)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        os.replace(tmp, out)
    except BaseException:
        try:
            os.unlink(tmp)
        except FileNotFoundError:
            pass
        raise


def _build_from_snapshot(path: Path, cover: list[str]) -> bytes:
    if not path.is_file():
        raise BuildError(f"snapshot {path}: no such file")
    with tempfile.TemporaryDirectory(prefix="kestrano-snapshot-") as tmpdir:
        db_path = path
        if path.name.endswith(".gz"):
            db_path = Path(tmpdir) / "snapshot.sqlite"
            try:
                with gzip.open(path, "rb") as src, open(db_path, "wb") as dst:
                    shutil.copyfileobj(src, dst, 1 << 20)
            except (OSError, EOFError) as e:
                raise BuildError(f"snapshot {path}: cannot decompress: {e}") from None
        try:
            conn = sqlite3.connect(f"{db_path.resolve().as_uri()}?mode=ro", uri=True)
        except sqlite3.Error as e:
            raise BuildError(f"snapshot {path}: cannot open: {e}") from None
        try:
            try:
                conn.execute("SELECT count(*) FROM sqlite_master").fetchone()
            except sqlite3.Error as e:
                raise BuildError(f"snapshot {path}: not an SQLite database: {e}") from None
            return build_artifact(conn, cover)
        finally:
            conn.close()


def _build_from_fixture(path: Path, cover: list[str]) -> bytes:
    try:
        script = path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as e:
        raise BuildError(f"fixture {path}: cannot read: {e}") from None
    conn = sqlite3.connect(":memory:")
    try:
        create_schema(conn)
        try:
            conn.executescript(script)
        except sqlite3.Error as e:
            raise BuildError(f"fixture {path}: {e}") from None
        return build_artifact(conn, cover)
    finally:
        conn.close()


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="build_archive.py",
        description="Build the kestrano vehicle artifact from a vPIC snapshot in SQLite.")
    parser.add_argument("snapshot", nargs="?", type=Path,
                        help="the vPIC snapshot (.sqlite or .sqlite.gz)")
    parser.add_argument("--fixture", type=Path,
                        help="an SQL script of INSERTs run on the builder's own empty schema")
    parser.add_argument("--placeholder", action="store_true",
                        help="write the placeholder artifact (every table empty)")
    parser.add_argument("-o", "--output", type=Path, required=True, help="the artifact to write")
    parser.add_argument("--cover", type=Path,
                        help="cover VIN list, one entry per line (default: none)")
    args = parser.parse_args(argv)
    sources = [args.snapshot is not None, args.fixture is not None, args.placeholder]
    if sum(sources) != 1:
        parser.error("give exactly one of SNAPSHOT, --fixture or --placeholder")
    if args.placeholder and args.cover is not None:
        parser.error("--cover does not apply to --placeholder")

    started = time.monotonic()
    try:
        cover = read_cover_file(args.cover) if args.cover is not None else []
        if args.placeholder:
            data = build_placeholder()
        elif args.fixture is not None:
            data = _build_from_fixture(args.fixture, cover)
        else:
            data = _build_from_snapshot(args.snapshot, cover)
        _write_atomically(args.output, data)
    except BuildError as e:
        print(f"build_archive.py: error: {e}", file=sys.stderr)
        return 1
    except (OSError, sqlite3.Error) as e:
        print(f"build_archive.py: error: {e}", file=sys.stderr)
        return 1
    elapsed = time.monotonic() - started
    counts = table_counts(data)
    rows = " ".join(f"{SLOT_NAMES[s]}={counts[s]}"
                    for s in range(SLOT_STRING_OFFSETS + 1, ROOT_SLOTS))
    print(f"build_archive.py: {args.output}: {len(data)} bytes in {elapsed:.1f} s; "
          f"texts={counts[SLOT_STRING_OFFSETS] - 1} pool={counts[SLOT_STRING_POOL]} bytes; {rows}",
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
