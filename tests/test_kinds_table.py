import datetime as dt
import math
from decimal import Decimal

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from vorm_data_api.base import Serie
from vorm_data_api._mychart.chart.curve_dual import ChartCurveDual
from vorm_data_api._mychart.chart.digest import ChartDigest
from vorm_data_api._mychart.chart.table import ChartTable


def serie(dates, values, name="s", unit=None):
    df = pd.DataFrame({"date": list(dates), "value": [float(v) for v in values]})
    return Serie(df, kovant_id="ID000001", name=name, unit=unit, freq="日", data_source="测试")


def daily(start, end, name="s", unit=None, step=1.0):
    dates = [d.date() for d in pd.date_range(start, end, freq="D")]
    return serie(dates, [i * step for i in range(len(dates))], name, unit)


def make(cls, series, **kw):
    return cls(grammar="", type_name=cls.name, serie_lst=series, param=kw.pop("param", None), **kw)


def cell_texts(ax):
    table = ax.tables[0]
    cells = table.get_celld()
    nrows = max(r for r, _ in cells) + 1
    ncols = max(c for _, c in cells) + 1
    return [[cells[r, c].get_text().get_text() if (r, c) in cells else None for c in range(-1, ncols)]
            for r in range(nrows)]


@pytest.fixture(autouse=True)
def _close():
    yield
    plt.close("all")


class TestTable:
    def test_five_newest_rows_with_changes(self):
        s = daily("2020-01-01", "2023-06-30")
        before = s.df.copy()
        chart = make(ChartTable, [s])
        el = chart.element
        assert el.index == [dt.date(2023, 6, d) for d in (30, 29, 28, 27, 26)]
        assert list(el.data.columns) == ["原始数据", "环比变动", "同比变动"]
        assert list(el.data.index) == [0, 1, 2, 3, 4]
        # value i on day i: previous day +1, a year earlier +365 (366 across a leap year)
        assert el.data["环比变动"].tolist() == ["+1.0"] * 5
        assert el.data["同比变动"].tolist() == ["+365.0"] * 5
        assert el.data["原始数据"].iloc[0] == float(len(before) - 1)
        pd.testing.assert_frame_equal(s.df, before)  # series table untouched
        assert el.info == [s.get_info()]
        texts = cell_texts(chart.zmpl._current_ax1)
        assert texts[0][1:] == ["原始数据", "环比变动", "同比变动"]
        assert texts[1][0] == "2023-06-30"

    @pytest.mark.parametrize("change, expected", [
        (1.234, "+1.23"), (-1.236, -1.24), (0.0, 0.0), (0.004, "+0.0"), (1.5, "+1.5"),
    ])
    def test_change_format(self, change, expected):
        dates = [dt.date(2020, 1, 1), dt.date(2021, 1, 1), dt.date(2021, 1, 2)]
        s = serie(dates, [0.0, 10.0, 10.0 + change])
        el = make(ChartTable, [s]).element
        assert el.data["环比变动"].iloc[0] == expected
        assert isinstance(el.data["环比变动"].iloc[0], type(expected))
        assert math.isnan(el.data["环比变动"].iloc[1])  # oldest shown row: no previous kept row

    def test_latest_observation_at_least_a_year_earlier(self):
        dates = [dt.date(2020, 1, 1), dt.date(2020, 3, 1), dt.date(2021, 2, 15)]
        el = make(ChartTable, [serie(dates, [1, 2, 5])]).element
        assert el.index == [dt.date(2021, 2, 15)]
        assert el.data["同比变动"].tolist() == ["+4.0"]

    def test_leap_day_gives_each_date_once(self):
        dates = [dt.date(2020, 2, 27), dt.date(2020, 2, 28), dt.date(2020, 2, 29), dt.date(2021, 2, 28)]
        el = make(ChartTable, [serie(dates, [1, 2, 3, 10])]).element
        assert el.index == [dt.date(2021, 2, 28)]
        assert el.data["同比变动"].tolist() == ["+7.0"]  # against 29 February, the later one

    @pytest.mark.parametrize("values, yoy", [
        ([1, 2, np.nan, 10], "+8.0"),       # 29 February without a value: 28 February's counts
        ([1, np.nan, 3, 10], "+7.0"),       # 28 February without a value: 29 February's counts
        ([1, np.nan, np.nan, 10], "+9.0"),  # neither: the latest earlier value
    ])
    def test_leap_day_rows_without_a_value_do_not_compete(self, values, yoy):
        dates = [dt.date(2020, 2, 27), dt.date(2020, 2, 28), dt.date(2020, 2, 29), dt.date(2021, 2, 28)]
        el = make(ChartTable, [serie(dates, values)]).element
        assert el.index == [dt.date(2021, 2, 28)]
        assert el.data["同比变动"].tolist() == [yoy]

    @pytest.mark.parametrize("values, shown, mom", [
        ([1, 2, 3, np.nan], [3, 2, 1], ["+1.0", "+1.0"]),       # newest row without a value
        ([1, 2, np.nan, 5], [4, 2, 1], ["+3.0", "+1.0"]),       # a gap: change from the last value
        ([np.nan, 2, 3, 5], [4, 3, 2], ["+2.0", "+1.0"]),
    ])
    def test_less_than_a_year_skips_rows_without_a_value(self, values, shown, mom):
        dates = [dt.date(2023, 1, d) for d in (1, 2, 3, 4)]
        chart = make(ChartTable, [serie(dates, values)])
        el = chart.element
        assert el.index == [dt.date(2023, 1, d) for d in shown]
        assert not el.data["原始数据"].isna().any()
        assert el.data["环比变动"].tolist()[:2] == mom and math.isnan(el.data["环比变动"].iloc[2])
        assert el.data["同比变动"].tolist() == [""] * 3
        assert "nan" not in cell_texts(plt.gca())[1]  # the newest row as drawn

    @pytest.mark.parametrize("dates, values, drawn", [
        # one value among rows without one: no change from before, none from a year earlier
        ([dt.date(2024, 6, d) for d in range(1, 31)], [math.nan] * 13 + [5] + [math.nan] * 16,
         [["2024-06-14", "5.0", "", ""]]),
        # the oldest shown row has no previous kept row
        ([dt.date(2020, 1, 1), dt.date(2021, 1, 1), dt.date(2021, 1, 2)], [0, 10, 11.5],
         [["2021-01-02", "11.5", "+1.5", "+11.5"], ["2021-01-01", "10.0", "", "+10.0"]]),
        # values that are not finite, and changes from them
        ([dt.date(2023, 1, d) for d in (1, 2, 3, 4)], [1, 2, math.inf, 5],
         [["2023-01-04", "5.0", "", ""], ["2023-01-03", "", "", ""], ["2023-01-02", "2.0", "+1.0", ""],
          ["2023-01-01", "1.0", "", ""]]),
        ([dt.date(2023, 1, d) for d in (1, 2, 3)], [1, -math.inf, 3],
         [["2023-01-03", "3.0", "", ""], ["2023-01-02", "", "", ""], ["2023-01-01", "1.0", "", ""]]),
        ([dt.date(2020, 1, 1), dt.date(2021, 1, 1), dt.date(2021, 1, 2)], [math.inf, 10, 11.5],
         [["2021-01-02", "11.5", "+1.5", ""], ["2021-01-01", "10.0", "", ""]]),
    ], ids=["one value", "oldest shown row", "inf", "-inf", "inf a year earlier"])
    def test_cells_without_a_value_are_drawn_empty(self, dates, values, drawn):
        chart = make(ChartTable, [serie(dates, values)])
        assert cell_texts(chart.zmpl._current_ax1)[1:] == drawn

    def test_less_than_a_year_draws_newest_rows_without_yoy(self):
        s = daily("2023-01-01", "2023-03-01")
        chart = make(ChartTable, [s])
        el = chart.element
        assert len(el.index) == 5 and el.index[0] == dt.date(2023, 3, 1)
        assert el.data["同比变动"].tolist() == [""] * 5
        assert el.data["环比变动"].tolist()[:4] == ["+1.0"] * 4

    def test_only_first_series(self):
        a, b = daily("2020-01-01", "2021-06-01", "a"), daily("2020-01-01", "2021-06-01", "b")
        el = make(ChartTable, [a, b]).element
        assert [i["name"] for i in el.info] == ["a"]

    @pytest.mark.parametrize("y, height", [(None, 0.9), (0.75, 0.75), ("0.5", 0.5), (1, 1.0)])
    def test_title_drawn_at_the_height_given(self, y, height):
        chart = make(ChartTable, [daily("2020-01-01", "2021-06-30")], param={"title": "标题"})
        fig = chart.zmpl._current_ax1.figure
        assert fig._suptitle.get_text() == "标题"
        if y is not None:  # the pipeline's own call gives none: the kind's 0.9
            chart.zmpl._set_title(None, y)
        assert fig._suptitle.get_position()[1] == height

    def test_title_step_defaults_to_0_9(self):
        from vorm_data_api._mychart.chart.table import ZmplTable
        import inspect
        assert str(inspect.signature(ZmplTable._set_title)) == (
            "(self, ax: matplotlib.axes._axes.Axes = None, y: float = 0.9)")
        with pytest.raises(TypeError):
            ZmplTable._set_title(object(), None, [1])


class TestDigest:
    def test_rows_and_formats(self, capsys):
        base = dt.date(2024, 3, 31)
        # earlier values 8 at each comparison date, latest 9
        dates = [dt.date(2023, 3, 31), dt.date(2024, 2, 29), dt.date(2024, 3, 24), base]
        a = serie(dates, [8, 8, 8, 9], name="甲")
        b = serie([dt.date(2024, 1, 1)], [1234.56], name="乙")
        chart = make(ChartDigest, [a, b])
        el = chart.element
        assert el.index == ["甲", "乙"]
        assert el.data.loc["甲"].tolist() == ["9.0", "12%", "12.5%", "12%"]
        assert el.data.loc["乙"].tolist() == ["1234.6", "-", "-", "-"]
        out = capsys.readouterr().out
        assert "name" in out and "甲" in out and "最新值" in out
        assert plt.get_fignums() == []

    @pytest.mark.filterwarnings("error")
    @pytest.mark.parametrize("latest, earlier, week, month", [
        (99.7, 100, "-0%", "-0.3%"),
        (-2, -1, "100%", "100.0%"),
        # against a zero (a net position, a spread): no change to show, as without an earlier value
        (5, 0, "-", "-"),
        (-5, 0, "-", "-"),
        (0, 0, "-", "-"),
        (0, -0.0, "-", "-"),
        (0, 5, "-100%", "-100.0%"),  # a zero against a number is a change
        (1e308, 1e-10, "-", "-"),    # beyond a double's range
    ])
    def test_change_texts(self, latest, earlier, week, month):
        dates = [dt.date(2023, 1, 1), dt.date(2024, 1, 1)]
        el = make(ChartDigest, [serie(dates, [earlier, latest])]).element
        assert el.data.iloc[0].tolist()[1:3] == [week, month]

    # a value column as a caller's frame may hold it: PyMySQL gives Decimal for DECIMAL
    COLUMNS = {
        "float": lambda values: pd.Series(values, dtype="float64"),
        "int64": lambda values: pd.Series(values, dtype="int64"),
        "Python int": lambda values: pd.Series([int(v) for v in values], dtype=object),
        "Decimal": lambda values: pd.Series([Decimal(v) for v in values]),
    }

    @pytest.mark.parametrize("column", sorted(COLUMNS))
    @pytest.mark.parametrize("week, month, year, latest, expected", [
        (0, 80, 50, 100, ["100.0", "-", "25.0%", "100%"]),
        (90, 0, 50, 100, ["100.0", "11%", "-", "100%"]),
        (90, 80, 0, 100, ["100.0", "11%", "25.0%", "-"]),
        (0, 0, 0, 0, ["0.0", "-", "-", "-"]),
        (90, 0, 0, 0, ["0.0", "-100%", "-", "-"]),
    ], ids=["week", "month", "year", "all", "month-and-year"])
    def test_each_change_against_an_earlier_zero_reads_a_dash(self, capsys, week, month, year, latest, expected,
                                                              column):
        dates = [dt.date(2023, 3, 8), dt.date(2024, 2, 8), dt.date(2024, 3, 1), dt.date(2024, 3, 8)]
        values = self.COLUMNS[column]([year, month, week, latest])
        a = Serie(pd.DataFrame({"date": dates, "value": values}), kovant_id="ID000001", name="甲")
        b = serie(dates, [50, 80, 90, 100], name="乙")
        el = make(ChartDigest, [a, b]).element
        assert el.data.loc["甲"].tolist() == expected
        assert el.data.loc["乙"].tolist() == ["100.0", "11%", "25.0%", "100%"]
        out = capsys.readouterr().out
        assert "inf" not in out and "nan" not in out

    @pytest.mark.parametrize("column", [
        lambda values: pd.Series(values, dtype="float64"),
        lambda values: pd.Series([Decimal(v) for v in values]),
    ], ids=["float", "Decimal"])
    @pytest.mark.parametrize("week, month, year, latest, expected", [
        # a latest value that is not finite: nothing to show
        (90, 80, 50, math.inf, ["-", "-", "-", "-"]),
        (90, 80, 50, -math.inf, ["-", "-", "-", "-"]),
        # an earlier value that is not finite: no change to show
        (math.inf, 80, 50, 100, ["100.0", "-", "25.0%", "100%"]),
        (90, -math.inf, 50, 100, ["100.0", "11%", "-", "100%"]),
        (90, 80, math.inf, 100, ["100.0", "11%", "25.0%", "-"]),
    ], ids=["latest inf", "latest -inf", "week inf", "month -inf", "year inf"])
    def test_values_that_are_not_finite_read_a_dash(self, capsys, week, month, year, latest, expected, column):
        dates = [dt.date(2023, 3, 8), dt.date(2024, 2, 8), dt.date(2024, 3, 1), dt.date(2024, 3, 8)]
        values = column([year, month, week, latest])
        a = Serie(pd.DataFrame({"date": dates, "value": values}), kovant_id="ID000001", name="甲")
        el = make(ChartDigest, [a]).element
        assert el.data.loc["甲"].tolist() == expected
        assert "inf" not in capsys.readouterr().out.lower()

    @pytest.mark.parametrize("rows, expected", [
        # the newest row without a value (not filled in yet): the latest value is the newest with one
        ([("2023-03-08", 50), ("2024-02-08", 80), ("2024-03-01", 90), ("2024-03-08", 100), ("2024-03-15", None)],
         ["100.0", "11%", "25.0%", "100%"]),
        # a week, a month and a year back fall on rows without a value (holidays): the row before counts
        ([("2023-03-07", 50), ("2023-03-08", None), ("2024-02-07", 80), ("2024-02-08", None),
          ("2024-02-29", 95), ("2024-03-01", None), ("2024-03-08", 100)],
         ["100.0", "5%", "25.0%", "100%"]),
        # no row with a value on or before the date a week back
        ([("2024-03-01", None), ("2024-03-08", 100)], ["100.0", "-", "-", "-"]),
        # no row with a value at all, and no row: beside a series with values (alone, nothing to draw)
        ([("2024-03-01", None), ("2024-03-08", None)], ["-", "-", "-", "-"]),
        ([], ["-", "-", "-", "-"]),
    ], ids=["newest-valueless", "valueless-in-between", "none-before", "all-valueless", "no-rows"])
    def test_rows_without_a_value_are_looked_past(self, capsys, rows, expected):
        dates = [dt.date.fromisoformat(d) for d, _ in rows]
        values = [math.nan if v is None else v for _, v in rows]
        beside = [] if any(v == v for v in values) else [serie([dt.date(2024, 3, 8)], [1.0], name="乙")]
        chart = make(ChartDigest, [serie(dates, values, name="甲"), *beside])
        assert chart.element.data.loc["甲"].tolist() == expected
        assert "nan" not in capsys.readouterr().out
        # the picture is that of the rows with a value alone
        valued = [(d, v) for d, v in zip(dates, values) if v == v]
        alone = make(ChartDigest, [serie([d for d, _ in valued], [v for _, v in valued], name="甲"), *beside])
        assert chart.zmpl.base64_str == alone.zmpl.base64_str

    # month ends, +1 % a month from 31 December 2022
    MONTH_ENDS = pd.Series([100 * 1.01 ** k for k in range(28)], index=pd.date_range("2022-12-31", periods=28, freq="ME"))

    @pytest.mark.parametrize("latest", ["2024-01-31", "2024-02-29", "2024-03-31", "2024-04-30", "2024-06-30",
                                        "2024-09-30", "2024-11-30", "2024-12-31", "2025-02-28", "2025-03-31"])
    def test_month_end_compares_with_month_ends(self, latest):
        s = self.MONTH_ENDS[:latest]
        # plain pandas: the month end one and twelve rows before
        month, year = s.pct_change(1).iloc[-1] * 100, s.pct_change(12).iloc[-1] * 100
        el = make(ChartDigest, [serie([d.date() for d in s.index], s.tolist(), name="CPI")]).element
        assert el.data.loc["CPI"].tolist()[2:] == ["%.1f%%" % month, "%.f%%" % year] == ["1.0%", "13%"]

    @pytest.mark.parametrize("rows, month, year", [
        # a month end: the end of the month before, not its 30th; 28 February 2025 a year after 29 February 2024
        ([("2024-02-28", 1), ("2024-02-29", 2), ("2024-10-30", 4), ("2024-10-31", 5), ("2025-02-28", 10)],
         "100.0%", "400%"),
        ([("2023-11-29", 1), ("2023-11-30", 2), ("2024-10-30", 4), ("2024-10-31", 5), ("2024-11-30", 10)],
         "100.0%", "400%"),
        # any other date goes back by the calendar, the day kept
        ([("2023-11-29", 1), ("2023-11-30", 2), ("2024-10-29", 4), ("2024-10-31", 5), ("2024-11-29", 10)],
         "150.0%", "900%"),
    ], ids=["2025-02-28", "2024-11-30", "2024-11-29"])
    def test_month_end_rule_and_other_dates(self, rows, month, year):
        dates = [dt.date.fromisoformat(d) for d, _ in rows]
        el = make(ChartDigest, [serie(dates, [v for _, v in rows], name="甲")]).element
        assert el.data.loc["甲"].tolist()[2:] == [month, year]

    def test_dates_converted_in_the_charts_copy_order_kept(self):
        df = pd.DataFrame({"date": pd.to_datetime(["2024-01-03 10:00", "2024-01-01 09:00"]), "value": [2.0, 1.0]})
        s = Serie(df, kovant_id="ID000001", name="x")
        chart = make(ChartDigest, [s])
        assert chart._data_series[0].df["date"].tolist() == [dt.date(2024, 1, 3), dt.date(2024, 1, 1)]
        assert s.df is df and df["date"].tolist() == list(pd.to_datetime(["2024-01-03 10:00", "2024-01-01 09:00"]))

    def test_figures_closed_on_failure(self):
        from vorm_data_api._mychart.chart.digest import ZmplDigest
        el = make(ChartDigest, [serie([dt.date(2024, 1, 1)], [1.0])]).element
        del el.config["left"]  # fails in _set_general, after the table is drawn
        plt.figure()
        with pytest.raises(KeyError):
            ZmplDigest(el).plot()
        assert plt.get_fignums() == []


class TestCurveDual:
    def test_merge_labels_and_legend(self):
        a = serie([dt.date(2024, 1, d) for d in (1, 2, 4)], [1, 2, 4], name="a", unit="元")
        b = serie([dt.date(2024, 1, d) for d in (2, 3)], [20, 30], name="b", unit="")
        c = serie([dt.date(2024, 1, d) for d in (1, 4)], [100, 400], name="c")
        chart = make(ChartCurveDual, [a, b, c])
        el = chart.element
        drawn_a, drawn_b, _ = chart._data_series
        assert list(drawn_a.df.columns) == ["date", "a (元)"] and list(drawn_b.df.columns) == ["date", "b"]
        assert list(a.df.columns) == ["date", "value"]
        assert el.index == [dt.date(2024, 1, d) for d in (1, 2, 3, 4)]
        assert list(el.data.columns) == ["a (元)", "b", "c"]
        assert list(el.data.index) == [0, 1, 2, 3]
        assert el.config["right"] == 1
        # the merged table as rows, the date column first; inner gaps filled, outer ones left
        assert chart.data[0] == ["date", "a (元)", "b", "c"]
        assert [[None if v != v else v for v in row] for row in chart.data[1:]] == [
            [dt.date(2024, 1, 1), 1.0, None, 100.0],
            [dt.date(2024, 1, 2), 2.0, 20.0, 100.0],
            [dt.date(2024, 1, 3), 2.0, 30.0, 100.0],
            [dt.date(2024, 1, 4), 4.0, None, 400.0]]
        ax1 = plt.gcf().axes[0]
        legend = ax1.get_legend()
        assert [t.get_text() for t in legend.get_texts()] == ["a (元)", "b", "c:右轴"]
        colors = [h.get_color() for h in legend.legend_handles]
        palette = chart.zmpl.chart_color
        assert [list(map(float, c[:3])) for c in colors] == [list(p[:3]) for p in palette[:3]]

    def test_right_axes_top_spine_hidden(self):
        a = serie([dt.date(2024, 1, 1), dt.date(2024, 1, 2)], [1, 2], name="a")
        b = serie([dt.date(2024, 1, 1), dt.date(2024, 1, 2)], [3, 4], name="b")
        zmpl = make(ChartCurveDual, [a, b]).zmpl
        left, right = zmpl._current_ax1, zmpl._current_ax2
        assert right is not left and right.figure is left.figure
        assert {k: sp.get_visible() for k, sp in right.spines.items()} == {
            "left": True, "right": True, "bottom": True, "top": False}
        assert all(sp.get_visible() for sp in left.spines.values())

    @pytest.mark.parametrize("title, loc", [(None, "upper center"), ("", "best")])
    def test_legend_place(self, title, loc):
        a = serie([dt.date(2024, 1, 1), dt.date(2024, 1, 2)], [1, 2], name="a")
        b = serie([dt.date(2024, 1, 1), dt.date(2024, 1, 2)], [3, 4], name="b")
        param = None if title is None else {"title": title}
        chart = make(ChartCurveDual, [a, b], param=param)
        legend = plt.gcf().axes[0].get_legend()
        assert legend._loc == legend.codes[loc]

    def test_single_series_refused(self):
        a = serie([dt.date(2024, 1, 1)], [1.0], name="a")
        with pytest.raises(Exception, match="at least two series"):
            make(ChartCurveDual, [a])
