"""Inputs for the grammar reader, the evaluator and its dry run that must end in
an ordinary Python exception (or a result), never a crash or SystemError: the
fuzz corpus (fuzz/corpus, the first byte picks the target as in
fuzz/fuzz_grammar.py) and the stress inputs kept from fuzzing."""

import datetime as dt
from pathlib import Path

import pandas as pd
import pytest

from vorm_data_api._mychart import grammar
from vorm_data_api._mychart.dryrun import SexpMock
from vorm_data_api._mychart.h_grammar_to_list import grammar_to_list

CORPUS = Path(__file__).resolve().parent.parent / "fuzz" / "corpus"
DATES = [dt.date(2023, 1, 1) + dt.timedelta(days=7 * i) for i in range(60)]


class Service:
    def __init__(self, *args, **kwargs):
        pass

    def get_data(self, param):
        return pd.DataFrame({"date": DATES, "value": [float(i % 17) - 3.0 for i in range(len(DATES))]})

    def get_info(self, param):
        return {"kovant_id": param.kovant_id, "name": param.kovant_id, "unit": "吨", "freq": "周",
                "data_source": "fuzz"}


@pytest.fixture(autouse=True)
def service(monkeypatch):
    monkeypatch.setattr(grammar, "get_service_depot",
                        lambda: {"name": "mysql", "class_obj": Service, "option": {"database": None}})


TARGETS = {
    "reader": grammar_to_list,
    "sexp": lambda text: grammar.Sexp(text).get_result(),
    "mock": lambda text: SexpMock(text).get_used_id_lst(),
}


def outcome(target, text):
    """None for a result, else the exception's type; SystemError is let through."""
    try:
        TARGETS[target](text)
    except SystemError:
        raise
    except Exception as exc:  # any ordinary exception is an accepted answer
        return type(exc)
    return None


def corpus_cases():
    for path in sorted(CORPUS.iterdir()):
        data = path.read_bytes()
        yield pytest.param(list(TARGETS)[data[0] % 3], data[1:].decode("utf-8", "surrogateescape"), id=path.name)


@pytest.mark.parametrize("target, text", list(corpus_cases()))
def test_corpus_evaluates(target, text, capsys):
    assert outcome(target, text) is None


DEEP = 100_000
STRESS = [
    # (id, text, exception for reader, for the evaluator and the dry run)
    ("nested-empty-forms", "(" * DEEP + ")" * DEEP, None, IndexError),
    ("nested-operators", "(K " + "(+ " * DEEP + "(SERIE ID000001)" + ")" * DEEP + ")", None, RecursionError),
    ("nested-setvar", "(K (SERIE a) (SETVAR " + "(" * DEEP + ")" * DEEP + "))", None, RecursionError),
    ("unclosed", "(" * DEEP, Exception, Exception),
    ("unopened", ")" * DEEP, Exception, Exception),
    ("lone-surrogate-date", '(K (SERIE ID000001 (start_date "\ud800")))', None, Exception),
    ("shift-past-c-long", "(K (SHIFT (SERIE ID000001) (period -99999999999999999999)))", None, OverflowError),
    ("year-out-of-range", "(K (SERIE ID000001 (start_date 99999-01-01)))", None, Exception),
    ("remove-date-overflow", "(K (SERIE ID000001 (remove_date 99999999999999999999)))", None, Exception),
    ("empty-operator", "(K (- ))", None, IndexError),
    ("bare-word", "x", None, IndexError),
    ("sixteen-series", "(K (" + "(SERIE ID000001) " * 16 + "))", None, Exception),
]


@pytest.mark.parametrize("text, reader_error, evaluator_error", [c[1:] for c in STRESS], ids=[c[0] for c in STRESS])
def test_stress_inputs_end_in_python_exceptions(text, reader_error, evaluator_error, capsys):
    for target, expected in (("reader", reader_error), ("sexp", evaluator_error), ("mock", evaluator_error)):
        got = outcome(target, text)
        if expected is None:
            assert got is None, target
        else:
            assert got is not None and issubclass(got, expected), (target, got)
