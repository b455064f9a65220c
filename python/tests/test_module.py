"""Module start-up, the binding conventions and the element table."""

import importlib.metadata
import inspect
import re
import tomllib
from pathlib import Path

import numpy as np
import pytest

import kestrano
from conftest import REPO, build_file, run_python
from kestrano import _kestrano

ALL = ["decode", "decode_batch", "decode_json", "decode_batch_json", "multi_valued",
       "elements", "generate", "sweep", "cover_vins", "pairwise", "seeded",
       "decode_stream", "DecodeStream", "__version__"]


def test_all_version_and_package_names():
    assert _kestrano.__all__ == ALL
    assert _kestrano.__version__ == "2.1.0"
    assert kestrano.GENERATE_MAX == 10_000_000
    for name in ALL:
        assert getattr(kestrano, name) is getattr(_kestrano, name)
    assert kestrano.decode.__module__ == "kestrano._kestrano"
    assert _kestrano.DecodeStream.__module__ == "kestrano._kestrano"


def test_version_is_written_once():
    # pyproject.toml holds it; the module and the installed wheel's metadata report it.
    with open(REPO / "pyproject.toml", "rb") as f:
        version = tomllib.load(f)["project"]["version"]
    assert kestrano.__version__ == version
    assert importlib.metadata.version("kestrano") == version


def test_text_signatures():
    assert str(inspect.signature(kestrano.decode)) == "(vin, *, year=None, full=False)"
    assert str(inspect.signature(kestrano.decode_batch_json)) == "(vins, *, years=None, full=False)"
    assert str(inspect.signature(kestrano.generate)) == (
        "(n, *, seed=0, wmi=None, make=None, year=None, min_year=None, max_year=None, "
        "vehicle_type=None, now=None)")
    assert str(inspect.signature(kestrano.decode_stream)) == (
        "(source, *, vin_column=None, year_column=None, columns=None, "
        "column_names='variable', batch_size=65536, sample_rows=100)")
    for name in ("cover_vins", "elements", "multi_valued"):
        assert str(inspect.signature(getattr(kestrano, name))) == "()"
    assert kestrano.generate.__doc__.startswith("Generate `n` valid VINs, deterministic")


def test_decode_stream_class_cannot_be_instantiated():
    with pytest.raises(TypeError):
        kestrano.DecodeStream()
    assert kestrano.DecodeStream.__doc__.startswith("A one-shot stream of decoded Arrow batches.")


def test_import_reads_no_data_and_imports_nothing_else():
    code = (
        "import sys; before = set(sys.modules); import kestrano; "
        "new = sorted(m for m in set(sys.modules) - before if not m.startswith('kestrano')); "
        "print(new); print('_elements' in vars(kestrano) and kestrano._elements)")
    out = run_python(code, kestrano.__path__[0] + "/..")
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["[]", "None"]


# (function, args, kwargs, exception, message, note)
ARGUMENT_ERRORS = [
    (kestrano.decode, (), {}, TypeError,
     "decode() missing 1 required positional argument: 'vin'", None),
    (kestrano.decode, ("A", "B"), {}, TypeError,
     "decode() takes 1 positional arguments but 2 were given", None),
    (kestrano.decode, ("A",), {"foo": 1}, TypeError,
     "decode() got an unexpected keyword argument 'foo'", None),
    (kestrano.decode, ("A",), {"vin": "B"}, TypeError,
     "decode() got multiple values for argument 'vin'", None),
    # A keyword that cannot be encoded as UTF-8 is still named as given.
    (kestrano.decode, ("A",), {"\udc80": 1}, TypeError,
     "decode() got an unexpected keyword argument '\udc80'", None),
    (kestrano.decode, ("A", 2020), {}, TypeError,
     "decode() takes 1 positional arguments but 2 were given", None),
    (kestrano.decode, (1,), {}, TypeError,
     "'int' object is not an instance of 'str'", "while processing 'vin'"),
    (kestrano.decode, (None,), {}, TypeError,
     "'None' is not an instance of 'str'", "while processing 'vin'"),
    (kestrano.decode_json, ("A",), {"full": 1}, TypeError,
     "'int' object is not an instance of 'bool'", "while processing 'full'"),
    (kestrano.decode_json, ("A",), {"full": None}, TypeError,
     "'None' is not an instance of 'bool'", "while processing 'full'"),
    (kestrano.decode, ("A",), {"year": 2**40}, OverflowError, None, "while processing 'year'"),
    (kestrano.decode, ("A",), {"year": "2020"}, TypeError, None, "while processing 'year'"),
    (kestrano.decode, ("\ud800",), {}, UnicodeEncodeError, None, "while processing 'vin'"),
    (kestrano.decode_batch, ("1HGCM82633A004352",), {}, TypeError,
     "Can't extract `str` to `Vec`", "while processing 'vins'"),
    (kestrano.decode_batch_json, ({"A"},), {}, TypeError,
     "'set' object is not an instance of 'Sequence'", "while processing 'vins'"),
    # The None form of the message belongs to str parameters only.
    (kestrano.decode_batch, (None,), {}, TypeError,
     "'NoneType' object is not an instance of 'Sequence'", "while processing 'vins'"),
    (kestrano.decode_batch_json, (None,), {}, TypeError,
     "'NoneType' object is not an instance of 'Sequence'", "while processing 'vins'"),
    (kestrano.decode_batch, (["A", 3],), {}, TypeError,
     "'int' object is not an instance of 'str'", "while processing 'vins'"),
    (kestrano.decode_batch, (["A"],), {"years": ["x"]}, TypeError, None,
     "while processing 'years'"),
    (kestrano.decode_batch, (), {"years": None}, TypeError,
     "decode_batch() missing 1 required positional argument: 'vins'", None),
    (kestrano.generate, (), {}, TypeError,
     "generate() missing 1 required positional argument: 'n'", None),
    (kestrano.generate, (1,), {"colour": "red"}, TypeError,
     "generate() got an unexpected keyword argument 'colour'", None),
    (kestrano.sweep, (None, None), {}, TypeError,
     "sweep() takes from 0 to 1 positional arguments but 2 were given", None),
    (kestrano.pairwise, (1,), {}, TypeError,
     "pairwise() takes 0 positional arguments but 1 was given", None),
    (kestrano.seeded, (), {"limits": 1}, TypeError,
     "seeded() got an unexpected keyword argument 'limits'", None),
    (kestrano.decode_stream, (), {}, TypeError,
     "decode_stream() missing 1 required positional argument: 'source'", None),
    (kestrano.decode_stream, ("x",), {"batch": 1}, TypeError,
     "decode_stream() got an unexpected keyword argument 'batch'", None),
]


@pytest.mark.parametrize("fn,args,kwargs,exc,message,note", ARGUMENT_ERRORS)
def test_argument_errors(fn, args, kwargs, exc, message, note):
    with pytest.raises(exc) as info:
        fn(*args, **kwargs)
    if message is not None:
        assert str(info.value) == message
    if note is None:
        assert not getattr(info.value, "__notes__", None)
    else:
        assert info.value.__notes__ == [note]


def test_noargs_functions_refuse_arguments():
    with pytest.raises(TypeError):
        kestrano.elements(1)
    with pytest.raises(TypeError):
        kestrano.multi_valued(x=1)


def test_numpy_bool_is_a_flag():
    # Accepted as a flag: the failure, if any, is not about `full`.
    for flag in (np.bool_(True), np.bool_(False), True, False):
        try:
            kestrano.decode_json("1HGCM82633A004352", full=flag)
        except TypeError as exc:  # pragma: no cover - a conversion failure
            pytest.fail(f"flag {flag!r} refused: {exc}")
        except NotImplementedError:
            pass


def test_elements_table():
    rows = kestrano.elements()
    assert rows == kestrano.ELEMENTS
    assert 100 < len(rows) < 160
    assert [list(r) for r in rows[:1]] == [
        ["variable", "element_id", "group_name", "code", "data_type", "decode"]]
    ids = [r["element_id"] for r in rows]
    assert ids == sorted(ids)
    by_id = {r["element_id"]: r for r in rows}
    assert by_id[5] == {"variable": "Body Class", "element_id": 5, "group_name": "Exterior / Body",
                        "code": "BodyClass", "data_type": "lookup", "decode": "Pattern"}
    # Elements without a group are listed with the empty text; private and
    # undecodable ones are not listed.
    assert by_id[142]["group_name"] == ""
    assert 186 not in by_id and 96 not in by_id and 8 not in by_id
    assert all(r["decode"] for r in rows)


def test_multi_valued():
    assert kestrano.multi_valued() == [
        "Note", "Other Restraint System Info", "Other Engine Info", "Other Bus Info",
        "Other Motorcycle Info", "Other Trailer Info", "Active Safety System Note"]


PLACEHOLDER_CALLS = [
    "kestrano.elements()", "kestrano.multi_valued()", "kestrano.cover_vins()",
]


def test_placeholder_build(placeholder_module_dir):
    calls = ", ".join(repr(c) for c in PLACEHOLDER_CALLS)
    code = f"""
import kestrano
for call in [{calls}]:
    for attempt in range(2):
        try:
            try:
                eval(call)
            except Exception as exc:
                print("caught by except Exception:", type(exc).__name__)
        except BaseException as exc:
            assert not isinstance(exc, Exception)
            assert type(exc).__mro__[1] is BaseException
            assert str(exc).startswith(
                "kestrano: this binary embeds the EMPTY placeholder artifact")
            print("panic", call)
print(kestrano.__version__)
"""
    out = run_python(code, placeholder_module_dir)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines == [f"panic {c}" for c in PLACEHOLDER_CALLS for _ in range(2)] + ["2.1.0"]
    assert "placeholder artifact" in out.stderr  # the panic is reported on stderr too
    # with the source location, relative to the source root, and the function
    # that was called
    assert re.search(r"kestrano panicked at (core|python)/src/\S+\.cpp:\d+ \(in elements\(\)\):\n",
                     out.stderr)


def test_module_file_holds_no_absolute_path_of_its_build():
    # The build maps source locations to core/src/... and python/src/...
    # (CMakeLists.txt): no absolute path to a source file, wherever the
    # checkout is, and neither this checkout nor the test build's directory.
    data = Path(_kestrano.__file__).read_bytes()
    assert b"python/src/module.cpp\0" in data  # a panic location, relative
    assert re.findall(rb"/(?:core|python)/src/[\w./-]*", data) == []
    placeholder = build_file("KESTRANO_PLACEHOLDER_MODULE", "placeholder/kestrano")
    for root in [REPO, *([placeholder.parents[1]] if placeholder else [])]:
        assert f"{root}/".encode() not in data, root


def test_failed_allocation_is_a_panic_that_says_memory_ran_out_and_where():
    # The address space is capped a little above what the process uses, so
    # the corpus of generate() cannot be allocated: a std::bad_alloc in the core.
    code = """
import resource, kestrano
kestrano.generate(10, seed=1)  # the archive and the worker pool are set up
with open("/proc/self/statm") as f:
    used = int(f.read().split()[0]) * resource.getpagesize()
hard = resource.getrlimit(resource.RLIMIT_AS)[1]
resource.setrlimit(resource.RLIMIT_AS, (used + (64 << 20), hard))
try:
    kestrano.generate(10_000_000, seed=1)
except BaseException as exc:
    print(type(exc).__name__, exc)
print(len(kestrano.generate(10, seed=1)))
"""
    out = run_python(code, kestrano.__path__[0] + "/..")
    assert out.returncode == 0, out.stderr
    message = "out of memory: a memory allocation failed (std::bad_alloc)"
    assert out.stdout.splitlines() == [f"PanicException {message}", "10"]
    assert f"kestrano panicked in generate():\n{message}\n" in out.stderr
