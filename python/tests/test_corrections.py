"""Corrections end to end: a VIN with one wrong character comes back from
decode() with code 2 or 3 and the original VIN as corrected_vin."""

import json

import pytest

import kestrano

# (VIN with a valid check digit, position changed, wrong character, code, the
# "Possible Values" piece). Chosen from the archive: at each position the
# keys of the WMI for the VIN's model year allow either one character (code 2)
# or several of which only the original gives the check digit (code 3).
CASES = [
    ("2T1BURHE0JC074785", 4, "A", 2, "(4:B)"),
    ("1FAFP40634F172825", 5, "A", 2, "(5:P)"),
    ("1HGCM82633A004352", 5, "A", 3, "(5:M)"),
    ("JH4KA7561PC008269", 6, "A", 3, "(6:7)"),
]


def changed(vin, position, char):
    return vin[: position - 1] + char + vin[position:]


@pytest.mark.parametrize("vin, position, wrong, code, piece", CASES)
def test_one_wrong_character_is_corrected(vin, position, wrong, code, piece):
    clean = kestrano.decode(vin)
    assert not {2, 3, 4, 5} & set(clean["error_codes"])
    assert clean["corrected_vin"] == ""

    bad = changed(vin, position, wrong)
    result = kestrano.decode(bad)
    assert result["vin"] == bad
    assert code in result["error_codes"]
    assert result["corrected_vin"] == vin
    assert result["attributes"]["Suggested VIN"] == vin
    assert result["attributes"]["Possible Values"] == piece

    # The JSON text and the full shape say the same.
    assert json.loads(kestrano.decode_json(bad))["corrected_vin"] == vin
    full = kestrano.decode(bad, full=True)
    assert full["corrected_vin"] == vin
    by_variable = {e["variable"]: e for e in full["elements"]}
    assert by_variable["Possible Values"]["source"] == "Corrections"

