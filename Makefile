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
PYENV_ROOT := $(or $(shell pyenv root 2>/dev/null),$(HOME)/.pyenv)
PYTHON310 := $(lastword $(sort $(wildcard $(PYENV_ROOT)/versions/3.10.*/bin/python3.10)))
BUILD_STAMP := $(VENV)/.vorm-installed
BUILD_INPUTS := $(shell find src include -not -name '__pycache__' -not -path '*/__pycache__/*' 2>/dev/null) \
                $(wildcard CMakeLists.txt pyproject.toml README.md)

.PHONY: venv deps build test demo bench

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
	@$(PY) -m pytest -q $(PYTEST_ARGS) tests || { rc=$$?; \
	    if [ $$rc = 5 ]; then echo "pytest collected no tests (exit 5): counted as a failure" >&2; fi; \
	    exit $$rc; }

demo: deps build
	@if [ -f scripts/demo.py ]; then $(PY) scripts/demo.py; else echo "no chart kinds are built yet"; fi

bench: deps build
	@shopt -s nullglob; files=(benchmarks/*.py); \
	if [ $${#files[@]} = 0 ]; then echo "no benchmarks yet"; fi; \
	for f in "$${files[@]}"; do echo "== $$f"; $(PY) "$$f" || exit $$?; done
