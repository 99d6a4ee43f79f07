# vorm_data_api: build, test and run.  Re-runs are cheap: the venv is made once,
# apt is skipped when its packages are there, and the package is reinstalled
# only when a file under src/ or include/ (or CMakeLists.txt, pyproject.toml)
# changed since the last install.
SHELL := /bin/bash
.DEFAULT_GOAL := test

VENV := .venv
PY := $(VENV)/bin/python
APT_PACKAGES := mariadb-server fonts-wqy-microhei
PYTEST_ARGS ?=
# Test processes (pytest-xdist; each test file runs whole in one of them, each
# process starts its own MariaDB server): one per CPU, at most 8; 0 runs them in this process.
PYTEST_WORKERS ?= $(shell n=$$(nproc 2>/dev/null || echo 1); echo $$(( n < 8 ? n : 8 )))
PYENV_ROOT := $(or $(shell pyenv root 2>/dev/null),$(HOME)/.pyenv)
PYTHON310 := $(lastword $(sort $(wildcard $(PYENV_ROOT)/versions/3.10.*/bin/python3.10)))
BUILD_STAMP := $(VENV)/.vorm-installed
BUILD_INPUTS := $(shell find src include -not -name '__pycache__' -not -path '*/__pycache__/*' 2>/dev/null) \
                $(wildcard CMakeLists.txt pyproject.toml README.md)

.PHONY: venv deps build test demo bench fuzz

venv: $(PY)

$(PY):
	@if [ -n "$(PYTHON310)" ]; then \
	    echo "creating $(VENV) with $(PYTHON310)"; \
	    "$(PYTHON310)" -m venv $(VENV); \
	else \
	    echo "WARNING: no CPython 3.10 under $(PYENV_ROOT)/versions; falling back to python3 ($$(python3 --version 2>&1))" >&2; \
	    python3 -m venv $(VENV); \
	fi

deps:
	@if dpkg -s $(APT_PACKAGES) >/dev/null 2>&1; then \
	    echo "apt packages present: $(APT_PACKAGES)"; \
	else \
	    set -e; export DEBIAN_FRONTEND=noninteractive; \
	    apt-get update; \
	    apt-get install -y $(APT_PACKAGES); \
	fi

build: $(BUILD_STAMP)

$(BUILD_STAMP): $(PY) $(BUILD_INPUTS)
	$(VENV)/bin/pip install ".[test]"
	@touch $@

test: deps build
	@$(PY) -m pytest -q -n $(PYTEST_WORKERS) --dist loadfile $(PYTEST_ARGS) tests || { rc=$$?; \
	    if [ $$rc = 5 ]; then echo "pytest collected no tests (exit 5): counted as a failure" >&2; fi; \
	    exit $$rc; }

demo: deps build
	@if [ -f scripts/demo.py ]; then $(PY) scripts/demo.py; else echo "no chart kinds are built yet"; fi

bench: deps build
	@shopt -s nullglob; files=(benchmarks/[!_]*.py); \
	if [ $${#files[@]} = 0 ]; then echo "no benchmarks yet"; fi; \
	for f in "$${files[@]}"; do echo "== $$f"; $(PY) "$$f" || exit $$?; done

# Fuzz the grammar reader, evaluator and dry run (fuzz/fuzz_grammar.py) for
# FUZZ_TIME seconds; a crash, hang or SystemError stops it and leaves the
# input in fuzz/artifacts/.  atheris goes into the venv for this target only.
FUZZ_TIME ?= 600
ATHERIS := atheris==2.3.0

fuzz: deps build
	$(VENV)/bin/pip install -q --only-binary=:all: "$(ATHERIS)"
	@mkdir -p fuzz/artifacts; work=$$(mktemp -d); \
	$(PY) fuzz/fuzz_grammar.py -max_total_time=$(FUZZ_TIME) -timeout=20 -rss_limit_mb=4096 \
	    -dict=fuzz/grammar.dict -artifact_prefix=fuzz/artifacts/ -print_final_stats=1 \
	    "$$work" fuzz/corpus; rc=$$?; rm -rf "$$work"; exit $$rc
