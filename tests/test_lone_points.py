"""A line whose only finite point is one observation joins no segment: every kind that draws lines
gives such a line a short dash (the marker "_") in its colour. Lines of two or more points are drawn
as before."""

import base64
import datetime
import io
import math

import matplotlib.colors as mcolors
import matplotlib.image as mimage
import numpy as np
import pandas as pd
import pytest

from vorm_data_api import chart as front
from vorm_data_api._mychart import base
from vorm_data_api.base import Serie

plt = base.plt
D = datetime.date
NAN = math.nan


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


def serie(values, name="a", start=D(2024, 1, 1)):
    dates = [start + datetime.timedelta(days=i) for i in range(len(values))]
    return Serie(pd.DataFrame({"date": dates, "value": [float(v) for v in values]}), "ID000001", name, "测试", "t")


def a_year_and(days):
    """Daily values from 1 January 2023 to `days` days after 1 January 2024."""
    dates = pd.date_range("2023-01-01", D(2024, 1, 1) + datetime.timedelta(days=days)).date
    return [Serie(pd.DataFrame({"date": dates, "value": [100.0 + i for i in range(len(dates))]}), "ID000001", "g")]


def lines(chart):
    """(marker, finite points) of every line of the chart's figure, axes by axes, dashed lines left out."""
    return [(line.get_marker(), int(np.isfinite(line.get_xydata()).all(axis=1).sum()))
            for ax in chart.zmpl.figure.axes for line in ax.lines if line.get_linestyle() != "--"]


def picture(chart):
    return mimage.imread(io.BytesIO(base64.b64decode(chart.zmpl.base64_str)), format="png")[..., :3]


def pixels_in(image, colour):
    return int((np.abs(image - mcolors.to_rgb(colour)).max(axis=-1) < 0.02).sum())


def unmarked(monkeypatch):
    monkeypatch.setattr(base.ZMPL, "_mark_lone_points", lambda self, ax=None: None)


ONE_ROW = [1]
AMONG_GAPS = [NAN, 5, NAN]  # several rows, one with a value

# kind, its series, the expected (marker, finite points) of its lines
CASES = [
    ("CURVE_SOLO", lambda: [serie(ONE_ROW)], [("_", 1)]),
    ("CURVE_SOLO", lambda: [serie(AMONG_GAPS)], [("_", 1)]),
    ("CURVE_SOLO", lambda: [serie([NAN, 5, NAN, 6])], [("None", 2)]),  # isolated points: as matplotlib draws them
    ("CURVE_MANY", lambda: [serie(ONE_ROW), serie(ONE_ROW, "b")], [("_", 1), ("_", 1)]),
    ("CURVE_MANY", lambda: [serie([1, 2, 3]), serie(ONE_ROW, "b", D(2024, 1, 2))], [("None", 3), ("_", 1)]),
    ("CURVE_MANY", lambda: [serie(AMONG_GAPS), serie([1, 2, 3], "b")], [("_", 1), ("None", 3)]),
    ("CURVE_MANY_ABSCISSA", lambda: [serie([1, 2, 3]), serie(ONE_ROW, "b")], [("None", 3), ("_", 1)]),
    ("CURVE_MANY_ABSCISSA", lambda: [serie(AMONG_GAPS), serie(AMONG_GAPS, "b")], [("_", 1), ("_", 1)]),
    ("CURVE_MANY_ORDINATE", lambda: [serie(ONE_ROW), serie(ONE_ROW, "b")], [("_", 1), ("_", 1)]),
    ("CURVE_MANY_ORDINATE", lambda: [serie([1, 2, 3]), serie(AMONG_GAPS, "b")], [("None", 3), ("_", 1)]),
    ("CURVE_DUAL", lambda: [serie(ONE_ROW), serie(ONE_ROW, "b")], [("_", 1), ("_", 1)]),
    ("CURVE_DUAL", lambda: [serie([1, 2, 3]), serie(ONE_ROW, "b", D(2024, 1, 3))], [("None", 3), ("_", 1)]),
    ("PRESET2_PAIR_GAPFILL", lambda: [serie(ONE_ROW), serie(ONE_ROW, "b")], [("_", 1), ("_", 1)]),
    ("PRESET2_PAIR_GAPFILL", lambda: [serie(AMONG_GAPS), serie(AMONG_GAPS, "b")], [("_", 1), ("_", 1)]),
    ("PRESET3_PAIR_GAPCOLUMN", lambda: [serie(ONE_ROW), serie(ONE_ROW, "b")], [("_", 1), ("_", 1)]),
    ("PRESET5_CURVE_COLUMN", lambda: [serie(ONE_ROW), serie(ONE_ROW, "b")], [("_", 1)]),
    ("PRESET5_CURVE_COLUMN", lambda: [serie([1, 2]), serie(AMONG_GAPS, "b"), serie([1, 2, 3], "c")],
     [("None", 2), ("_", 1)]),
    # exactly one year: the change has one point, the line of the values one value
    ("PRESET1_CURVE_GROWTH", lambda: a_year_and(0), [("_", 1)]),
    ("PRESET4_COLUMN_GROWTH", lambda: a_year_and(0), [("_", 1)]),
    ("CURVE_CYCLE", lambda: [serie(ONE_ROW)], [("_", 1)]),
    ("CURVE_CYCLE", lambda: [serie(AMONG_GAPS)], [("_", 1)]),
    ("CURVE_CYCLE_FILL", lambda: [serie(ONE_ROW)], [("_", 1)]),
    ("CURVE_MOON_CYCLE", lambda: [serie(ONE_ROW, start=D(2024, 3, 1))], [("_", 1)]),
    ("CURVE_MOON_CYCLE", lambda: [serie(AMONG_GAPS, start=D(2024, 3, 1))], [("_", 1)]),
    ("CURVE_CYCLE_7DAY", lambda: [serie(ONE_ROW)], [("_", 1)]),
    ("CURVE_CYCLE_7DAY", lambda: [serie([NAN] * 7 + [5] + [NAN] * 7)], [("_", 1)]),
]


@pytest.mark.parametrize("kind, series, expected", CASES)
def test_lone_observation_gets_a_dash_in_its_colour(kind, series, expected):
    chart = front.chart_with_data(kind, series())
    assert lines(chart) == expected
    for ax in chart.zmpl.figure.axes:
        for line in ax.lines:
            assert line.get_markeredgecolor() == line.get_color()


@pytest.mark.parametrize("kind, series, expected", [case for case in CASES if case[2][-1][0] == "_"])
def test_the_dash_shows_in_the_picture(kind, series, expected, monkeypatch):
    after = picture(front.chart_with_data(kind, series()))
    with monkeypatch.context() as m:
        unmarked(m)
        before = picture(front.chart_with_data(kind, series()))
    assert after.shape == before.shape
    # a dash is 6 points long and about 1 wide: at 300 dpi some 25 by 4 pixels
    assert (np.abs(after - before).max(axis=-1) > 0.1).sum() >= 50


@pytest.mark.parametrize("values", [ONE_ROW, AMONG_GAPS])
def test_a_lone_observation_of_a_single_line_showed_nothing_before(values, monkeypatch):
    chart = front.chart_with_data("CURVE_SOLO", serie(values))
    colour = chart.zmpl._current_ax1.lines[0].get_color()
    with monkeypatch.context() as m:
        unmarked(m)
        before = front.chart_with_data("CURVE_SOLO", serie(values))
    assert pixels_in(picture(before), colour) == 0
    assert pixels_in(picture(chart), colour) >= 50


TWO_POINTS = [
    ("CURVE_SOLO", lambda: [serie([1, 2])]),
    ("CURVE_SOLO", lambda: [serie([NAN, 1, 2, NAN])]),
    ("CURVE_MANY", lambda: [serie([1, 2]), serie([3, 1], "b")]),
    ("CURVE_MANY_ABSCISSA", lambda: [serie([1, 2]), serie([3, 1], "b")]),
    ("CURVE_MANY_ORDINATE", lambda: [serie([1, 2]), serie([3, 1], "b")]),
    ("CURVE_DUAL", lambda: [serie([1, 2]), serie([3, 1], "b")]),
    ("PRESET2_PAIR_GAPFILL", lambda: [serie([1, 2]), serie([3, 1], "b")]),
    ("PRESET3_PAIR_GAPCOLUMN", lambda: [serie([1, 2]), serie([3, 1], "b")]),
    ("PRESET5_CURVE_COLUMN", lambda: [serie([1, 2]), serie([3, 1], "b"), serie([2, 2], "c")]),
    ("PRESET1_CURVE_GROWTH", lambda: a_year_and(1)),
    ("PRESET4_COLUMN_GROWTH", lambda: a_year_and(1)),
    ("CURVE_CYCLE", lambda: [serie([1, 2])]),
    ("CURVE_CYCLE_FILL", lambda: [serie([1, 2])]),
    ("CURVE_MOON_CYCLE", lambda: [serie([1, 2], start=D(2024, 3, 1))]),
    ("CURVE_CYCLE_7DAY", lambda: [serie([1] * 14)]),
]


@pytest.mark.parametrize("kind, series", TWO_POINTS)
def test_lines_of_two_points_keep_their_picture(kind, series, monkeypatch):
    chart = front.chart_with_data(kind, series())
    assert {marker for marker, _ in lines(chart)} == {"None"}
    with monkeypatch.context() as m:
        unmarked(m)
        before = front.chart_with_data(kind, series())
    assert chart.zmpl.base64_str == before.zmpl.base64_str


def test_a_marker_of_its_own_is_kept():
    class Dotted(base.ZMPL):
        def _plot(self):
            self._current_ax1 = self.element.data.plot(marker="o", color=self.chart_color)

    class Chart(front.CHART_DICT["CURVE_SOLO"]["chart"]):
        zmpl_class = Dotted

    chart = Chart(serie_lst=[serie(ONE_ROW)])
    assert chart.zmpl._current_ax1.lines[0].get_marker() == "o"


def test_the_hook_marks_the_figure_of_the_given_axes():
    chart = front.chart_with_data("CURVE_SOLO", serie([1, 2, 3]))
    ax = plt.subplots()[1]
    twin = ax.twinx()
    ax.plot([0], [1])
    twin.plot([0, 1], [1, np.inf])
    twin.plot([0, 1], [1, 2])
    chart.zmpl._mark_lone_points(ax)
    assert [line.get_marker() for line in list(ax.lines) + list(twin.lines)] == ["_", "_", "None"]
    assert chart.zmpl._current_ax1.lines[0].get_marker() == "None"


@pytest.mark.parametrize("grammar, markers", [
    ("(CURVE_SOLO (SERIE ID000001 (start_date 2024-12-31)))", ["_"]),
    ("(CURVE_MANY ((SERIE ID000001 (start_date 2024-12-31)) (SERIE ID000002 (start_date 2024-12-01))))",
     ["_", "None"]),
    ("(PRESET1_CURVE_GROWTH (SERIE ID000001 (start_date 2023-01-03) (end_date 2024-01-03)))", ["_"]),
])
def test_lone_observation_on_the_data_api(sample_api, grammar, markers):
    chart = front.chart_with_grammar(grammar)
    assert [line.get_marker() for ax in chart.zmpl.figure.axes for line in ax.lines] == markers
