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


# ------------------------------------------------------------- seasonal kinds: several stamps a day

def cycle_reference(df, start=None):
    """The seasonal table in plain pandas: a day's last value, one column per
    year (or season from `start`, "MM-DD"), rows by month-day label in the
    layout's order, empty rows and columns dropped, older columns filled to
    the end, the latest between its first and last value."""
    stamps = pd.to_datetime(df["date"])
    daily = df["value"].groupby(stamps.dt.normalize()).last()
    days = daily.index
    if start is None:
        keys = days.year.astype(str)
    else:
        m, d = (int(p) for p in start.split("-"))
        before = (days.month < m) | ((days.month == m) & (days.day < d))
        years = days.year - before.astype(int)
        keys = [f"{y}/{str(y + 1)[-2:]}" for y in years]
    long = pd.DataFrame({"key": list(keys), "label": days.strftime("%m-%d"), "value": daily.to_numpy()})
    table = long.pivot(index="label", columns="key", values="value")
    if start is not None:
        m, d = (int(p) for p in start.split("-"))
        order = sorted(table.index, key=lambda t: ((int(t[:2]), int(t[3:])) < (m, d), t))
        table = table.loc[order]
    table = table.dropna(how="all").dropna(how="all", axis=1)
    latest = max(table.columns)
    for column in table.columns:
        if column == latest:
            table[[column]] = fill_between_values(table[[column]])
        else:
            table[column] = table[column].ffill()
    return table


def stamped(days, times, rng, valueless=()):
    """Intraday rows: every day of `days` at each of `times`, random values;
    the stamps listed in `valueless` carry no value."""
    stamps = [pd.Timestamp(f"{d} {t}") for d in days for t in times]
    values = rng.normal(3900, 50, len(stamps)).round(1)
    values = [np.nan if str(s) in valueless else v for s, v in zip(stamps, values)]
    return pd.DataFrame({"date": stamps, "value": values})


def daily_rows(start, end, rng, drop_every=5):
    days = pd.date_range(start, end, freq="D")
    days = days[np.arange(len(days)) % drop_every != 0]  # gaps
    return pd.DataFrame({"date": [d.date() for d in days], "value": rng.normal(100, 10, len(days)).round(2)})


def cycle_fixtures():
    rng = np.random.default_rng(19)
    two_years = pd.date_range("2022-05-10", "2024-03-20", freq="3D").date
    return {
        # one observation a day (as before): the table must stay as it was
        "daily": daily_rows("2019-08-15", "2021-03-10", rng),
        # futures quotes: two stamps a day; some days' last stamp without a value
        "intraday": stamped(two_years, ["09:00", "15:00"], rng,
                            valueless={"2023-01-05 15:00:00", "2023-07-07 15:00:00"}),
        # one year: a month-day label must not show twice
        "one-year": stamped(pd.date_range("2024-01-01", "2024-02-15", freq="D").date,
                            ["09:00", "11:30", "15:00"], rng),
        # a day whose stamps have no value at all keeps no value
        "valueless-day": stamped(pd.date_range("2023-11-01", "2024-01-20", freq="2D").date,
                                 ["09:00", "15:00"], rng,
                                 valueless={"2023-12-01 09:00:00", "2023-12-01 15:00:00"}),
    }


CYCLE_FIXTURES = cycle_fixtures()


@pytest.mark.parametrize("kind", ["CURVE_CYCLE", "CURVE_CYCLE_FILL"])
@pytest.mark.parametrize("start", [None, "07-01", "10-15"], ids=["calendar", "season-07-01", "season-10-15"])
@pytest.mark.parametrize("fixture", list(CYCLE_FIXTURES))
def test_seasonal_table_counts_each_days_last_value(kind, start, fixture):
    df = CYCLE_FIXTURES[fixture]
    param = {"season_start_date": start} if start else None
    s = Serie(df.copy(), "ID000001", "螺纹", "测试", "元/吨", "日")
    chart = make(kind, s, param)
    ref = cycle_reference(df, start)
    assert chart.element.index == list(ref.index)
    assert len(set(chart.element.index)) == len(chart.element.index)
    assert list(chart.element.data.columns) == list(ref.columns)
    assert same_values(chart.element.data, ref)
    pd.testing.assert_frame_equal(s.df, df)  # the series' own table untouched


@pytest.mark.parametrize("kind", ["CURVE_CYCLE", "CURVE_CYCLE_FILL"])
@pytest.mark.parametrize("fixture", ["intraday", "one-year"])
def test_seasonal_picture_of_stamps_is_that_of_the_days(kind, fixture):
    df = CYCLE_FIXTURES[fixture]
    days = df.groupby(pd.to_datetime(df["date"]).dt.date)["value"].last().reset_index()
    stamps_chart = make(kind, Serie(df.copy(), "ID000001", "螺纹"))
    days_chart = make(kind, Serie(days, "ID000001", "螺纹"))
    assert png(stamps_chart) == png(days_chart)


# ------------------------------------------------------------- merging kinds: a date twice

MERGING = ["CURVE_MANY", "CURVE_MANY_ABSCISSA", "CURVE_MANY_ORDINATE", "CURVE_DUAL", "COLUMN_MANY_CLUSTER",
           "COLUMN_MANY_PILE", "PRESET2_PAIR_GAPFILL", "PRESET3_PAIR_GAPCOLUMN", "PRESET5_CURVE_COLUMN"]

T = pd.Timestamp

# name -> the two series' rows; the dates as the series list them
MERGE_FIXTURES = {
    # no repeat (as before): different date sets, one listed newest first
    "no-repeat": ([(D(2024, 1, 1), 1), (D(2024, 1, 3), 3), (D(2024, 1, 6), 6)],
                  [(D(2024, 1, 5), 50), (D(2024, 1, 2), 20), (D(2024, 1, 4), 40)]),
    # the first series lists 2 January twice
    "date-twice": ([(D(2024, 1, 1), 1), (D(2024, 1, 2), 2), (D(2024, 1, 2), 7), (D(2024, 1, 4), 4)],
                   [(D(2024, 1, 1), 10), (D(2024, 1, 3), 30), (D(2024, 1, 4), 40)]),
    # both series repeat a date; the later row listed first in the table
    "both-repeat": ([(D(2024, 1, 3), 3), (D(2024, 1, 1), 1), (D(2024, 1, 3), 9)],
                    [(D(2024, 1, 2), 20), (D(2024, 1, 2), 21), (D(2024, 1, 2), 22), (D(2024, 1, 3), 30)]),
    # the last row of the date has no value: it still counts
    "last-row-valueless": ([(D(2024, 1, 1), 1), (D(2024, 1, 2), 2), (D(2024, 1, 2), np.nan), (D(2024, 1, 3), 3)],
                           [(D(2024, 1, 1), 10), (D(2024, 1, 3), 30)]),
    # one time stamp twice
    "stamp-twice": ([(T("2024-01-02 09:00"), 1), (T("2024-01-02 09:00"), 5), (T("2024-01-03 09:00"), 3)],
                    [(T("2024-01-02 09:00"), 10), (T("2024-01-03 09:00"), 30)]),
    # two stamps on one day (the same date to the kinds that merge by day)
    "stamps-one-day": ([(T("2024-01-02 09:00"), 1), (T("2024-01-02 15:00"), 5), (T("2024-01-03 09:00"), 3)],
                       [(T("2024-01-02 10:00"), 10), (T("2024-01-04 10:00"), 40)]),
    # calendar dates beside time stamps (curve_dual: the dates at their midnight)
    "dates-beside-stamps": ([(D(2024, 1, 1), 1), (D(2024, 1, 2), 2), (D(2024, 1, 4), 4)],
                            [(T("2024-01-02 00:00"), 20), (T("2024-01-03 15:00"), 30), (T("2024-01-04 09:00"), 40)]),
}


def merge_series(fixture):
    first, second = MERGE_FIXTURES[fixture]
    return [serie(*zip(*first), name="甲", unit="吨"), serie(*zip(*second), name="乙")]


def merged_reference(kind, fixture):
    """The merged table in plain pandas: per series, dates as the kind reads
    them (calendar days, or as listed for curve_dual), the last row of a date;
    outer join, ascending, each column filled between its first and last value."""
    columns = []
    kinds_of_date = {type(d) for rows in MERGE_FIXTURES[fixture] for d, _ in rows}
    for rows in MERGE_FIXTURES[fixture]:
        dates, values = zip(*rows)
        if kind != "CURVE_DUAL":
            index = pd.Index([pd.Timestamp(d).date() for d in dates])
        elif len(kinds_of_date) > 1:
            index = pd.DatetimeIndex([pd.Timestamp(d) for d in dates])
        else:
            index = pd.Index(list(dates))
        column = pd.Series([float(v) for v in values], index=index)
        columns.append(column[~column.index.duplicated(keep="last")])
    table = fill_between_values(pd.concat(columns, axis=1).sort_index())
    if kind.startswith(("PRESET2", "PRESET3")):
        table["spread"] = table[0] - table[1]
    return table


@pytest.mark.parametrize("kind", MERGING)
@pytest.mark.parametrize("fixture", list(MERGE_FIXTURES))
def test_merging_kinds_take_the_last_row_of_a_date(kind, fixture):
    series = merge_series(fixture)
    listed = [s.df["value"].to_numpy() for s in series]
    chart = make(kind, series)
    ref = merged_reference(kind, fixture)
    assert chart.element.index == list(ref.index)
    assert same_values(chart.element.data, ref)
    assert list(chart.element.data.index) == list(range(len(ref)))
    assert [row[0] for row in chart.data[1:]] == list(ref.index)
    # the series' own rows stay as listed
    assert all(same_values(s.df.iloc[:, 1], rows) for s, rows in zip(series, listed))
    if kind == "CURVE_MANY_ABSCISSA":
        # each line drawn from its own rows as listed, the last row of a date
        for ax, rows in zip(chart.zmpl._current_ax1.figure.axes, MERGE_FIXTURES[fixture]):
            own = pd.Series([v for _, v in rows], index=[pd.Timestamp(d).date() for d, _ in rows])
            own = own[~own.index.duplicated(keep="last")]
            (line,) = ax.lines
            assert list(line.get_xdata()) == list(own.index)
            assert same_values(line.get_ydata(), own.to_numpy())


@pytest.mark.parametrize("kind", MERGING)
@pytest.mark.parametrize("fixture", ["both-repeat", "stamps-one-day"])
def test_merging_kinds_picture_is_that_of_the_last_rows(kind, fixture):
    def last_rows(s):
        df = s.df.copy()
        key = df["date"] if kind == "CURVE_DUAL" else pd.to_datetime(df["date"]).dt.date
        return Serie(df[~key.duplicated(keep="last")].reset_index(drop=True), s.kovant_id, s.name, s.data_source,
                     s.unit, s.freq)

    twice = make(kind, merge_series(fixture))
    once = make(kind, [last_rows(s) for s in merge_series(fixture)])
    assert png(twice) == png(once)


# a series without rows, as its frame is made
NO_ROWS = {
    "data-api": lambda: pd.DataFrame(columns=["date", "value"]),  # the data API's empty reply: object index
    "empty-lists": lambda: pd.DataFrame({"date": [], "value": []}),  # a float index
}


@pytest.mark.parametrize("zone", [None, "Asia/Shanghai"], ids=["naive-stamps", "zone-aware-stamps"])
@pytest.mark.parametrize("no_rows", [None, *NO_ROWS])
def test_curve_dual_draws_dates_beside_stamps_as_midnight_stamps(zone, no_rows):
    """The dates drawn as the stamps of their midnight in the stamps' zone; a third series without
    rows as the data API's empty reply."""
    first, second = MERGE_FIXTURES["dates-beside-stamps"]

    def stamps(rows):
        return [T(d).tz_localize(zone) for d, _ in rows], [v for _, v in rows]

    def third(frame):
        return [] if no_rows is None else [Serie(NO_ROWS[frame](), "ID000003", "丙")]

    mixed = make("CURVE_DUAL", [serie(*zip(*first), name="甲", unit="吨"), serie(*stamps(second), name="乙")]
                 + third(no_rows))
    reference = make("CURVE_DUAL", [serie(*stamps(first), name="甲", unit="吨"), serie(*stamps(second), name="乙")]
                     + third("data-api"))
    assert png(mixed) == png(reference)
    assert mixed.element.index == [T(d).tz_localize(zone) for d in (D(2024, 1, 1), D(2024, 1, 2),
                                                                   T("2024-01-03 15:00"), D(2024, 1, 4),
                                                                   T("2024-01-04 09:00"))]
