# kestrano: `make demo` decodes with the embedded vPIC data, `make test` builds
# and runs every test. Both set up a fresh machine first.
SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
ARTIFACT := build/vpic.kar
SNAPSHOT := data/vpic-lite.sqlite.gz
BUILD_DIR := build/skbuild
ASAN_DIR := build/asan
export KESTRANO_DATA := $(abspath $(ARTIFACT))
# The wheel `make wheel` writes: one abi3 wheel for CPython 3.11 and later.
VERSION := $(shell sed -n 's/^version = "\(.*\)"$$/\1/p' pyproject.toml)
WHEEL := dist/kestrano-$(VERSION)-cp311-abi3-linux_$(shell uname -m).whl
WHEEL_BUILD_DIR := build/wheel

.PHONY: all setup data download install wheel demo test check-layers test-sanitize test-ubsan-module \
        test-cpp test-python \
        bench cover format lint clean

all: install

setup:
	@scripts/setup.sh

# The archive, built once from the bundled snapshot and the cover corpus.
data: $(ARTIFACT)
$(ARTIFACT): tools/build_archive.py tools/vpic_schema.sql $(SNAPSHOT) data/cover_vins.txt
	@mkdir -p build
	python3 tools/build_archive.py $(SNAPSHOT) --cover data/cover_vins.txt -o $@

download:
	@echo "The vPIC snapshot ships with the repository: $(SNAPSHOT)"
	@echo "(NHTSA vPIC standalone database, reduced to the tables the decoder reads)."
	@echo "To use a newer one, replace that file with a gzip of a vPIC SQLite export and run 'make data'."

# Builds the module with the real archive embedded (and the C++ tests) into
# .venv, reusing the build directory between runs. WERROR=ON makes compiler
# warnings errors.
WERROR ?= OFF
install: setup data
	$(PY) -m pip install -q --no-build-isolation \
	  -C build-dir=$(BUILD_DIR) -C cmake.define.KESTRANO_TESTS=ON \
	  -C cmake.define.KESTRANO_WERROR=$(WERROR) .

# The wheel for other machines, with the real archive embedded (a plain
# `pip install .` without KESTRANO_DATA embeds the empty placeholder). It has
# its own build directory, so a second run rebuilds only what changed.
wheel: setup data
	$(PY) -m pip wheel -q --no-build-isolation --no-deps -w dist \
	  -C build-dir=$(WHEEL_BUILD_DIR) -C cmake.define.KESTRANO_WERROR=$(WERROR) .
	@test -f $(WHEEL) || { echo "make wheel: no $(WHEEL) was written" >&2; exit 1; }
	@echo "built $(WHEEL)"

demo: install
	$(PY) tools/demo.py

# The folders of core/src are layers (core/README.md): no include upwards.
check-layers:
	python3 tools/check_layers.py --self-test
	python3 tools/check_layers.py

# The Python tests also install the wheel into a fresh virtual environment.
test: check-layers install wheel
	$(VENV)/bin/ctest --test-dir $(BUILD_DIR) --output-on-failure
	KESTRANO_WHEEL=$(abspath $(WHEEL)) \
	KESTRANO_PLACEHOLDER_MODULE=$(abspath $(BUILD_DIR))/placeholder/kestrano \
	KESTRANO_PARQUET_TOOL=$(abspath $(BUILD_DIR))/core/parquet_tool \
	  $(PY) -m pytest -q python/tests

# The C++ tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
# then the Python module built with UndefinedBehaviorSanitizer (into its own
# build directory) under the Python tests that end threads inside calls,
# fork or interrupt calls, any finding fatal.
SANITIZE := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
test-sanitize: setup data
	$(VENV)/bin/cmake -S . -B $(ASAN_DIR) -G Ninja -DKESTRANO_TESTS=ON -DKESTRANO_PYTHON=OFF \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	  -DCMAKE_BUILD_TYPE=Asan -DCMAKE_CXX_FLAGS_ASAN="-O1 -g $(SANITIZE)" \
	  -DCMAKE_C_FLAGS_ASAN="-O1 -g $(SANITIZE)" -DCMAKE_EXE_LINKER_FLAGS_ASAN="$(SANITIZE)"
	$(VENV)/bin/cmake --build $(ASAN_DIR) --target core_tests
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  $(VENV)/bin/ctest --test-dir $(ASAN_DIR) --output-on-failure
	$(MAKE) --no-print-directory test-ubsan-module

# The module alone with UndefinedBehaviorSanitizer: gcc links its runtime
# (libubsan) into the module dynamically, so the interpreter needs no
# preloading. AddressSanitizer is left out here: its runtime would have to be
# preloaded into the interpreter. Only the module and its placeholder copy are
# built (no C++ tests), and only UBSAN_PYTHON_TESTS run, against the package
# copy in $(UBSAN_DIR)/pkg, whose import is checked first.
UBSAN_DIR := build/ubsan
UBSAN := -fsanitize=undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
UBSAN_PYTHON_TESTS := python/tests/test_exit.py python/tests/test_fork.py python/tests/test_interrupt.py
UBSAN_ENV := PYTHONPATH=$(abspath $(UBSAN_DIR))/pkg \
  KESTRANO_PLACEHOLDER_MODULE=$(abspath $(UBSAN_DIR))/placeholder/kestrano \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
test-ubsan-module: setup data
	$(VENV)/bin/cmake -S . -B $(UBSAN_DIR) -G Ninja -DKESTRANO_TESTS=ON \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja -DPython3_EXECUTABLE=$(abspath $(PY)) \
	  -DCMAKE_BUILD_TYPE=Ubsan -DCMAKE_CXX_FLAGS_UBSAN="-O1 -g $(UBSAN)" \
	  -DCMAKE_C_FLAGS_UBSAN="-O1 -g $(UBSAN)" -DCMAKE_MODULE_LINKER_FLAGS_UBSAN="$(UBSAN)"
	$(VENV)/bin/cmake --build $(UBSAN_DIR) --target _kestrano _kestrano_placeholder
	$(UBSAN_ENV) $(PY) -c 'import sys, kestrano; f = kestrano._kestrano.__file__; print(f); \
	  sys.exit(0 if f.startswith(sys.argv[1]) else "not the sanitizer build")' $(abspath $(UBSAN_DIR))/pkg/
	$(UBSAN_ENV) $(PY) -m pytest -q $(UBSAN_PYTHON_TESTS)

bench: install
	$(PY) bench/run.py

cover: install
	$(PY) tools/choose_cover_vins.py

# C++ through clang-format (.clang-format); Python through ruff's fixes (import
# order, newer syntax). Ruff's formatter is not run: it would rewrite the
# aligned continuation lines the Python here is written in.
CXX_FILES = $(shell find core python -name '*.cpp' -o -name '*.h')
format: setup
	clang-format -i --style=file $(CXX_FILES)
	$(VENV)/bin/ruff check --fix --quiet .

# The Python lint (ruff, configured in pyproject.toml); CI runs it.
lint: setup
	$(VENV)/bin/ruff check --quiet .

clean:
	rm -rf build
