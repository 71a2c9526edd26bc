# `make demo`, `make test` and `make bench` set everything up first.
SHELL := /bin/bash
PY := .venv/bin/python
JOBS := $(shell nproc)
BUDGET_JOBS := 4

.PHONY: bootstrap demo test test-cpp test-python store-model bench bench-arch sanitize install-check clean

bootstrap:
	@scripts/bootstrap

demo: bootstrap
	@$(PY) scripts/demo.py

test: bootstrap
	@$(MAKE) --no-print-directory test-cpp test-python

test-cpp:
	ctest --test-dir build/release --output-on-failure -j $(JOBS)

# Tests of time budgets (marker "budget") run after the others, on a few workers, so that a machine
# busy with the parallel phase does not eat the budgets they check.
test-python:
	$(PY) -m pytest -n $(JOBS) -p no:cacheprovider -p no:benchmark -m "not budget" tests
	$(PY) -m pytest -n $(BUDGET_JOBS) -p no:cacheprovider -p no:benchmark -m budget tests

# The model store's model-based test under a new random seed (printed: set DIVEVI_STORE_MODEL_SEED to run it
# again), 90 examples in each of its thirteen cases; `make test` runs its fixed examples. Both can be given in the
# environment (DIVEVI_STORE_MODEL_SEED=... STORE_MODEL_EXAMPLES=300 make store-model), and so can the workers
# (STORE_MODEL_JOBS, 5 by default: a long run beside others on a shared machine) and the cases
# (STORE_MODEL_CASES, a pytest -k expression such as key-0).
# Log capture is off: pytest keeps every record a test logs, and a record holds the exception it names, whose
# frames hold a whole catalog; over an hour's examples that is gigabytes a worker.
STORE_MODEL_EXAMPLES ?= 90
STORE_MODEL_JOBS ?= 5
STORE_MODEL_CASES ?=
store-model: bootstrap
	@seed=$${DIVEVI_STORE_MODEL_SEED:-$$RANDOM$$RANDOM}; echo "store model: DIVEVI_STORE_MODEL_SEED=$$seed"; \
	DIVEVI_STORE_MODEL_SEED=$$seed DIVEVI_STORE_MODEL_EXAMPLES=$(STORE_MODEL_EXAMPLES) \
	$(PY) -m pytest -n $(STORE_MODEL_JOBS) -p no:cacheprovider -p no:benchmark -p no:logging -q -W ignore \
	$(if $(STORE_MODEL_CASES),-k "$(STORE_MODEL_CASES)") tests/deps/brevane_core/test_store_model.py

# Our benchmark binaries are built optimised (-O3, NDEBUG). Debian's Google Benchmark library was
# itself compiled without NDEBUG, and its reporter says so in every run ("Library was built as
# DEBUG"): that concerns the timing harness, not the code measured.
bench: bootstrap
	@echo "note: the benchmarks are built -O3 -DNDEBUG; the 'Library was built as DEBUG' line below is Debian's Google Benchmark library describing its own build"
	@for b in build/release/*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done
	$(PY) benchmarks/run.py

# The native benchmarks in the host build (-march=native) and in a generic build beside it
# (build/generic), interleaved and repeated, with the ratio host / generic per kernel.
bench-arch: bootstrap
	@$(PY) scripts/bench_arch.py

# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: bootstrap
	@scripts/sanitize

# `pip install .` into a fresh environment, then an import.
install-check: bootstrap
	@scripts/install-check

clean:
	rm -rf build .venv divevi_ro_zera/_native*.so
