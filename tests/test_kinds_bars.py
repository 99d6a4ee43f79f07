"""Bar and template chart kinds: single, grouped and stacked bars, and the
five two-axis templates (growth, spread, lines with bars)."""

import base64
import datetime as dt
import math
import runpy
import subprocess
import sys
import types
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from dateutil.relativedelta import relativedelta
from matplotlib.colors import to_rgba

from vorm_data_api.base import Serie
from vorm_data_api._mychart import base
from vorm_data_api._mychart.chart import (
    column_many_cluster,
    column_many_pile,
    column_solo,
    curve_many,
    curve_solo,
    preset1_curve_growth,
    preset2_pair_gapfill,
    preset3_pair_gapcolumn,
    preset4_column_growth,
    preset5_curve_column,
)

plt = base.plt
D = dt.date
SCRIPTS = Path(__file__).resolve().parent.parent / "scripts"


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


def serie(values, name="A", start=D(2021, 1, 1), dates=None, unit=""):
    if dates is None:
        dates = [start + dt.timedelta(days=i) for i in range(len(values))]
    df = pd.DataFrame({"date": list(dates), "value": [float(v) for v in values]})
    return Serie(df, "ID000001", name, "测试来源", unit, "D")


def drawing(zmpl_class, data, **config):
    """A drawing object on a bare element holding `data`."""
    conf = {"left": 0.1, "right": 0.5, "top": 0.9, "bottom": 0.1, "font_size_legend": 7}
    conf.update(config)
    element = types.SimpleNamespace(data=data, config=conf, index=list(range(len(data))), param={},
                                    info=[], title=None, serie_lst=[])
    return zmpl_class(element)


def rgba(colour, alpha=None):
    return to_rgba(colour, alpha)


def bars(ax):
    """(centre, bottom, height, width) of every bar patch of `ax`, in drawing order."""
    return [(p.get_x() + p.get_width() / 2, p.get_y(), p.get_height(), p.get_width()) for p in ax.patches]


def has_points(collection, points):
    vertices = collection.get_paths()[0].vertices
    return all(np.isclose(vertices, point).all(axis=1).any() for point in points)


def legend_texts(ax):
    legend = ax.get_legend()
    return None if legend is None else [t.get_text() for t in legend.get_texts()]


# ---------------------------------------------------------------- registry and classes

KINDS = [
    # module, data base, drawing base name, chart_type
    (column_solo, curve_solo.ChartCurveSolo, "ZMPL", "bar"),
    (column_many_cluster, curve_many.ChartCurveMany, "ZMPL", "bar"),
    (column_many_pile, curve_many.ChartCurveMany, "ZMPL", "bar"),
    (preset1_curve_growth, base.Chart, "ZMPL", None),
    (preset2_pair_gapfill, curve_many.ChartCurveMany, "ZMPL", None),
    (preset3_pair_gapcolumn, preset2_pair_gapfill.ChartPreset2PairGapfill, "ZMPL", None),
    (preset4_column_growth, curve_solo.ChartCurveSolo, "ZMPL", "bar"),
    (preset5_curve_column, curve_many.ChartCurveMany, "ZMPL", None),
]


def camel(stem):
    return "".join(part.capitalize() for part in stem.split("_"))


@pytest.mark.parametrize("module, data_base, zmpl_base, chart_type", KINDS, ids=lambda v: getattr(v, "__name__", v))
def test_kind_classes(module, data_base, zmpl_base, chart_type):
    stem = module.__name__.rsplit(".", 1)[1]
    chart = getattr(module, "Chart" + camel(stem))
    zmpl = getattr(module, "Zmpl" + camel(stem))
    assert chart.__bases__ == (data_base,)
    assert zmpl.__bases__ == (getattr(base, zmpl_base),)
    assert chart.name == stem and chart.zmpl_class is zmpl
    # chart_type only where the kind sets it ("line" is the chart base's own)
    assert chart.__dict__.get("chart_type") == chart_type


def test_registry_lists_the_kinds():
    from vorm_data_api import chart

    kinds = dict(map(tuple, chart.chart_get_type_lst()))
    assert {k: kinds[k] for k in kinds if k.startswith(("COLUMN", "PRESET"))} == {
        "COLUMN_MANY_CLUSTER": "多组柱状图",
        "COLUMN_MANY_PILE": "柱状堆积图",
        "COLUMN_SOLO": "单柱状图",
        "PRESET1_CURVE_GROWTH": "模板1:折线图+右轴同比",
        "PRESET2_PAIR_GAPFILL": "模板2:双折线+右轴面积差值",
        "PRESET3_PAIR_GAPCOLUMN": "模板3:折线图+右轴柱状差值",
        "PRESET4_COLUMN_GROWTH": "模板4:柱状图+右轴同比",
        "PRESET5_CURVE_COLUMN": "模板5:折线图+右轴柱状",
    }


def test_growth_templates_do_not_load_each_other():
    code = (
        "import sys, vorm_data_api._mychart.chart.preset4_column_growth as m; "
        "print(sorted(k.rsplit('.', 1)[1] for k in sys.modules if k.startswith('vorm_data_api._mychart.chart.')))"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert eval(out) == ["curve_solo", "preset4_column_growth"]


# ---------------------------------------------------------------- column_solo

@pytest.mark.parametrize("param", [{}, {"skip_set_xtick": True}])
def test_column_solo_bars(param):
    values = [3, -1, 4, 1, 5]
    chart = column_solo.ChartColumnSolo(serie_lst=[serie(values)], param=param)
    ax = chart.zmpl._current_ax1
    assert bars(ax) == [(pytest.approx(i), 0, v, pytest.approx(0.5)) for i, v in enumerate(values)]  # pandas' width
    assert {p.get_facecolor() for p in ax.patches} == {rgba(chart.zmpl.chart_color[0])}
    assert ax.get_xlim() == (-1, len(values))
    assert ax.get_legend() is None
    if param:
        assert [t.get_text() for t in ax.get_xticklabels()] == [str(D(2021, 1, 1 + i)) for i in range(5)]


def test_column_solo_legend_hook_on_axes_without_legend():
    chart = column_solo.ChartColumnSolo(serie_lst=[serie([1, 2])])
    _, bare = plt.subplots()
    assert chart.zmpl._set_legend_position(ax=bare) is None
    assert bare.get_legend() is None


# ---------------------------------------------------------------- column_many_cluster

@pytest.fixture
def bar_calls(monkeypatch):
    """Replaces a kind module's `plt` so that the axes it gets records its bar calls."""
    calls = []

    def subplots():
        fig, ax = plt.subplots()
        real = ax.bar

        def bar(*args, **kwargs):
            calls.append((args, kwargs))
            return real(*args, **kwargs)

        ax.bar = bar
        return fig, ax

    def install(module):
        monkeypatch.setattr(module, "plt", types.SimpleNamespace(subplots=subplots))
        return calls

    return install


# Bar centres around a group's tick t, and the bar width, worked out by hand:
# groups of width tick_step - group_gap centred on their tick, split into one
# slot per column, each bar centred in its slot and bar_gap narrower than it.
@pytest.mark.parametrize(
    "cols, kwargs, offsets, width",
    [
        (1, {}, [0], 0.8),
        (2, {}, [-0.2, 0.2], 0.4),
        (3, {}, [-0.8 / 3, 0, 0.8 / 3], 0.8 / 3),
        (4, {}, [-0.3, -0.1, 0.1, 0.3], 0.2),
        (1, {"tick_step": 2}, [0], 1.8),
        (2, {"bar_gap": 0.1}, [-0.2, 0.2], 0.3),
    ],
)
def test_cluster_offsets(bar_calls, cols, kwargs, offsets, width):
    calls = bar_calls(column_many_cluster)
    data = pd.DataFrame({"c%d" % k: [1.0 + k, 2.0, -3.0] for k in range(cols)})
    z = drawing(column_many_cluster.ZmplColumnManyCluster, data)
    z._plot(**kwargs)
    step = kwargs.get("tick_step", 1)
    centres = [[i * step + offsets[k] for i in range(3)] for k in range(cols)]  # ticks 0, step, 2 * step
    assert len(calls) == cols
    for k, (args, _) in enumerate(calls):
        assert list(args[0]) == pytest.approx(centres[k], abs=1e-12) and args[2] == pytest.approx(width)
    ax = z._current_ax1
    assert len(ax.containers) == cols
    for k, container in enumerate(ax.containers):
        patches = container.patches
        assert [p.get_x() + p.get_width() / 2 for p in patches] == pytest.approx(centres[k], abs=1e-12)
        assert [p.get_width() for p in patches] == pytest.approx([width] * 3)
        assert [p.get_height() for p in patches] == list(data["c%d" % k])
        assert container.get_label() == "c%d" % k
        assert {p.get_facecolor() for p in patches} == {rgba(z.chart_color[k])}


def test_cluster_middle_bar_keeps_float_arithmetic(bar_calls):
    # three columns: the middle bar of row 0 stands at about -5.6e-17, not at exactly 0
    calls = bar_calls(column_many_cluster)
    z = drawing(column_many_cluster.ZmplColumnManyCluster, pd.DataFrame({"a": [1.0], "b": [1.0], "c": [1.0]}))
    z._plot()
    (middle,) = calls[1][0][0]
    assert -6e-17 < middle < -5e-17


def test_cluster_chart_with_late_series_and_pipeline_legend():
    a = serie([1, 2, 3, 4], "A")
    b = serie([5, 6], "B", start=D(2021, 1, 3), unit="吨")
    chart = column_many_cluster.ChartColumnManyCluster(serie_lst=[a, b])
    ax = chart.zmpl._current_ax1
    late = [p.get_height() for p in ax.containers[1].patches]
    assert math.isnan(late[0]) and math.isnan(late[1]) and late[2:] == [5, 6]
    assert legend_texts(ax) == ["A", "B (吨)"]


def test_cluster_edges():
    z = drawing(column_many_cluster.ZmplColumnManyCluster, pd.DataFrame({"a": [], "b": []}, dtype=float))
    z._plot()
    assert [len(c.patches) for c in z._current_ax1.containers] == [0, 0]
    assert [c.get_label() for c in z._current_ax1.containers] == ["a", "b"]

    z = drawing(column_many_cluster.ZmplColumnManyCluster, pd.DataFrame(index=range(3)))
    with pytest.raises(ZeroDivisionError):
        z._plot()
    assert z._current_ax1 is plt.gca()


# ---------------------------------------------------------------- column_many_pile

@pytest.mark.parametrize(
    "row, segments",
    [
        ([2], [(0, 2)]),
        ([2, 3], [(0, 2), (2, 3)]),
        ([2, -3], [(0, 2), (2, -3)]),  # the second runs from 2 down to -1
        ([-2, 3], [(0, -2), (-2, 3)]),  # from -2 up to 1
        ([1, np.nan, 4], [(0, 1), (1, np.nan), (1, 4)]),
    ],
)
def test_pile_segments(row, segments):
    data = pd.DataFrame([row, row], columns=["c%d" % i for i in range(len(row))])
    z = drawing(column_many_pile.ZmplColumnManyPile, data)
    z._plot()
    ax = z._current_ax1
    for i, container in enumerate(ax.containers):
        got = [(p.get_y(), p.get_height()) for p in container.patches]
        np.testing.assert_array_equal(got, [segments[i]] * 2)  # (bottom, height), NaN for a missing value
        assert [p.get_x() + p.get_width() / 2 for p in container.patches] == pytest.approx([0, 1])
        assert container.get_label() == "c%d" % i
        assert {p.get_facecolor() for p in container.patches} == {rgba(z.chart_color[i])}


def test_pile_short_palette_keeps_axes():
    z = drawing(column_many_pile.ZmplColumnManyPile, pd.DataFrame({"a": [1.0], "b": [2.0]}))
    z.chart_color = z.chart_color[:1]
    with pytest.raises(IndexError):
        z._plot()
    assert z._current_ax1 is None
    assert len(plt.gca().containers) == 1


def test_pile_chart_legend():
    chart = column_many_pile.ChartColumnManyPile(serie_lst=[serie([1, 2], "A"), serie([3, 4], "B")])
    ax = chart.zmpl._current_ax1
    assert [(p.get_y(), p.get_height()) for p in ax.containers[1].patches] == [(1, 3), (2, 4)]
    assert legend_texts(ax) == ["A", "B"]


# ---------------------------------------------------------------- preset5_curve_column

@pytest.mark.parametrize("n", [2, 3])
def test_preset5_lines_and_bars(n):
    names = ["L%d" % i for i in range(n)]
    lst = [serie([i + 1, i + 2, -(i + 3)], names[i]) for i in range(n)]
    chart = preset5_curve_column.ChartPreset5CurveColumn(serie_lst=lst)
    z = chart.zmpl
    ax1 = z._current_ax1
    ax2 = [ax for ax in ax1.figure.axes if ax is not ax1][0]
    assert [line.get_label() for line in ax1.get_lines()] == names[:-1]
    assert [rgba(line.get_color()) for line in ax1.get_lines()] == [rgba(c) for c in z.chart_color[: n - 1]]
    assert bars(ax2) == [(pytest.approx(i), 0, h, pytest.approx(0.8)) for i, h in enumerate([n, n + 1, -(n + 2)])]
    assert {p.get_facecolor() for p in ax2.patches} == {rgba(z.chart_color[-1], 0.5)}
    assert not ax2.spines["top"].get_visible()
    legend = ax1.get_legend()
    assert legend_texts(ax1) == names[:-1] + [names[-1] + ":右轴"]
    assert not legend.get_frame_on()
    assert legend.get_texts()[0].get_fontsize() == chart.element.config["font_size_legend"]
    assert ax2.get_legend() is None
    assert z.base64_str  # the picture step ran


def test_preset5_pipeline_order():
    calls = []

    class Recording(preset5_curve_column.ZmplPreset5CurveColumn):
        def _set_general(self, ax=None):
            calls.append(("general", ax))

        def _set_xtick(self, ax=None, rotation=None):
            calls.append(("xtick", ax))

        def _save_base64(self):
            calls.append(("save", self._current_ax1))

        def _plot(self):
            calls.append("_plot")

    data = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]})
    z = drawing(Recording, data)
    z.plot()
    assert calls == [("general", None), ("xtick", None), ("save", z._current_ax1)]
    assert z._current_ax1.get_lines()[0].get_label() == "a"


def test_preset5_one_series_fails_in_pandas():
    with pytest.raises(TypeError):
        preset5_curve_column.ChartPreset5CurveColumn(serie_lst=[serie([1, 2])])


# ---------------------------------------------------------------- year-on-year step

GROWTH = [preset1_curve_growth.ChartPreset1CurveGrowth, preset4_column_growth.ChartPreset4ColumnGrowth]
INF = float("inf")

YOY_CASES = {
    "one year and a day": (
        [(D(2020, 1, 1), 100), (D(2021, 1, 2), 110)],
        [(D(2021, 1, 2), 110, 10.0)],
    ),
    "latest earlier observation": (
        [(D(2020, 1, 1), 100), (D(2020, 1, 10), 200), (D(2021, 1, 5), 150), (D(2021, 1, 12), 250)],
        [(D(2021, 1, 5), 150, 50.0), (D(2021, 1, 12), 250, 25.0)],
    ),
    # 28 and 29 February 2020 both move to 28 February 2021: the later one counts
    "leap day, observed on 28 February": (
        [(D(2020, 2, 28), 100), (D(2020, 2, 29), 200), (D(2021, 2, 28), 300), (D(2021, 3, 1), 400)],
        [(D(2021, 2, 28), 300, 50.0), (D(2021, 3, 1), 400, 100.0)],
    ),
    "leap day, 28 February not observed": (
        [(D(2020, 2, 28), 100), (D(2020, 2, 29), 200), (D(2021, 3, 1), 300)],
        [(D(2021, 3, 1), 300, 50.0)],
    ),
    # rows without a value do not compete: the latest real value at or before the date a year back
    "leap day without a value": (
        [(D(2020, 2, 27), 50), (D(2020, 2, 28), 100), (D(2020, 2, 29), np.nan), (D(2021, 2, 28), 200),
         (D(2021, 3, 1), 300)],
        [(D(2021, 2, 28), 200, 100.0), (D(2021, 3, 1), 300, 200.0)],
    ),
    "28 February without a value": (
        [(D(2020, 2, 27), 50), (D(2020, 2, 28), np.nan), (D(2020, 2, 29), 100), (D(2021, 2, 28), 200)],
        [(D(2021, 2, 28), 200, 100.0)],
    ),
    "neither day with a value": (
        [(D(2020, 2, 27), 50), (D(2020, 2, 28), np.nan), (D(2020, 2, 29), np.nan), (D(2021, 2, 28), 200)],
        [(D(2021, 2, 28), 200, 300.0)],
    ),
    # rows without a value before the first value open no earlier window
    "rows without a value first": (
        [(D(2020, 1, 1), np.nan), (D(2020, 3, 1), 100), (D(2021, 1, 5), 150), (D(2021, 3, 1), 120)],
        [(D(2021, 3, 1), 120, 20.0)],
    ),
    "a gap a year back": (
        [(D(2020, 5, 1), 10), (D(2020, 5, 2), np.nan), (D(2021, 5, 2), 30), (D(2021, 5, 3), np.nan)],
        [(D(2021, 5, 2), 30, 200.0)],
    ),
    "signed base": (
        [(D(2020, 5, 1), -100), (D(2021, 5, 1), -50)],
        [(D(2021, 5, 1), -50, -50.0)],
    ),
    "zero base": (
        [(D(2020, 5, 1), 0), (D(2020, 5, 2), 0), (D(2021, 5, 1), 5), (D(2021, 5, 2), 0)],
        [(D(2021, 5, 1), 5, INF), (D(2021, 5, 2), 0, np.nan)],
    ),
}


@pytest.mark.parametrize("kind", GROWTH, ids=lambda k: k.name)
@pytest.mark.parametrize("rows, expected", YOY_CASES.values(), ids=YOY_CASES.keys())
def test_year_on_year(kind, rows, expected):
    s = serie([v for _, v in rows], "G", dates=[d for d, _ in rows])
    before = s.df.copy()
    other = serie([1, 2, 3], "other")
    chart = kind(serie_lst=[s, other], param={"skip_set_xtick": True})
    element = chart.element
    assert element.index == [d for d, _, _ in expected]
    assert list(element.data.columns) == ["value", "yoy"]
    assert list(element.data.index) == list(range(len(expected)))
    assert list(element.data["value"]) == [v for _, v, _ in expected]
    np.testing.assert_allclose(element.data["yoy"].to_numpy(), np.array([y for _, _, y in expected], float))
    assert element.info == [s.get_info()]
    pd.testing.assert_frame_equal(s.df, before)


def test_year_on_year_daily_across_leap_years():
    dates = [D(2019, 1, 1) + dt.timedelta(days=i) for i in range(800) if i % 7 != 6]
    s = serie([d.toordinal() for d in dates], dates=dates)
    chart = preset4_column_growth.ChartPreset4ColumnGrowth(serie_lst=[s])
    index = chart.element.index
    first = min(d for d in dates if d >= D(2020, 1, 1))
    assert index == [d for d in dates if d >= first]
    # the latest observation whose date, one calendar year on, is not after the row's date
    bases = [max(b for b in dates if b + relativedelta(years=1) <= d).toordinal() for d in index]
    expected = [(d.toordinal() / b - 1) * 100 for d, b in zip(index, bases)]
    np.testing.assert_allclose(chart.element.data["yoy"], expected)
    assert {D(2020, 2, 28), D(2020, 2, 29), D(2021, 2, 28)} <= set(dates)


@pytest.mark.parametrize("kind", GROWTH, ids=lambda k: k.name)
@pytest.mark.parametrize("dates, drawn", [
    ([D(2024, 1, 1), D(2024, 9, 1)], "has values from 2024-01-01 to 2024-09-01 only"),  # eight months of quotations
    ([D(2024, 1, 2), D(2024, 6, 1), D(2025, 1, 1)], "has values from 2024-01-02 to 2025-01-01 only"),  # a day short
    ([], None),
    ([D(2024, 1, 1), D(2024, 6, 1), D(2025, 1, 1)], [D(2025, 1, 1)]),  # exactly a year
    ([D(2024, 2, 29), D(2025, 2, 28)], [D(2025, 2, 28)]),  # a year from a leap day
    ([D(2024, 1, 1), D(2024, 6, 1), D(2025, 3, 1), D(2025, 3, 2)], [D(2025, 3, 1), D(2025, 3, 2)]),
], ids=["eight months", "a day short", "no rows", "a year", "a year from 29 February", "more"])
def test_year_on_year_needs_observations_a_year_apart(kind, dates, drawn):
    s = serie(list(range(1, len(dates) + 1)), dates=dates)
    figures = plt.get_fignums()
    if not isinstance(drawn, list):
        with pytest.raises(Exception) as raised:
            kind(serie_lst=[s])
        assert type(raised.value) is Exception
        expected = (f"{kind.name} needs observations at least one year apart: ID000001 (A) {drawn}"
                    if drawn else "ID000001 (A) has no value")
        assert raised.value.args == (expected,)
        assert plt.get_fignums() == figures  # no blank picture drawn
    else:
        chart = kind(serie_lst=[s])
        assert chart.element.index == drawn
        assert list(chart.element.data["value"]) == [dates.index(d) + 1 for d in drawn]
        ax1, _ = twin(chart.zmpl)
        assert ax1.get_lines() or ax1.patches  # the series, drawn


@pytest.mark.parametrize("kind", GROWTH, ids=lambda k: k.name)
@pytest.mark.parametrize("values, said", [
    # a year of rows, but the values begin later: less than a year of them
    ([None, None, 3, 4], "has values from 2024-01-02 to 2024-06-01 only"),
    ([None, 2, None, None], "has a value on 2023-06-01 only"),
], ids=["leading rows without a value", "one value"])
def test_year_on_year_counts_observations_with_a_value(kind, values, said):
    dates = [D(2023, 1, 1), D(2023, 6, 1), D(2024, 1, 2), D(2024, 6, 1)]
    s = serie([float("nan") if v is None else v for v in values], dates=dates)
    with pytest.raises(Exception) as raised:
        kind(serie_lst=[s])
    assert raised.value.args == (f"{kind.name} needs observations at least one year apart: ID000001 (A) {said}",)


@pytest.mark.parametrize("kind", GROWTH, ids=lambda k: k.name)
def test_year_on_year_of_a_first_series_without_a_value(kind):
    """A kind made to draw its first series beside others with values: the year check says it has none."""
    many = type("Many", (kind,), {"num": "N"})
    with pytest.raises(Exception) as raised:
        many(serie_lst=[serie([]), serie([1, 2], name="B")])
    assert raised.value.args == (f"{kind.name} needs observations at least one year apart: ID000001 (A) has no value",)


@pytest.fixture
def values_among_null_rows(point_at):
    """A data API serving ID000009: working days 2022-01-03 to 2024-12-31, values only from 2023-06-14
    to 2024-06-14 (null in the reply before and after)."""
    days = pd.bdate_range("2022-01-03", "2024-12-31")
    valued = (days >= "2023-06-14") & (days <= "2024-06-14")
    rows = pd.DataFrame({"date": days.strftime("%Y-%m-%d"),
                         "value": [float(i) if v else None for i, v in enumerate(valued)]})
    info = {"kovant_id": "ID000009", "name": "一年数值", "unit": "", "freq": "日", "data_source": "测试"}
    api = runpy.run_path(str(SCRIPTS / "demo.py"))["DataApi"]({"ID000009": (info, rows)})
    point_at(api.url)
    yield api
    api.close()


@pytest.mark.parametrize("kind", ["PRESET1_CURVE_GROWTH", "PRESET4_COLUMN_GROWTH"])
def test_year_on_year_window_opens_a_year_after_the_first_value(values_among_null_rows, kind):
    """Null rows before the first value change nothing: the three ranges draw one picture."""
    from vorm_data_api.chart import chart_with_grammar

    charts = [chart_with_grammar(f"({kind} (SERIE ID000009{asked}))")
              for asked in [" (start_date 2023-06-14)", " (start_date 2023-06-01)", ""]]
    assert [chart.element.index for chart in charts] == [[D(2024, 6, 14)]] * 3
    assert len({base64.b64decode(chart.zmpl.base64_str) for chart in charts}) == 1


def test_year_on_year_needs_a_series():
    with pytest.raises(IndexError):
        preset1_curve_growth.ChartPreset1CurveGrowth(serie_lst=[])


# ---------------------------------------------------------------- growth drawing

def growth_series():
    return serie([100, 200, 110, 150, 180], dates=[D(2020, 1, 1), D(2020, 1, 2), D(2021, 1, 1), D(2021, 1, 2),
                                                   D(2021, 1, 3)])


def twin(z):
    return z._current_ax1, z._current_ax2


def test_preset1_line_and_growth_area():
    chart = preset1_curve_growth.ChartPreset1CurveGrowth(serie_lst=[growth_series()])
    z = chart.zmpl
    ax1, ax2 = twin(z)
    assert ax2.get_shared_x_axes().joined(ax1, ax2)
    (line,) = ax1.get_lines()
    assert list(line.get_xdata()) == [0, 1, 2] and list(line.get_ydata()) == [110, 150, 180]
    assert rgba(line.get_color()) == rgba(z.chart_color[0])
    assert not line.get_label().startswith("yoy")
    (area,) = ax2.collections
    assert area.get_label() == "yoy %:右轴"
    assert tuple(area.get_facecolor()[0]) == pytest.approx(rgba(z.chart_color[0], 0.3))
    assert has_points(area, [(0, 10), (1, -25), (2, -10)])  # 110/100, 150/200, 180/200
    assert len(z.chart_color[0]) == 3  # the palette entry itself keeps no alpha
    assert not ax2.spines["top"].get_visible()
    assert legend_texts(ax2) == ["yoy %:右轴"] and ax1.get_legend() is None
    assert chart.element.config["right"] == 0.9


def test_preset4_bars_and_growth_line():
    chart = preset4_column_growth.ChartPreset4ColumnGrowth(serie_lst=[growth_series()])
    z = chart.zmpl
    ax1, ax2 = twin(z)
    assert bars(ax1) == [(pytest.approx(i), 0, v, pytest.approx(0.8)) for i, v in enumerate([110, 150, 180])]
    assert {p.get_facecolor() for p in ax1.patches} == {rgba(z.chart_color[0])}
    (line,) = ax2.get_lines()
    assert list(line.get_ydata()) == pytest.approx([10, -25, -10])
    assert rgba(line.get_color()) == rgba(z.chart_color[1]) and line.get_label() == "yoy %:右轴"
    assert not ax2.spines["top"].get_visible()
    assert legend_texts(ax2) == ["yoy %:右轴"] and ax1.get_legend() is None
    assert chart.element.config["right"] == 0.9


@pytest.mark.parametrize("zmpl_class", [preset1_curve_growth.ZmplPreset1CurveGrowth,
                                        preset4_column_growth.ZmplPreset4ColumnGrowth])
def test_growth_constructor_and_legend_hook(zmpl_class):
    data = pd.DataFrame({"value": [1.0, 2.0], "yoy": [5.0, -5.0]})
    z = drawing(zmpl_class, data, right=0.3)
    assert z.element.config["right"] == 0.9
    z._plot()
    _, other = plt.subplots()
    other.plot([0, 1], label="x")
    z._set_legend_position(other)
    assert legend_texts(other) == ["x"] and z._current_ax2.get_legend() is None
    z._set_legend_position()
    assert legend_texts(z._current_ax2) == ["yoy %:右轴"]


# ---------------------------------------------------------------- spread templates

SPREAD_KINDS = [preset2_pair_gapfill.ChartPreset2PairGapfill, preset3_pair_gapcolumn.ChartPreset3PairGapcolumn]


@pytest.mark.parametrize("kind", SPREAD_KINDS, ids=lambda k: k.name)
def test_spread_step(kind):
    a = serie([5, 3, 1], "A", unit="元")
    b = serie([2, 4], "B", start=D(2021, 1, 2))
    c = serie([9, 9, 9], "C")
    chart = kind(serie_lst=[a, b, c])
    data = chart.element.data
    assert list(data.columns) == ["A (元)", "B", "C", "spread"]
    spread = list(data["spread"])
    assert math.isnan(spread[0]) and spread[1:] == [1.0, -3.0]
    assert chart.data[0] == ["date", "A (元)", "B", "C"]


def test_preset3_takes_the_spread_step_of_preset2():
    assert "prepare_data" not in preset3_pair_gapcolumn.ChartPreset3PairGapcolumn.__dict__


@pytest.mark.parametrize("kind", SPREAD_KINDS, ids=lambda k: k.name)
def test_spread_needs_two_series(kind):
    s = serie([1, 2])
    with pytest.raises(IndexError):
        kind(serie_lst=[s])


def spread_chart(kind):
    return kind(serie_lst=[serie([5, 3, 1], "A"), serie([2, 4, 1], "B"), serie([7, 7, 7], "C")])


def check_two_lines_and_legend(z):
    ax1 = z._current_ax1
    ax2 = [ax for ax in ax1.figure.axes if ax is not ax1][0]
    assert [line.get_label() for line in ax1.get_lines()] == ["A", "B"]
    assert [rgba(line.get_color()) for line in ax1.get_lines()] == [rgba(c) for c in z.chart_color[:2]]
    assert legend_texts(ax1) == ["A", "B", "spread:右轴"]
    legend = ax1.get_legend()
    assert not legend.get_frame_on()
    assert legend.get_texts()[0].get_fontsize() == z.element.config["font_size_legend"]
    assert ax2.get_legend() is None and not ax2.spines["top"].get_visible()
    return ax2


def test_preset2_area():
    z = spread_chart(preset2_pair_gapfill.ChartPreset2PairGapfill).zmpl
    ax2 = check_two_lines_and_legend(z)
    (area,) = ax2.collections
    assert area.get_label() == "spread"
    assert tuple(area.get_facecolor()[0]) == pytest.approx(rgba(z.chart_color[2], 0.3))
    assert has_points(area, [(0, 3), (1, -1), (2, 0)])
    assert ax2.get_ylim()[0] <= -1 and ax2.get_ylim()[1] >= 3
    assert len(z.chart_color[2]) == 3


def test_preset3_bars():
    z = spread_chart(preset3_pair_gapcolumn.ChartPreset3PairGapcolumn).zmpl
    ax2 = check_two_lines_and_legend(z)
    assert bars(ax2) == [(pytest.approx(i), 0, h, pytest.approx(0.8)) for i, h in enumerate([3, -1, 0])]
    assert {p.get_facecolor() for p in ax2.patches} == {rgba(z.chart_color[2], 0.5)}
    assert ax2.containers[0].get_label() == "spread"


# ---------------------------------------------------------------- through the chart front

@pytest.mark.parametrize("key, count", [
    ("COLUMN_SOLO", 1), ("COLUMN_MANY_CLUSTER", 3), ("COLUMN_MANY_PILE", 2), ("PRESET1_CURVE_GROWTH", 1),
    ("PRESET2_PAIR_GAPFILL", 2), ("PRESET3_PAIR_GAPCOLUMN", 2), ("PRESET4_COLUMN_GROWTH", 1),
    ("PRESET5_CURVE_COLUMN", 2),
])
def test_front_draws_each_kind(key, count):
    from vorm_data_api import chart as front

    dates = [D(2020, 1, 1) + dt.timedelta(days=30 * i) for i in range(20)]
    lst = [serie([i + k for i in range(20)], "S%d" % k, dates=dates) for k in range(count)]
    made = front.chart_with_data(key, lst, {"title": key})
    assert type(made) is front.CHART_DICT[key]["chart"]
    png = base64.b64decode(front.chart_save_current_plt_to_base64_str())
    assert png.startswith(b"\x89PNG")


@pytest.mark.parametrize("key", ["COLUMN_MANY_CLUSTER", "COLUMN_MANY_PILE", "PRESET2_PAIR_GAPFILL",
                                 "PRESET3_PAIR_GAPCOLUMN", "PRESET5_CURVE_COLUMN"])
@pytest.mark.parametrize("names, units, labels", [
    (["铜", "铜"], ["t", "t"], ["铜 (t)", "铜 (t)_0"]),
    (["铜", "铜", "铜"], ["t", "t", "t"], ["铜 (t)", "铜 (t)_0", "铜 (t)_1"]),
    (["铜", "铜", "铜 (t)_0"], ["t", "t", ""], ["铜 (t)", "铜 (t)_0", "铜 (t)_0_0"]),
    (["铜", "铜"], ["t", "kg"], ["铜 (t)", "铜 (kg)"]),  # no repeat: labels as they were
])
def test_front_draws_series_of_one_label(key, names, units, labels):
    from vorm_data_api import chart as front

    lst = [serie([k + 1, k + 2, k + 3], name, unit=unit) for k, (name, unit) in enumerate(zip(names, units))]
    made = front.chart_with_data(key, lst)
    data = made.element.data
    assert list(data.columns[: len(labels)]) == labels
    assert [list(data[label]) for label in labels] == [[k + 1.0, k + 2.0, k + 3.0] for k in range(len(labels))]
    assert made.data[0][: len(labels) + 1] == ["date"] + labels
    if "spread" in data:
        assert list(data["spread"]) == [-1.0] * 3  # first minus second
    assert [info["name"] for info in made.element.info] == names  # the series keep their names
    assert made.zmpl.base64_str


@pytest.mark.parametrize("module", [column_many_cluster, column_many_pile, preset5_curve_column],
                         ids=lambda m: m.__name__)
def test_labels_without_repeats_draw_as_the_multi_line_step(module):
    kind = getattr(module, "Chart" + camel(module.__name__.rsplit(".", 1)[1]))
    plain = type("Plain", (kind,), {"prepare_data": curve_many.ChartCurveMany.prepare_data})
    pictures = [cls(serie_lst=[serie([1, 2, 3], "铜", unit="t"), serie([2, 4, 3], "铜", unit="kg")]).zmpl.base64_str
                for cls in (kind, plain)]
    assert pictures[0] == pictures[1]
