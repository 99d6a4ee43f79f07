"""How far a value reaches: the changes of TABLE, DIGEST and the growth templates compare only with an
earlier value within the reach of the series' spacing (weekly data: 21 days), on every road."""

import base64
import datetime as dt
import hashlib
import runpy
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import vorm_data_api
from vorm_data_api.base import Serie
from vorm_data_api.chart import chart_with_data, chart_with_grammar, plt

D = dt.date
SCRIPTS = Path(__file__).resolve().parent.parent / "scripts"
FRIDAYS = pd.date_range("2021-01-01", "2024-01-26", freq="W-FRI").date  # the k-th Friday's value is k + 1

# tests/peers/40_reach.sql holds the same two series
SERIES = {
    # no value in 2023: 2022-12-30 (105) is the last value before 2024-01-05 (158)
    "ID004601": ("空一年", [d.year == 2023 for d in FRIDAYS]),
    # no value on the two Fridays of the Spring Festival 2023
    "ID004602": ("春节", [d in (D(2023, 1, 20), D(2023, 1, 27)) for d in FRIDAYS]),
}


def frame(kovant_id):
    _, valueless = SERIES[kovant_id]
    return pd.DataFrame({"date": FRIDAYS, "value": [np.nan if v else k + 1.0 for k, v in enumerate(valueless)]})


@pytest.fixture(scope="module")
def api():
    rows = {}
    for kovant_id, (name, _) in SERIES.items():
        df = frame(kovant_id)
        df["date"] = [d.isoformat() for d in df["date"]]
        df["value"] = df["value"].astype(object).where(df["value"].notna(), None)
        info = {"kovant_id": kovant_id, "name": name, "unit": "吨", "freq": "周", "data_source": "Velmora"}
        rows[kovant_id] = (info, df)
    server = runpy.run_path(str(SCRIPTS / "demo.py"))["DataApi"](rows)
    yield server
    server.close()


@pytest.fixture
def data_api(api, point_at):
    point_at(api.url)


@pytest.fixture
def mysql(mariadb):
    from vorm_data_api.db import Database

    db = Database(host=mariadb.host, port=mariadb.port, user=mariadb.user, password=mariadb.password,
                  database=mariadb.database)
    vorm_data_api.set_service_depot("mysql", database=db)
    yield
    vorm_data_api.set_service_depot("http")


def drawn(kind, kovant_id, road, request):
    """The chart as the road draws it: a grammar against the data API or MariaDB, or a caller's frame."""
    if road == "caller's frame":
        df = frame(kovant_id)
        df["date"] = pd.to_datetime(df["date"])  # time stamps at midnight
        own = Serie(df, kovant_id, SERIES[kovant_id][0], unit="吨", freq="周", data_source="Velmora")
        return chart_with_data(kind, [own])
    request.getfixturevalue(road)
    return chart_with_grammar(f"({kind} (SERIE {kovant_id}))")


def seen(kind, chart):
    """What a user reads: the table's cells (date and changes), DIGEST's row, the growth templates' rows
    without a change and the change on the last two rows."""
    if kind == "TABLE":
        cells = chart.zmpl._current_ax1.tables[0].get_celld()
        return [[cells[r, c].get_text().get_text() for c in range(-1, 3)] for r in range(1, 6)]
    if kind == "DIGEST":
        return chart.element.data.iloc[0].tolist()
    yoy = chart.element.data["yoy"]
    return ([d for d, y in zip(chart.element.index, yoy) if not np.isfinite(y)],
            [round(y, 2) for y in yoy.iloc[-2:]])


# (value of 2024-01-19 or -26) / (value a year earlier) - 1, in per cent
EXPECTED = {
    ("TABLE", "ID004601"): [
        # 2024-01-26 would compare with 2022-12-30, 27 days before 2023-01-26; 2024-01-05 with the row before
        # it, 2022-12-30, 371 days before
        ["2024-01-26", "161.0", "+1.0", ""], ["2024-01-19", "160.0", "+1.0", "+55.0"],
        ["2024-01-12", "159.0", "+1.0", "+54.0"], ["2024-01-05", "158.0", "", "+53.0"],
        ["2022-12-30", "105.0", "+1.0", "+53.0"]],
    ("TABLE", "ID004602"): [
        ["2024-01-26", "161.0", "+1.0", "+54.0"], ["2024-01-19", "160.0", "+1.0", "+53.0"],  # against 2023-01-13
        ["2024-01-12", "159.0", "+1.0", "+53.0"], ["2024-01-05", "158.0", "+1.0", "+53.0"],
        ["2023-12-29", "157.0", "+1.0", "+53.0"]],
    # the latest 2024-01-26: a week back 2024-01-19; a month back 2023-12-26 and a year back 2023-01-26
    # find 2022-12-30 only, past the reach
    ("DIGEST", "ID004601"): ["161.0", "1%", "-", "-"],
    ("DIGEST", "ID004602"): ["161.0", "1%", "3.2%", "50%"],  # against 2023-12-22 and 2023-01-13
    ("PRESET1_CURVE_GROWTH", "ID004601"): ([D(2024, 1, 26)], [round((160 / 105 - 1) * 100, 2), None]),
    ("PRESET1_CURVE_GROWTH", "ID004602"): ([], [round((160 / 107 - 1) * 100, 2), round((161 / 107 - 1) * 100, 2)]),
}
EXPECTED.update({("PRESET4_COLUMN_GROWTH", i): e for (k, i), e in list(EXPECTED.items()) if k.startswith("PRESET1")})


@pytest.mark.parametrize("kovant_id", SERIES, ids=["a year without a value", "an ordinary holiday"])
@pytest.mark.parametrize("kind", ["TABLE", "DIGEST", "PRESET1_CURVE_GROWTH", "PRESET4_COLUMN_GROWTH"])
def test_a_change_compares_with_a_value_within_the_reach_on_every_road(request, kind, kovant_id):
    pictures = set()
    for road in ["data_api", "mysql", "caller's frame"]:
        try:
            chart = drawn(kind, kovant_id, road, request)
            said = seen(kind, chart)
            pictures.add(hashlib.sha256(base64.b64decode(chart.zmpl.base64_str)).hexdigest())
        finally:
            plt.close("all")
        if kind.startswith("PRESET"):
            said = (said[0], [None if np.isnan(y) else y for y in said[1]])
        assert said == EXPECTED[kind, kovant_id], road
    assert len(pictures) == 1



def latest_year_on_year(kind, chart):
    """The latest value's change against a year before, as the user reads it ("" or "-" where it has none)."""
    if kind == "DIGEST":
        return chart.element.data.iloc[0]["年同比"]
    if kind == "TABLE":
        return chart.zmpl._current_ax1.tables[0].get_celld()[1, 2].get_text().get_text()
    yoy = chart.element.data["yoy"].iloc[-1]
    return "" if np.isnan(yoy) else round(yoy, 6)


@pytest.mark.parametrize("step, reach", [(1, 12), (7, 21)], ids=["daily: at least 12 days", "weekly: three steps"])
@pytest.mark.parametrize("kind, shown, none", [("DIGEST", "10%", "-"), ("TABLE", "+10.0", ""),
                                               ("PRESET1_CURVE_GROWTH", 10.0, "")])
def test_the_reach_is_three_steps_of_the_series_and_at_least_12_days(kind, shown, none, step, reach):
    """The latest, 2024-03-01, compares with a value `reach` days before 2023-03-01, not one a day earlier."""
    said = []
    for days_before in (reach, reach + 1):
        dates = [D(2023, 3, 1) - dt.timedelta(days=days_before)]
        dates += [D(2024, 3, 1) - dt.timedelta(days=step * i) for i in range(8, -1, -1)]
        df = pd.DataFrame({"date": dates, "value": [100.0] + [110.0] * 9})
        try:
            said.append(latest_year_on_year(kind, chart_with_data(kind, [Serie(df, "ID000001", "甲")])))
        finally:
            plt.close("all")
    assert said == [shown, none]
