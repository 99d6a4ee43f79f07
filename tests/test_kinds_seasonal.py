"""Seasonal chart kinds: curve_cycle, curve_cycle_fill, curve_moon_cycle,
curve_cycle_7day, and the lunar calendar table behind the lunar kind."""

import base64
import datetime
import subprocess
import sys

import lunardate
import matplotlib.colors as mcolors
import numpy as np
import pandas as pd
import pytest

from vorm_data_api._mychart import base, lunar
from vorm_data_api._mychart.chart import curve_cycle, curve_cycle_7day, curve_cycle_fill, curve_moon_cycle
from vorm_data_api.base import Serie

ChartCurveCycle = curve_cycle.ChartCurveCycle
ChartCurveCycleFill = curve_cycle_fill.ChartCurveCycleFill
ChartCurveMoonCycle = curve_moon_cycle.ChartCurveMoonCycle
ChartCurveCycle7day = curve_cycle_7day.ChartCurveCycle7day
plt = base.plt
D = datetime.date


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


def serie(start, end, freq="D", skip=(), name="s"):
    """Dates from start to end; each value is its date's ordinal, so a cell tells its day."""
    days = [d.date() for d in pd.date_range(start, end, freq=freq) if d.date() not in skip]
    df = pd.DataFrame({"date": days, "value": [float(d.toordinal()) for d in days]})
    return Serie(df, "ID000001", name)


def o(day):
    return float(day.toordinal())


def cell(chart, label, column):
    data = chart.element.data
    return data[column].iloc[chart.element.index.index(label)]


def rgb(color):
    return tuple(round(c, 4) for c in mcolors.to_rgb(color))


def line_colors(ax):
    return [rgb(line.get_color()) for line in ax.lines if line.get_linestyle() != "--"]


def palette_entries(chart, positions):
    return [rgb(chart.zmpl.chart_color[i]) for i in positions]


def tick_texts(ax):
    return [t.get_text() for t in ax.get_xticklabels()]


def lunar_label(day):
    ld = lunardate.LunarDate.from_solar_date(day.year, day.month, day.day)
    return ("闰" if ld.is_leap_month else "") + "%d月%d日" % (ld.month, ld.day)


# --------------------------------------------------------------------------- registry contract

@pytest.mark.parametrize("module, chart, zmpl, name, desc, chart_base, zmpl_base", [
    (curve_cycle, "ChartCurveCycle", "ZmplCurveCycle", "curve_cycle", "季节性图", base.Chart, base.ZMPL),
    (curve_cycle_fill, "ChartCurveCycleFill", "ZmplCurveCycleFill", "curve_cycle_fill", "季节性图（面积）",
     ChartCurveCycle, curve_cycle.ZmplCurveCycle),
    (curve_moon_cycle, "ChartCurveMoonCycle", "ZmplCurveMoonCycle", "curve_moon_cycle", "农历季节性图",
     ChartCurveCycle, base.ZMPL),
    (curve_cycle_7day, "ChartCurveCycle7day", "ZmplCurveCycle7day", "curve_cycle_7day", "季节性图（周度）",
     base.Chart, curve_cycle.ZmplCurveCycle),
])
def test_kind_classes(module, chart, zmpl, name, desc, chart_base, zmpl_base):
    chart_cls, zmpl_cls = getattr(module, chart), getattr(module, zmpl)
    assert (chart_cls.name, chart_cls.desc, chart_cls.num, chart_cls.is_season) == (name, desc, "1", True)
    assert chart_cls.zmpl_class is zmpl_cls
    assert chart_cls.__bases__ == (chart_base,) and zmpl_cls.__bases__ == (zmpl_base,)


@pytest.mark.parametrize("kind, param", [
    (ChartCurveCycle, {"season_start_date": "07-01"}),
    (ChartCurveCycleFill, None),
    (ChartCurveMoonCycle, None),
    (ChartCurveCycle7day, None),
])
def test_each_kind_draws_a_png(kind, param):
    chart = kind(serie_lst=[serie("2020-03-01", "2022-05-01")], param=param)
    png = base64.b64decode(chart.zmpl.base64_str)
    assert png.startswith(b"\x89PNG\r\n\x1a\n")


# --------------------------------------------------------------------------- curve_cycle: data step

def test_calendar_layout():
    s = serie("2019-08-15", "2021-03-10")
    before = s.df.copy()
    chart = ChartCurveCycle(serie_lst=[s])
    data, index = chart.element.data, chart.element.index
    assert list(data.columns) == ["2019", "2020", "2021"]
    assert index == sorted(index) and len(index) == 366 and "02-29" in index
    assert list(data.index) == list(range(366))
    assert pd.isna(cell(chart, "08-14", "2019")) and cell(chart, "08-15", "2019") == o(D(2019, 8, 15))
    assert cell(chart, "02-29", "2020") == o(D(2020, 2, 29))
    # older years run on to the last row; the latest stops at its last value
    assert pd.isna(cell(chart, "02-29", "2019"))
    assert cell(chart, "12-31", "2020") == o(D(2020, 12, 31))
    assert cell(chart, "03-10", "2021") == o(D(2021, 3, 10)) and pd.isna(cell(chart, "03-11", "2021"))
    assert chart.data[0] == ["date", "2019", "2020", "2021"]
    assert chart.element.info == [s.get_info()]
    pd.testing.assert_frame_equal(s.df, before)


def test_calendar_older_year_fills_missing_last_day():
    days = pd.date_range("2019-12-01", "2019-12-30").date.tolist() + [D(2020, 12, 31)]
    s = Serie(pd.DataFrame({"date": days, "value": [float(d.toordinal()) for d in days]}), "ID", "s")
    chart = ChartCurveCycle(serie_lst=[s])
    assert cell(chart, "12-31", "2019") == o(D(2019, 12, 30))


@pytest.mark.parametrize("start_date", ["07-01", "7-1"])
def test_season_layout(start_date):
    chart = ChartCurveCycle(serie_lst=[serie("2019-08-15", "2021-03-10")],
                            param={"season_start_date": start_date})
    index = chart.element.index
    assert list(chart.element.data.columns) == ["2019/20", "2020/21"]
    assert index[0] == "07-01" and index[-1] == "06-30"
    assert index.index("12-31") + 1 == index.index("01-01")
    assert "02-29" in index and "06-31" not in index and "02-30" not in index
    assert cell(chart, "06-30", "2019/20") == o(D(2020, 6, 30))
    assert cell(chart, "03-10", "2020/21") == o(D(2021, 3, 10)) and pd.isna(cell(chart, "03-11", "2020/21"))


def test_season_label_order_from_mid_month():
    chart = ChartCurveCycle(serie_lst=[serie("2019-01-01", "2021-12-31")], param={"season_start_date": "10-15"})
    index = chart.element.index
    assert index[0] == "10-15" and index[-1] == "10-14"
    assert index[index.index("10-31") + 1] == "11-01"
    assert list(chart.element.data.columns) == ["2018/19", "2019/20", "2020/21", "2021/22"]


def test_value_on_start_day_opens_its_season():
    chart = ChartCurveCycle(serie_lst=[serie("2020-06-25", "2020-07-05")], param={"season_start_date": "07-01"})
    assert list(chart.element.data.columns) == ["2019/20", "2020/21"]
    assert chart.element.index[0] == "07-01"
    assert chart.element.data["2020/21"].first_valid_index() == 0
    assert cell(chart, "07-01", "2020/21") == o(D(2020, 7, 1))
    assert pd.isna(cell(chart, "07-01", "2019/20"))


@pytest.mark.parametrize("param, columns", [
    ({"season_year": "2021, 2019"}, ["2021", "2019"]),
    ({"season_year": "2020"}, ["2020"]),
    ({"season_start_date": "07-01", "season_year": "2020/21"}, ["2020/21"]),
])
def test_season_year_selects_in_order(param, columns):
    chart = ChartCurveCycle(serie_lst=[serie("2019-08-15", "2021-03-10")], param=param)
    assert list(chart.element.data.columns) == columns


def test_season_year_latest_need_not_be_last():
    chart = ChartCurveCycle(serie_lst=[serie("2019-08-15", "2021-03-10")], param={"season_year": "2021,2019"})
    data, index = chart.element.data, chart.element.index
    assert data["2021"].last_valid_index() == index.index("03-10")  # the greatest label stops there
    assert index[-1] == "12-31" and cell(chart, "12-31", "2019") == o(D(2019, 12, 31))


def test_season_layout_of_a_series_left_with_timestamps():
    s = serie("2019-08-15", "2021-03-10")
    ChartCurveCycle7day(serie_lst=[s])  # turns the series' dates into timestamps
    chart = ChartCurveCycle(serie_lst=[s], param={"season_start_date": "07-01"})
    assert list(chart.element.data.columns) == ["2019/20", "2020/21"]
    assert cell(chart, "07-01", "2020/21") == o(D(2020, 7, 1))


FEB_29 = ("season_start_date '02-29' is 29 February, which most years lack: a season that starts every year "
          "cannot start on it; start it on 02-28 or 03-01")
SEASON_STARTS_REFUSED = [
    ("02-29", FEB_29),
    ("2-29", FEB_29.replace("'02-29'", "'2-29'")),
    *[(text, f"season_start_date {text!r} is not a month and day: write them joined by a dash, as 07-01")
      for text in ["02-30", "13-01", "04-31", "0701", "7-", "夏至"]],
]


@pytest.mark.parametrize("chart_class", [ChartCurveCycle, ChartCurveCycleFill])
@pytest.mark.parametrize("text, message", SEASON_STARTS_REFUSED)
def test_season_start_that_is_no_day_of_every_year_is_refused(chart_class, text, message):
    with pytest.raises(Exception) as info:
        chart_class(serie_lst=[serie("2019-08-15", "2021-03-10")], param={"season_start_date": text})
    assert type(info.value) is Exception and info.value.args == (message,)
    assert info.value.__context__ is not None            # the date reader's own error


# Texts the reader would take for a month and a day, dropping or adding a part: refused, no reader error.
SEASON_STARTS_NOT_A_MONTH_AND_DAY = ["7", "07", "Jul", "07-01-2024", "Jul 1 2024", "07-01 2024", "-07-01", " -7-1"]


@pytest.mark.parametrize("chart_class", [ChartCurveCycle, ChartCurveCycleFill])
@pytest.mark.parametrize("text", SEASON_STARTS_NOT_A_MONTH_AND_DAY)
def test_season_start_that_is_not_a_month_and_day_is_refused(chart_class, text):
    with pytest.raises(Exception) as info:
        chart_class(serie_lst=[serie("2019-08-15", "2021-03-10")], param={"season_start_date": text})
    assert type(info.value) is Exception
    assert info.value.args == (f"season_start_date {text!r} is not a month and day: write them joined by a dash, "
                               "as 07-01",)


@pytest.mark.parametrize("text", ["07/01", "7-1", "7/1", "Jul 1", "July 1", "1 Jul", "07 01", "07-01 10:00",
                                  "07-01T10:00", "０７-０１"])
def test_season_start_written_otherwise_reads_as_07_01(text):
    drawn = ChartCurveCycle(serie_lst=[serie("2019-08-15", "2021-03-10")], param={"season_start_date": text})
    as_07_01 = ChartCurveCycle(serie_lst=[serie("2019-08-15", "2021-03-10")], param={"season_start_date": "07-01"})
    pd.testing.assert_frame_equal(drawn.element.data, as_07_01.element.data)


@pytest.fixture
def series_api(http_peer, point_at):
    """A data API serving ID000001 (2019-08-15 to 2021-03-10), the package pointed at it."""
    days = pd.date_range("2019-08-15", "2021-03-10").strftime("%Y-%m-%d")
    peer = http_peer()
    peer.route("POST", "/dataapi/depot",
               json={"code": 0, "data": [{"date": d, "value": float(i)} for i, d in enumerate(days)]})
    peer.route("POST", "/dataapi/depotinfo", json={"code": 0, "data": {"kovant_id": "ID000001", "name": "s"}})
    point_at(peer.url)
    return peer


@pytest.mark.parametrize("grammar, param", [
    ("(CURVE_CYCLE (SERIE ID000001) (season_start_date 02-29))", None),
    ("(CURVE_CYCLE_FILL (SERIE ID000001) (title t) (season_start_date 02-29))", None),
    ("(CURVE_CYCLE (SERIE ID000001) (season_start_date 07-01))", {"season_start_date": "02-29"}),
    ("(CURVE_CYCLE (SERIE ID000001))", {"season_start_date": "02-29"}),
])
def test_season_start_refused_before_any_fetch(series_api, grammar, param):
    from vorm_data_api.chart import chart_with_grammar

    with pytest.raises(Exception) as info:
        chart_with_grammar(grammar, param)
    assert info.value.args == (FEB_29,)
    assert series_api.requests == []


@pytest.mark.parametrize("kind", ["CURVE_CYCLE", "CURVE_CYCLE_FILL"])
@pytest.mark.parametrize("text", ["7", "07", "07-01-2024", "-07-01"])
def test_season_start_that_is_not_a_month_and_day_refused_before_any_fetch(series_api, kind, text):
    from vorm_data_api.chart import chart_with_grammar

    with pytest.raises(Exception) as info:
        chart_with_grammar(f"({kind} (SERIE ID000001) (season_start_date {text}))")
    assert info.value.args == (f"season_start_date {text!r} is not a month and day: write them joined by a dash, "
                               "as 07-01",)
    assert series_api.requests == []


@pytest.mark.parametrize("grammar, param, columns", [
    # the caller's option over the grammar's
    ("(CURVE_CYCLE (SERIE ID000001) (season_start_date 02-29))", {"season_start_date": "07-01"},
     ["2019/20", "2020/21"]),
    # a kind that does not read the option
    ("(CURVE_SOLO (SERIE ID000001) (season_start_date 02-29))", None, ["value"]),
    ("(CURVE_CYCLE (SERIE ID000001) (season_start_date 7-1))", None, ["2019/20", "2020/21"]),
])
def test_season_start_drawn(series_api, grammar, param, columns):
    from vorm_data_api.chart import chart_with_grammar

    chart = chart_with_grammar(grammar, param)
    assert list(chart.element.data.columns)[-len(columns):] == columns
    assert len(series_api.requests) == 2


@pytest.mark.parametrize("value", [False, "", None])
def test_skip_set_xtick_keeps_day_labels(value):
    chart = ChartCurveCycle(serie_lst=[serie("2020-01-01", "2020-01-05")], param={"skip_set_xtick": value})
    assert list(chart.element.data.index) == ["01-01", "01-02", "01-03", "01-04", "01-05"]
    assert chart.element.data.index.name == "date"


def test_two_series_refused_before_anything_is_written():
    chart = ChartCurveCycle(serie_lst=[serie("2020-01-01", "2020-02-01")])
    chart._data_series.append(serie("2020-01-01", "2020-02-01", name="t"))
    info = list(chart.element.info)
    with pytest.raises(AssertionError) as err:
        chart.prepare_data()
    assert err.value.args == ()
    assert chart.element.info == info


# --------------------------------------------------------------------------- curve_cycle: drawing

def test_lines_take_the_palette_reversed():
    chart = ChartCurveCycle(serie_lst=[serie("2019-08-15", "2021-03-10")])
    ax = chart.zmpl._current_ax1
    p = len(chart.zmpl.chart_color)
    assert [line.get_label() for line in ax.lines] == ["2019", "2020", "2021"]
    assert line_colors(ax) == palette_entries(chart, [p - 1, p - 2, p - 3])


@pytest.mark.parametrize("end, marker", [("2021-01-01", "_"), ("2021-01-02", "None")])
def test_lone_last_value_gets_a_dash(end, marker):
    chart = ChartCurveCycle(serie_lst=[serie("2020-06-01", end)])
    ax = chart.zmpl._current_ax1
    assert ax.lines[-1].get_marker() == marker
    assert ax.lines[0].get_marker() == "None"


@pytest.mark.parametrize("days, param, markers", [
    # 2019's one value on the last row: forward filling leaves it alone
    ([D(2019, 12, 31)] + pd.date_range("2020-01-01", "2020-03-01").date.tolist(), None, ["_", "None"]),
    # the latest year's one value, its line drawn first
    (pd.date_range("2020-06-01", "2021-01-01").date.tolist(), {"season_year": "2021,2020"}, ["_", "None"]),
], ids=["older-column", "latest-first"])
def test_lone_value_in_any_column_gets_a_dash(days, param, markers):
    s = Serie(pd.DataFrame({"date": days, "value": [1.0] * len(days)}), "ID", "s")
    ax = ChartCurveCycle(serie_lst=[s], param=param).zmpl._current_ax1
    assert [line.get_marker() for line in ax.lines] == markers
    assert all(line.get_markeredgecolor() == line.get_color() for line in ax.lines)


def test_few_labels_all_shown(monkeypatch):
    calls = []
    monkeypatch.setattr(curve_cycle, "strategy_xtick_label_cut", lambda *a: calls.append(a))
    chart = ChartCurveCycle(serie_lst=[serie("2020-01-01", "2020-01-09")])
    ax = chart.zmpl._current_ax1
    assert calls == []
    assert list(ax.get_xticks()) == list(range(9)) and tick_texts(ax) == chart.element.index
    assert ax.get_xlim() == (0.0, 8.0)


def test_many_labels_thinned_by_the_strategy(monkeypatch):
    calls = []

    def cut(labels, info):
        calls.append((labels, info))
        return [0, 7], ["a", "b"]

    monkeypatch.setattr(curve_cycle, "strategy_xtick_label_cut", cut)
    chart = ChartCurveCycle(serie_lst=[serie("2020-01-01", "2020-01-10")])
    ax = chart.zmpl._current_ax1
    assert calls == [(chart.element.index, chart.element.info[0])]
    assert list(ax.get_xticks()) == [0, 7] and tick_texts(ax) == ["a", "b"]


def test_default_strategy_thins_day_labels():
    chart = ChartCurveCycle(serie_lst=[serie("2019-08-15", "2021-03-10")])
    texts = tick_texts(chart.zmpl._current_ax1)
    assert 1 < len(texts) < 30 and set(texts) <= set(chart.element.index)


@pytest.mark.parametrize("result, message", [
    (([0], ["a"], ["x"]), "too many values to unpack (expected 2)"),
    (([0],), "not enough values to unpack (expected 2, got 1)"),
])
def test_strategy_result_must_unpack_into_two(monkeypatch, result, message):
    monkeypatch.setattr(curve_cycle, "strategy_xtick_label_cut", lambda *a: result)
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        ChartCurveCycle(serie_lst=[serie("2020-01-01", "2020-01-10")])


def test_xtick_on_given_axes():
    chart = ChartCurveCycle(serie_lst=[serie("2020-01-01", "2020-01-05")])
    before = list(chart.zmpl._current_ax1.get_xticks())
    other = plt.subplots()[1]
    chart.zmpl._set_xtick(other)
    assert other.get_xlim() == (0.0, 4.0) and tick_texts(other) == chart.element.index
    assert list(chart.zmpl._current_ax1.get_xticks()) == before


# --------------------------------------------------------------------------- curve_cycle_fill

SIX_YEARS = ("2018-01-01", "2023-06-30")


def band(ax):
    (poly,) = ax.collections
    return poly


@pytest.mark.parametrize("param, lines, entries", [
    (None, ["2019", "2020", "2021", "2022", "2023"], [4, 3, 2, 1, 0]),
    ({}, ["2019", "2020", "2021", "2022", "2023"], [4, 3, 2, 1, 0]),
    ({"season_line_num": "2"}, ["2022", "2023"], [1, 0]),
    ({"season_line_num": 2}, ["2022", "2023"], [1, 0]),
    ({"season_line_num": 2.9}, ["2022", "2023"], [1, 0]),
    ({"season_line_num": True}, ["2023"], [0]),
    ({"season_line_num": "99"}, ["2018", "2019", "2020", "2021", "2022", "2023"], [5, 4, 3, 2, 1, 0]),
])
def test_band_and_recent_lines(param, lines, entries):
    chart = ChartCurveCycleFill(serie_lst=[serie(*SIX_YEARS)], param=param)
    ax = chart.zmpl._current_ax1
    assert [line.get_label() for line in ax.lines] == lines
    assert line_colors(ax) == palette_entries(chart, entries)
    poly = band(ax)
    assert poly.get_label() == "2018-2022"
    assert rgb(poly.get_facecolor()[0]) == palette_entries(chart, [1])[0]
    assert poly.get_alpha() == 0.2
    edges = chart.element.data[["2018", "2019", "2020", "2021", "2022"]]
    ys = poly.get_paths()[0].vertices[:, 1]
    assert ys.max() == edges.max().max() and ys.min() == edges.min().min()
    assert ax.get_xlim() == (0.0, float(len(chart.element.index) - 1))
    assert "2018-2022" in [t.get_text() for t in ax.get_legend().get_texts()]


@pytest.mark.parametrize("start, label, lines", [
    ("2022-01-01", "2022-2022", ["2022", "2023"]),
    ("2023-01-01", "_nolegend_", ["2023"]),
])
def test_band_of_few_columns(start, label, lines):
    ax = ChartCurveCycleFill(serie_lst=[serie(start, "2023-06-30")]).zmpl._current_ax1
    assert band(ax).get_label() == label
    assert [line.get_label() for line in ax.lines] == lines


def test_band_marks_a_lone_last_value():
    ax = ChartCurveCycleFill(serie_lst=[serie("2020-01-01", "2022-01-01")]).zmpl._current_ax1
    assert ax.lines[-1].get_label() == "2022" and ax.lines[-1].get_marker() == "_"


@pytest.mark.parametrize("value, cause", [("abc", ValueError), (None, TypeError), ([2], TypeError), ("1.5", ValueError),
                                          (float("inf"), OverflowError), (0, None), ("-1", None), (False, None)])
def test_line_count_that_is_no_whole_number_of_one_or_more_refused_before_any_figure(value, cause):
    figures = plt.get_fignums()
    with pytest.raises(Exception) as info:
        ChartCurveCycleFill(serie_lst=[serie(*SIX_YEARS)], param={"season_line_num": value})
    assert type(info.value) is Exception
    assert info.value.args == (f"season_line_num {value!r} is not a whole number of 1 or more",)
    assert type(info.value.__context__) is (cause or type(None))
    assert plt.get_fignums() == figures


# --------------------------------------------------------------------------- lunar table

@pytest.fixture(scope="module")
def mapping():
    return lunar.solar_lunar_mapping()


def test_lunar_table_shape(mapping):
    assert list(mapping.columns[:4]) == ["solar_date", "lunar_year", "lunar_month", "lunar_day"]
    days = pd.to_datetime(mapping["solar_date"])
    assert isinstance(mapping["solar_date"].iloc[0], datetime.date)
    assert (days.diff().dropna() == pd.Timedelta(days=1)).all()  # every day once, none missing
    assert mapping["solar_date"].iloc[0] == D(1900, 1, 31) and mapping["solar_date"].iloc[-1] == D(2100, 2, 8)
    firsts = mapping.groupby("lunar_year", sort=False)["lunar_day"].first()
    assert list(firsts.index) == list(range(1900, 2100)) and (firsts == "1月1日").all()
    assert mapping["lunar_day"].str.fullmatch(r"闰?(1[0-2]|[1-9])月([1-9]|[12][0-9]|30)日").all()


@pytest.mark.parametrize("day, year, label", [
    (D(2024, 2, 10), 2024, "1月1日"),  # Spring Festival 2024
    (D(2024, 2, 9), 2023, "12月30日"),
    (D(2023, 3, 22), 2023, "闰2月1日"),  # 2023 has a leap second month
    (D(2023, 4, 19), 2023, "闰2月29日"),
    (D(2023, 4, 20), 2023, "3月1日"),
    (D(2021, 9, 21), 2021, "8月15日"),
])
def test_lunar_table_known_days(mapping, day, year, label):
    row = mapping[mapping["solar_date"] == day].iloc[0]
    assert (row["lunar_year"], row["lunar_day"]) == (year, label)


def test_lunar_table_agrees_with_lunardate(mapping):
    for i in range(0, len(mapping), 173):
        day, year, label = mapping.iloc[i][["solar_date", "lunar_year", "lunar_day"]]
        assert (lunardate.LunarDate.from_solar_date(day.year, day.month, day.day).year, lunar_label(day)) \
            == (year, label)


def test_lunar_table_is_the_config_default_built_once(mapping):
    chart = ChartCurveCycle(serie_lst=[serie("2020-01-01", "2020-01-05")])
    assert chart.element.config["solar_lunar_mapping"] is mapping
    assert lunar.solar_lunar_mapping() is mapping


def test_lunar_table_built_lazily():
    # the module comes with the chart base's import (a first chart imports nothing), the table with its first use
    code = (
        "import sys, pandas as pd\n"
        "from vorm_data_api.base import Serie\n"
        "from vorm_data_api._mychart import lunar\n"
        "from vorm_data_api._mychart.chart.curve_cycle import ChartCurveCycle\n"
        "s = Serie(pd.DataFrame({'date': pd.date_range('2020-01-01', '2020-01-05').date, 'value': 1.0}), 'ID', 'a')\n"
        "c = ChartCurveCycle(serie_lst=[s])\n"
        "print(lunar._SOLAR_LUNAR_MAPPING is None)\n"
        "print(len(c.element.config['solar_lunar_mapping']) > 70000)\n"
        "print(lunar._SOLAR_LUNAR_MAPPING is c.element.config['solar_lunar_mapping'])\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["True", "True", "True"]


def test_other_missing_config_keys_still_fail():
    chart = ChartCurveCycle(serie_lst=[serie("2020-01-01", "2020-01-05")])
    with pytest.raises(KeyError):
        chart.element.config["no_such_key"]


# --------------------------------------------------------------------------- curve_moon_cycle: data step

TWO_AND_A_HALF = ("2021-08-01", "2023-07-15")


def test_lunar_years_lined_up_by_lunar_day():
    s = serie(*TWO_AND_A_HALF)
    before = s.df.copy()
    chart = ChartCurveMoonCycle(serie_lst=[s])
    data, index = chart.element.data, chart.element.index
    assert list(data.columns) == ["2021", "2022", "2023"]
    assert list(data.index) == list(range(len(index)))
    assert index[0] == "1月1日" and "闰2月1日" in index and "闰4月1日" not in index
    for day, year in [(D(2023, 1, 22), "2023"), (D(2022, 2, 1), "2022"), (D(2021, 9, 21), "2021"),
                      (D(2023, 3, 22), "2023")]:
        assert cell(chart, lunar_label(day), year) == o(day)
    assert pd.isna(cell(chart, "1月1日", "2021"))  # before the series begins
    assert cell(chart, "闰2月1日", "2022") == cell(chart, "2月29日", "2022")  # carried through the leap rows
    last = lunar_label(D(2023, 7, 15))
    assert cell(chart, last, "2023") == o(D(2023, 7, 15))
    assert data["2023"].last_valid_index() == index.index(last)
    assert data[["2021", "2022"]].iloc[-1].notna().all()
    assert chart.data[0] == ["date", "2021", "2022", "2023"]
    assert chart.element.info == [s.get_info()]
    pd.testing.assert_frame_equal(s.df, before)


@pytest.mark.parametrize("start, end, columns", [
    ("2023-01-22", "2023-03-01", ["2023"]),  # begins on a lunar new year's day
    ("2022-03-01", "2022-06-01", ["2022"]),  # within one lunar year
])
def test_lunar_single_year(start, end, columns):
    chart = ChartCurveMoonCycle(serie_lst=[serie(start, end)])
    assert list(chart.element.data.columns) == columns
    assert cell(chart, lunar_label(pd.Timestamp(start).date()), columns[0]) == o(pd.Timestamp(start).date())


def test_lunar_last_day_on_new_year_is_a_lone_point():
    chart = ChartCurveMoonCycle(serie_lst=[serie("2023-12-01", "2024-02-10")])
    data = chart.element.data
    assert list(data.columns) == ["2023", "2024"]
    assert data["2024"].dropna().tolist() == [o(D(2024, 2, 10))] and chart.element.index[0] == "1月1日"
    assert chart.zmpl._current_ax1.lines[1].get_marker() == "_"


def nulls_after(s, last):
    """The series with its rows after the day `last` kept, without a value."""
    s.df.loc[pd.to_datetime(s.df["date"]) > pd.Timestamp(last), "value"] = np.nan
    return s


@pytest.mark.parametrize("last, columns, points", [
    ("2024-03-01", ["2023", "2024"], 21),  # every row has a value
    ("2024-02-20", ["2023", "2024"], 11),  # the last rows without a value: the line ends at the last one
    ("2024-02-09", ["2023"], 0),           # no value in lunar year 2024: no line for it
])
def test_lunar_line_ends_at_its_last_value(last, columns, points):
    chart = ChartCurveMoonCycle(serie_lst=[nulls_after(serie("2023-12-01", "2024-03-01"), last)])
    data, index = chart.element.data, chart.element.index
    assert list(data.columns) == columns
    years = [line for line in chart.zmpl._current_ax1.lines if line.get_linestyle() != "--"]
    assert [line.get_label() for line in years] == columns
    if points:
        assert data["2024"].notna().sum() == points
        assert index[data["2024"].last_valid_index()] == lunar_label(D.fromisoformat(last))
        assert data["2024"].dropna().iloc[-1] == o(D.fromisoformat(last))
    # the earlier lunar year still runs on to the last row
    assert pd.notna(data["2023"].iloc[-1])


def test_lunar_gaps_filled_from_the_latest_observation():
    chart = ChartCurveMoonCycle(serie_lst=[serie("2022-03-04", "2022-06-30", freq="W-FRI")])
    saturday = D(2022, 3, 12)
    assert cell(chart, lunar_label(saturday), "2022") == o(D(2022, 3, 11))


@pytest.mark.parametrize("stamps, values, days", [
    # the first stamp later in the day than the others: none falls off, the last day stays
    (["2024-01-01 15:00", "2024-01-02 09:00", "2024-01-04 09:00"], [1, 2, 4], [1, 2, 2, 4]),
    # two stamps on one day: its last value counts
    (["2024-01-01 09:00", "2024-01-02 09:00", "2024-01-02 15:00", "2024-01-03 23:59"], [1, 2, 3, 5], [1, 3, 5]),
    # a day's last stamp without a value: the day's earlier value
    (["2024-01-01 09:00", "2024-01-02 09:00", "2024-01-02 15:00", "2024-01-03 10:00"], [1, 2, np.nan, 5], [1, 2, 5]),
    # midnight stamps read as their days
    (["2024-01-01", "2024-01-03"], [1, 3], [1, 1, 3]),
])
def test_lunar_time_stamps_reduced_to_days(stamps, values, days):
    df = pd.DataFrame({"date": pd.to_datetime(stamps), "value": [float(v) for v in values]})
    chart = ChartCurveMoonCycle(serie_lst=[Serie(df, "ID000001", "s")])
    dates = [D(2024, 1, 1) + datetime.timedelta(days=i) for i in range(len(days))]
    assert chart.element.index == [lunar_label(d) for d in dates]
    assert chart.element.data["2023"].tolist() == [float(v) for v in days]


@pytest.mark.parametrize("value, columns", [
    ("2021,2023", ["2021", "2023"]),
    ("2021, 2023", ["2021", "2023"]),
    ("2023, 2021", ["2023", "2021"]),
])
def test_lunar_season_year(value, columns):
    chart = ChartCurveMoonCycle(serie_lst=[serie(*TWO_AND_A_HALF)], param={"season_year": value})
    data = chart.element.data
    assert list(data.columns) == columns
    assert data["2023"].last_valid_index() == chart.element.index.index(lunar_label(D(2023, 7, 15)))
    assert pd.notna(data["2021"].iloc[-1])


def test_caller_mapping_wins():
    days = pd.date_range("2020-01-01", "2020-01-20").date
    own = pd.DataFrame({
        "solar_date": days,
        "lunar_year": [1] * 10 + [2] * 10,
        "lunar_month": [1] * 20,
        "lunar_day": ["1月%d日" % (i % 10 + 1) for i in range(20)],
    })

    class ChartOwnCalendar(ChartCurveMoonCycle):
        def prepare_data(self):
            self.element.config["solar_lunar_mapping"] = own
            ChartCurveMoonCycle.prepare_data(self)

    chart = ChartOwnCalendar(serie_lst=[serie("2020-01-01", "2020-01-20")])
    assert list(chart.element.data.columns) == ["1", "2"]
    assert chart.element.index == ["1月%d日" % d for d in range(1, 11)]
    assert cell(chart, "1月1日", "2") == o(D(2020, 1, 11))


# --------------------------------------------------------------------------- curve_moon_cycle: drawing

def dashed(ax):
    return [line for line in ax.lines if line.get_linestyle() == "--"]


def test_lunar_lines_take_the_first_palette_entries_reversed():
    chart = ChartCurveMoonCycle(serie_lst=[serie("2021-08-01", "2024-03-01")])
    ax = chart.zmpl._current_ax1
    assert list(chart.element.data.columns) == ["2021", "2022", "2023", "2024"]
    assert line_colors(ax) == palette_entries(chart, [3, 2, 1, 0])


@pytest.mark.parametrize("start, end, ticks, lines", [
    (*TWO_AND_A_HALF, ["正月十五", "四月初一", "端午", "七月初一", "中秋", "重阳", "腊八"],
     ["1月15日", "5月5日", "8月15日"]),
    ("2022-07-29", "2022-11-23", ["七月初一", "中秋", "重阳"], ["8月15日"]),  # lunar months 7 to 10
    ("2022-06-10", "2022-07-20", [], []),
])
def test_festival_ticks_and_dashed_lines(start, end, ticks, lines):
    chart = ChartCurveMoonCycle(serie_lst=[serie(start, end)])
    ax, index = chart.zmpl._current_ax1, chart.element.index
    assert tick_texts(ax) == ticks
    assert [index[int(x)] for x in ax.get_xticks()] == [
        label for label in index if label in {"1月15日", "4月1日", "5月5日", "7月1日", "8月15日", "9月9日", "12月8日"}]
    assert [index[int(line.get_xdata()[0])] for line in dashed(ax)] == lines
    assert all(rgb(line.get_color()) == (0.0, 0.0, 0.0) for line in dashed(ax))
    assert ax.get_xlim() == (0.0, float(len(index) - 1))


def test_lunar_hooks_on_given_axes():
    chart = ChartCurveMoonCycle(serie_lst=[serie(*TWO_AND_A_HALF)])
    other = plt.subplots()[1]
    chart.zmpl._set_xtick(other)
    chart.zmpl._set_hline(ax=other)
    assert len(tick_texts(other)) == 7 and len(dashed(other)) == 3
    assert len(dashed(chart.zmpl._current_ax1)) == 3


# --------------------------------------------------------------------------- curve_cycle_7day

def test_weekly_layout():
    s = serie("2023-01-01", "2024-12-29")
    chart = ChartCurveCycle7day(serie_lst=[s])
    data, index = chart.element.data, chart.element.index
    assert list(data.columns) == [2023, 2024]
    assert index == ["第%d周" % w for w in range(1, 54)]
    assert list(data.index) == list(range(53))
    assert data[2023].notna().all() and pd.isna(data[2024].iloc[0])
    assert data[2023].iloc[0] == o(D(2023, 1, 1)) and data[2024].iloc[-1] == o(D(2024, 12, 29))
    assert data[2024].iloc[1] == o(D(2024, 1, 7))
    assert chart.data[0] == ["date", 2023, 2024]
    # the chart's copy of the series keeps timestamps; the caller's keeps its dates
    assert pd.api.types.is_datetime64_any_dtype(chart._data_series[0].df["date"])
    assert not pd.api.types.is_datetime64_any_dtype(s.df["date"])


def test_week_of_the_turn_of_the_year_goes_to_the_sunday_year():
    chart = ChartCurveCycle7day(serie_lst=[serie("2020-12-01", "2020-12-30")])
    data = chart.element.data
    assert list(data.columns) == [2020, 2021]
    assert chart.element.index[0] == "第1周" and data[2021].iloc[0] == o(D(2020, 12, 30))
    assert data[2021].notna().sum() == 1


def test_empty_week_takes_the_week_before_across_the_year():
    chart = ChartCurveCycle7day(serie_lst=[serie("2021-12-03", "2022-01-28", freq="W-FRI", skip={D(2021, 12, 31)})])
    assert cell(chart, "第1周", 2022) == o(D(2021, 12, 24))


def test_newest_year_stops_while_older_rows_remain():
    chart = ChartCurveCycle7day(serie_lst=[serie("2023-01-01", "2024-06-30")])
    data = chart.element.data
    assert chart.element.index[-1] == "第53周"
    assert data[2024].last_valid_index() == chart.element.index.index("第27周")
    assert pd.isna(data[2024].iloc[-1])


@pytest.mark.parametrize("last, columns, points, last_week", [
    ("2024-12-27", [2023, 2024], 52, "第53周"),  # every row has a value
    ("2024-12-20", [2023, 2024], 51, "第52周"),  # the last row without a value: the line ends the week before
    ("2024-06-28", [2023, 2024], 26, "第27周"),  # half a year of rows without a value
    ("2023-12-29", [2023], 0, None),             # no value in 2024: no line for it
])
def test_weekly_line_ends_at_its_last_value(last, columns, points, last_week):
    s = nulls_after(serie("2023-01-06", "2024-12-27", freq="W-FRI"), last)
    chart = ChartCurveCycle7day(serie_lst=[s])
    data, index = chart.element.data, chart.element.index
    lines = chart.zmpl._current_ax1.lines
    assert list(data.columns) == columns and [line.get_label() for line in lines] == [str(c) for c in columns]
    assert data[2023].notna().sum() == 52
    if points:
        assert data[2024].notna().sum() == points
        assert index[data[2024].last_valid_index()] == last_week
        assert data[2024].dropna().iloc[-1] == o(D.fromisoformat(last))
        assert np.isfinite(lines[-1].get_ydata()).sum() == points


def test_weekly_row_without_a_value_between_two_takes_the_week_before():
    s = serie("2024-01-05", "2024-03-29", freq="W-FRI")
    s.df.loc[s.df["date"] == D(2024, 2, 16), "value"] = np.nan
    chart = ChartCurveCycle7day(serie_lst=[s])
    assert cell(chart, "第8周", 2024) == o(D(2024, 2, 9))  # the week of Friday 16 February
    assert chart.element.data[2024].notna().sum() == 13


@pytest.mark.parametrize("param, columns", [
    ({"season_year": "2024, 2022"}, [2024, 2022]),
    ({"skip_set_xtick": True, "season_start_date": "07-01"}, [2022, 2023, 2024]),
])
def test_weekly_options(param, columns):
    chart = ChartCurveCycle7day(serie_lst=[serie("2022-01-02", "2024-03-01")], param=param)
    assert list(chart.element.data.columns) == columns
    assert list(chart.element.data.index) == list(range(len(chart.element.index)))


def test_weekly_uses_only_the_first_series():
    first, second = serie("2023-01-01", "2023-03-01"), serie("2023-01-01", "2023-03-01", name="t")
    untouched = second.df.copy()
    chart = ChartCurveCycle7day(serie_lst=[first, second])
    assert chart.element.info == [first.get_info()]
    assert len(chart.zmpl._current_ax1.lines) == 1
    pd.testing.assert_frame_equal(second.df, untouched)


def test_weekly_without_series_fails():
    with pytest.raises(IndexError):
        ChartCurveCycle7day(serie_lst=[])


def test_weekly_drawing_is_the_seasonal_drawing():
    chart = ChartCurveCycle7day(serie_lst=[serie("2022-01-02", "2024-03-01")])
    ax = chart.zmpl._current_ax1
    p = len(chart.zmpl.chart_color)
    assert line_colors(ax) == palette_entries(chart, [p - 1, p - 2, p - 3])
    assert 1 < len(tick_texts(ax)) <= 11 and set(tick_texts(ax)) <= set(chart.element.index)


# --------------------------------------------------------------------------- season_year refused

SOLAR, WEEKLY = ("2019-08-15", "2021-03-10"), ("2022-01-02", "2024-03-01")

YEAR_REFUSED = [
    # (kind, the series' first and last day, options)
    (ChartCurveCycle, SOLAR, {"season_year": "2018"}),
    (ChartCurveCycle, SOLAR, {"season_year": "2021,"}),
    (ChartCurveCycle, SOLAR, {"season_year": 2021}),
    (ChartCurveCycle, SOLAR, {"season_start_date": "07-01", "season_year": "2021"}),  # seasons are 2020/21
    (ChartCurveMoonCycle, TWO_AND_A_HALF, {"season_year": "abc"}),
    (ChartCurveMoonCycle, TWO_AND_A_HALF, {"season_year": "2030"}),
    (ChartCurveMoonCycle, TWO_AND_A_HALF, {"season_year": "2021,"}),
    (ChartCurveMoonCycle, TWO_AND_A_HALF, {"season_year": 2021}),
    (ChartCurveCycle7day, WEEKLY, {"season_year": "2024,"}),
    (ChartCurveCycle7day, WEEKLY, {"season_year": "abc"}),
    (ChartCurveCycle7day, WEEKLY, {"season_year": "2030"}),
]


@pytest.mark.parametrize("kind, days, param", YEAR_REFUSED,
                         ids=[f"{k.name}-{p['season_year']}" for k, _, p in YEAR_REFUSED])
def test_season_year_refused(kind, days, param):
    with pytest.raises(Exception) as err:
        kind(serie_lst=[serie(*days)], param=param)
    assert type(err.value) is Exception and err.value.__context__ is not None
    # the text of the error that caused it, after the kind's own words
    assert err.value.args == ("invalid year input " + str(err.value.__context__),)


# --------------------------------------------------------------------------- a year without any value

def without_values(s, first, last, rows=True):
    """The series without a value from `first` to `last`: its rows kept (null), or left out (`rows=False`)."""
    days = pd.to_datetime(s.df["date"])
    inside = (days >= pd.Timestamp(first)) & (days <= pd.Timestamp(last))
    if rows:
        s.df.loc[inside, "value"] = np.nan
    else:
        s.df = s.df[~inside].reset_index(drop=True)
    return s


def drawn_years(chart):
    """Of each year's line: label, points, days of the first and last value drawn, and the longest run of
    points that hold one value (a value and the points it is carried to; each value is its day's ordinal)."""
    out = []
    for line in chart.zmpl._current_ax1.lines:
        if line.get_linestyle() != "--":
            y = np.asarray(line.get_ydata(), float)
            y = y[np.isfinite(y)]
            runs = np.diff(np.flatnonzero(np.diff(np.r_[np.nan, y, np.nan]) != 0))
            out.append((line.get_label(), len(y), D.fromordinal(int(y[0])), D.fromordinal(int(y[-1])),
                        int(runs.max())))
    return out


FRIDAYS = ("2022-01-07", "2024-12-27", "W-FRI")  # reach 21 days
WORKING_DAYS = ("2022-01-03", "2024-12-31", "B")  # reach 12 days
EVERY_DAY = ("2022-01-01", "2024-12-31", "D")  # reach 12 days
WEEKLY_WITHOUT_2023 = [("2022", 51, D(2022, 1, 7), D(2022, 12, 23), 1),
                       ("2024", 51, D(2024, 1, 12), D(2024, 12, 27), 1)]
WEEKLY_EVERY_DAY_WITHOUT_2023 = [
    # the week of Sunday 2023-01-01 holds Saturday 2022-12-31, 2023's first week: carried 8 days, to 第2周
    ("2022", 52, D(2022, 1, 2), D(2022, 12, 25), 1), ("2023", 2, D(2022, 12, 31), D(2022, 12, 31), 2),
    ("2024", 52, D(2024, 1, 7), D(2024, 12, 29), 1), ("2025", 1, D(2024, 12, 31), D(2024, 12, 31), 1)]
LUNAR_WITHOUT_2023 = [("2021", 30, D(2022, 1, 3), D(2022, 1, 31), 3), ("2022", 358, D(2022, 2, 1), D(2023, 1, 20), 4),
                      ("2024", 327, D(2024, 2, 12), D(2024, 12, 31), 4)]
LUNAR_EVERY_DAY_WITHOUT_2023 = [
    # 2022-12-31 carried 12 days; lunar 2023 (2023-01-22 to 2024-02-09) drawn from its own first value on
    ("2021", 32, D(2022, 1, 1), D(2022, 1, 31), 2), ("2022", 349, D(2022, 2, 1), D(2022, 12, 31), 13),
    ("2023", 41, D(2024, 1, 1), D(2024, 2, 9), 2), ("2024", 329, D(2024, 2, 10), D(2024, 12, 31), 2)]


@pytest.mark.parametrize("kind, days, gap, rows, years", [
    # a year without a value, shifted by 0, 1 and 2 weeks. Weekly: 2022-12-23 reaches 2023's first two weeks
    # only, and 2023 holds no value of its own: no line
    (ChartCurveCycle7day, FRIDAYS, ("2022-12-30", "2024-01-05"), True, WEEKLY_WITHOUT_2023),
    (ChartCurveCycle7day, FRIDAYS, ("2022-12-30", "2024-01-05"), False, WEEKLY_WITHOUT_2023),
    # 2022-12-30 is 2023's first week (the week of Sunday 2023-01-01), carried 16 days on, to 第3周
    (ChartCurveCycle7day, FRIDAYS, ("2023-01-06", "2024-01-12"), True,
     [("2022", 51, D(2022, 1, 7), D(2022, 12, 23), 1), ("2023", 3, D(2022, 12, 30), D(2022, 12, 30), 3),
      ("2024", 50, D(2024, 1, 19), D(2024, 12, 27), 1)]),
    (ChartCurveCycle7day, FRIDAYS, ("2023-01-13", "2024-01-19"), True,
     [("2022", 51, D(2022, 1, 7), D(2022, 12, 23), 1), ("2023", 4, D(2022, 12, 30), D(2023, 1, 6), 3),
      ("2024", 49, D(2024, 1, 26), D(2024, 12, 27), 1)]),
    (ChartCurveCycle7day, EVERY_DAY, ("2023-01-01", "2023-12-31"), True, WEEKLY_EVERY_DAY_WITHOUT_2023),
    (ChartCurveCycle7day, EVERY_DAY, ("2023-01-01", "2023-12-31"), False, WEEKLY_EVERY_DAY_WITHOUT_2023),
    # two weeks missing over the turn of the year: within the reach, filled as ever
    (ChartCurveCycle7day, FRIDAYS, ("2022-12-23", "2022-12-30"), True,
     [("2022", 51, D(2022, 1, 7), D(2022, 12, 16), 2), ("2023", 53, D(2022, 12, 16), D(2023, 12, 29), 1),
      ("2024", 52, D(2024, 1, 5), D(2024, 12, 27), 1)]),
    # three weeks missing: 2022-12-09 reaches two weeks on; 2023 begins at its own first value
    (ChartCurveCycle7day, FRIDAYS, ("2022-12-16", "2022-12-30"), True,
     [("2022", 51, D(2022, 1, 7), D(2022, 12, 9), 3), ("2023", 52, D(2023, 1, 6), D(2023, 12, 29), 1),
      ("2024", 52, D(2024, 1, 5), D(2024, 12, 27), 1)]),
    # lunar 2023 (2023-01-22 to 2024-02-09) without a value, shifted by 0, 1 and 2 weeks: lunar 2022 ends 12
    # days after its last value; lunar 2024 begins at its own first value
    (ChartCurveMoonCycle, WORKING_DAYS, ("2023-01-22", "2024-02-09"), True, LUNAR_WITHOUT_2023),
    (ChartCurveMoonCycle, WORKING_DAYS, ("2023-01-22", "2024-02-09"), False, LUNAR_WITHOUT_2023),
    (ChartCurveMoonCycle, WORKING_DAYS, ("2023-01-29", "2024-02-16"), True,
     LUNAR_WITHOUT_2023[:2] + [("2023", 18, D(2023, 1, 20), D(2023, 1, 27), 13),
                               ("2024", 320, D(2024, 2, 19), D(2024, 12, 31), 4)]),
    (ChartCurveMoonCycle, WORKING_DAYS, ("2023-02-05", "2024-02-23"), True,
     LUNAR_WITHOUT_2023[:2] + [("2023", 25, D(2023, 1, 20), D(2023, 2, 3), 13),
                               ("2024", 313, D(2024, 2, 26), D(2024, 12, 31), 4)]),
    (ChartCurveMoonCycle, EVERY_DAY, ("2023-01-01", "2023-12-31"), True, LUNAR_EVERY_DAY_WITHOUT_2023),
    (ChartCurveMoonCycle, EVERY_DAY, ("2023-01-01", "2023-12-31"), False, LUNAR_EVERY_DAY_WITHOUT_2023),
    # the Spring Festival week: within the reach, filled over the lunar new year as ever (2023's 闰2月 rows,
    # which lunar 2022 and 2024 lack, carry their 2月29日 or 2月30日 value)
    (ChartCurveMoonCycle, WORKING_DAYS, ("2023-01-21", "2023-01-27"), True,
     [("2021", 30, D(2022, 1, 3), D(2022, 1, 31), 3), ("2022", 388, D(2022, 2, 1), D(2023, 1, 20), 31),
      ("2023", 388, D(2023, 1, 20), D(2024, 2, 9), 8), ("2024", 359, D(2024, 2, 9), D(2024, 12, 31), 30)]),
    # seven weeks over the lunar new year: lunar 2023 begins at its own first value
    (ChartCurveMoonCycle, WORKING_DAYS, ("2023-01-10", "2023-03-01"), True,
     [("2021", 30, D(2022, 1, 3), D(2022, 1, 31), 3), ("2022", 388, D(2022, 2, 1), D(2023, 1, 9), 31),
      ("2023", 348, D(2023, 3, 2), D(2024, 2, 9), 3), ("2024", 359, D(2024, 2, 9), D(2024, 12, 31), 30)]),
], ids=["weekly, null rows", "weekly, no rows", "weekly, a week later", "weekly, two weeks later",
        "weekly of daily, null rows", "weekly of daily, no rows", "weekly, two weeks missing",
        "weekly, three weeks missing", "lunar, null rows", "lunar, no rows", "lunar, a week later",
        "lunar, two weeks later", "lunar of daily, null rows", "lunar of daily, no rows", "lunar, Spring Festival",
        "lunar, seven weeks missing"])
def test_a_value_reaches_only_so_far_along_a_seasonal_line(kind, days, gap, rows, years):
    chart = kind(serie_lst=[without_values(serie(days[0], days[1], freq=days[2]), *gap, rows=rows)])
    assert drawn_years(chart) == years
    assert [str(label) for label in chart.element.data.columns] == [label for label, *_ in years]


NO_VALUE_IN_2023 = "ID000001 (s) has no value in 2023"


@pytest.mark.parametrize("kind, days, gap, rows, drawn", [
    (ChartCurveCycle, EVERY_DAY, ("2023-01-01", "2023-12-31"), True, NO_VALUE_IN_2023),
    (ChartCurveCycleFill, EVERY_DAY, ("2023-01-01", "2023-12-31"), True, NO_VALUE_IN_2023),
    # 2023's first two weeks hold 2022-12-23, carried: no value of 2023's own
    (ChartCurveCycle7day, FRIDAYS, ("2022-12-30", "2024-01-05"), True, NO_VALUE_IN_2023),
    (ChartCurveCycle7day, FRIDAYS, ("2022-12-30", "2024-01-05"), False, NO_VALUE_IN_2023),
    # lunar 2023's first 12 days hold 2023-01-20, carried
    (ChartCurveMoonCycle, WORKING_DAYS, ("2023-01-22", "2024-02-09"), True, NO_VALUE_IN_2023),
    (ChartCurveMoonCycle, WORKING_DAYS, ("2023-01-22", "2024-02-09"), False, NO_VALUE_IN_2023),
    # a week later, 2022-12-30 is the value of 2023's own first week
    (ChartCurveCycle7day, FRIDAYS, ("2023-01-06", "2024-01-12"), True,
     [("2023", 3, D(2022, 12, 30), D(2022, 12, 30), 3)]),
], ids=["CURVE_CYCLE", "CURVE_CYCLE_FILL", "CURVE_CYCLE_7DAY, null rows", "CURVE_CYCLE_7DAY, no rows",
        "CURVE_MOON_CYCLE, null rows", "CURVE_MOON_CYCLE, no rows", "CURVE_CYCLE_7DAY, a week later"])
def test_season_year_of_a_year_whose_points_are_all_carried_is_refused(kind, days, gap, rows, drawn):
    s = without_values(serie(days[0], days[1], freq=days[2]), *gap, rows=rows)
    if isinstance(drawn, list):
        assert drawn_years(kind(serie_lst=[s], param={"season_year": "2023"})) == drawn
        return
    figures = plt.get_fignums()
    with pytest.raises(Exception) as err:
        kind(serie_lst=[s], param={"season_year": "2023"})
    assert type(err.value) is Exception and err.value.args == (drawn,)
    assert plt.get_fignums() == figures


@pytest.mark.parametrize("kind", [ChartCurveCycle, ChartCurveCycleFill])
@pytest.mark.parametrize("param, runs_on", [
    # 2022's last value, Friday 2022-06-24, reaches 21 days on: to the row of 07-09 (07-16 lies past it)
    (None, {"2021": "12-31", "2022": "07-09"}),
    ({"season_start_date": "10-01"}, {"2020/21": "09-24", "2021/22": "07-09"}),
])
def test_an_older_year_runs_on_within_the_reach(kind, param, runs_on):
    s = without_values(serie("2021-01-01", "2023-06-30", freq="W-FRI"), "2022-07-01", "2022-12-31")
    chart = kind(serie_lst=[s], param=param)
    data, index = chart.element.data, chart.element.index
    assert {year: index[data[year].last_valid_index()] for year in runs_on} == runs_on
    assert cell(chart, "07-09", list(runs_on)[1]) == o(D(2022, 6, 24))


@pytest.mark.parametrize("kind, days", [(ChartCurveCycle, WORKING_DAYS), (ChartCurveCycleFill, WORKING_DAYS),
                                        (ChartCurveMoonCycle, WORKING_DAYS), (ChartCurveCycle7day, FRIDAYS)])
@pytest.mark.parametrize("infinity", [np.inf, -np.inf])
def test_a_year_of_infinities_draws_no_line(kind, days, infinity):
    s = serie(days[0], days[1], freq=days[2])
    inf_only = without_values(serie(days[0], days[1], freq=days[2]), "2023-01-01", "2023-12-31")
    null_only = without_values(serie(days[0], days[1], freq=days[2]), "2023-01-01", "2023-12-31")
    inf_only.df["value"] = inf_only.df["value"].fillna(infinity)
    assert not inf_only.df["value"].isna().any() and len(s.df) == len(inf_only.df)
    drawn, reference = kind(serie_lst=[inf_only]), kind(serie_lst=[null_only])
    assert [str(c) for c in drawn.element.data.columns] == [str(c) for c in reference.element.data.columns]
    assert list(drawn.element.index) == list(reference.element.index)


WIRE = "ID000006 (线材现货价格（停更）)"  # values until 2022-12-30, null rows to 2024-12-31


@pytest.mark.parametrize("grammar, message", [
    ("(CURVE_CYCLE (SERIE ID000006) (season_year 2024))", f"{WIRE} has no value in 2024"),
    ("(CURVE_CYCLE_FILL (SERIE ID000006) (season_year 2024))", f"{WIRE} has no value in 2024"),
    ("(CURVE_MOON_CYCLE (SERIE ID000006) (season_year 2024))", f"{WIRE} has no value in 2024"),
    ("(CURVE_CYCLE_7DAY (SERIE ID000006) (season_year 2024))", f"{WIRE} has no value in 2024"),
    ("(CURVE_CYCLE (SERIE ID000006) (season_year 2024,2023,2024))", f"{WIRE} has no value in 2024 and 2023"),
    ("(CURVE_CYCLE (SERIE ID000006) (season_start_date 07-01) (season_year 2023/24))",
     f"{WIRE} has no value in 2023/24"),
    ("(CURVE_CYCLE_7DAY (+ (SERIE ID000006) (SERIE ID000001)) (season_year 2024))",
     f"{WIRE} and ID000001 (螺纹钢现货价格) have no value in 2024"),
], ids=["CURVE_CYCLE", "CURVE_CYCLE_FILL", "CURVE_MOON_CYCLE", "CURVE_CYCLE_7DAY", "years named twice",
        "season", "two series"])
def test_season_year_without_a_value_names_the_series_and_the_year(sample_api, grammar, message):
    from vorm_data_api.chart import chart_with_grammar

    figures = plt.get_fignums()
    with pytest.raises(Exception) as err:
        chart_with_grammar(grammar)
    assert type(err.value) is Exception and err.value.args == (message,)
    assert plt.get_fignums() == figures


@pytest.mark.parametrize("grammar", [
    "(CURVE_CYCLE (SERIE ID000006) (season_year 2022,2024))",
    "(CURVE_CYCLE_FILL (SERIE ID000006) (season_year 2022,2024))",
    "(CURVE_MOON_CYCLE (SERIE ID000006) (season_year 2022,2024))",
    "(CURVE_CYCLE_7DAY (SERIE ID000006) (season_year 2022,2024))",
])
def test_season_year_beside_a_year_with_values_draws_that_year(sample_api, grammar):
    from vorm_data_api.chart import chart_with_grammar

    assert [str(label) for label in chart_with_grammar(grammar).element.data.columns] == ["2022"]
