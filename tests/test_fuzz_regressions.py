"""Inputs for the grammar reader, the evaluator and its dry run that must end in
an ordinary Python exception (or a result), never a crash or SystemError: the
fuzz corpus (fuzz/corpus, the first byte picks the target as in
fuzz/fuzz_grammar.py) and the stress inputs kept from fuzzing."""

import sys
from pathlib import Path

import pytest

from vorm_data_api._mychart import grammar

FUZZ = Path(__file__).resolve().parent.parent / "fuzz"
sys.path.insert(0, str(FUZZ))
from targets import SERVICE, TARGETS, decode  # noqa: E402

CORPUS = FUZZ / "corpus"


@pytest.fixture(autouse=True)
def service(monkeypatch):
    monkeypatch.setattr(grammar, "get_service_depot", lambda: SERVICE)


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
        yield pytest.param(*decode(path.read_bytes()), id=path.name)


@pytest.mark.parametrize("target, text", list(corpus_cases()))
def test_corpus_evaluates(target, text, capsys):
    assert outcome(target, text) is None


DEEP = 100_000
STRESS = [
    # (id, text, exception for reader, for the evaluator and the dry run)
    ("nested-empty-forms", "(" * DEEP + ")" * DEEP, Exception, Exception),          # deeper than 100
    ("nested-operators", "(K " + "(+ " * DEEP + "(SERIE ID000001)" + ")" * DEEP + ")", Exception, Exception),
    ("nested-setvar", "(K (SERIE a) (SETVAR " + "(" * DEEP + ")" * DEEP + "))", Exception, Exception),
    ("nested-101", "(K " + "(- " * 99 + "(SERIE ID000001)" + ")" * 99 + ")", Exception, Exception),
    ("nul-first", "\x00(K (SERIE ID000001))", Exception, Exception),
    ("nul-in-quotes", '(K (SERIE ID000001) (title "a\x00"))', Exception, Exception),
    ("unclosed", "(" * DEEP, Exception, Exception),
    ("unopened", ")" * DEEP, Exception, Exception),
    ("lone-surrogate-date", '(K (SERIE ID000001 (start_date "\ud800")))', None, Exception),
    ("shift-past-c-long", "(K (SHIFT (SERIE ID000001) (period -99999999999999999999)))", None, Exception),
    ("year-out-of-range", "(K (SERIE ID000001 (start_date 99999-01-01)))", None, Exception),
    ("remove-date-overflow", "(K (SERIE ID000001 (remove_date 99999999999999999999)))", None, Exception),
    ("empty-operator", "(K (- ))", None, IndexError),
    ("bare-word", "x", Exception, Exception),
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
