"""Series with nothing to draw: a series whose range holds no value (no rows, or
rows that are all null) counts as a series without rows, and a chart left with
nothing to draw raises one Exception naming the series and the range asked,
before any figure is opened; charts that have something to draw keep their
picture."""

from __future__ import annotations

import base64
import datetime as dt
import hashlib
import json
from decimal import Decimal
from pathlib import Path

import matplotlib
import matplotlib.pyplot as plt
from matplotlib import font_manager, ft2font
import numpy as np
import pandas as pd
import pytest

import vorm_data_api
from vorm_data_api.base import Serie
from vorm_data_api.chart import CHART_DICT, chart_with_data, chart_with_grammar

D = dt.date
PICTURES = Path(__file__).resolve().parent / "pictures"

WIRE = "ID000006 (线材现货价格（停更）)"  # values until 2022-12-30, null rows to 2024-12-31
REBAR = "ID000001 (螺纹钢现货价格)"  # working days 2019-01-02 to 2024-12-31
NULL_RANGE = "(SERIE ID000006 (start_date 2023-06-01) (end_date 2024-12-31))"
NULL_SAID = f"{WIRE} has no value between 2023-06-01 and 2024-12-31"
NO_ROWS = "(SERIE ID000001 (start_date 2030-01-01))"
NO_ROWS_SAID = f"{REBAR} has no value from 2030-01-01 on"
VALUED = "(SERIE ID000001 (start_date 2024-10-01))"

DRAWING_KINDS = sorted(k for k in CHART_DICT if k != "EMPTY")
PAIR_KINDS = ["PRESET2_PAIR_GAPFILL", "PRESET3_PAIR_GAPCOLUMN"]
GROWTH_KINDS = ["PRESET1_CURVE_GROWTH", "PRESET4_COLUMN_GROWTH"]


@pytest.fixture
def own_figure():
    """A figure of the caller's, current; the test asserts that it is the only one left, still current."""
    plt.close("all")  # what tests before this one left open
    mine = plt.figure()
    yield mine
    plt.close("all")


def raises_before_any_figure(make, mine, capsys) -> Exception:
    """The error `make()` raises; no figure opened, none printed."""
    with pytest.raises(Exception) as info:
        make()
    assert plt.get_fignums() == [mine.number] and plt.gcf() is mine
    assert capsys.readouterr().out == ""
    return info.value


def said(exc: Exception) -> str:
    assert type(exc) is Exception
    (message,) = exc.args
    return message


def png_sha256(chart) -> str:
    return hashlib.sha256(base64.b64decode(chart.zmpl.base64_str)).hexdigest()


# --------------------------------------------------------------------------- every kind, the data API

@pytest.mark.parametrize("empty, message", [(NULL_RANGE, NULL_SAID), (NO_ROWS, NO_ROWS_SAID)],
                         ids=["no value in range", "no rows"])
@pytest.mark.parametrize("kind", DRAWING_KINDS)
def test_every_kind_names_the_series_without_a_value(sample_api, own_figure, capsys, kind, empty, message):
    # a pair kind is given a second series that has values
    grammar = f"({kind} ({empty} {VALUED}))" if kind in PAIR_KINDS else f"({kind} {empty})"
    assert said(raises_before_any_figure(lambda: chart_with_grammar(grammar), own_figure, capsys)) == message


def test_pair_kinds_name_both_series_when_neither_has_a_value(sample_api, own_figure, capsys):
    grammar = f"(PRESET2_PAIR_GAPFILL ({NULL_RANGE} {NO_ROWS}))"
    assert said(raises_before_any_figure(lambda: chart_with_grammar(grammar), own_figure, capsys)) == (
        f"{NULL_SAID}; {NO_ROWS_SAID}")


@pytest.mark.parametrize("kind", PAIR_KINDS)
@pytest.mark.parametrize("first, second, message", [
    (NULL_RANGE, VALUED, NULL_SAID),
    (VALUED, NULL_RANGE, NULL_SAID),
    (NO_ROWS, "(SERIE ID000004 (start_date 2024-06-01))", NO_ROWS_SAID),
    ("(SERIE ID000004 (start_date 2024-06-01))", NO_ROWS, NO_ROWS_SAID),
], ids=["first null rows", "second null rows", "first no rows", "second no rows"])
def test_pair_kind_names_the_one_series_without_a_value(sample_api, own_figure, capsys, kind, first, second,
                                                        message):
    grammar = f"({kind} ({first} {second}))"
    assert said(raises_before_any_figure(lambda: chart_with_grammar(grammar), own_figure, capsys)) == message


def test_every_series_without_a_value_is_named_once_in_order(sample_api, own_figure, capsys):
    grammar = ("(CURVE_MANY ((SERIE ID000006 (start_date 2023-06-01)) (SERIE ID000001 (end_date 2018-12-31)) "
               "(SERIE ID000006 (start_date 2023-06-01))))")
    assert said(raises_before_any_figure(lambda: chart_with_grammar(grammar), own_figure, capsys)) == (
        f"{WIRE} has no value from 2023-06-01 on; {REBAR} has no value up to 2018-12-31")


@pytest.mark.parametrize("serie, message", [
    ("(SERIE ID000006 (start_date 2023-06-01) (end_date 2024-06-30))", f"{WIRE} has no value between 2023-06-01 and 2024-06-30"),
    ("(SERIE ID000006 (start_date 2023-06-01))", f"{WIRE} has no value from 2023-06-01 on"),
    ("(SERIE ID000001 (end_date 2018-12-31))", f"{REBAR} has no value up to 2018-12-31"),
    ("(SERIE ID000006 (start_date 2024-01-02) (end_date 2024-01-02))", f"{WIRE} has no value on 2024-01-02"),
    ("(SERIE ID000006 (start_date \"Jun 1 2023\"))", f"{WIRE} has no value from 2023-06-01 on"),
    ("(SERIE ID000006 (start_date 2023-06-01) (name 线材))", "ID000006 (线材) has no value from 2023-06-01 on"),
    ("(SERIE RB2405:close (start_date 2030-01-01))", "RB2405:close (RB2405收盘价) has no value from 2030-01-01 on"),
    ("(SERIE ID000006 (start_date 2022-12-30) (end_date 2023-01-31) (remove_date 2022-12-30))",
     f"{WIRE} has no value between 2022-12-30 and 2023-01-31"),
], ids=["between", "from", "up to", "one day", "date as written", "renamed", "contract", "values removed"])
def test_range_asked_as_said(sample_api, own_figure, capsys, serie, message):
    make = lambda: chart_with_grammar(f"(CURVE_SOLO {serie})")  # noqa: E731
    assert said(raises_before_any_figure(make, own_figure, capsys)) == message


# The data API's values that are not finite: numeric text float() reads as ±inf, and JSON's Infinity
NOT_FINITE_ROWS = [{"date": "2024-01-02", "value": "inf"}, {"date": "2024-01-03", "value": "-inf"},
                   {"date": "2024-01-04", "value": None}, {"date": "2024-01-05", "value": "-Infinity"},
                   {"date": "2024-01-08", "value": float("inf")}]
LOCAL_SERIES = {
    "ID000009": ("空值", [{"date": "2024-01-02", "value": None}, {"date": "2024-01-03", "value": None}]),
    "ID000010": ("无行", []),
    "ID000011": ("无穷", NOT_FINITE_ROWS),
    "ID000012": ("有值", [{"date": "2024-01-02", "value": 1.5}, {"date": "2024-01-03", "value": 2.5}]),
}


@pytest.fixture
def null_api(http_peer):
    """A data API of the series LOCAL_SERIES: ID000009 (空值) has rows, every value null; ID000010 (无行) has
    none; ID000011 (无穷) only values that are not finite and a null; ID000012 (有值) values."""
    srv = http_peer()

    def answer(request):
        kovant_id = request.json["kovant_id"]
        name, rows = LOCAL_SERIES[kovant_id]
        if request.path == "/dataapi/depotinfo":
            return 200, {}, {"code": 0, "data": {"kovant_id": kovant_id, "name": name}}
        return 200, {}, {"code": 0, "data": rows}

    srv.route("POST", "/dataapi/depot", handler=answer)
    srv.route("POST", "/dataapi/depotinfo", handler=answer)
    config = vorm_data_api._get_global_var()
    saved = dict(config)
    vorm_data_api.set_global_var(url=srv.url, headers={})
    yield srv
    config.clear()
    config.update(saved)


@pytest.mark.parametrize("grammar, message", [
    ("(CURVE_SOLO (SERIE ID000009))", "ID000009 (空值) has no value"),
    ("(CURVE_SOLO (SERIE ID000010))", "ID000010 (无行) has no value"),
    ("(CURVE_MANY ((SERIE ID000009) (SERIE ID000010)))", "ID000009 (空值) has no value; ID000010 (无行) has no value"),
], ids=["null rows", "no rows", "both"])
def test_whole_series_without_a_value(null_api, own_figure, capsys, grammar, message):
    assert said(raises_before_any_figure(lambda: chart_with_grammar(grammar), own_figure, capsys)) == message


# --------------------------------------------------------------------------- through operators

WIRE_FROM = f"{WIRE} has no value from 2023-06-01 on"
WIRE_SERIE = "(SERIE ID000006 (start_date 2023-06-01))"
FOUR = "(SERIE ID000004 (start_date 2024-06-01))"


@pytest.mark.parametrize("expression, message", [
    (f"(MA {WIRE_SERIE} (window 5))", WIRE_FROM),
    (f"(SHIFT {WIRE_SERIE} (period 1))", WIRE_FROM),
    (f"(RESAMPLE {WIRE_SERIE} (freq M))", WIRE_FROM),
    (f"(+ {WIRE_SERIE} {FOUR})", WIRE_FROM),
    (f"(- {FOUR} {WIRE_SERIE})", WIRE_FROM),
    (f"(* {WIRE_SERIE} 2)", WIRE_FROM),
    (f"(/ 1 {WIRE_SERIE})", WIRE_FROM),
    (f"(- {WIRE_SERIE})", WIRE_FROM),
    (f"(MA (+ {FOUR} {NO_ROWS}) (window 3) (name 合计))", NO_ROWS_SAID),
    (f"(+ {WIRE_SERIE} {NO_ROWS})", f"{WIRE_FROM}; {NO_ROWS_SAID}"),
    # the fetched series hold values; the operators leave none
    ("(- (SERIE ID000002 (start_date 2024-06-01)) (SERIE ID000003 (start_date 2024-06-01)))",
     "ID000002 (螺纹钢社会库存) from 2024-06-01 on and ID000003 (制造业PMI) from 2024-06-01 on leave no value "
     "after the grammar's operators"),
    ("(MA (SERIE ID000003 (start_date 2024-06-01)) (window 20))",
     "ID000003 (制造业PMI) from 2024-06-01 on leaves no value after the grammar's operators"),
    ("(SHIFT (SERIE ID000001 (start_date 2024-12-31)) (period 1))",
     f"{REBAR} from 2024-12-31 on leaves no value after the grammar's operators"),
], ids=["MA", "SHIFT", "RESAMPLE", "+", "-", "* number", "number /", "negated", "nested", "two empty",
        "no common date", "window too long", "shifted out"])
def test_operators_name_the_series_fetched(sample_api, own_figure, capsys, expression, message):
    grammar = f"(CURVE_SOLO {expression})"
    assert said(raises_before_any_figure(lambda: chart_with_grammar(grammar), own_figure, capsys)) == message


@pytest.mark.parametrize("grammar, message", [
    (f"(CURVE_MANY ({WIRE_SERIE} {WIRE_SERIE}))", WIRE_FROM),
    (f"(CURVE_SOLO (+ {WIRE_SERIE} {WIRE_SERIE}))", WIRE_FROM),
    (f"(CURVE_MANY ((+ {WIRE_SERIE} {FOUR}) (- {FOUR} {WIRE_SERIE})))", WIRE_FROM),
    # x / (x - x): ±inf, no value
    (f"(CURVE_SOLO (/ {FOUR} (- {FOUR} {FOUR})))",
     "ID000004 (热轧卷板现货价格) from 2024-06-01 on leaves no value after the grammar's operators"),
    # one series over two ranges is named with each
    (f"(CURVE_MANY ({WIRE_SERIE} (SERIE ID000006 (start_date 2024-01-01))))",
     f"{WIRE_FROM}; {WIRE} has no value from 2024-01-01 on"),
], ids=["two series", "one operator", "two operators", "operators leave none", "two ranges"])
def test_series_repeated_in_the_grammar_is_named_once(sample_api, own_figure, capsys, grammar, message):
    assert said(raises_before_any_figure(lambda: chart_with_grammar(grammar), own_figure, capsys)) == message


# --------------------------------------------------------------------------- several series, some with values

KEPT_FILE = json.loads((PICTURES / "kept_beside_series_without_value.json").read_text(encoding="utf-8"))
KEPT = KEPT_FILE["pictures"]


def drawing_stack():
    """What the stored digests depend on besides the package: matplotlib, its FreeType and the font."""
    font = font_manager.findfont(font_manager.FontProperties(family=["sans-serif"]))
    return {"matplotlib": matplotlib.__version__, "freetype": ft2font.__freetype_version__,
            "font": Path(font).name}


@pytest.mark.parametrize("case", sorted(KEPT))
def test_series_without_a_value_beside_others_keeps_the_picture(sample_api, case, capsys):
    """The picture drawn before series without a value were refused, byte for byte."""
    if drawing_stack() != KEPT_FILE["made_with"]:
        pytest.skip(f"digests made with {KEPT_FILE['made_with']}, this is {drawing_stack()}")
    try:
        made = chart_with_grammar(KEPT[case]["grammar"])
        assert png_sha256(made) == KEPT[case]["sha256"]
    finally:
        plt.close("all")
    if case.startswith("DIGEST"):
        assert " - " in capsys.readouterr().out  # the row without a value reads "-"


# --------------------------------------------------------------------------- growth templates

@pytest.mark.parametrize("kind", GROWTH_KINDS)
@pytest.mark.parametrize("expression, source", [
    ("(SERIE ID000006 (start_date 2022-06-01))", f"{WIRE} has values from 2022-06-01 to 2022-12-30 only"),
    ("(SERIE ID000006 (start_date 2022-12-30))", f"{WIRE} has a value on 2022-12-30 only"),
    ("(MA (SERIE ID000006 (start_date 2022-06-01)) (window 3))",
     f"{WIRE} has values from 2022-06-03 to 2022-12-30 only"),
    ("(+ (SERIE ID000001 (start_date 2024-06-01)) (SERIE ID000004 (start_date 2024-06-01)))",
     f"{REBAR} and ID000004 (热轧卷板现货价格) have values from 2024-06-03 to 2024-12-31 only"),
], ids=["values that stop", "one value", "through MA", "two series"])
def test_growth_template_counts_observations_with_a_value(sample_api, own_figure, capsys, kind, expression,
                                                          source):
    message = f"{kind.lower()} needs observations at least one year apart: {source}"
    make = lambda: chart_with_grammar(f"({kind} {expression})")  # noqa: E731
    assert said(raises_before_any_figure(make, own_figure, capsys)) == message


@pytest.mark.parametrize("kind", GROWTH_KINDS)
def test_growth_template_over_values_that_stop_after_a_year_draws_them(sample_api, kind):
    """Rows without a value after the last value change nothing in the picture."""
    try:
        stopping = chart_with_grammar(f"({kind} (SERIE ID000006 (start_date 2021-06-01)))")
        cut = chart_with_grammar(f"({kind} (SERIE ID000006 (start_date 2021-06-01) (end_date 2022-12-30)))")
        assert stopping.element.index[-1] == D(2022, 12, 30)
        assert png_sha256(stopping) == png_sha256(cut)
    finally:
        plt.close("all")


# --------------------------------------------------------------------------- the caller's own series

def table(values, start=D(2024, 1, 1)):
    dates = [start + dt.timedelta(days=i) for i in range(len(values))]
    return pd.DataFrame({"date": dates, "value": pd.Series(values, dtype="float64")})


@pytest.mark.parametrize("kind, series, message", [
    ("CURVE_SOLO", [Serie(table([]), "ID000001", "铜")], "ID000001 (铜) has no value"),
    ("CURVE_SOLO", [Serie(table([None, float("nan")]), "", "铜")], "铜 has no value"),
    ("CURVE_SOLO", [Serie(table([None]), "ID000001", "")], "ID000001 has no value"),
    ("TABLE", [Serie(table([None]), "CU2406:close", "CU2406:close")], "CU2406:close has no value"),
    ("CURVE_MANY", [Serie(table([None]), "", ""), Serie(table([]), None, None)],
     "series 1 has no value; series 2 has no value"),
    ("CURVE_SOLO", [Serie(table([1.0]), "ID1", "铜") + Serie(table([2.0], start=D(2025, 1, 1)), "ID2", "铝")],
     "铜 + 铝 has no value"),
], ids=["no rows", "name only", "identifier only", "same identifier and name", "neither", "arithmetic"])
def test_own_series_named_by_what_it_has(own_figure, capsys, kind, series, message):
    assert said(raises_before_any_figure(lambda: chart_with_data(kind, series), own_figure, capsys)) == message


def test_a_relabelled_table_still_counts_its_values():
    """A chart relabels its copy of the series' table (`date` and the series' name); drawn from that copy, its
    values count."""
    s = Serie(table([1.0, 2.0]), "ID000001", "铜")
    try:
        drawn = chart_with_data("CURVE_SOLO", [s])._data_series[0]
        assert list(drawn.df.columns) == ["date", "铜"] and list(s.df.columns) == ["date", "value"]
        chart = CHART_DICT["CURVE_SOLO"]["chart"](serie_lst=[drawn])
        assert list(chart._data_series[0].df.columns) == ["date", "铜"]
        drawn.df["铜"] = float("nan")
        with pytest.raises(Exception, match="^ID000001 \\(铜\\) has no value$"):
            CHART_DICT["CURVE_SOLO"]["chart"](serie_lst=[drawn])
    finally:
        plt.close("all")


# --------------------------------------------------------------------------- MariaDB

@pytest.fixture
def mysql(mariadb):
    from vorm_data_api.db import Database

    db = Database(host=mariadb.host, port=mariadb.port, user=mariadb.user, password=mariadb.password,
                  database=mariadb.database)
    vorm_data_api.set_service_depot("mysql", database=db)
    yield db
    vorm_data_api.set_service_depot("http")


DECIMAL_NULL = "(SERIE ID000007 (start_date 2024-01-10) (end_date 2024-01-15))"  # a NULL on 2024-01-12
TEXT_NULL = "(SERIE ID000006 (start_date 2024-03-02) (end_date 2024-03-04))"  # VARCHAR, a NULL on 2024-03-04
DECIMAL_SAID = "ID000007 (钢厂开工率) has no value between 2024-01-10 and 2024-01-15"
TEXT_SAID = "ID000006 (铝现货价) has no value between 2024-03-02 and 2024-03-04"


@pytest.mark.parametrize("grammar, message", [
    (f"(CURVE_SOLO {DECIMAL_NULL})", DECIMAL_SAID),
    (f"(CURVE_CYCLE {TEXT_NULL})", TEXT_SAID),
    (f"(COLUMN_MANY_PILE ({DECIMAL_NULL} {TEXT_NULL}))", f"{DECIMAL_SAID}; {TEXT_SAID}"),
    (f"(PRESET3_PAIR_GAPCOLUMN ((SERIE ID000001) {DECIMAL_NULL}))", DECIMAL_SAID),
    ("(TABLE (SERIE ID000004))", "ID000004 (尚无数据) has no value"),
    ("(CURVE_SOLO (SERIE rb2405:close (start_date 2030-01-01)))", "rb2405:close has no value from 2030-01-01 on"),
    (f"(CURVE_SOLO (MA {TEXT_NULL} (window 2)))", TEXT_SAID),
    ("(PRESET1_CURVE_GROWTH (SERIE ID000007))", "preset1_curve_growth needs observations at least one year "
     "apart: ID000007 (钢厂开工率) has values from 2024-01-05 to 2024-01-19 only"),
], ids=["DECIMAL NULL", "VARCHAR NULL", "both", "pair", "no rows", "contract", "operator", "growth"])
def test_mysql_series_without_a_value(mysql, own_figure, capsys, grammar, message):
    assert said(raises_before_any_figure(lambda: chart_with_grammar(grammar), own_figure, capsys)) == message


def ydata(line):
    return np.ma.filled(np.ma.asarray(line.get_ydata(), dtype=float), np.nan)


def test_mysql_null_series_beside_one_with_values_is_drawn_as_a_gap(mysql):
    try:
        made = chart_with_grammar(f"(CURVE_MANY ((SERIE ID000001) {DECIMAL_NULL}))")
        lines = made.zmpl._current_ax1.get_lines()
        assert [line.get_label() for line in lines] == ["螺纹钢库存 (万吨)", "钢厂开工率 (%)"]
        # 2024-01-12, the date of the row without a value, is after the other series' last value
        np.testing.assert_array_equal(ydata(lines[0]), [1.5, 2.25, 3, 5, np.nan])
        assert np.isnan(ydata(lines[1])).all()
    finally:
        plt.close("all")


# --------------------------------------------------------------------------- values that are not finite

INFINITE_ROADS = {  # fixture, the series of ±inf and nulls, one with values, what is said
    "data API": ("null_api", "(SERIE ID000011)", "(SERIE ID000012)", "ID000011 (无穷) has no value"),
    "MariaDB VARCHAR": ("mysql", "(SERIE ID000008 (start_date 2024-05-07) (end_date 2024-05-10))",
                        "(SERIE ID000001)", "ID000008 (无穷值) has no value between 2024-05-07 and 2024-05-10"),
}


@pytest.mark.parametrize("road", ["data API", "MariaDB VARCHAR", "frame"])
@pytest.mark.parametrize("kind", DRAWING_KINDS)
def test_every_kind_names_a_series_whose_values_are_not_finite(request, own_figure, capsys, kind, road):
    """±inf is no value: a range of ±inf and nulls is refused as a range of nulls is."""
    if road == "frame":
        series = [Serie(table([np.inf, -np.inf, None, np.inf]), "ID000008", "无穷值")]
        if kind in PAIR_KINDS:
            series.append(Serie(table([1.0, 2.0]), "ID000012", "有值"))
        make = lambda: chart_with_data(kind, series)  # noqa: E731
        message = "ID000008 (无穷值) has no value"
    else:
        fixture, empty, valued, message = INFINITE_ROADS[road]
        request.getfixturevalue(fixture)
        grammar = f"({kind} ({empty} {valued}))" if kind in PAIR_KINDS else f"({kind} {empty})"
        make = lambda: chart_with_grammar(grammar)  # noqa: E731
    assert said(raises_before_any_figure(make, own_figure, capsys)) == message


@pytest.mark.parametrize("fixture, grammar, rows", [
    ("null_api", "(DIGEST ((SERIE ID000011) (SERIE ID000012)))", {"无穷": ["-"] * 4, "有值": ["2.5", "-", "-", "-"]}),
    ("mysql", "(DIGEST (SERIE ID000008))", {"无穷值": ["-"] * 4}),  # 12.5, then ±inf to the latest
], ids=["data API", "MariaDB VARCHAR"])
def test_digest_of_values_that_are_not_finite_reads_dashes(request, capsys, fixture, grammar, rows):
    request.getfixturevalue(fixture)
    data = chart_with_grammar(grammar).element.data
    assert {name: data.loc[name].tolist() for name in data.index} == rows
    assert "inf" not in capsys.readouterr().out.lower()


def test_table_of_values_that_are_not_finite_draws_them_empty(mysql):
    try:
        ax = chart_with_grammar("(TABLE (SERIE ID000008))").zmpl._current_ax1
        cells = ax.tables[0].get_celld()
        drawn = [[cells[r, c].get_text().get_text() for c in range(-1, 3)] for r in range(1, 5)]
    finally:
        plt.close("all")
    assert drawn == [["2024-05-10", "", "", ""], ["2024-05-08", "", "", ""], ["2024-05-07", "", "", ""],
                     ["2024-05-06", "12.5", "", ""]]


MANY_KINDS = [k for k in DRAWING_KINDS if CHART_DICT[k]["chart"].num == "N"]


@pytest.mark.parametrize("place", [0, 1], ids=["first", "second"])
@pytest.mark.parametrize("kind", MANY_KINDS)
def test_series_of_infinities_beside_one_with_values_is_drawn_as_one_of_nulls(kind, place, capsys):
    def picture(values):
        series = [Serie(table([100 + (i % 7) for i in range(40)]), "ID000012", "有值")]
        series.insert(place, Serie(table(values), "ID000008", "无穷值"))
        try:
            return png_sha256(chart_with_data(kind, series))
        finally:
            plt.close("all")

    assert picture([np.inf, -np.inf] * 20) == picture([None] * 40)


@pytest.mark.parametrize("place", [0, 17, 39], ids=["first", "among them", "latest"])
@pytest.mark.parametrize("infinity", [np.inf, -np.inf])
def test_tally_of_one_infinity_among_values_is_drawn_as_with_a_null_in_its_place(place, infinity):
    def picture(value):
        values = [100.0 + (i % 7) for i in range(40)]
        values[place] = value
        try:
            return png_sha256(chart_with_data("TALLY", [Serie(table(values), "ID000012", "有值")]))
        finally:
            plt.close("all")

    assert picture(infinity) == picture(np.nan)


@pytest.mark.parametrize("column", [
    pd.Series([np.inf, -np.inf, np.nan]),
    pd.Series([np.inf, -np.inf, np.nan], dtype="float32"),
    pd.Series([np.inf, None, -np.inf], dtype="Float64"),
    pd.Series([float("inf"), None, float("-inf")], dtype=object),
    pd.Series([Decimal("Infinity"), Decimal("-Infinity"), None]),
    pd.Series([Decimal("NaN"), np.float32("inf"), None], dtype=object),
], ids=["float64", "float32", "pandas Float64", "object floats", "Decimal", "mixed objects"])
def test_own_series_whose_values_are_not_finite_has_no_value(own_figure, capsys, column):
    frame = pd.DataFrame({"date": [D(2024, 1, 1) + dt.timedelta(days=i) for i in range(3)], "value": column})
    make = lambda: chart_with_data("TABLE", [Serie(frame, "ID000008", "无穷值")])  # noqa: E731
    assert said(raises_before_any_figure(make, own_figure, capsys)) == "ID000008 (无穷值) has no value"
    # one finite value among them is drawn
    frame.loc[3] = [D(2024, 1, 4), 5]
    try:
        assert chart_with_data("TABLE", [Serie(frame, "ID000008", "无穷值")]).element.data["原始数据"].iloc[0] == 5
    finally:
        plt.close("all")


# --------------------------------------------------------------------------- which cells are a value

@pytest.mark.parametrize("rows, option_inf_as_na, has_value", [
    ([{"value": "1.5"}, {"value": None}], False, True),
    ([{"value": None}, {"value": None}], False, False),
    ([{"value": "nan"}], False, False),
    ([{"value": None}, {"value": "inf"}], False, False),  # ±inf is no value, whatever pandas' option
    ([{"value": "inf"}, {"value": "-Infinity"}], False, False),
    ([{"value": "-inf"}], True, False),
    ([{"value": "inf"}, {"value": "2"}], True, True),
    ([{"value": "inf"}, {"value": "2"}], False, True),
    ([{"value": None, "note": "revised"}], False, True),   # any cell outside `date`
    ([{"value": "inf", "note": "revised"}], False, True),
    ([{"value": None, "note": None}], False, False),
    ([], False, False),
])
def test_fetched_table_has_a_value_where_a_cell_is_a_finite_number_or_not_null(http_peer, point_at, rows,
                                                                               option_inf_as_na, has_value):
    """What the grammar records of a fetched series: whether any cell but the date is a value, that is not
    null and not a number that is not finite."""
    import warnings

    from vorm_data_api._mychart.grammar import Sexp

    payload = [dict(date=f"2024-01-{i + 1:02d}", **r) for i, r in enumerate(rows)]
    info = {"kovant_id": "ID000123", "name": "铜", "unit": "吨", "freq": "日", "data_source": "V"}
    srv = http_peer()
    srv.route("POST", "/dataapi/depotinfo", json={"code": 0, "data": info})
    srv.route("POST", "/dataapi/depot", json={"code": 0, "data": payload})
    point_at(srv.url)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)      # the option is deprecated
        with pd.option_context("mode.use_inf_as_na", option_inf_as_na):
            (serie,) = Sexp("(CURVE_SOLO (SERIE ID000123))").get_result()["serie_lst"]
    assert serie._fetched_series == (("ID000123", "铜", None, None, has_value),)
