# make demo   reads the shipped sample mesh (or FILE=path) and prints a summary
# make test   runs the test suite
# Both install what is missing first and are quick when everything is there.

VENV := .venv
PY := $(VENV)/bin/python
BUILD_DIR := build/release
SOURCES := $(shell find src -name '*.cpp' -o -name '*.h') CMakeLists.txt pyproject.toml
FILE ?= examples/sample.cas.h5

.PHONY: demo test setup build clean cpptests

setup: $(VENV)/.deps

$(VENV)/.deps: scripts/setup.sh pyproject.toml
	scripts/setup.sh
	touch $@

build: $(VENV)/.built

$(VENV)/.built: $(VENV)/.deps $(SOURCES)
	mkdir -p build
	flock build/.lock $(PY) -m pip install -q --no-build-isolation --no-deps -Cbuild-dir=$(BUILD_DIR) .
	touch $@

demo: $(VENV)/.built
	$(PY) examples/demo.py $(FILE)

test: $(VENV)/.built cpptests
	$(PY) -m pytest -q

# The C++ record tests, built beside the module.
cpptests: $(VENV)/.deps
	PATH=$(CURDIR)/$(VENV)/bin:$$PATH cmake -S . -B build/cpptests -G Ninja -DCASGRID_MODULE=OFF \
		-DCASGRID_CPP_TESTS=ON -DCMAKE_BUILD_TYPE=Debug > /dev/null
	PATH=$(CURDIR)/$(VENV)/bin:$$PATH cmake --build build/cpptests > /dev/null
	build/cpptests/record_tests

clean:
	rm -rf build $(VENV)/.built
