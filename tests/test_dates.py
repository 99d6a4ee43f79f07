"""Dates read one way wherever they come from: a caller's own frames (`chart_with_data`) and
the rows of MySQL tables. Calendar dates, midnight time stamps and text of YYYY-MM-DD naming a
day draw the picture of the same `datetime.date`s in every kind; time stamps with a time of day
keep their labels; any other text is refused by name before anything is drawn."""

from __future__ import annotations

import contextlib
import datetime as dt

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

import vorm_data_api
from vorm_data_api._service.depot import ParamDepotdata, ServiceDepotMysql
from vorm_data_api.base import Serie
from vorm_data_api.chart import CHART_DICT, chart_with_data, chart_with_grammar

D = dt.date
KINDS = sorted(k for k in CHART_DICT if k != "EMPTY")
DAYS = pd.bdate_range("2021-01-04", periods=900)    # working days over three and a half years


# kinds drawing a bar per date: a shorter span (a bar takes long to draw)
BARS = {"COLUMN_SOLO", "COLUMN_MANY_CLUSTER", "COLUMN_MANY_PILE", "PRESET3_PAIR_GAPCOLUMN", "PRESET5_CURVE_COLUMN"}
BARS_FROM = 780


def span(kind):
    return DAYS[BARS_FROM:] if kind in BARS else DAYS


def how_many(kind):
    return {"1": 1, "2": 2}.get(CHART_DICT[kind]["chart"].num, 3)


def values(k, n=len(DAYS)):
    return np.round(3000 + np.cumsum(np.random.default_rng(k).normal(0, 10, n)), 2)


def picture(make):
    """The Base64 PNG of the chart `make()` draws, or the error it raises (type and text)."""
    try:
        return make().zmpl.base64_str
    except Exception as exc:
        return type(exc), str(exc)
    finally:
        plt.close("all")


# --------------------------------------------------------------------------- a caller's own frames

FORMS = {
    "dates": lambda days: [d.date() for d in days],
    "midnight time stamps": lambda days: days,
    "midnight time stamps as objects": lambda days: pd.Series(list(days), dtype="object"),
    "zoned midnight time stamps": lambda days: days.tz_localize("Asia/Shanghai"),
    "text dates": lambda days: [d.strftime("%Y-%m-%d") for d in days],
}


def own(kind, form, days=None, vals=values):
    days = span(kind) if days is None else days
    return [Serie(pd.DataFrame({"date": FORMS[form](days), "value": vals(k, len(days))}),
                  f"my-{k}", f"序列{k}", "自有数据", "元/吨", "日") for k in range(how_many(kind))]


_drawn_from_dates = {}


def drawn_from_dates(kind):
    if kind not in _drawn_from_dates:
        _drawn_from_dates[kind] = picture(lambda: chart_with_data(kind, own(kind, "dates")))
    return _drawn_from_dates[kind]


@pytest.mark.parametrize("form", ["midnight time stamps", "text dates"])
@pytest.mark.parametrize("kind", KINDS)
def test_every_kind_draws_own_dates_of_every_form_as_calendar_dates(kind, form):
    expected = drawn_from_dates(kind)
    assert isinstance(expected, str)
    assert picture(lambda: chart_with_data(kind, own(kind, form))) == expected


@pytest.mark.parametrize("form", ["midnight time stamps as objects", "zoned midnight time stamps"])
@pytest.mark.parametrize("kind", ["CURVE_SOLO", "TABLE", "TALLY", "PRESET1_CURVE_GROWTH", "CURVE_MANY"])
def test_other_midnight_time_stamps_draw_as_calendar_dates(kind, form):
    assert picture(lambda: chart_with_data(kind, own(kind, form))) == drawn_from_dates(kind)


EDGES = {
    "no rows": (DAYS[:0], lambda k, n: np.array([], dtype=float)),
    "one row": (DAYS[-1:], values),
    "all values null": (DAYS[-30:], lambda k, n: np.full(n, np.nan)),
}


@pytest.mark.parametrize("form", ["midnight time stamps", "text dates"])
@pytest.mark.parametrize("edge", EDGES)
@pytest.mark.parametrize("kind", KINDS)
def test_edge_tables_of_every_form_as_those_of_calendar_dates(kind, edge, form):
    """The same picture, or the same error, as the table of calendar dates."""
    days, vals = EDGES[edge]
    if (kind, edge) not in _drawn_from_dates:
        _drawn_from_dates[kind, edge] = picture(lambda: chart_with_data(kind, own(kind, "dates", days, vals)))
    expected = _drawn_from_dates[kind, edge]
    assert picture(lambda: chart_with_data(kind, own(kind, form, days, vals))) == expected


def test_the_dates_read_leave_the_series_own_table_as_it_is():
    """The chart reads the text into a table of its own."""
    frame = pd.DataFrame({"date": ["2024-01-02", "2024-01-03"], "value": [1.0, 2.0]})
    serie = Serie(frame, "my-1", "甲")
    chart = chart_with_data("TABLE", serie)
    plt.close("all")
    assert serie.df is frame and frame["date"].tolist() == ["2024-01-02", "2024-01-03"]
    assert chart.element.index == [D(2024, 1, 3), D(2024, 1, 2)]


@pytest.mark.parametrize("stamps, index", [
    (pd.to_datetime(["2024-01-02 09:30", "2024-01-03 09:30"]),
     [pd.Timestamp("2024-01-02 09:30"), pd.Timestamp("2024-01-03 09:30")]),
    # one time of day among midnights: all keep their times
    (pd.to_datetime(["2024-01-02 00:00:00", "2024-01-03 00:00:01"]),
     [pd.Timestamp("2024-01-02"), pd.Timestamp("2024-01-03 00:00:01")]),
    pytest.param(pd.Series([pd.Timestamp("2024-01-02"), pd.Timestamp("2024-01-03 00:00:00.000000001")],
                           dtype="object"),
                 [pd.Timestamp("2024-01-02"), pd.Timestamp("2024-01-03 00:00:00.000000001")],
                 marks=pytest.mark.filterwarnings("ignore:Dtype inference:FutureWarning")),
], ids=["times of day", "one second", "one nanosecond"])
def test_time_stamps_with_a_time_of_day_keep_their_labels(stamps, index):
    frame = pd.DataFrame({"date": stamps, "value": [1.0, 2.0]})
    chart = chart_with_data("CURVE_SOLO", Serie(frame, "my-1", "甲"))
    labels = [t.get_text() for t in chart.zmpl._current_ax1.get_xticklabels()]
    plt.close("all")
    assert [(type(d), str(d)) for d in chart.element.index] == [(type(d), str(d)) for d in index]
    assert labels == [str(d) for d in index]


CHART_FIX = 'read the dates with pd.to_datetime(df["date"]).dt.date'


@pytest.mark.parametrize("text", [
    "2024/01/05", "bogus", "2024-02-30", "2023-02-29", "0000-00-00", "2024-1-5", "20240105", " 2024-01-05",
    "2024-01-05 ", "2024-01-05 00:00:00", "2024-01-05T00:00", "２０２４-01-05", "",
])
def test_other_text_dates_are_refused_naming_the_series_and_the_text(text):
    dates = ["2024-01-02", "2024-01-03", text, "bogus-too"]
    bad = Serie(pd.DataFrame({"date": dates, "value": [1.0, 2.0, 3.0, 4.0]}), "my-2", "乙")
    good = Serie(pd.DataFrame({"date": [D(2024, 1, 2)], "value": [1.0]}), "my-1", "甲")
    with pytest.raises(Exception) as info:
        chart_with_data("CURVE_MANY", [good, bad])
    assert type(info.value) is Exception
    assert info.value.args == (f"series 2 (乙) has the date {text!r}, not a day written YYYY-MM-DD: {CHART_FIX}",)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("kind", KINDS)
def test_every_kind_refuses_other_text_dates_before_drawing(kind):
    series = own(kind, "text dates", DAYS[:5])
    series[-1].df.loc[3, "date"] = "2021/01/07"
    with pytest.raises(Exception) as info:
        chart_with_data(kind, series)
    named = f"series {len(series)} (序列{len(series) - 1})"
    assert info.value.args == (f"{named} has the date '2021/01/07', not a day written YYYY-MM-DD: {CHART_FIX}",)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("dates", [
    [D(2024, 1, 2), None, D(2024, 1, 4)],
    [D(2024, 1, 2), pd.NaT, D(2024, 1, 4)],
    ["2024-01-02", np.nan, "2024-01-04"],
    pd.to_datetime(["2024-01-02", None, "2024-01-04"]),
    pd.Series(pd.to_datetime(["2024-01-02", None, "2024-01-04"])).dt.tz_localize("Asia/Shanghai"),
], ids=["None among dates", "NaT among dates", "NaN among text", "NaT among stamps", "NaT among zoned stamps"])
@pytest.mark.parametrize("kind", ["CURVE_SOLO", "TABLE", "DIGEST", "CURVE_CYCLE"])
def test_a_row_without_a_date_is_refused_naming_the_series_and_the_row(kind, dates):
    bad = Serie(pd.DataFrame({"date": dates, "value": [1.0, 2.0, 3.0]}), "my-1", "甲")
    with pytest.raises(Exception) as info:
        chart_with_data(kind, [bad])
    assert type(info.value) is Exception
    assert info.value.args == ('series 1 (甲) has no date in row 2: leave such rows out, df.dropna(subset=["date"])',)
    assert plt.get_fignums() == []


def test_text_dates_mixed_with_calendar_dates_and_stamps():
    mixed = ["2024-01-02", D(2024, 1, 3), pd.Timestamp("2024-01-04"), dt.datetime(2024, 1, 5)]
    got = picture(lambda: chart_with_data("TABLE", Serie(pd.DataFrame({"date": mixed, "value": [1.0, 2, 3, 4]}),
                                                         "m", "甲")))
    days = [D(2024, 1, 2 + i) for i in range(4)]
    assert got == picture(lambda: chart_with_data("TABLE", Serie(pd.DataFrame({"date": days,
                                                                               "value": [1.0, 2, 3, 4]}), "m", "甲")))


DAYS10 = [D(2024, 1, 1) + dt.timedelta(days=i) for i in range(10)]
TEN = pd.DataFrame({"date": DAYS10, "value": np.arange(10.0)})
INDEX_FIX = 'make them a column with df.rename_axis("date").reset_index()'


@pytest.mark.parametrize("series, error, message", [
    (Serie(TEN.rename(columns={"date": "Date", "value": "close"}), "my-1", "甲"), Exception,
     "the frame of series 1 (甲) has no column 'date': it has Date, close"),
    (Serie(TEN.set_index("date"), "my-2", "按日期索引"), Exception,
     f"the frame of series 1 (按日期索引) has no column 'date': it has value; its dates are its index: {INDEX_FIX}"),
    (Serie(TEN.set_index(pd.to_datetime(TEN["date"]).rename(None))[["value"]], "my-3", ""), Exception,
     f"the frame of series 1 (my-3) has no column 'date': it has value; its dates are its index: {INDEX_FIX}"),
    (Serie(pd.DataFrame(), "", ""), Exception, "the frame of series 1 has no column 'date': it has no columns"),
    (Serie(TEN.set_index("date")["value"], "my-4", "一列数"), Exception,
     "the table of series 1 (一列数) is a pandas Series, not a pandas DataFrame with the columns 'date' and "
     "'value': make it one with df.rename_axis(\"date\").reset_index(name=\"value\")"),
    (Serie(TEN.to_dict("list"), "my-5", "字典"), Exception,
     "the table of series 1 (字典) is a dict, not a pandas DataFrame with the columns 'date' and 'value'"),
    ((Serie(TEN.copy(), "a", "甲"), Serie(TEN.copy(), "b", "乙")), TypeError,
     "series 1 is a tuple, not a Serie: give one Serie or a list of them"),
    ([Serie(TEN.copy(), "a", "甲"), TEN.copy()], TypeError,
     "series 2 is a DataFrame, not a Serie: give one Serie or a list of them"),
    (7, TypeError, "series 1 is an int, not a Serie: give one Serie or a list of them"),
], ids=["other names", "dates as index", "time stamps as index", "no columns", "a pandas Series", "a dict",
        "a tuple", "a frame in the list", "a number"])
def test_a_table_or_call_of_another_shape_is_refused_naming_the_series(series, error, message):
    with pytest.raises(error) as info:
        chart_with_data("CURVE_MANY", series)
    assert type(info.value) is error and info.value.args == (message,)
    assert plt.get_fignums() == []


def test_the_fixes_the_messages_give_draw_the_picture_of_the_table():
    expected = picture(lambda: chart_with_data("CURVE_SOLO", Serie(TEN.copy(), "m", "甲")))
    for fixed in [TEN.set_index("date").rename_axis("date").reset_index(),
                  TEN.set_index(pd.to_datetime(TEN["date"]).rename(None))[["value"]]
                     .rename_axis("date").reset_index(),
                  TEN.set_index("date")["value"].rename_axis("date").reset_index(name="value"),
                  TEN.assign(date=pd.to_datetime(TEN["date"].astype(str).str.replace("-", "/")).dt.date)]:
        assert picture(lambda: chart_with_data("CURVE_SOLO", Serie(fixed, "m", "甲"))) == expected


@pytest.mark.parametrize("kind, drawn", [("PRESET1_CURVE_GROWTH", 1), ("PRESET2_PAIR_GAPFILL", 2), ("EMPTY", 0)])
def test_series_a_kind_does_not_draw_are_not_read(kind, drawn):
    """As the kind ignores them: the picture of the series it draws alone."""
    series = own(kind, "dates")[:drawn] if drawn else []
    expected = picture(lambda: chart_with_data(kind, series))
    ignored = Serie(pd.DataFrame({"date": ["2024/01/02"], "close": [1.0]}), "my-9", "不画")
    assert picture(lambda: chart_with_data(kind, own(kind, "dates")[:drawn] + [ignored])) == expected


def test_an_unregistered_kind_keeps_the_missing_key_error():
    with pytest.raises(KeyError) as info:
        chart_with_data("NO_SUCH_KIND", (TEN,))
    assert info.value.args == ("NO_SUCH_KIND",)


# --------------------------------------------------------------------------- MySQL rows

TABLES = {  # table -> its date column
    "dates_date": "DATE",
    "dates_datetime": "DATETIME",
    "dates_text": "VARCHAR(32)",
}
MYSQL_FORMS = {  # column type -> the text written for a day
    "dates_date": lambda d: d.strftime("%Y-%m-%d"),
    "dates_datetime": lambda d: d.strftime("%Y-%m-%d 00:00:00"),
    "dates_text": lambda d: d.strftime("%Y-%m-%d"),
}
# series -> (table, rows of (date text, value))
ODD_SERIES = {
    "ID300001": ("dates_datetime", [("2024-01-04 09:30:00", 1.0), ("2024-01-05 00:00:00", 2.0)]),
    "ID300002": ("dates_text", [("2024-01-04", 1.0), ("2024/01/05", 2.0), ("2024-01-06", 3.0)]),
    "ID300003": ("dates_text", [("2024-01-04", 1.0), ("bogus", 2.0)]),
    "ID300004": ("dates_date", [("2024-01-04", 1.0), ("0000-00-00", 2.0)]),
    "ID300005": ("dates_datetime", [("0000-00-00 00:00:00", 1.0), ("2024-01-05 00:00:00", 2.0)]),
    "ID300006": ("dates_text", [("2024-01-04", 1.0), ("2024-02-30", 2.0)]),
    "ID300007": ("dates_date", [("2024-01-04", 1.0), ("2024-00-05", 2.0)]),
    "ID300008": ("dates_date", [("2024-01-04", 1.0), (None, 2.0)]),
    "ID300009": ("dates_datetime", [(None, 1.0), ("2024-01-05 00:00:00", 2.0)]),
    "ID300010": ("dates_text", [("2024-01-04", 1.0), (None, 2.0)]),
    "ID300011": ("dates_int", [(20240104, 1.0)]),
}
ZERO_QUOTE = "DATESZERO"


def kovant_ids(table):
    n = list(TABLES).index(table)
    return [f"ID2{n}000{k}" for k in range(3)]


@pytest.fixture(scope="module")
def dates_db(mariadb):
    """A database of its own: a catalogue and one observation table per kind of date column, each holding
    the same three series of working days, and series of odd dates; zero dates in the quotations."""
    with mariadb.catalogue("vorm_dates") as (cur, db):
        cur.execute("SET SESSION sql_mode = ''")              # zero dates stored as written
        for table, column in TABLES.items():
            cur.execute(f"CREATE TABLE {table} (kovant_id VARCHAR(16), date {column}, value DOUBLE, "
                        "serial INT NOT NULL DEFAULT 0, create_dt DATETIME)")
            for k, kovant_id in enumerate(kovant_ids(table)):
                cur.execute("INSERT INTO depot_info VALUES (%s, %s, '元/吨', '日', '自有数据', 'vorm_dates', %s)",
                            (kovant_id, f"序列{k}", table))
                cur.executemany(f"INSERT INTO {table} (kovant_id, date, value) VALUES (%s, %s, %s)",
                                [(kovant_id, MYSQL_FORMS[table](d), float(v)) for d, v in zip(DAYS, values(k))])
        cur.execute("CREATE TABLE dates_int (kovant_id VARCHAR(16), date INT, value DOUBLE, "
                    "serial INT NOT NULL DEFAULT 0, create_dt DATETIME)")
        for kovant_id, (table, rows) in ODD_SERIES.items():
            cur.execute("INSERT INTO depot_info VALUES (%s, '怪', '', '日', '', 'vorm_dates', %s)", (kovant_id, table))
            cur.executemany(f"INSERT INTO {table} (kovant_id, date, value) VALUES (%s, %s, %s)",
                            [(kovant_id, d, v) for d, v in rows])
        cur.execute("INSERT INTO quarry_china_day_quotation.china_future_day_quotation (contract, date, close, "
                    "create_dt) VALUES (%s, '2024-01-04', 1, NOW()), (%s, '0000-00-00', 2, NOW())",
                    (ZERO_QUOTE, ZERO_QUOTE))
        try:
            yield db
        finally:
            cur.execute("DELETE FROM quarry_china_day_quotation.china_future_day_quotation WHERE contract = %s",
                        (ZERO_QUOTE,))


@pytest.fixture
def from_mysql(dates_db):
    vorm_data_api.set_service_depot("mysql", database=dates_db)
    yield dates_db
    vorm_data_api.set_service_depot("http")


def grammar(kind, table):
    start = f" (start_date {DAYS[BARS_FROM].date()})" if kind in BARS else ""
    series = [f"(SERIE {i}{start})" for i in kovant_ids(table)[:how_many(kind)]]
    return f"({kind} {series[0]})" if len(series) == 1 else f"({kind} ({' '.join(series)}))"


_drawn_from_date_column = {}


@pytest.mark.parametrize("table", ["dates_datetime", "dates_text"])
@pytest.mark.parametrize("kind", KINDS)
def test_every_kind_draws_datetime_and_text_columns_as_a_date_column(from_mysql, kind, table):
    if kind not in _drawn_from_date_column:
        _drawn_from_date_column[kind] = picture(lambda: chart_with_grammar(grammar(kind, "dates_date")))
    expected = _drawn_from_date_column[kind]
    assert isinstance(expected, str)
    assert picture(lambda: chart_with_grammar(grammar(kind, table))) == expected


@pytest.mark.parametrize("table", TABLES)
def test_every_date_column_gives_calendar_dates(dates_db, table):
    service = ServiceDepotMysql(dates_db)
    param = ParamDepotdata(kovant_id=kovant_ids(table)[0], start_date="2021-01-04", end_date="2021-01-06")
    expected = [D(2021, 1, 4), D(2021, 1, 5), D(2021, 1, 6)]
    assert service.get_data(param)["date"].tolist() == expected
    assert service.get_data_detail(param)["date"].tolist() == expected[::-1]


def test_datetime_column_with_a_time_of_day_keeps_its_time_stamps(dates_db):
    df = ServiceDepotMysql(dates_db).get_data(ParamDepotdata(kovant_id="ID300001"))
    assert df["date"].tolist() == [pd.Timestamp("2024-01-04 09:30"), pd.Timestamp("2024-01-05")]


@pytest.mark.parametrize("kovant_id, said", [
    ("ID300002", "ID300002 in vorm_dates.dates_text has the date '2024/01/05', not a day written YYYY-MM-DD"),
    ("ID300003", "ID300003 in vorm_dates.dates_text has the date 'bogus', not a day written YYYY-MM-DD"),
    ("ID300006", "ID300006 in vorm_dates.dates_text has the date '2024-02-30', not a day written YYYY-MM-DD"),
    ("ID300004", "ID300004 in vorm_dates.dates_date has MySQL's zero date '0000-00-00', which names no day"),
    ("ID300005",
     "ID300005 in vorm_dates.dates_datetime has MySQL's zero date '0000-00-00 00:00:00', which names no day"),
    ("ID300007", "ID300007 in vorm_dates.dates_date has the date '2024-00-05', not a day written YYYY-MM-DD"),
    ("ID300008", "ID300008 in vorm_dates.dates_date has a date that is NULL, which names no day"),
    ("ID300009", "ID300009 in vorm_dates.dates_datetime has a date that is NULL, which names no day"),
    ("ID300010", "ID300010 in vorm_dates.dates_text has a date that is NULL, which names no day"),
    ("ID300011", "ID300011 in vorm_dates.dates_int has the date 20240104 in row 1, a number, not a day"),
    (f"{ZERO_QUOTE}:close", f"{ZERO_QUOTE}:close in quarry_china_day_quotation.china_future_day_quotation has "
                            "MySQL's zero date '0000-00-00', which names no day"),
])
@pytest.mark.parametrize("kind", ["CURVE_SOLO", "TABLE", "CURVE_MANY"])
def test_text_that_names_no_day_is_refused_naming_series_table_and_text(from_mysql, capsys, kind, kovant_id, said):
    with pytest.raises(Exception) as info:
        chart_with_grammar(f"({kind} (SERIE {kovant_id}))" if kind != "CURVE_MANY"
                           else f"({kind} ((SERIE {kovant_id})))")
    assert info.value.args == ("数据错误",)
    cause = info.value.__context__
    assert type(cause) is Exception and cause.args == (said,)
    assert capsys.readouterr().out == said + "\n"
    assert plt.get_fignums() == []
    for fetch in (ServiceDepotMysql(from_mysql).get_data, ServiceDepotMysql(from_mysql).get_data_detail):
        with pytest.raises(Exception) as info:
            fetch(ParamDepotdata(kovant_id=kovant_id))
        assert info.value.args == (said,)
