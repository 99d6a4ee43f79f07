"""The fuzz targets and the in-process series service the evaluator runs
against.  Free of atheris: the regression tests (tests/test_fuzz_regressions.py)
use them too."""

import datetime as dt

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


# What the grammar's service factory is to return (`grammar.get_service_depot`).
SERVICE = {"name": "mysql", "class_obj": Service, "option": {"database": None}}

TARGETS = {
    "reader": grammar_to_list,
    "sexp": lambda text: grammar.Sexp(text).get_result(),
    "mock": lambda text: SexpMock(text).get_used_id_lst(),
}


def decode(data: bytes):
    """(target name, grammar text) of a fuzz input: the first byte picks the
    target, the rest is UTF-8 with undecodable bytes kept as lone surrogates."""
    return list(TARGETS)[data[0] % len(TARGETS)], data[1:].decode("utf-8", "surrogateescape")
