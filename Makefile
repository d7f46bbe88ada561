# Developer entry points.  Both main targets install what is missing, then build incrementally.
PYTHON ?= python3
BUILD  ?= build/dev
JOBS   ?= $(shell nproc)

export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: setup build demo test test-cpp test-py bench clean

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$$(command -v $(PYTHON)) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	PYTHONPATH=$(BUILD) $(PYTHON) examples/demo.py

test-cpp: build
	@if [ -x $(BUILD)/kelvane_cpp_tests ]; then $(BUILD)/kelvane_cpp_tests --gtest_brief=1; fi
	@if [ -x $(BUILD)/kelvane_bind_tests ]; then $(BUILD)/kelvane_bind_tests --gtest_brief=1; fi
	@if [ -x $(BUILD)/kelvane_alloc_tests ]; then $(BUILD)/kelvane_alloc_tests; fi

test-py: build
	PYTHONPATH=$(BUILD) $(PYTHON) -m pytest -q tests

test: test-cpp test-py

bench: build
	@bash scripts/setup.sh --bench
	@for b in bench/bench_*.py; do echo "== $$b"; PYTHONPATH=$(BUILD) $(PYTHON) $$b || exit 1; done

clean:
	rm -rf build
