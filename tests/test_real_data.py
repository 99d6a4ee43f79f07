"""Series as real services deliver them: filtered tables, rows without a value,
several time stamps on one day, a date listed twice.  Every result is checked
against a plain-pandas reference; data without repeats must give what it gave
before (the same frame handed to the drawing)."""

import datetime
import operator

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from vorm_data_api import chart as front
from vorm_data_api._mychart.dryrun import CalculateMock
from vorm_data_api._mychart.grammar import Calculate
from vorm_data_api.base import Serie

D = datetime.date


def serie(dates, values, name="s", unit=None, index=None):
    df = pd.DataFrame({"date": list(dates), "value": [float(v) for v in values]}, index=index)
    return Serie(df, "ID000001", name, "测试", unit, "日")


def make(kind, series, param=None):
    return front.chart_with_data(kind, series, param)


def png(chart):
    return chart.zmpl.base64_str


def same_values(got, expected):
    """Equal element by element, missing where the other is missing."""
    got, expected = np.asarray(got, dtype=float), np.asarray(expected, dtype=float)
    return got.shape == expected.shape and bool(np.all((got == expected) | (np.isnan(got) & np.isnan(expected))))


def fill_between_values(frame):
    """Each column filled forward between its first and last value only."""
    out = frame.copy()
    for column in out.columns:
        first, last = out[column].first_valid_index(), out[column].last_valid_index()
        if first is not None:
            out.loc[first:last, column] = out.loc[first:last, column].ffill()
    return out


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


# ------------------------------------------------------------- a number and a filtered table

D1, D2 = D(2024, 1, 1), D(2024, 1, 2)

OPERATORS = [("op_add", operator.add), ("op_sub", operator.sub), ("op_mul", operator.mul),
             ("op_div", operator.truediv)]


@pytest.mark.parametrize("calc", [Calculate, CalculateMock], ids=["grammar", "dryrun"])
@pytest.mark.parametrize("op, fn", OPERATORS, ids=[o for o, _ in OPERATORS])
@pytest.mark.parametrize("number_first", [False, True], ids=["series-number", "number-series"])
@pytest.mark.parametrize("dates, values, index", [
    ([D1, D1, D2], [1, 2, 4], [1, 2, 3]),                    # a date twice, a filtered table's index
    ([D1, D1, D2], [1, 2, 4], [7, 3, 5]),                    # row labels in any order
    ([D1, D1, D2], [1, 2, 4], None),                         # the plain index: as before
    ([D1, D2, D(2024, 1, 5)], [1, 2, 4], [1, 2, 3]),         # no repeat, filtered: as before
], ids=["repeat-filtered", "repeat-shuffled-labels", "repeat-plain", "unique-filtered"])
def test_number_applied_to_every_row_of_a_filtered_table(calc, op, fn, number_first, dates, values, index):
    s = serie(dates, values, index=index)
    before = s.df.copy()
    operands = [2.0, s] if number_first else [s, 2.0]
    result = getattr(calc, op)(operands, {})
    # reference: the number applied row by row, rows as the series lists them
    column = pd.Series([float(v) for v in values])
    expected = fn(2.0, column) if number_first else fn(column, 2.0)
    assert result.df["date"].tolist() == list(dates)
    assert same_values(result.df["value"], expected)
    assert list(result.df.index) == list(range(len(dates)))
    pd.testing.assert_frame_equal(s.df, before)


def test_issue_example_add_one_keeps_three_rows():
    s = serie([D1, D1, D2], [1, 2, 4], index=[1, 2, 3])
    result = Calculate.op_add([s, 1.0], {})
    assert result.df["value"].tolist() == [2.0, 3.0, 5.0]
    assert result.df["date"].tolist() == [D1, D1, D2]


# ------------------------------------------------------------- table: rows without a value a year on

@pytest.mark.parametrize("rows", [
    # the only row a year on has no value
    [(D(2023, 1, 1), 1), (D(2023, 6, 1), 2), (D(2024, 2, 1), np.nan)],
    # several such rows, the newest exactly a year on
    [(D(2023, 1, 1), 1), (D(2023, 3, 1), 2), (D(2023, 9, 1), 3),
     (D(2024, 1, 1), np.nan), (D(2024, 1, 2), np.nan)],
    # the first row has no value either: it still opens the year
    [(D(2022, 1, 1), np.nan), (D(2022, 3, 1), 5), (D(2022, 6, 1), 4), (D(2023, 2, 1), np.nan)],
    # more than five values before them: the five newest are shown
    [(D(2023, 1, d), d * 1.5) for d in range(1, 9)] + [(D(2024, 3, 1), np.nan)],
], ids=["one", "several", "first-valueless", "more-than-five"])
def test_table_draws_the_values_when_only_valueless_rows_lie_a_year_on(rows):
    dates, values = zip(*rows)
    chart = make("TABLE", serie(dates, values))
    el = chart.element
    # reference in plain pandas: the newest five rows with a value, newest first,
    # change from the previous value, year-on-year left empty
    ref = pd.DataFrame({"date": dates, "value": values}).dropna().sort_values("date")
    ref["mom"] = ref["value"].diff()
    ref = ref.iloc[::-1].iloc[:5]
    assert el.index == ref["date"].tolist()
    assert el.data["原始数据"].tolist() == ref["value"].tolist()
    def change(m):  # a rise as signed text, anything else a rounded number
        return "{:+}".format(round(m, 2)) if m > 0 else round(m, 2)

    def nan_as_text(x):
        return "nan" if isinstance(x, float) and np.isnan(x) else x

    assert [nan_as_text(g) for g in el.data["环比变动"]] == [nan_as_text(change(m)) for m in ref["mom"]]
    assert el.data["同比变动"].tolist() == [""] * len(ref)
    # the same table and picture as for the series without those rows
    valued = [(d, v) for d, v in rows if not np.isnan(v)]
    short = make("TABLE", serie(*zip(*valued)))
    pd.testing.assert_frame_equal(el.data, short.element.data)
    assert png(chart) == png(short)


