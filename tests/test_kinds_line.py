"""The line chart kinds: curve_solo, curve_many, curve_many_abscissa,
curve_many_ordinate, tally and empty -- data steps and drawings."""

import datetime
import math
import threading
import types

import matplotlib.colors as mcolors
import numpy as np
import pandas as pd
import pytest

from vorm_data_api import chart as front
from vorm_data_api._mychart import base
from vorm_data_api._mychart.chart.curve_solo import ZmplCurveSolo
from vorm_data_api._mychart.chart.empty import ZmplEmpty
from vorm_data_api.base import Serie
from vorm_data_api.util import Tool

plt = base.plt
D = datetime.date


def serie(values, dates=None, name="price", unit="t", data_source="exchange"):
    if dates is None:
        dates = [D(2024, 1, 1) + datetime.timedelta(days=i) for i in range(len(values))]
    df = pd.DataFrame({"date": list(dates), "value": [float(v) for v in values]})
    return Serie(df, "ID000001", name, data_source, unit, "D")


def make(kind, series, param=None):
    return front.chart_with_data(kind, series, param)


def rgb(color):
    return tuple(round(c, 6) for c in mcolors.to_rgb(color))


def palette(i):
    return rgb(base.ZMPL(types.SimpleNamespace()).chart_color[i])


def legend_texts(legend):
    return [t.get_text() for t in legend.get_texts()]


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


# ------------------------------------------------------------------ curve_solo

def test_curve_solo_data_step_relabels_the_charts_copy_of_the_series_table():
    dates = [D(2024, 1, 3), D(2024, 1, 1), D(2024, 1, 1)]  # stored order and repeats stay
    s = serie([1, 2, 3], dates, name="铜价")
    c = make("CURVE_SOLO", s)
    el = c.element
    table = c._data_series[0].df
    assert table is not s.df and list(s.df.columns) == ["date", "value"]
    assert list(table.columns) == ["date", "铜价"]
    assert list(table.index) == [0, 1, 2] and list(table["铜价"]) == [1.0, 2.0, 3.0]
    assert el.info == [s.get_info()]
    assert el.index == dates
    assert el.data is not table
    assert list(el.data.columns) == ["value"]
    assert list(el.data.index) == [0, 1, 2]
    assert c.data == Tool.df2list(table)


def test_curve_solo_rerun_replaces_the_info_list():
    c = make("CURVE_SOLO", serie([1, 2]))
    c.element.info.append({"name": "stale"})
    c.prepare_data()
    assert [i["name"] for i in c.element.info] == ["price"]


@pytest.mark.parametrize("param, keeps_dates", [
    (None, False),
    ({}, False),
    ({"title": "x"}, False),
    ({"skip_set_xtick": ""}, True),
    ({"skip_set_xtick": 0}, True),
    ({"skip_set_xtick": None}, True),
])
def test_curve_solo_skip_set_xtick_keeps_the_dates_by_presence(param, keeps_dates):
    dates = [D(2024, 1, 1), D(2024, 1, 2), D(2024, 1, 3)]
    c = make("CURVE_SOLO", serie([1, 2, 3], dates), param)
    if keeps_dates:
        assert list(c.element.data.index) == dates and c.element.data.index.name == "date"
    else:
        assert isinstance(c.element.data.index, pd.RangeIndex) and list(c.element.data.index) == [0, 1, 2]
    assert c.element.index == dates


def test_curve_solo_draws_one_full_width_line_without_legend():
    c = make("CURVE_SOLO", serie([3, 1, 4, 1, 5]))
    ax = c.zmpl._current_ax1
    assert len(ax.lines) == 1
    assert rgb(ax.lines[0].get_color()) == palette(0)
    assert ax.get_xlim() == (0, 4)
    assert ax.get_legend() is None


def test_curve_solo_single_row_draws():
    c = make("CURVE_SOLO", serie([7]))
    lo, hi = c.zmpl._current_ax1.get_xlim()
    assert lo < 0 < hi


def test_curve_solo_without_rows_fails_before_the_drawing():
    figures = plt.get_fignums()
    with pytest.raises(Exception, match="^ID000001 \\(price\\) has no value$"):
        make("CURVE_SOLO", serie([]))
    assert plt.get_fignums() == figures


def test_curve_solo_refuses_two_series_before_writing():
    a, b = serie([1, 2]), serie([3, 4], name="other")
    with pytest.raises(AssertionError) as info:
        make("CURVE_SOLO", [a, b])
    assert info.value.args == ()
    assert list(a.df.columns) == ["date", "value"] and list(b.df.columns) == ["date", "value"]


def test_curve_solo_legend_hook_removes_a_legend_of_the_given_axes():
    z = ZmplCurveSolo(types.SimpleNamespace())
    z._current_ax1 = None  # never read when axes are given
    fig, ax = plt.subplots()
    ax.plot([1, 2], label="x")
    ax.legend()
    z._set_legend_position(ax)
    assert ax.get_legend() is None
    z._set_legend_position(ax)  # no legend: nothing happens


# ------------------------------------------------------------------ curve_many

def test_curve_many_aligns_labels_and_fills_each_series_to_its_end():
    a = serie([1, 2, 3, 5], [D(2024, 1, d) for d in (1, 2, 3, 5)], name="a", unit="t")
    b = serie([30, 40, 60], [D(2024, 1, d) for d in (3, 4, 6)], name="b", unit="")
    c = make("CURVE_MANY", [a, b])
    el = c.element
    assert el.index == [D(2024, 1, d) for d in range(1, 7)]
    assert list(el.data.columns) == ["a (t)", "b"]
    assert list(el.data.index) == list(range(6))
    got = el.data.to_numpy().tolist()
    want = [[1, None], [2, None], [3, 30], [3, 40], [5, 40], [None, 60]]
    for row, expect in zip(got, want):
        assert [None if math.isnan(v) else v for v in row] == expect
    assert [i["name"] for i in el.info] == ["a", "b"]
    drawn_a, drawn_b = c._data_series
    assert list(drawn_a.df.columns) == ["date", "a (t)"] and list(drawn_b.df.columns) == ["date", "b"]
    assert list(a.df.columns) == list(b.df.columns) == ["date", "value"]


@pytest.mark.parametrize("unit, label", [(None, "p"), ("", "p"), ("元/吨", "p (元/吨)")])
def test_curve_many_label_takes_a_set_unit(unit, label):
    c = make("CURVE_MANY", serie([1, 2], name="p", unit=unit))
    assert list(c.element.data.columns) == [label]


def test_curve_many_label_without_a_unit_key():
    class NoUnit(Serie):
        def get_info(self):
            return {"name": self.name}

    s = NoUnit(pd.DataFrame({"date": [D(2024, 1, 1)], "value": [1.0]}), "ID000001", "p")
    assert list(make("CURVE_MANY", s).element.data.columns) == ["p"]


def test_curve_many_turns_texts_and_timestamps_into_calendar_dates():
    a = serie([1, 2], ["2024-01-02", "2024-01-01"], name="a")
    b = serie([3], [pd.Timestamp("2024-01-01 15:30")], name="b")
    c = make("CURVE_MANY", [a, b])
    drawn_a, drawn_b = c._data_series
    assert list(drawn_a.df["date"]) == [D(2024, 1, 2), D(2024, 1, 1)]
    assert list(drawn_b.df["date"]) == [D(2024, 1, 1)]
    assert list(a.df["date"]) == ["2024-01-02", "2024-01-01"]
    assert c.element.index == [D(2024, 1, 1), D(2024, 1, 2)]
    assert all(type(d) is D for d in c.element.index)


def test_curve_many_keeps_two_columns_of_one_label():
    c = make("CURVE_MANY", [serie([1, 2], name="p"), serie([3, 4], name="p")])
    assert list(c.element.data.columns) == ["p (t)", "p (t)"]
    ax = c.zmpl._current_ax1
    assert len(ax.lines) == 2
    assert legend_texts(ax.get_legend()) == ["p (t)", "p (t)"]


def test_curve_many_extends_the_info_list_and_ignores_skip_set_xtick():
    c = make("CURVE_MANY", [serie([1, 2], name="a"), serie([3, 4], name="b")], {"skip_set_xtick": 1})
    assert list(c.element.data.index) == [0, 1]
    c.prepare_data()
    assert [i["name"] for i in c.element.info] == ["a", "b", "a", "b"]


def test_curve_many_without_series_fails_in_concat():
    with pytest.raises(ValueError):
        make("CURVE_MANY", [])


def test_curve_many_draws_series_in_palette_order():
    c = make("CURVE_MANY", [serie([1, 2], name=n) for n in "abc"])
    lines = c.zmpl._current_ax1.lines
    assert [rgb(l.get_color()) for l in lines] == [palette(i) for i in range(3)]


# ------------------------------------------------------------------ curve_many_abscissa

def abscissa_axes(c):
    return c.zmpl._current_ax1.figure.axes


@pytest.mark.parametrize("n, moved", [(1, []), (2, []), (4, [1.1, 1.2])])
def test_abscissa_one_x_axis_per_series(n, moved):
    series = [serie([1, 2, 3], name="s%d" % i) for i in range(n)]
    c = make("CURVE_MANY_ABSCISSA", series)
    axes = abscissa_axes(c)
    assert len(axes) == n and axes[0] is c.zmpl._current_ax1
    for i, ax in enumerate(axes):
        assert len(ax.lines) == 1
        assert rgb(ax.lines[0].get_color()) == palette(i)
        assert rgb(ax.xaxis.get_ticklabels()[0].get_color()) == palette(i)
    assert [ax.spines["top"].get_position() for ax in axes[2:]] == [("axes", p) for p in moved]
    for ax in axes[1:2]:
        assert ax.spines["top"].get_position() != ("axes", 1.1)
    legend = axes[-1].get_legend()
    assert legend_texts(legend) == ["s%d (t)" % i for i in range(n)]
    assert not legend.get_frame_on()


def test_abscissa_each_line_spans_its_own_dates():
    a = serie([1, 2], [D(2020, 1, 1), D(2020, 1, 2)], name="a")
    b = serie([5, 6], [D(2024, 6, 1), D(2024, 6, 2)], name="b")
    axes = abscissa_axes(make("CURVE_MANY_ABSCISSA", [a, b]))
    assert list(axes[0].lines[0].get_xdata()) == [D(2020, 1, 1), D(2020, 1, 2)]
    assert list(axes[1].lines[0].get_xdata()) == [D(2024, 6, 1), D(2024, 6, 2)]
    assert axes[0].get_shared_y_axes().joined(axes[0], axes[1])


@pytest.mark.parametrize("param, loc", [
    (None, "best"),
    ({}, "best"),
    ({"legend_loc": None}, "best"),
    ({"legend_loc": ""}, "best"),
    ({"legend_loc": "upper left"}, "upper left"),
])
def test_abscissa_legend_location(param, loc):
    c = make("CURVE_MANY_ABSCISSA", [serie([1, 2], name="a"), serie([1, 2], name="b")], param)
    legend = abscissa_axes(c)[-1].get_legend()
    assert legend._loc == legend.codes[loc]


def test_abscissa_set_general_on_given_axes():
    c = make("CURVE_MANY_ABSCISSA", [serie([1, 2])])
    fig, other = plt.subplots()
    other.set_xlabel("old")
    c.zmpl._current_ax1 = None  # not read when axes are given
    c.element.config.update(left=0.2, right=0.8, top=0.7, bottom=0.3)
    c.zmpl._set_general(other)
    assert (fig.subplotpars.left, fig.subplotpars.right) == (0.2, 0.8)
    assert other.get_xlabel() == "数据来源：exchange"


# ------------------------------------------------------------------ curve_many_ordinate

def ordinate(n, param=None):
    c = make("CURVE_MANY_ORDINATE", [serie([1, 2, 3], name="s%d" % i) for i in range(n)], param)
    return c, c.zmpl._current_ax1.figure.axes


@pytest.mark.parametrize("n", [1, 2, 4])
def test_ordinate_one_y_axis_per_series(n):
    c, axes = ordinate(n)
    assert len(axes) == n and axes[0] is c.zmpl._current_ax1
    for i, ax in enumerate(axes):
        color = rgb(ax.lines[0].get_color())
        assert color == palette(i)
        assert rgb(ax.yaxis.get_ticklabels()[0].get_color()) == color
        assert not ax.spines["top"].get_visible()
    assert [ax.spines["right"].get_position() for ax in axes[2:]] == [("axes", 1 + 0.1 * k) for k in range(1, n - 1)]
    if n > 1:
        assert axes[1].spines["right"].get_position() != ("axes", 1.1)
    legend = axes[-1].get_legend()
    assert legend_texts(legend) == ["s%d (t)" % i for i in range(n)]
    assert legend._fontsize == 9 and legend._loc == legend.codes["upper center"]


@pytest.mark.parametrize("inverty, reversed_", [
    ("2", {1}),
    ("1, 3", {0, 2}),
    (" 3 ", {2}),
    ("1,,2", set()),
    ("1;2", set()),
    ("1.0", set()),
    ("a", set()),
    ("1，2", set()),
    ("0", set()),
    ("9", set()),
    (2, set()),
])
def test_ordinate_inverty(inverty, reversed_):
    _, axes = ordinate(3, {"inverty": inverty})
    for i, ax in enumerate(axes):
        assert ax.yaxis_inverted() == (i in reversed_)
        assert ax.lines[0].get_label() == "s%d (t)" % i + ("(倒序)" if i in reversed_ else "")


@pytest.mark.parametrize("size", [(6.4, 4.8), (3.2, 2.4)], ids=["default", "small"])
def test_ordinate_scale_factors_stand_over_their_own_spines(size):
    # A price, a series around 1e-5 and one around 1e11: each factor over its own spine, none
    # over another.
    rng = np.random.default_rng(0)
    values = [3700 + rng.normal(0, 50, 60), rng.uniform(1.2e-5, 1.8e-5, 60), rng.uniform(1.1e11, 1.6e11, 60)]
    with plt.rc_context({"figure.figsize": size}):
        c = make("CURVE_MANY_ORDINATE", [serie(v, name="s%d" % i) for i, v in enumerate(values)])
    fig = c.zmpl._current_ax1.figure
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    factors = [ax.yaxis.get_offset_text() for ax in fig.axes]
    assert [f.get_text() for f in factors] == ["", "1e-5", "1e11"]
    boxes = [f.get_window_extent(renderer) for f in factors[1:]]
    for ax, box in zip(fig.axes[1:], boxes):
        spine = ax.spines["right"]
        (x,) = set(spine.get_transform().transform(spine.get_path().vertices)[:, 0].round(6))
        assert box.x0 - 0.5 <= x <= box.x1 + 0.5
        assert box.y0 >= ax.bbox.y1
    assert not boxes[0].overlaps(boxes[1])


def test_ordinate_legend_size_ignores_font_size_legend():
    c = make("CURVE_MANY_ORDINATE", [serie([1, 2])])
    c.element.config["font_size_legend"] = 20
    c.zmpl.plot()
    assert c.zmpl._current_ax1.figure.axes[-1].get_legend()._fontsize == 9


# ------------------------------------------------------------------ tally

def tally_label(values, dates=None, param=None):
    c = make("TALLY", serie(values, dates), param)
    ax = c.zmpl._current_ax1
    return c, ax, legend_texts(ax.get_legend())


@pytest.mark.parametrize("values, latest", [
    ([1, 2, 3], "最新值:3.0,分位数:100.0%"),
    ([2, 5, 2, 1, 2], "最新值:2.0,分位数:80.0%"),
    ([float(v) for v in range(16, 0, -1)], "最新值:1.0,分位数:6.2%"),
    ([1, 3, 2], "最新值:2.0,分位数:66.7%"),
    ([1.005, 2, 1.234567], "最新值:1.23,分位数:66.7%"),
    # missing values count nowhere; the latest value is the latest present one
    ([1, math.nan, 3, 2], "最新值:2.0,分位数:66.7%"),
    ([1, 2, 3, math.nan], "最新值:3.0,分位数:100.0%"),
    # nor do values that are not finite
    ([1, math.inf, 3, 2], "最新值:2.0,分位数:66.7%"),
    ([1, 2, 3, -math.inf], "最新值:3.0,分位数:100.0%"),
])
def test_tally_latest_value_and_quantile(values, latest):
    _, ax, texts = tally_label(values)
    assert texts[1] == latest
    line = ax.lines[-1]
    assert rgb(line.get_color()) == rgb("r") and line.get_alpha() == 0.6


def test_tally_range_label_uses_smallest_and_largest_date():
    dates = [D(2024, 3, 1), D(2023, 12, 31), D(2024, 5, 2), D(2024, 1, 1)]
    _, ax, texts = tally_label([4, 3, 2, 1], dates)
    assert texts[0] == "时间区间:20231231-20240502"
    assert ax.lines[-1].get_xdata()[0] == 1.0  # the last row's value
    assert rgb(ax.patches[0].get_facecolor()) == palette(0)


def test_tally_draws_on_its_own_figure():
    plt.subplots()
    before = plt.gcf()
    c, ax, _ = tally_label([1, 2, 3])
    assert ax.figure is not before and len(ax.figure.axes) == 1


def test_tally_same_with_skip_set_xtick():
    _, ax, texts = tally_label([1, 3, 2], param={"skip_set_xtick": 1})
    assert texts[1] == "最新值:2.0,分位数:66.7%"


@pytest.mark.parametrize("config_size, adjust, size", [
    (10, None, 10),
    (5, None, 5),
    (10, 2, 12),
    (10, "2", 12),
    (10, " -4 ", 6),
    (10, -7, 6),
    (10, 1.9, 11),
    (10, 62, 72),                                   # at most 72 when adjusted
    (10, 63, 72),
    (10, "100000", 72),
    (10, 10 ** 100, 72),
    (80, None, 80),                                 # bounds only for an adjusted size
    (80, -2, 72),                                   # 78 adjusted, held at 72
])
def test_tally_legend_font_size(config_size, adjust, size):
    c = make("TALLY", serie([1, 2, 3]))
    c.element.config["font_size_legend"] = config_size
    if adjust is not None:
        c.element.param["legend_font_size_adjust"] = adjust
    c.zmpl._set_legend_position()
    legend = c.zmpl._current_ax1.get_legend()
    assert legend._fontsize == size and not legend.get_frame_on()


def test_tally_legend_font_size_adjust_must_be_an_integer():
    with pytest.raises(ValueError):
        make("TALLY", serie([1, 2, 3]), {"legend_font_size_adjust": "1.5"})


def test_tally_legend_without_options_mapping():
    c = make("TALLY", serie([1, 2, 3]))
    c.element.param = None
    c.zmpl._set_legend_position()
    assert c.zmpl._current_ax1.get_legend()._fontsize == c.element.config["font_size_legend"]


def fd_bins(values):
    return len(np.histogram_bin_edges(np.array(values, dtype=float), bins="fd")) - 1


NARROW = list(np.linspace(100, 101, 1000))      # Freedman-Diaconis width 0.1 (half the IQR, 1000 values)


@pytest.mark.parametrize("values, figsize, bins", [
    (NARROW, None, fd_bins(NARROW)),                              # 10 bins
    (NARROW + [190], None, fd_bins(NARROW + [190])),              # 899 bins, below the cap: kept
    (NARROW + [220], None, 1000),                                 # 1199 asked: the cap
    (NARROW + [1e9], None, 1000),                                 # a bad tick: 10^10 asked
    ([1 / (v - 100.5004) for v in NARROW], None, 1000),           # divided by almost 0: 10^4 asked
    (NARROW + [190], (2, 1.5), 600),                              # a 2-inch figure: 600 pixels at 300 dpi
    ([3, 3, 3], None, 1),
])
def test_tally_bins_follow_freedman_diaconis_up_to_the_cap(values, figsize, bins):
    with plt.rc_context({"figure.figsize": figsize} if figsize else {}):
        c, ax, _ = tally_label(values)
    assert len(ax.patches) == bins
    assert sum(bar.get_height() for bar in ax.patches) == len(values)   # every value in a bin
    assert c.zmpl.base64_str


def bar_edges(ax):
    return [p.get_x() for p in ax.patches] + [ax.patches[-1].get_x() + ax.patches[-1].get_width()]


@pytest.mark.parametrize("values, edges, heights", [
    # quartiles 2 and 2: no spread, so one bin over the whole range
    ([2, 5, 2, 1, 2], [1, 5], [5]),
    # 1, 2, 3 present: quartiles 1.5 and 2.5, bin width 2 * 1 / 3 ** (1/3) = 1.39 over a range of 2
    ([1, math.nan, 3, 2], [1, 2, 3], [1, 2]),
    ([1, math.inf, 3, -math.inf, 2], [1, 2, 3], [1, 2]),
    # 0 to 7: quartiles 1.75 and 5.25, bin width 2 * 3.5 / 8 ** (1/3) = 3.5 over a range of 7
    ([7, 6, 5, 4, 2, 1, 0, 3], [0, 3.5, 7], [4, 4]),
], ids=["few", "missing", "not finite", "eight"])
def test_tally_bars_of_a_small_series(values, edges, heights):
    _, ax, _ = tally_label(values)
    assert bar_edges(ax) == pytest.approx(edges)
    assert [p.get_height() for p in ax.patches] == heights
    assert {rgb(p.get_facecolor()) for p in ax.patches} == {palette(0)}


@pytest.mark.parametrize("values", [
    list(np.random.default_rng(7).normal(3500, 40, 400)),
    NARROW + [190],
], ids=["normal", "outlier-below-cap"])
def test_tally_bins_below_the_cap_are_freedman_diaconis(values):
    _, ax, _ = tally_label(values)
    counts, edges = np.histogram(values, bins="fd")
    assert bar_edges(ax) == pytest.approx(list(edges))
    assert [p.get_height() for p in ax.patches] == list(counts)


def test_tally_without_rows_fails():
    with pytest.raises(Exception, match="^ID000001 \\(price\\) has no value$"):
        make("TALLY", serie([]))


# ------------------------------------------------------------------ empty

def empty_texts():
    fig = plt.gcf()
    assert len(fig.axes) == 1
    return [t.get_text() for t in fig.axes[0].texts]


@pytest.mark.parametrize("param, text", [
    (None, "T O D O"),
    ({}, "T O D O"),
    ({"title": "x"}, "T O D O"),
    ({"background_str": ""}, ""),
    ({"background_str": "待补充"}, "待补充"),
    ({"background_str": 5}, "5"),
])
def test_empty_background_text(param, text):
    make("EMPTY", [], param)
    assert empty_texts() == [text]


def test_empty_closes_open_figures_and_ignores_series():
    old = [plt.figure(), plt.figure()]
    s = serie([1, 2])
    c = make("EMPTY", [s])
    assert len(plt.get_fignums()) == 1 and plt.gcf() not in old
    ax = plt.gcf().axes[0]
    assert not ax.axison and len(ax.lines) == 0
    t = ax.texts[0]
    assert (t.get_fontsize(), t.get_rotation(), t.get_alpha(), t.get_color()) == (50, 30, 0.1, "gray")
    assert t.get_transform() == ax.transAxes and t.get_position() == (0.5, 0.5)
    assert c.element.info == [] and list(s.df.columns) == ["date", "value"]


def test_empty_save_error_reaches_caller_after_the_lock_is_released():
    class Failing(ZmplEmpty):
        def _save_base64(self):
            raise OSError("disk full")

    z = Failing(types.SimpleNamespace(param=None))
    with pytest.raises(OSError, match="disk full"):
        z.plot()
    got = []

    def take():
        got.append(z._lock.acquire(timeout=5))
        if got[-1]:
            z._lock.release()

    t = threading.Thread(target=take)
    t.start()
    t.join()
    assert got == [True]


# ------------------------------------------------------------------ options left out

@pytest.mark.parametrize("kind, series", [
    ("TALLY", lambda: serie([1, 2, 3])),
    ("CURVE_MANY_ABSCISSA", lambda: [serie([1, 2], name="a"), serie([3, 4], name="b")]),
])
def test_kinds_reading_options_work_without_options(kind, series):
    c = front.chart_with_data(kind, series())
    assert c.zmpl._current_ax1 is not None
