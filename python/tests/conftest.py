import os
import platform
import signal
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest

import kestrano

REPO = Path(__file__).resolve().parents[2]

# The tests wait for the processes they start and read how those ended. A
# launcher may have left SIGCHLD ignored (some service managers do), and then
# the kernel reaps every child at once: a wait finds none, and subprocess
# reports any ending as a success. The children inherit the default from here.
signal.signal(signal.SIGCHLD, signal.SIG_DFL)


def build_file(variable, relative):
    """A file of the test build that the package does not hold: the path in
    the environment variable `variable` when it is set (`make test` sets it),
    else `relative` in the build directory of the module under test (<build>
    of a module imported from <build>/pkg, or the default build directory
    build/skbuild of an installed one). None when that build has no such file."""
    if os.environ.get(variable):
        return Path(os.environ[variable])
    package = Path(kestrano.__file__).resolve().parent
    build = package.parents[1] if package.parent.name == "pkg" else REPO / "build" / "skbuild"
    return build / relative if (build / relative).exists() else None


def wheel_name():
    """The file name of the wheel `make wheel` writes on this machine."""
    with open(REPO / "pyproject.toml", "rb") as f:
        version = tomllib.load(f)["project"]["version"]
    return f"kestrano-{version}-cp311-abi3-linux_{platform.machine()}.whl"


@pytest.fixture(scope="session")
def wheel():
    """The wheel for other machines: the one `make test` names in
    KESTRANO_WHEEL, else one built here with `make wheel`."""
    named = os.environ.get("KESTRANO_WHEEL")
    if named:
        path = Path(named)
        assert path.is_file(), f"KESTRANO_WHEEL names {named}, which does not exist"
        return path
    built = subprocess.run(["make", "-C", str(REPO), "--no-print-directory", "wheel"],
                           capture_output=True, text=True)
    assert built.returncode == 0, built.stdout + built.stderr
    path = REPO / "dist" / wheel_name()
    assert path.is_file(), built.stdout
    return path


@pytest.fixture(scope="session")
def placeholder_module_dir(tmp_path_factory):
    """A copy of the package whose native module embeds the empty placeholder
    artifact (built beside the real one by the test build)."""
    built = build_file("KESTRANO_PLACEHOLDER_MODULE", "placeholder/kestrano")
    if not built or not built.is_dir():
        pytest.skip("no placeholder module in this build")
    root = tmp_path_factory.mktemp("placeholder")
    pkg = root / "kestrano"
    pkg.mkdir()
    (pkg / "__init__.py").write_text((REPO / "python" / "kestrano" / "__init__.py").read_text())
    for so in built.glob("_kestrano*.so"):
        (pkg / so.name).write_bytes(so.read_bytes())
    return root


def run_python(code, path):
    """Runs `code` in a fresh interpreter with `path` first on sys.path."""
    env = dict(os.environ, PYTHONPATH=str(path))
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
