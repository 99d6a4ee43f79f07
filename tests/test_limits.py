"""Limits on what comes in from outside: grammar text nested too deep or
holding odd characters is refused by the reader before anything is fetched."""

import datetime as dt
import subprocess
import sys
from pathlib import Path

import pandas as pd
import pytest

from vorm_data_api._mychart import grammar
from vorm_data_api._mychart.dryrun import SexpMock

FUZZ = Path(__file__).resolve().parent.parent / "fuzz"


# --------------------------------------------------------------------------- grammar limits

class CountingService:
    fetched = []

    def __init__(self, *args):
        pass

    def get_data(self, param):
        CountingService.fetched.append(param.kovant_id)
        return pd.DataFrame({"date": [dt.date(2024, 1, d) for d in (1, 2, 3)], "value": [1.0, 2.0, 4.0]})

    def get_info(self, param):
        return {"kovant_id": param.kovant_id, "name": "n", "unit": "", "freq": "", "data_source": ""}


@pytest.fixture
def counting(monkeypatch):
    CountingService.fetched = []
    monkeypatch.setattr(grammar, "get_service_depot",
                        lambda: {"name": "mysql", "class_obj": CountingService, "option": {"database": None}})
    return CountingService.fetched


def nested(depth):
    """A grammar whose forms nest `depth` deep: the top form, then depth - 2 negations around a SERIE."""
    return "(K " + "(- " * (depth - 2) + "(SERIE ID000001)" + ")" * (depth - 2) + ")"


def opening(text, depth):
    """The position of the first "(" that opens a form `depth` deep."""
    level = 0
    for i, ch in enumerate(text):
        level += {"(": 1, ")": -1}.get(ch, 0)
        if ch == "(" and level == depth:
            return i


EVALUATORS = {"Sexp": lambda text: grammar.Sexp(text).get_result(),
              "SexpMock": lambda text: SexpMock(text).get_used_id_lst()}


@pytest.mark.parametrize("evaluator", EVALUATORS)
def test_grammar_nested_100_deep_evaluates(counting, evaluator):
    EVALUATORS[evaluator](nested(100))
    assert counting == (["ID000001"] if evaluator == "Sexp" else [])


@pytest.mark.parametrize("evaluator", EVALUATORS)
@pytest.mark.parametrize("text", [
    nested(101),
    "(K ((SERIE ID000001) " + "(" * 100_000 + ")" * 100_000 + "))",
    "(K (SERIE ID000001) (SETVAR " + "(" * 100_000 + "))",
], ids=["101-deep", "100000-deep-series", "unclosed-setvar"])
def test_grammar_nested_deeper_fails_in_the_reader_before_any_fetch(counting, evaluator, text):
    with pytest.raises(Exception) as info:
        EVALUATORS[evaluator](text)
    assert type(info.value) is Exception
    assert info.value.args == (f"forms nested deeper than 100 at position {opening(text, 101)}",)
    assert counting == []


@pytest.mark.parametrize("evaluator", EVALUATORS)
@pytest.mark.parametrize("text, message", [
    ("\ufeff(CURVE_SOLO (SERIE ID000001))", None),                  # a leading byte-order mark is skipped
    ("\ufeff", "empty grammar"),
    ("\x00(CURVE_SOLO (SERIE ID000001))", "NUL character at position 0"),
    ("(CURVE_SOLO (SERIE ID000001)\x00)", "NUL character at position 28"),
    ("\ufeff\x00", "NUL character at position 1"),
])
def test_odd_first_characters(counting, evaluator, text, message):
    if message is None:
        EVALUATORS[evaluator](text)
        return
    with pytest.raises(Exception) as info:
        EVALUATORS[evaluator](text)
    assert type(info.value) is Exception and info.value.args == (message,)
    assert counting == []


SMALL_STACK = """
import sys, threading
sys.path.insert(0, sys.argv[1])
from targets import SERVICE, TARGETS
from vorm_data_api._mychart import grammar
grammar.get_service_depot = lambda: SERVICE
deepest = "(K " + "(- " * 98 + "(SERIE ID000001)" + ")" * 98 + ")"
too_deep = "(K " + "(+ " * 100_000 + "(SERIE ID000001)" + ")" * 100_000 + ")"
outcomes = []

def run():
    for target in ("reader", "sexp", "mock"):
        TARGETS[target](deepest)
        try:
            TARGETS[target](too_deep)
        except Exception as exc:
            outcomes.append(str(exc))

threading.stack_size(256 * 1024)
thread = threading.Thread(target=run)
thread.start()
thread.join()
print(outcomes)
"""


def test_deep_grammar_on_a_thread_with_a_small_stack():
    # in a process of its own: a stack overflow would end it
    proc = subprocess.run([sys.executable, "-c", SMALL_STACK, str(FUZZ)], capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.strip() == str(["forms nested deeper than 100 at position 300"] * 3)
