"""The wheel that `make wheel` writes for other machines: one abi3 wheel for
CPython 3.11 and later, with the real archive embedded, that pip installs into
a fresh virtual environment without a network and that decodes there as the
module under test does.

`make test` names the wheel it built in KESTRANO_WHEEL; started any other way,
the test builds it with `make wheel`."""

import json
import os
import platform
import re
import subprocess
import sys
import zipfile
from pathlib import Path

import kestrano
from conftest import REPO, wheel_name
from stream_helpers import VINS

# Real VINs, one with a wrong check digit and one that is no VIN at all.
CHECK_VINS = [*VINS[:4], "1HGCM82633A004353", "not a vin"]


def test_wheel_is_one_abi3_wheel_of_the_package(wheel):
    assert wheel.name == wheel_name()
    with zipfile.ZipFile(wheel) as whl:
        names = whl.namelist()
        info = next(n for n in names if n.endswith(".dist-info/WHEEL"))
        tags = [line.split(": ", 1)[1] for line in whl.read(info).decode().splitlines()
                if line.startswith("Tag: ")]
        licenses = {n.split("/", 1)[1]: whl.read(n) for n in names
                    if ".dist-info/licenses/" in n}
        module = whl.read("kestrano/_kestrano.abi3.so")
    assert tags == [f"cp311-abi3-linux_{platform.machine()}"]
    # The package and its one native module: no placeholder copy, no test tools.
    package = sorted(n for n in names if not n.startswith("kestrano-"))
    assert package == ["kestrano/__init__.py", "kestrano/_kestrano.abi3.so"]
    # The license the metadata declares, as the repository holds it.
    assert licenses == {"licenses/LICENSE": (REPO / "LICENSE").read_bytes()}
    # Its source locations are relative: no path of the machine that built it.
    assert re.findall(rb"/(?:core|python)/src/[\w./-]*", module) == []


def test_wheel_installed_in_a_fresh_venv_decodes_like_the_module(wheel, tmp_path):
    venv = tmp_path / "venv"
    python = venv / "bin" / "python"
    # Nothing of the suite's own environment may reach the new interpreter.
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True, env=env)
    pip = subprocess.run([python, "-m", "pip", "install", "-q", "--no-index", "--no-deps",
                          str(wheel)], capture_output=True, text=True, env=env)
    assert pip.returncode == 0, pip.stderr

    code = ("import json, sys, kestrano; print(json.dumps([kestrano._kestrano.__file__, "
            "kestrano.__version__, [kestrano.decode_json(v) for v in sys.argv[1:]]]))")
    run = subprocess.run([python, "-I", "-c", code, *CHECK_VINS], capture_output=True,
                         text=True, env=env, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    module, version, decodes = json.loads(run.stdout)
    assert Path(module).is_relative_to(venv)
    assert version == kestrano.__version__
    # The real archive: the placeholder would have refused every decode.
    assert json.loads(decodes[0])["attributes"]["Make"] == "Honda"
    assert decodes == [kestrano.decode_json(v) for v in CHECK_VINS]
