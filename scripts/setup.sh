#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine: the
# system libraries (when missing) and a .venv with the build tools and the
# test peers. Safe to run again; it only does what is missing.
#
# PYTHON names the interpreter .venv is made from (default python3); it must
# be Python 3.11 or later. Stops with a message, before installing anything,
# when it is older or cannot make a virtual environment.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "setup: $*" >&2
  exit 1
}

PYTHON="${PYTHON:-python3}"
requirements_hash="$(sha256sum requirements-dev.txt | cut -c1-16)"
stamp=".venv/.requirements-$requirements_hash"

# .venv is (re)made unless it is complete: the stamp is written only after
# every requirement is installed, and a venv made without ensurepip has no pip.
need_venv=0
if [ ! -f "$stamp" ] && ! { [ -x .venv/bin/python ] && .venv/bin/python -c 'import pip' 2>/dev/null; }
then
  need_venv=1
fi

missing=()
if ((need_venv)); then
  command -v "$PYTHON" >/dev/null 2>&1 ||
    fail "$PYTHON not found: kestrano needs Python 3.11 or later (set PYTHON to one)"
  # One probe: the version, whether ensurepip (which venv needs to install pip)
  # is there, and the interpreter's own file (PYTHON may be a shim or a link).
  read -r py_version py_ok py_ensurepip py_exe < <("$PYTHON" -c '
import importlib.util, sys
print("%d.%d.%d" % sys.version_info[:3], int(sys.version_info >= (3, 11)),
      int(importlib.util.find_spec("ensurepip") is not None), sys.executable)') ||
    fail "$PYTHON does not run"
  ((py_ok)) ||
    fail "$PYTHON is Python $py_version; kestrano needs Python 3.11 or later (set PYTHON to one)"
  if ((!py_ensurepip)); then
    # Debian ships ensurepip in python3.X-venv, apart from the interpreter.
    # Another interpreter's venv support cannot come from apt.
    py_minor="${py_version%.*}"
    venv_package="python$py_minor-venv"
    dpkg -S "$(readlink -f "$py_exe")" >/dev/null 2>&1 ||
      fail "$py_exe (Python $py_version) has no ensurepip module, so it cannot make .venv:" \
           "install its venv support or set PYTHON to an interpreter that has it"
    dpkg -s "$venv_package" >/dev/null 2>&1 ||
      missing+=("$venv_package")
  fi
fi

DEB_PACKAGES=(g++ make pkg-config libre2-dev libmimalloc-dev libgtest-dev libsnappy-dev
              libzstd-dev zlib1g-dev liblz4-dev libbrotli-dev ccache valgrind clang-format)
for p in "${DEB_PACKAGES[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# Spark (a test peer) runs on Java 17 or later; Debian's runtime when there is
# no java on PATH.
java_missing=0
command -v java >/dev/null 2>&1 || java_missing=1
if ((java_missing)); then missing+=(openjdk-17-jre-headless); fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 ||
      fail "installing ${missing[*]} needs root: run this as root or install sudo"
    SUDO="sudo"
  fi
  $SUDO apt-get update -qq
  # The JRE's alternatives link its man pages; slim images lack the folder.
  if ((java_missing)); then $SUDO mkdir -p /usr/share/man/man1; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if ((need_venv)); then
  echo "setup: creating .venv"
  # Over an existing .venv this adds what is missing (pip) and keeps the rest.
  "$PYTHON" -m venv .venv
fi
if [ ! -f "$stamp" ]; then
  .venv/bin/python -m pip install -q --upgrade pip
  .venv/bin/python -m pip install -q -r requirements-dev.txt
  rm -f .venv/.requirements-*
  touch "$stamp"
fi

# A wheelhouse of what the README's cluster install puts beside the wheel
# (pyarrow and pandas, with what they need), at the versions .venv has, so
# that the test of that install makes its environment without a network.
# Filled again only when the requirements change.
wheelhouse=build/wheelhouse
wheelhouse_stamp="$wheelhouse/.requirements-$requirements_hash"
if [ ! -f "$wheelhouse_stamp" ]; then
  echo "setup: filling $wheelhouse"
  rm -rf "$wheelhouse"
  mkdir -p "$wheelhouse"
  # .venv's own versions as constraints (kestrano itself is no PyPI package).
  .venv/bin/python -m pip freeze --exclude-editable --exclude kestrano \
    >"$wheelhouse/constraints.txt"
  .venv/bin/python -m pip download -q --only-binary :all: -d "$wheelhouse" \
    -c "$wheelhouse/constraints.txt" pyarrow pandas
  touch "$wheelhouse_stamp"
fi
