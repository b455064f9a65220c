#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine: the
# system libraries (when missing) and a .venv with the build tools and the
# test peers. Safe to run again; it only does what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(g++ make pkg-config libre2-dev libmimalloc-dev libgtest-dev libsnappy-dev
              libzstd-dev zlib1g-dev liblz4-dev libbrotli-dev ccache valgrind clang-format)
missing=()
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
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  # The JRE's alternatives link its man pages; slim images lack the folder.
  if ((java_missing)); then $SUDO mkdir -p /usr/share/man/man1; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

PYTHON="${PYTHON:-python3}"
stamp=".venv/.requirements-$(sha256sum requirements-dev.txt | cut -c1-16)"
if [ ! -f "$stamp" ]; then
  echo "setup: creating .venv"
  [ -x .venv/bin/python ] || "$PYTHON" -m venv .venv
  .venv/bin/python -m pip install -q --upgrade pip
  .venv/bin/python -m pip install -q -r requirements-dev.txt
  rm -f .venv/.requirements-*
  touch "$stamp"
fi
