"""One reading of a value on every road: a data API reply (/dataapi/depot, /dataapi/depotdetail, the
futures quotations), a MySQL row and a caller's frame read numbers, numeric text and nulls as the
same floats, and refuse a value that is no number naming where it came from and the row."""

from __future__ import annotations

import math

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

import vorm_data_api
from vorm_data_api._service.depot import ParamDepotdata, ServiceDepotHttp, ServiceDepotMysql
from vorm_data_api.base import Serie
from vorm_data_api.chart import chart_with_data, chart_with_grammar

DATES = ["2024-01-02", "2024-01-03", "2024-01-04"]
# values that are no number, each placed in row 2 between numbers
NO_NUMBER = ["abc", "", "null", "1,234", [1, 2], {"a": 1}, True, False]
NO_NUMBER_TEXT = [v for v in NO_NUMBER if isinstance(v, str)]
# numeric text as float() reads it, and a null: the same floats on every road
NUMERIC_TEXT = ["1.5", " 3e2 ", "1_000", "nan", "-inf", "\u0663", None, "-0"]
AS_FLOATS = [1.5, 300.0, 1000.0, math.nan, -math.inf, 3.0, math.nan, -0.0]


def bits(floats):
    return np.asarray(floats, dtype="float64").tobytes()



@pytest.fixture(autouse=True)
def no_figures():
    """No figure of another test open: a refusal opens none."""
    plt.close("all")
    yield
    plt.close("all")

# --------------------------------------------------------------------------- the data API

ENDPOINTS = {
    # name: (identifier, the path, rows of (date, value) as the reply holds them, the call)
    "depot": ("ID000123", "/dataapi/depot", lambda d, v: {"date": d, "value": v}, "get_data"),
    "depot, a quotation's lists": ("RB2405:close", "/dataapi/depot", lambda d, v: [d, v], "get_data"),
    "depot, a quotation's mappings": ("RB2405:close", "/dataapi/depot", lambda d, v: {"date": d, "close": v},
                                      "get_data"),
    "depotdetail": ("ID000123", "/dataapi/depotdetail",
                    lambda d, v: {"date": d, "value": v, "serial": 0, "create_dt": f"{d} 16:00:00"},
                    "get_data_detail"),
}


def reply(http_peer, endpoint, values):
    """The rows the data API answers at `endpoint`, and the call that reads them."""
    kovant_id, path, row, call = ENDPOINTS[endpoint]
    rows = [row(f"2024-01-{i + 2:02d}", v) for i, v in enumerate(values)]
    srv = http_peer()
    srv.route("POST", path, json={"code": 0, "data": rows})
    service = ServiceDepotHttp(srv.url, {})
    return rows, lambda: getattr(service, call)(ParamDepotdata(kovant_id=kovant_id))


@pytest.mark.parametrize("value", NO_NUMBER, ids=repr)
@pytest.mark.parametrize("endpoint", ENDPOINTS)
def test_a_reply_value_that_is_no_number_is_refused_naming_endpoint_identifier_and_row(http_peer, endpoint, value):
    rows, fetch = reply(http_peer, endpoint, [1.5, value, 2])
    kovant_id, path, _, _ = ENDPOINTS[endpoint]
    with pytest.raises(Exception) as info:
        fetch()
    assert type(info.value) is Exception
    assert info.value.args == (f"{path} for {kovant_id} answered a value that is no number in row 2: {rows[1]!r}",)


@pytest.mark.parametrize("endpoint", ENDPOINTS)
def test_reply_values_numbers_numeric_text_and_null_read_as_floats(http_peer, endpoint):
    _, fetch = reply(http_peer, endpoint, NUMERIC_TEXT + [7, 2.25])
    assert bits(fetch()["value"]) == bits(AS_FLOATS + [7.0, 2.25])


def test_the_grammar_gives_the_refusal_as_the_cause_of_its_data_error(http_peer, capsys):
    srv = http_peer()
    srv.route("POST", "/dataapi/depot", json={"code": 0, "data": [{"date": "2024-01-02", "value": True}]})
    srv.route("POST", "/dataapi/depotinfo", json={"code": 0, "data": {"kovant_id": "ID000123", "name": "甲"}})
    config = vorm_data_api._get_global_var()
    saved = dict(config)
    vorm_data_api.set_global_var(url=srv.url, headers={})
    try:
        with pytest.raises(Exception) as info:
            chart_with_grammar("(CURVE_SOLO (SERIE ID000123))")
    finally:
        config.update(saved)
    said = ("/dataapi/depot for ID000123 answered a value that is no number in row 1: "
            "{'date': '2024-01-02', 'value': True}")
    assert info.value.args == ("数据错误",) and info.value.__context__.args == (said,)
    assert capsys.readouterr().out == said + "\n"
    assert plt.get_fignums() == []


# --------------------------------------------------------------------------- MySQL rows

TEXT_SERIES = {  # kovant_id -> the VARCHAR values of its rows
    "ID400001": NUMERIC_TEXT,
    **{f"ID40001{i}": ["1.5", text, "2"] for i, text in enumerate(NO_NUMBER_TEXT)},
}
DECIMAL_SERIES = {"ID400002": ["1.50", None, "-2.25"]}


@pytest.fixture(scope="module")
def values_db(mariadb):
    """A database of its own: one observation table of text values, one of DECIMAL values."""
    with mariadb.catalogue("vorm_values") as (cur, db):
        for table, column, series in (("text_values", "VARCHAR(32)", TEXT_SERIES),
                                      ("decimal_values", "DECIMAL(12, 2)", DECIMAL_SERIES)):
            cur.execute(f"CREATE TABLE {table} (kovant_id VARCHAR(16), date DATE, value {column}, "
                        "serial INT NOT NULL DEFAULT 0, create_dt DATETIME)")
            for kovant_id, vals in series.items():
                cur.execute("INSERT INTO depot_info VALUES (%s, '值', '', '日', '', 'vorm_values', %s)",
                            (kovant_id, table))
                cur.executemany(f"INSERT INTO {table} (kovant_id, date, value) VALUES (%s, %s, %s)",
                                [(kovant_id, f"2024-01-{i + 2:02d}", v) for i, v in enumerate(vals)])
        yield db


@pytest.mark.parametrize("call", ["get_data", "get_data_detail"])
def test_mysql_values_read_as_the_data_apis(values_db, call):
    fetch = getattr(ServiceDepotMysql(values_db), call)
    order = slice(None) if call == "get_data" else slice(None, None, -1)
    assert bits(fetch(ParamDepotdata(kovant_id="ID400001"))["value"]) == bits(AS_FLOATS[order])
    assert bits(fetch(ParamDepotdata(kovant_id="ID400002"))["value"]) == bits([1.5, math.nan, -2.25][order])


@pytest.mark.parametrize("text", NO_NUMBER_TEXT)
def test_mysql_text_that_is_no_number_is_refused_naming_series_table_and_row(values_db, capsys, text):
    kovant_id = f"ID40001{NO_NUMBER_TEXT.index(text)}"
    said = f"{kovant_id} in vorm_values.text_values has a value that is no number in row 2: {text!r}"
    for call in ("get_data", "get_data_detail"):       # newest first in the detail: row 2 either way
        with pytest.raises(Exception) as info:
            getattr(ServiceDepotMysql(values_db), call)(ParamDepotdata(kovant_id=kovant_id))
        assert type(info.value) is Exception and info.value.args == (said,)
    vorm_data_api.set_service_depot("mysql", database=values_db)
    try:
        with pytest.raises(Exception) as info:
            chart_with_grammar(f"(CURVE_SOLO (SERIE {kovant_id}))")
    finally:
        vorm_data_api.set_service_depot("http")
    assert info.value.args == ("数据错误",) and info.value.__context__.args == (said,)
    capsys.readouterr()


# --------------------------------------------------------------------------- a caller's frame

def own(values):
    return Serie(pd.DataFrame({"date": [pd.Timestamp("2024-01-02").date() + pd.Timedelta(days=i)
                                        for i in range(len(values))],
                               "value": pd.Series(values, dtype="object")}), "my-1", "甲")


@pytest.mark.parametrize("value", NO_NUMBER + [np.bool_(True), pd.Timestamp("2024-01-02"), 1 + 2j], ids=repr)
def test_a_frame_value_that_is_no_number_is_refused_naming_series_and_row(value):
    with pytest.raises(Exception) as info:
        chart_with_data("CURVE_SOLO", own([1.5, value, 2]))
    assert info.value.args == (f"series 1 (甲) has a value that is no number in row 2: {value!r}",)
    with pytest.raises(Exception) as info:
        own([1.5, value, 2]) + own([1.0, 2.0, 3.0])
    assert info.value.args == (f"my-1 (甲) has a value that is no number in row 2: {value!r}",)
    assert plt.get_fignums() == []


def test_frame_values_read_as_the_data_apis():
    chart = chart_with_data("CURVE_SOLO", own(NUMERIC_TEXT))
    plt.close("all")
    assert bits(chart.element.data["value"]) == bits(AS_FLOATS)
    nullable = pd.Series([1, None, 3], dtype="Int64")
    chart = chart_with_data("CURVE_SOLO", Serie(own([0, 0, 0]).df.assign(value=nullable), "my-1", "甲"))
    plt.close("all")
    assert bits(chart.element.data["value"]) == bits([1.0, math.nan, 3.0])
