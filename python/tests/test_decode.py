"""decode() and decode_json(): result shapes, well-known VINs, and decoding
any text without failing."""

import json
import random
import threading

import pytest

import kestrano
from conftest import run_python

HEADER = ["vin", "wmi", "descriptor", "model_year", "error_codes", "check_digit_valid",
          "corrected_vin"]
ELEMENT_KEYS = ["group_name", "variable", "value", "element_id", "attribute_id", "code",
                "data_type", "decode", "source", "pattern_id", "vin_schema_id", "keys",
                "created_on", "wmi_id", "to_be_qced"]

# Public example VINs whose answers the bundled snapshot gives (checked
# against its Pattern, Model and BodyStyle rows): VIN, Make, Model, Model
# Year, Body Class.
KNOWN = [
    ("1HGCM82633A004352", "Honda", "Accord", 2003, "Coupe"),
    ("5YJ3E1EA7KF317000", "Tesla", "Model 3", 2019, "Sedan/Saloon"),
    ("JH4KA7561PC008269", "Acura", "Legend", 1993, "Sedan/Saloon"),
    ("1N4AL3AP8JC231503", "Nissan", "Altima", 2018, "Sedan/Saloon"),
    ("3VWFE21C04M000001", "Volkswagen", "Beetle", 2004, "Hatchback/Liftback/Notchback"),
    ("1FTFW1ET5DFC10312", "Ford", "F-150", 2013, "Pickup"),
]


@pytest.mark.parametrize("vin,make,model,year,body", KNOWN)
def test_well_known_vins(vin, make, model, year, body):
    result = kestrano.decode(vin)
    attributes = result["attributes"]
    assert (attributes["Make"], attributes["Model"], result["model_year"],
            attributes["Body Class"]) == (make, model, year, body)
    assert attributes["Model Year"] == str(year)
    assert result["wmi"] == vin[:3]
    assert result["descriptor"] == vin[:8] + "*" + vin[9:11]


def test_clean_decode_texts():
    result = kestrano.decode("1HGCM82633A004352")
    assert result["error_codes"] == [0]
    assert result["check_digit_valid"] is True
    assert result["corrected_vin"] == ""
    attributes = result["attributes"]
    assert attributes["Error Code"] == "0"
    assert attributes["Error Text"] == (
        "0 - VIN decoded clean. Check Digit (9th position) is correct")
    assert attributes["Additional Error Text"] == ""
    assert attributes["Vehicle Descriptor"] == "1HGCM826*3A"


def test_shapes_and_key_order():
    flat = kestrano.decode("1HGCM82633A004352")
    full = kestrano.decode("1HGCM82633A004352", full=True)
    assert list(flat) == HEADER + ["attributes"]
    assert list(full) == HEADER + ["elements"]
    assert [flat[k] for k in HEADER] == [full[k] for k in HEADER]
    assert all(list(e) == ELEMENT_KEYS for e in full["elements"])
    multi = set(kestrano.multi_valued())
    for name, value in flat["attributes"].items():
        assert isinstance(value, list) if name in multi else isinstance(value, str)
    # A multi-valued variable is a list even with one value.
    assert flat["attributes"]["Other Restraint System Info"] == ["Seat Belt (Rr center position)"]
    # year=None is no year at all.
    assert kestrano.decode("1HGCM82633A004352", year=None) == flat
    # The attributes are the elements' values, first value per variable.
    seen = {}
    for e in full["elements"]:
        if e["variable"] in multi:
            seen.setdefault(e["variable"], []).append(e["value"])
        else:
            seen.setdefault(e["variable"], e["value"])
    assert seen == flat["attributes"]


def test_caller_year():
    # The decoded year: no warning. Another year with data: decoded with it
    # and warned about (code 12).
    assert kestrano.decode("1HGCM82633A004352", year=2003)["error_codes"] == [0]
    other = kestrano.decode("1HGCM82633A004352", year=2005)
    assert 12 in other["error_codes"]


def test_invalid_characters_are_reported():
    result = kestrano.decode("1hgcm82633a0o4352 ")
    assert result["vin"] == "1HGCM82633A0O4352"
    assert 400 in result["error_codes"]
    assert "Invalid character(s): 13:O." in result["attributes"]["Additional Error Text"]
    assert result["corrected_vin"][12] == "!"


def test_element_strings_are_shared():
    a = kestrano.decode("1HGCM82633A004352", full=True)["elements"]
    b = kestrano.decode("1HGCM82633A004352", full=True)["elements"]
    for x, y in zip(a, b, strict=True):
        for key in ("group_name", "variable", "code", "data_type", "decode"):
            assert x[key] is y[key]


def test_decoding_on_other_threads():
    # Each thread builds its own caches and releases them when it ends.
    results = []

    def work():
        results.append(kestrano.decode("5YJ3E1EA7KF317000", full=True))
        results.append(kestrano.decode_json("5YJ3E1EA7KF317000"))

    for _ in range(3):
        t = threading.Thread(target=work)
        t.start()
        t.join()
    assert results[0] == results[2] == results[4]
    assert kestrano.decode("5YJ3E1EA7KF317000", full=True) == results[0]


def corpus():
    """Real VINs, their damaged forms, and texts that are no VIN at all."""
    rng = random.Random(20240229)
    vins = [v for v, *_ in KNOWN] + ["", "1", "1G", "1HG", "ABC", "1B9123", "JHM",
                                     "1HGCM82633A00435", "1HGCM82633A0043521",
                                     "1HGCM82633A004352" * 3, "ZZZZZZZZZZZZZZZZZ"]
    alphabet = "ABCDEFGHJKLMNPRSTUVWXYZ0123456789IOQ*#|_-& \t\n\"\\/é\x00\x1b\U0010ffff😀"
    for _ in range(400):
        base = list(rng.choice(KNOWN)[0])
        for _ in range(rng.randint(0, 5)):
            base[rng.randrange(len(base))] = rng.choice(alphabet)
        vins.append("".join(base)[:rng.choice([3, 9, 10, 14, 17, 17, 17, 18, 25])])
    for _ in range(600):
        vins.append("".join(rng.choice(alphabet) for _ in range(rng.randint(0, 40))))
    return vins


def test_json_equals_dict_for_every_vin():
    for i, vin in enumerate(corpus()):
        year = [None, 2003, 1985, 2019, 1979, 2040][i % 6]
        for full in (False, True):
            d = kestrano.decode(vin, year=year, full=full)
            j = json.loads(kestrano.decode_json(vin, year=year, full=full))
            assert j == d, vin
            assert list(j) == list(d)
            if full:
                assert all(list(a) == list(b)
                           for a, b in zip(j["elements"], d["elements"], strict=True))
            else:
                assert list(j["attributes"]) == list(d["attributes"])


def test_any_text_decodes():
    rng = random.Random(7)
    texts = [
        "", " ", "\x00" * 17, "\x00ABC", "a" * 17, "é" * 17, "😀" * 20, "\U0010ffff" * 17,
        "1HGCM82633A004352\x00", "\t 1hgcm82633a004352 \r\n", "\u00a01HGCM82633A004352\u00a0",
        "X" * (1 << 20),
    ]
    for _ in range(2000):
        n = rng.choice([0, 1, 3, 8, 9, 10, 11, 13, 14, 16, 17, 17, 17, 18, 30, 200])
        texts.append("".join(chr(rng.choice([rng.randrange(32, 127), rng.randrange(0, 32),
                                             rng.randrange(128, 0xD800),
                                             rng.randrange(0xE000, 0x110000)]))
                             for _ in range(n)))
    for text in texts:
        result = kestrano.decode(text)
        assert list(result) == HEADER + ["attributes"]
        assert result["error_codes"], text
        assert result["error_codes"] == sorted(set(result["error_codes"]))
        assert isinstance(result["attributes"]["Error Text"], str)
        assert len(result["attributes"]["Error Text"]) <= 500
        assert "\t" not in result["attributes"]["Error Text"]
        full = kestrano.decode_json(text, full=True)
        assert json.loads(full)["vin"] == result["vin"]


def test_long_and_non_ascii_input():
    long = kestrano.decode("1HGCM82633A004352" + "9" * 100_000)
    assert long["vin"].startswith("1HGCM82633A004352")
    assert 6 not in long["error_codes"] and 1 not in long["error_codes"]
    odd = kestrano.decode("1hgcm8263é3a004352")
    assert odd["vin"] == "1HGCM8263&3A004352"
    assert 400 in odd["error_codes"]


def test_lone_surrogate_is_an_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        kestrano.decode("1HG\ud800")


def test_placeholder_build_refuses_to_decode(placeholder_module_dir):
    code = """
import kestrano
for fn in (kestrano.decode, kestrano.decode_json):
    try:
        fn("1HGCM82633A004352")
    except Exception:
        print("ordinary exception")
    except BaseException as exc:
        print("panic", str(exc).startswith("kestrano: this binary embeds the EMPTY placeholder"))
"""
    out = run_python(code, placeholder_module_dir)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["panic True", "panic True"]
