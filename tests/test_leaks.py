"""Leaks: charts of every registered kind made from data, and grammar
evaluations, in loops, the figures closed as a caller would.  The resident
set must not grow by 20 MB between the end of the warm-up and the last
iteration, and the inputs' reference counts must be back where they were.

A chart renders a 300 dpi picture when it is made, so the chart loop is kept
to a few rounds over the kinds on short series (the test is to stay near a
minute); figures left open would exceed the limit (about 1.2 MB each).  The
count of objects the collector tracks is no measure for charts (matplotlib's
text-metrics cache takes entries per renderer until it is full); for the
grammar it is, and catches one object kept per evaluation."""

import datetime as dt
import gc
import os
import sys

import numpy as np
import pandas as pd
import pytest

from vorm_data_api import chart as front
from vorm_data_api._mychart import base, grammar
from vorm_data_api._mychart.dryrun import SexpMock
from vorm_data_api.base import Serie

RSS_LIMIT = 20 * 2**20
CHART_WARMUP_ROUNDS, CHART_ROUNDS = 1, 2
GRAMMAR_WARMUP, GRAMMAR_RUNS = 200, 1000  # per evaluator: 2,000 evaluations in all

SERIES_OF = {"0": 0, "1": 1, "2": 2, "N": 3}
# Days of each series; the growth templates need observations a year apart.
DAYS = {"PRESET1_CURVE_GROWTH": 400, "PRESET4_COLUMN_GROWTH": 400}


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def make_series(count, days=200):
    dates = pd.date_range(end="2024-12-31", periods=days, freq="D").date
    out = []
    for i in range(count):
        values = np.cumsum(np.random.default_rng(i).standard_normal(len(dates))) + 50
        out.append(Serie(pd.DataFrame({"date": dates, "value": values}), f"ID{i + 1:06d}", f"序列{i + 1}",
                         "源", "吨", "日"))
    return out


def refcounts(objects):
    gc.collect()
    return [sys.getrefcount(o) for o in objects]


def tracked():
    gc.collect()
    return len(gc.get_objects())


def test_charts_of_every_kind_do_not_leak():
    kinds = sorted((key, SERIES_OF[record["chart"].num]) for key, record in front.CHART_DICT.items())
    inputs = {key: (make_series(count, DAYS.get(key, 200)), {"title": "标题"}) for key, count in kinds}
    watched = [obj for serie_lst, param in inputs.values() for obj in (serie_lst, param, *serie_lst)]
    watched += [s.df for serie_lst, _ in inputs.values() for s in serie_lst]

    def round_over_kinds():
        for key, _ in kinds:
            serie_lst, param = inputs[key]
            front.chart_with_data(key, serie_lst, param)
            front.chart_save_current_plt_to_base64_str()
            base.plt.close("all")

    for _ in range(CHART_WARMUP_ROUNDS):
        round_over_kinds()
    counts = refcounts(watched)
    start = rss()
    for _ in range(CHART_ROUNDS):
        round_over_kinds()
    gc.collect()
    assert rss() - start < RSS_LIMIT
    assert refcounts(watched) == counts


class Service:
    """An in-process series service: the loop measures the evaluator, not a server."""

    def __init__(self, *args, **kwargs):
        pass

    def get_data(self, param):
        dates = [dt.date(2024, 1, 1) + dt.timedelta(days=i) for i in range(40)]
        return pd.DataFrame({"date": dates, "value": [float(i) for i in range(40)]})

    def get_info(self, param):
        return {"kovant_id": param.kovant_id, "name": "库存", "unit": "吨", "freq": "日", "data_source": "源"}


GRAMMAR = ("(CURVE_MANY ((SERIE ID000001 (start_date 2024-01-05)) (+ (SERIE VAR_A) 2 (name s)) "
           "(MA (SERIE ID000002) (window 3))) (title t) (SETVAR VAR_A cu:close))")


@pytest.mark.parametrize("evaluate", [
    pytest.param(lambda text: grammar.Sexp(text).get_result(), id="Sexp"),
    pytest.param(lambda text: SexpMock(text).get_used_id_lst(), id="SexpMock"),
])
def test_grammar_evaluations_do_not_leak(evaluate, monkeypatch):
    monkeypatch.setattr(grammar, "get_service_depot",
                        lambda: {"name": "mysql", "class_obj": Service, "option": {"database": None}})
    text = "".join([GRAMMAR])  # an object of this test's own
    for _ in range(GRAMMAR_WARMUP):
        evaluate(text)
    counts, objects = refcounts([text, Service]), tracked()
    start = rss()
    for _ in range(GRAMMAR_RUNS):
        evaluate(text)
    assert tracked() - objects < 100  # one object kept per evaluation would be 1,000
    assert rss() - start < RSS_LIMIT
    assert refcounts([text, Service]) == counts
