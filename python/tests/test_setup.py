"""scripts/setup.sh stops with a message, before it installs anything, when the
interpreter it would make .venv from cannot serve: missing, older than 3.11,
or without ensurepip (which venv needs for pip) and not Debian's, whose venv
package set-up could install.

Each case runs a copy of the script in an empty directory, with PYTHON naming
this interpreter made to report another version or to lack ensurepip."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import REPO

# This interpreter, with what a case changes set before the script's code runs.
# It lives in the test's directory, so no Debian package owns it.
FAKE_PYTHON = f"""#!{sys.executable}
import importlib.util, os, sys
if sys.argv[1:2] != ["-c"]:
    sys.exit("this test interpreter runs only -c CODE")
sys.version_info = VERSION
if not ENSUREPIP:
    find_spec = importlib.util.find_spec
    importlib.util.find_spec = lambda name, *a: None if name == "ensurepip" else find_spec(name, *a)
sys.executable = os.path.abspath(__file__)
code = sys.argv[2]
sys.argv = ["-c", *sys.argv[3:]]
exec(code)
"""

CASES = {
    "missing": (None, True, "setup: {python} not found: kestrano needs Python 3.11 or later"),
    "too old": ((3, 10, 13, "final", 0), True,
                "setup: {python} is Python 3.10.13; kestrano needs Python 3.11 or later"),
    "no ensurepip": ((3, 12, 1, "final", 0), False,
                     "setup: {python} (Python 3.12.1) has no ensurepip module, so it cannot "
                     "make .venv: install its venv support or set PYTHON to an interpreter "
                     "that has it"),
}


@pytest.mark.parametrize("case", CASES)
def test_setup_stops_on_an_interpreter_that_cannot_make_the_venv(case, tmp_path):
    version, ensurepip, message = CASES[case]
    (tmp_path / "scripts").mkdir()
    shutil.copy(REPO / "scripts" / "setup.sh", tmp_path / "scripts")
    shutil.copy(REPO / "requirements-dev.txt", tmp_path)
    python = tmp_path / "bin" / "python3"
    if version:
        python.parent.mkdir()
        python.write_text(FAKE_PYTHON.replace("VERSION", repr(version))
                                     .replace("ENSUREPIP", repr(ensurepip)))
        python.chmod(0o755)
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    run = subprocess.run([tmp_path / "scripts" / "setup.sh"], env=dict(env, PYTHON=str(python)),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 1
    assert run.stderr.startswith(message.format(python=python)), run.stderr
    # Stopped before apt-get and before making anything.
    assert run.stdout == ""
    assert not (tmp_path / ".venv").exists()
