"""Fuzz the grammar reader, the evaluator and its dry run.

    .venv/bin/python fuzz/fuzz_grammar.py [libFuzzer options] [corpus dirs]

(`make fuzz` runs it for ten minutes.)  The first input byte picks the
target: `grammar_to_list`, `Sexp` over an in-process series service, or
`SexpMock`; the rest is the grammar text (UTF-8, undecodable bytes kept as
lone surrogates).  Any Python exception is an accepted answer except
SystemError, which means a native call broke the C API's rules; a crash or a
hang stops the fuzzer, which then writes the input to fuzz/artifacts/.
"""

import datetime as dt
import sys

import atheris

# Coverage comes from the Python code the grammar reaches: dateutil's parser
# (the SERIE dates) and the package's re-export layers.
with atheris.instrument_imports(include=["dateutil", "vorm_data_api"]):
    import dateutil.parser  # noqa: F401
    import vorm_data_api  # noqa: F401

import pandas as pd

from vorm_data_api._mychart import grammar
from vorm_data_api._mychart.dryrun import SexpMock
from vorm_data_api._mychart.h_grammar_to_list import grammar_to_list

DATES = [dt.date(2023, 1, 1) + dt.timedelta(days=7 * i) for i in range(60)]


class Service:
    """The series service the grammar builds for every SERIE: 60 weekly rows."""

    def __init__(self, *args, **kwargs):
        pass

    def get_data(self, param):
        return pd.DataFrame({"date": DATES, "value": [float(i % 17) - 3.0 for i in range(len(DATES))]})

    def get_info(self, param):
        return {"kovant_id": param.kovant_id, "name": param.kovant_id, "unit": "吨", "freq": "周",
                "data_source": "fuzz"}


SERVICE = {"name": "mysql", "class_obj": Service, "option": {"database": None}}
grammar.get_service_depot = lambda: SERVICE


class Quiet:
    """The fetch guard prints the failure and its traceback: keep the fuzzer's output readable."""

    def write(self, text):
        return len(text)

    def flush(self):
        pass


TARGETS = (
    grammar_to_list,
    lambda text: grammar.Sexp(text).get_result(),
    lambda text: SexpMock(text).get_used_id_lst(),
)


def run(target, text):
    try:
        target(text)
    except SystemError:
        raise
    except Exception:
        pass


def TestOneInput(data: bytes):
    if not data:
        return
    target = TARGETS[data[0] % len(TARGETS)]
    text = data[1:].decode("utf-8", "surrogateescape")
    saved = sys.stdout, sys.stderr
    sys.stdout = sys.stderr = Quiet()
    try:
        run(target, text)
    finally:
        sys.stdout, sys.stderr = saved


def main():
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
