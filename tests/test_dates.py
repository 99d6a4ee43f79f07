"""Dates read one way wherever they come from: the rows of MySQL tables. Calendar dates, midnight
time stamps and text of YYYY-MM-DD naming a day draw the picture of the same `datetime.date`s in
every kind; time stamps with a time of day keep their labels; any other text is refused by name
before anything is drawn."""

from __future__ import annotations

import contextlib
import datetime as dt

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pymysql
import pytest

import vorm_data_api
from vorm_data_api._service.depot import ParamDepotdata, ServiceDepotMysql
from vorm_data_api.chart import CHART_DICT, chart_with_grammar
from vorm_data_api.db import Database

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
}
ZERO_QUOTE = "DATESZERO"


def kovant_ids(table):
    n = list(TABLES).index(table)
    return [f"ID2{n}000{k}" for k in range(3)]


@pytest.fixture(scope="module")
def dates_db(mariadb):
    """A database of its own: a catalogue and one observation table per kind of date column, each holding
    the same three series of working days, and series of odd dates; zero dates in the quotations."""
    conn = pymysql.connect(host=mariadb.host, port=mariadb.port, user=mariadb.user, password=mariadb.password,
                           autocommit=True, charset="utf8mb4")
    with conn.cursor() as cur:
        cur.execute("SET SESSION sql_mode = ''")              # zero dates stored as written
        cur.execute("DROP DATABASE IF EXISTS vorm_dates")
        cur.execute("CREATE DATABASE vorm_dates CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci")
        cur.execute("USE vorm_dates")
        cur.execute("CREATE TABLE depot_info (kovant_id VARCHAR(16) PRIMARY KEY, name VARCHAR(64), unit VARCHAR(16), "
                    "freq VARCHAR(8), data_source VARCHAR(32), data_dbname VARCHAR(64), data_tbname VARCHAR(64))")
        for table, column in TABLES.items():
            cur.execute(f"CREATE TABLE {table} (kovant_id VARCHAR(16), date {column}, value DOUBLE, "
                        "serial INT NOT NULL DEFAULT 0, create_dt DATETIME)")
            for k, kovant_id in enumerate(kovant_ids(table)):
                cur.execute("INSERT INTO depot_info VALUES (%s, %s, '元/吨', '日', '自有数据', 'vorm_dates', %s)",
                            (kovant_id, f"序列{k}", table))
                cur.executemany(f"INSERT INTO {table} (kovant_id, date, value) VALUES (%s, %s, %s)",
                                [(kovant_id, MYSQL_FORMS[table](d), float(v)) for d, v in zip(DAYS, values(k))])
        for kovant_id, (table, rows) in ODD_SERIES.items():
            cur.execute("INSERT INTO depot_info VALUES (%s, '怪', '', '日', '', 'vorm_dates', %s)", (kovant_id, table))
            cur.executemany(f"INSERT INTO {table} (kovant_id, date, value) VALUES (%s, %s, %s)",
                            [(kovant_id, d, v) for d, v in rows])
        cur.execute("INSERT INTO quarry_china_day_quotation.china_future_day_quotation (contract, date, close, "
                    "create_dt) VALUES (%s, '2024-01-04', 1, NOW()), (%s, '0000-00-00', 2, NOW())",
                    (ZERO_QUOTE, ZERO_QUOTE))
    db = Database(host=mariadb.host, port=mariadb.port, user=mariadb.user, password=mariadb.password,
                  database="vorm_dates")
    try:
        yield db
    finally:
        with conn.cursor() as cur:
            cur.execute("DROP DATABASE vorm_dates")
            cur.execute("DELETE FROM quarry_china_day_quotation.china_future_day_quotation WHERE contract = %s",
                        (ZERO_QUOTE,))
        conn.close()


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
