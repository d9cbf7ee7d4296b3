# make demo   reads the shipped sample mesh (or FILE=path) and prints a summary
# make test   runs the test suite, then a short fuzzing round under the sanitizers
# make sanitize  runs the test suite and a fuzzing round with the module built
#              with AddressSanitizer and UndefinedBehaviorSanitizer
# make fuzz    a longer fuzzing campaign (CASES=20000 SEED=1 by default)
# make sample  writes the sample meshes in examples/ anew
# make picture renders docs/elbow.png, docs/mixing_elbow_zones.png,
#              docs/mixing_elbow_temperature.png, docs/mixing_elbow_step.png,
#              docs/mixing_elbow_plane.png and docs/mixing_elbow_residuals.png
#              from the mixing elbow of casgrid.examples (CASGRID_DATA, below)
# make docs    builds the documentation site into build/docs/html
# make bench   writes the benchmark meshes once into bench/data/ and measures the
#              installed module (python -m bench); BENCH="--only hex2m --repeat 3"
#              passes options, BENCH=--solution, --series or --hostile runs another;
#              BENCH=--large the 30 M-cell mesh (3 GB, written once; never in CI)
# All install what is missing first and are quick when everything is there.

VENV := .venv
PY := $(VENV)/bin/python
BUILD_DIR := build/release
ZLIB_DIR := build/zlib
SOURCES := $(shell find src -name '*.cpp' -o -name '*.h' -o -name '*.map' -o -name '*.py' -o -name '*.pyi' -o -name py.typed) CMakeLists.txt pyproject.toml
FILE ?= examples/sample.cas.h5

.PHONY: docs demo test setup build clean cpptests zlib asan sanitize fuzz fuzz-ci sample picture bench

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
	$(PY) examples/demo.py "$(FILE)"

# (casgrid's progress lines go to build/sample.log; the writer is tests.support's)
sample: $(VENV)/.built
	PYTHONPATH=$(CURDIR) $(PY) examples/make_sample.py > build/sample.log || { cat build/sample.log; exit 1; }
	@grep '^wrote' build/sample.log

BENCH ?=

bench: $(VENV)/.built $(ZLIB_DIR)/.built
	CASGRID_ZLIB_BUILD=$(CURDIR)/$(ZLIB_DIR) $(PY) -m bench $(BENCH)

# The sample data of casgrid.examples (the pictures, the docs' examples):
# taken from the folder CASGRID_DATA names, by default the real files beside
# the project where they are; without one, downloaded once into the cache.
CASGRID_DATA ?= $(wildcard $(abspath ../shared/cff-samples))
export CASGRID_DATA
SAMPLE_CASE = $$($(PY) -c 'import casgrid.examples; print(casgrid.examples.mixing_elbow().case)')

picture: $(VENV)/.built
	mkdir -p docs
	case=$(SAMPLE_CASE) && \
	$(PY) examples/plot_zones.py $$case docs/elbow.png > /dev/null && \
	$(PY) examples/boundary_zones.py $$case docs/mixing_elbow_zones.png boundary > /dev/null && \
	$(PY) examples/plot_solution.py $$case SV_T docs/mixing_elbow_temperature.png > /dev/null && \
	$(PY) examples/plot_step.py $${case%.cas.h5}.dat.h5 velocity docs/mixing_elbow_step.png > /dev/null && \
	$(PY) examples/plot_plane_report.py $$case 0,0.1,0 0,1,0 SV_T docs/mixing_elbow_plane.png > /dev/null && \
	$(VENV)/bin/casgrid residuals $${case%.cas.h5}.dat.h5 --plot docs/mixing_elbow_residuals.png > /dev/null

# The suite runs on two workers (pytest-xdist): it takes half the time on a
# machine of two cores or more. The module built with zlib's inflater is
# there for the test that compares it with the installed one.
test: $(VENV)/.built cpptests zlib
	CASGRID_ZLIB_BUILD=$(CURDIR)/$(ZLIB_DIR) $(PY) -m pytest -q -n 2
	$(MAKE) --no-print-directory fuzz-ci

# The module built with zlib's inflater in place of libdeflate
# (-DCASGRID_LIBDEFLATE=OFF), in its own build folder (ZLIB_DIR, above) and
# imported from there: for the test that compares both builds' arrays, and
# for the bench.

zlib: $(ZLIB_DIR)/.built

$(ZLIB_DIR)/.built: $(VENV)/.deps $(SOURCES)
	mkdir -p build
	flock build/.lock sh -c 'PATH=$(CURDIR)/$(VENV)/bin:$$PATH cmake -S . -B $(ZLIB_DIR) -G Ninja \
		-DCASGRID_LIBDEFLATE=OFF -DCMAKE_BUILD_TYPE=Release \
		-DPython_EXECUTABLE=$(CURDIR)/$(PY) \
		-Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) > /dev/null && \
		PATH=$(CURDIR)/$(VENV)/bin:$$PATH cmake --build $(ZLIB_DIR) > /dev/null'
	touch $@

# The C++ record tests, built beside the module.
cpptests: $(VENV)/.deps
	PATH=$(CURDIR)/$(VENV)/bin:$$PATH cmake -S . -B build/cpptests -G Ninja -DCASGRID_MODULE=OFF \
		-DCASGRID_CPP_TESTS=ON -DCMAKE_BUILD_TYPE=Debug > /dev/null
	PATH=$(CURDIR)/$(VENV)/bin:$$PATH cmake --build build/cpptests > /dev/null
	build/cpptests/record_tests

# The module built with the sanitizers, in its own build folder and imported
# from there (never installed into the venv). Python itself is not built with
# them, so their runtime is preloaded and leak detection is off for it. The
# C++ runtime is preloaded too: the sanitizer must find it at start-up to
# intercept exceptions thrown by the module.
ASAN_DIR := build/asan
ASAN_LIB := $(shell gcc -print-file-name=libasan.so 2>/dev/null) $(shell g++ -print-file-name=libstdc++.so.6 2>/dev/null)
ASAN_ENV := LD_PRELOAD="$(ASAN_LIB)" PYTHONPATH=$(CURDIR)/$(ASAN_DIR):$(CURDIR) \
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:max_allocation_size_mb=2048:allocator_may_return_null=0:$(ASAN_OPTIONS) \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 CASGRID_SANITIZED=$(CURDIR)/$(ASAN_DIR)
CASES ?= 20000
SEED ?= 1

asan: $(ASAN_DIR)/.built

$(ASAN_DIR)/.built: $(VENV)/.deps $(SOURCES)
	mkdir -p build
	flock build/.lock sh -c 'PATH=$(CURDIR)/$(VENV)/bin:$$PATH cmake -S . -B $(ASAN_DIR) -G Ninja \
		-DCASGRID_SANITIZE=ON -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g1" \
		-DPython_EXECUTABLE=$(CURDIR)/$(PY) \
		-Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) > /dev/null && \
		PATH=$(CURDIR)/$(VENV)/bin:$$PATH cmake --build $(ASAN_DIR) > /dev/null'
	touch $@

# The test suite and a fuzzing round, both on the sanitized module.
sanitize: $(ASAN_DIR)/.built
	$(ASAN_ENV) $(PY) -m pytest -q -p no:cacheprovider
	$(ASAN_ENV) $(PY) -m tests.fuzz.cfffuzz run --cases 3000 --seed 1

# The short round that `make test` runs: the regression corpus, then a few
# thousand generated cases with a fixed seed, under the sanitizers.
fuzz-ci: $(ASAN_DIR)/.built
	$(ASAN_ENV) $(PY) -m pytest -q -p no:cacheprovider tests/test_corpus.py
	$(ASAN_ENV) $(PY) -m tests.fuzz.cfffuzz run --cases 2000 --seed 1

# A longer campaign, over the real sample files too: it reports how many cases
# it tried and what it found, and writes the minimised findings to
# build/fuzz-findings (`python -m tests.fuzz.cfffuzz adopt` adds a fixed one to
# the corpus, tests/fuzz/corpus.json).
fuzz: $(ASAN_DIR)/.built
	$(ASAN_ENV) $(PY) -m tests.fuzz.cfffuzz run --cases $(CASES) --seed $(SEED) --real-samples --findings build/fuzz-findings

clean:
	rm -rf build $(VENV)/.built

# The documentation site, built offline into build/docs/html with warnings as
# errors, then its internal references checked (nitpicky); the pages'
# examples and the gallery run on casgrid.examples (CASGRID_DATA, above).
docs: $(VENV)/.built
	$(VENV)/bin/sphinx-build -q -W --keep-going -n -b html docs build/docs/html
