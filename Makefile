# Developer entry points.  Both main targets install what is missing, then build incrementally.
PYTHON ?= python3
BUILD  ?= build/dev
JOBS   ?= $(shell nproc)
# The native benchmark programs and the header-alone checks: off unless asked (make bench, CI).
KELVANE_BUILD_BENCHES ?= $(if $(filter bench,$(MAKECMDGOALS)),ON,OFF)
KELVANE_HEADER_CHECKS ?= OFF
# make demo alone builds the module alone.
BUILD_TARGETS ?= $(if $(filter-out demo,$(or $(MAKECMDGOALS),build)),,kelvane)

export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: setup build demo test test-cpp test-py test-slow test-slow-cpp test-slow-py asan bench clean

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$$(command -v $(PYTHON)) \
	  -DKELVANE_BUILD_BENCHES=$(KELVANE_BUILD_BENCHES) -DKELVANE_HEADER_CHECKS=$(KELVANE_HEADER_CHECKS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) $(BUILD_TARGETS:%=--target %)

demo: build
	PYTHONPATH=$(BUILD) $(PYTHON) examples/demo.py
	cd $(BUILD) && PYTHONPATH=. $(PYTHON) $(CURDIR)/examples/mill_pocket.py

# Each gtest binary runs as $(JOBS) shards at once over the tests its filter selects; a failing shard's
# output is shown and fails the recipe.  Slow tests (gtest names starting with "Slow", pytest's `slow`
# mark) prove fast paths against the plain ones at full size: `make test` skips them, `make test-slow`
# runs only them.
SLOW_GTESTS := *.Slow*
define run_gtest_shards
	@for t in kelvane_cpp_tests kelvane_bind_tests kelvane_alloc_tests; do \
	  [ -x $(BUILD)/$$t ] || { echo "C++ test binary $(BUILD)/$$t was not built" >&2; exit 1; }; done; \
	logs=$$(mktemp -d); trap 'rm -rf "$$logs"' EXIT; status=0; \
	for t in kelvane_cpp_tests kelvane_bind_tests; do \
	  pids=; for i in $$(seq 0 $$(($(JOBS) - 1))); do \
	    GTEST_TOTAL_SHARDS=$(JOBS) GTEST_SHARD_INDEX=$$i $(BUILD)/$$t --gtest_brief=1 --gtest_filter='$(1)' >"$$logs/$$t.$$i" 2>&1 & \
	    pids="$$pids $$!"; done; \
	  i=0; failed=0; for p in $$pids; do \
	    wait $$p || { failed=1; echo "$$t shard $$i of $(JOBS) failed:" >&2; cat "$$logs/$$t.$$i" >&2; }; \
	    i=$$((i + 1)); done; \
	  if [ $$failed = 0 ]; then echo "$$t: $$(awk '/PASSED/ { n += $$4 } END { print n + 0 }' "$$logs/$$t".*) $(2) passed in $(JOBS) shards"; else status=1; fi; \
	done; $(3) exit $$status
endef

# The allocator checks are a plain binary, run once.
test-cpp: build
	$(call run_gtest_shards,-$(SLOW_GTESTS),tests,$(BUILD)/kelvane_alloc_tests || status=1;)

test-py: build
	PYTHONPATH=$(BUILD) $(PYTHON) -m pytest -q -n $(JOBS) -m "not slow" tests

test: test-cpp test-py

test-slow-cpp: build
	$(call run_gtest_shards,$(SLOW_GTESTS),slow tests,)

# pytest exits 5 when no test is marked slow.
test-slow-py: build
	PYTHONPATH=$(BUILD) $(PYTHON) -m pytest -q -n $(JOBS) -m slow tests || [ $$? = 5 ]

test-slow: test-slow-cpp test-slow-py

# AddressSanitizer + UndefinedBehaviorSanitizer build, running the C++ tests and the Python suite.
ASAN_BUILD ?= build/asan
ASAN_RT = $(shell $(CXX) -print-file-name=libasan.so):$(shell $(CXX) -print-file-name=libubsan.so)
ASAN_ENV = ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 PYTHONMALLOC=malloc

asan: setup
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_SANITIZE=ON -DPython_EXECUTABLE=$$(command -v $(PYTHON)) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(ASAN_ENV) $(ASAN_BUILD)/kelvane_cpp_tests --gtest_brief=1
	$(ASAN_ENV) $(ASAN_BUILD)/kelvane_bind_tests --gtest_brief=1
	$(ASAN_ENV) LD_PRELOAD=$(ASAN_RT) KELVANE_SANITIZED=1 PYTHONPATH=$(ASAN_BUILD) $(PYTHON) -m pytest -q -x tests

bench: build
	@bash scripts/setup.sh --bench
	@PYTHONPATH=$(BUILD) $(PYTHON) bench/run_all.py

clean:
	rm -rf build
