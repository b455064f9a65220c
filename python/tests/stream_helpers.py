"""Shared data and checks of the dataset tests: a few real VINs, and the
values a decoded stream must hold for them (those of kestrano.decode)."""

import kestrano

VINS = [
    "1HGCM82633A004352",
    "5YJ3E1EA7KF317000",
    "1FTFW1ET5DFC10312",
    "1G1ZT53826F109149",
    "1GNEK13ZX3R298984",
    "JH4KA7561PC008269",
    "2T1BURHE0JC043821",
    "3FAHP0HA6AR123456",
    "1N4AL3AP8JC231503",
    "KNDJT2A2XA7000001",
]

KINDS = {e["variable"]: e["data_type"] for e in kestrano.ELEMENTS}


def cell(value, data_type):
    """A decode value as a stream cell of its element's kind (None when empty
    or unparseable)."""
    if isinstance(value, list):
        value = value[0] if value else ""
    if value == "":
        return None
    if data_type == "int":
        try:
            return int(value) if value.lstrip("+-").isdigit() else None
        except ValueError:
            return None
    if data_type == "decimal":
        try:
            return float(value)
        except ValueError:
            return None
    return value


def expected_row(vin, columns, year=None):
    """decoded_model_year and each projected variable, as kestrano.decode
    gives them for the same VIN."""
    d = kestrano.decode(vin or "", year=year)
    row = {"decoded_model_year": d["model_year"]}
    for name in columns:
        row[name] = cell(d["attributes"].get(name, ""), KINDS[name])
    return row


def check_rows(rows, vin_field, columns, years=None):
    """Each output row holds what kestrano.decode gives for its VIN."""
    assert rows, "no rows to check"
    for i, row in enumerate(rows):
        year = years[i] if years is not None else None
        want = expected_row(row[vin_field], columns, year)
        got = {k: row[k] for k in want}
        assert got == want, row[vin_field]
