"""Long series names and titles. A legend entry of a series, a row name of the summary table or a
title that does not fit is drawn on more lines: the plot keeps its width and every text stays in
the picture, while the label itself (the line's label, the chart's data and title) is unchanged.
A broken legend takes its height from the plot and lies over no data; breaking costs about what
drawing the lines does. Pictures whose labels fit keep their bytes. A legend inside the plot is
drawn over every line and bar, its texts on the plot's colour."""

from __future__ import annotations

import base64
import contextlib
import datetime as dt
import io
import json
import re
import types
from pathlib import Path

import matplotlib as mpl
import numpy as np
import pandas as pd
import pytest
from PIL import Image

import vorm_data_api
from test_nothing_to_draw import drawing_stack, png_sha256
from test_pipeline import drawn_texts, texts_outside
from vorm_data_api import chart as front
from vorm_data_api._mychart import base
from vorm_data_api.base import Serie

plt = base.plt
PICTURES = Path(__file__).resolve().parent / "pictures"

# A name as statistical databases write them, cut to the length a case asks for.
LONG = ("中国:规模以上工业企业:产成品存货:累计同比:东部地区:制造业:黑色金属冶炼和压延加工业:"
        "季调后数据:按月统计口径调整后的结果数据:全国合计:不含港澳台地区:当期值")
UNIT = "万元"
OTHERS = ["规模以上工业", "产成品存货"]   # the names of the further series
SHORT = 4                                  # the length of the short names the plot is compared with
TITLE = ("规模以上工业企业产成品存货累计同比" * 5)[:81] + "对比分析"  # 85 characters

ONE_SERIE = {"CURVE_SOLO", "TALLY", "TABLE", "COLUMN_SOLO", "CURVE_CYCLE", "CURVE_CYCLE_7DAY",
             "CURVE_CYCLE_FILL", "CURVE_MOON_CYCLE", "PRESET1_CURVE_GROWTH", "PRESET4_COLUMN_GROWTH"}
MONTHLY = {"COLUMN_SOLO", "COLUMN_MANY_CLUSTER", "COLUMN_MANY_PILE", "PRESET3_PAIR_GAPCOLUMN",
           "PRESET4_COLUMN_GROWTH"}
# The kinds that show a series' name: in a legend of the series, or (DIGEST) as a row name.
LEGEND_KINDS = ["CURVE_MANY", "CURVE_MANY_ABSCISSA", "CURVE_MANY_ORDINATE", "CURVE_DUAL", "COLUMN_MANY_CLUSTER",
                "COLUMN_MANY_PILE", "PRESET2_PAIR_GAPFILL", "PRESET3_PAIR_GAPCOLUMN", "PRESET5_CURVE_COLUMN"]
NAME_CASES = [(kind, None) for kind in LEGEND_KINDS + ["DIGEST"]] + [("CURVE_DUAL", "双轴价格")]
NO_TITLE = {"EMPTY", "CURVE_MANY_ORDINATE", "PRESET5_CURVE_COLUMN"}


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


def serie(label, seed, kind):
    monthly = kind in MONTHLY
    points = 30 if monthly else 400
    step = 31 if monthly else 1
    dates = [dt.date(2021, 1, 4) + dt.timedelta(days=step * i) for i in range(points)]
    values = np.cumsum(np.random.default_rng(seed).standard_normal(points)) + 100
    return Serie(pd.DataFrame({"date": dates, "value": values}), f"ID{seed + 1:06d}", label, "交易所", UNIT, "日")


def name(length):
    assert length <= len(LONG)
    return LONG[:length]


def draw(kind, first, title=None, others=OTHERS):
    """The chart of `kind` whose first series is named `first` (the others `others`); DIGEST's
    printed table kept off the console."""
    names = [first] if kind in ONE_SERIE else [first] + others
    series = [] if kind == "EMPTY" else [serie(n, i, kind) for i, n in enumerate(names)]
    with contextlib.redirect_stdout(io.StringIO()):
        return front.chart_with_data(kind, series, {"title": title} if title else None)


def figure(chart):
    return chart.zmpl.figure


def legends(fig):
    return [ax.get_legend() for ax in fig.axes if ax.get_legend() is not None]


def every_text(fig):
    """What a reader looks for on `fig`: the texts of the axes drawn with their axes (tick labels in
    view, axis labels, scale factors), legend entries, table cells and the title."""
    texts = drawn_texts(fig)
    texts += [text for legend in legends(fig) for text in legend.get_texts()]
    texts += [cell.get_text() for table in figure_tables(fig) for cell in table.get_celld().values()]
    if fig._suptitle is not None:
        texts.append(fig._suptitle)
    return [text for text in texts if text.get_visible() and text.get_text()]


def shown(fig, kind):
    """The texts that show the series' names: the legend entries, or DIGEST's row names."""
    if kind == "DIGEST":
        (table,) = figure_tables(fig)
        return [cell.get_text() for (row, col), cell in sorted(table.get_celld().items()) if col == -1]
    return [text for legend in legends(fig) for text in legend.get_texts()]


def figure_tables(fig):
    return [table for ax in fig.axes for table in ax.tables]


def unbroken(text):
    """A drawn text as the label it shows: its lines joined, the spaces dropped at a break (and the
    label's own) left aside."""
    return re.sub(r"\s", "", text)


def label_of(kind, first):
    return first if kind == "DIGEST" else f"{first} ({UNIT})"


def past_plot(legend, renderer):
    """How far a legend reaches out of its axes, left and right, in pixels."""
    box, plot = legend.get_window_extent(renderer), legend.axes.bbox
    return max(0, plot.x0 - box.x0) + max(0, box.x1 - plot.x1)


# --------------------------------------------------------------------------- long names

# The kinds whose legend of the series stands above the plot, and those whose legend lies inside it.
ABOVE = [("CURVE_MANY_ORDINATE", None), ("PRESET5_CURVE_COLUMN", None), ("CURVE_DUAL", None)]
INSIDE = [("CURVE_MANY", None), ("CURVE_MANY_ABSCISSA", None), ("COLUMN_MANY_CLUSTER", None),
          ("COLUMN_MANY_PILE", None), ("PRESET2_PAIR_GAPFILL", None), ("PRESET3_PAIR_GAPCOLUMN", None),
          ("CURVE_DUAL", "双轴价格")]
SIZES = {"6.4x4.8": (6.4, 4.8), "4x3": (4, 3)}

SHORT_PLOT = {}


def short_plot(kind, title, size=SIZES["6.4x4.8"]):
    """The plot (main axes' position) of `kind` with short names."""
    if (kind, title, size) not in SHORT_PLOT:
        with mpl.rc_context({"figure.figsize": size}):
            SHORT_PLOT[kind, title, size] = plot(draw(kind, name(SHORT), title))
            plt.close("all")
    return SHORT_PLOT[kind, title, size]


def plot(chart):
    return chart.zmpl._current_ax1.get_position()


def every_long(length):
    """Three names of `length` characters, each another piece of a long name."""
    return [(LONG * 2)[i * 7:i * 7 + length] for i in range(3)]


def drawn_under(fig, box):
    """What is drawn where `box` lies: the lines that cross it, the bars and areas that reach into it."""
    found = []
    for ax in fig.axes:
        for line in ax.lines:
            path = line.get_transform().transform_path(line.get_path())
            if line.get_visible() and path.intersects_bbox(box, filled=False):
                found.append(line)
        shapes = [(bar, bar.get_window_extent()) for bar in ax.patches]
        shapes += [(area, area.get_datalim(ax.transData)) for area in ax.collections]
        for shape, extent in shapes:
            inside = (min(extent.x1, box.x1) - max(extent.x0, box.x0), min(extent.y1, box.y1) - max(extent.y0, box.y0))
            if shape.get_visible() and min(inside) > 0 and extent.height > 0:
                found.append(shape)
    return found


def broken(legend):
    return any("\n" in text.get_text() for text in legend.get_texts())


@pytest.mark.parametrize("count", [1, 3], ids=["one long name", "every name long"])
@pytest.mark.parametrize("length", [8, 40, 80])
@pytest.mark.parametrize("kind, title", ABOVE + INSIDE, ids=lambda v: v or "")
def test_long_names_keep_the_plot_and_lie_over_no_data(kind, title, length, count):
    names = [name(length)] + OTHERS if count == 1 else every_long(length)
    chart = draw(kind, names[0], title, others=names[1:])
    fig = figure(chart)
    short = short_plot(kind, title)
    assert plot(chart).width >= 0.8 * short.width
    assert plot(chart).height >= (0.8 if count == 1 else 0.6) * short.height
    assert texts_outside(fig, every_text) == []
    (legend,) = legends(fig)
    renderer = fig.canvas.get_renderer()
    box = legend.get_window_extent(renderer)
    assert past_plot(legend, renderer) <= 1
    if not broken(legend):
        # labels that fit: each on one line, as drawn before (the stored pictures below)
        assert legend.get_texts()[0].get_text() == label_of(kind, names[0])
        return
    # the broken legend lies over no line, bar or area; above the plot wholly above it, or
    # inside it within the plot
    assert drawn_under(fig, box) == []
    plot_box = legend.axes.bbox
    if (kind, title) in ABOVE:
        assert box.y0 >= plot_box.y1
    else:
        assert plot_box.y0 <= box.y0 and box.y1 <= plot_box.y1


@pytest.fixture(params=["data API", "MySQL"])
def road(request, sample_api):
    """The grammar's series fetched from the sample data API, or from MariaDB's seed rows."""
    if request.param == "MySQL":
        from vorm_data_api.db import Database
        server = request.getfixturevalue("mariadb")
        vorm_data_api.set_service_depot("mysql", database=Database(
            host=server.host, port=server.port, user=server.user, password=server.password,
            database=server.database))
    yield request.param
    vorm_data_api.set_service_depot("http")


@pytest.mark.parametrize("kind", ["CURVE_MANY_ORDINATE", "CURVE_MANY"])
def test_long_name_from_a_grammar(road, kind):
    # an 80-character name given in the grammar, on either road: broken, over no data, in the picture
    long = name(80)
    chart = front.chart_with_grammar(f'({kind} ((SERIE ID000001 (name "{long}")) (SERIE ID000003)))')
    fig = figure(chart)
    (legend,) = legends(fig)
    assert broken(legend) and unbroken(legend.get_texts()[0].get_text()).startswith(unbroken(long))
    assert drawn_under(fig, legend.get_window_extent(fig.canvas.get_renderer())) == []
    assert texts_outside(fig, every_text) == []


@pytest.mark.parametrize("count", [1, 3], ids=["one long name", "every name long"])
@pytest.mark.parametrize("length", [8, 40, 80])
@pytest.mark.parametrize("kind, title", ABOVE + INSIDE, ids=lambda v: v or "")
def test_long_names_stay_in_a_small_picture(kind, title, length, count):
    names = [name(length)] + OTHERS if count == 1 else every_long(length)
    with mpl.rc_context({"figure.figsize": SIZES["4x3"]}):
        chart = draw(kind, names[0], title, others=names[1:])
    fig = figure(chart)
    assert texts_outside(fig, every_text) == []
    shown_labels = [unbroken(t.get_text()) for t in shown(fig, kind)]
    assert unbroken(label_of(kind, names[0])) in "".join(shown_labels)


@pytest.mark.parametrize("length", [8, 25, 40, 80])
@pytest.mark.parametrize("kind, title", NAME_CASES, ids=lambda v: v or "")
def test_long_name_keeps_the_plot_and_stays_in_the_picture(kind, title, length):
    long = name(length)
    chart = draw(kind, long, title)
    fig = figure(chart)
    assert plot(chart).width >= 0.8 * short_plot(kind, title).width
    assert texts_outside(fig, every_text) == []
    # the name is shown whole, on as many lines as it takes; the label it shows is unchanged
    label = label_of(kind, long)
    assert [unbroken(t.get_text()) for t in shown(fig, kind)].count(unbroken(label)) == 1
    assert long in [info["name"] for info in chart.element.info]
    assert (chart.element.index[0] if kind == "DIGEST" else chart.element.data.columns[0]) == label
    renderer = fig.canvas.get_renderer()
    for legend in legends(fig):
        assert past_plot(legend, renderer) <= 1


@pytest.mark.parametrize("kind", ["CURVE_MANY", "CURVE_DUAL", "DIGEST"])
def test_every_name_long(kind):
    # three names of 80 characters: broken the same way, the plot keeps its width
    firsts = every_long(80)
    chart = draw(kind, firsts[0], others=firsts[1:])
    fig = figure(chart)
    assert plot(chart).width >= 0.8 * short_plot(kind, None).width
    assert texts_outside(fig, every_text) == []
    drawn = [t.get_text() for t in shown(fig, kind)]
    assert all("\n" in text for text in drawn)
    labels = [label_of(kind, f) for f in firsts]
    if kind == "CURVE_DUAL":
        labels[-1] += ":右轴"
    assert [unbroken(t) for t in drawn] == [unbroken(label) for label in labels]


def test_legend_above_too_tall_for_the_picture_spreads_across_it():
    # three names of 80 characters above a plot 4 inches wide: broken within the plot's width the
    # legend would be taller than the picture; it is broken within the picture's width instead
    firsts = every_long(80)
    with mpl.rc_context({"figure.figsize": SIZES["4x3"]}):
        chart = draw("CURVE_MANY_ORDINATE", firsts[0], others=firsts[1:])
    fig = figure(chart)
    (legend,) = legends(fig)
    box, plot_box = legend.get_window_extent(fig.canvas.get_renderer()), legend.axes.bbox
    assert box.width > plot_box.width and 0 <= box.x0 and box.x1 <= fig.bbox.width
    assert plot_box.y1 <= box.y0 and box.y1 <= fig.bbox.height
    assert texts_outside(fig, every_text) == []


@pytest.mark.parametrize("loc, at", [(None, "upper center"), ("upper left", "upper left"),
                                     ("lower left", "lower left"), ("center", "upper center")])
def test_broken_legend_inside_the_plot_gets_a_band_of_its_own(loc, at):
    # placed along the plot's top where it was placed at the top or "best", along its bottom where
    # it was placed at the bottom; the scales leave that band free of data
    series = [serie(n, i, "CURVE_MANY_ABSCISSA") for i, n in enumerate([name(80)] + OTHERS)]
    chart = front.chart_with_data("CURVE_MANY_ABSCISSA", series, {"legend_loc": loc} if loc else None)
    fig = figure(chart)
    (legend,) = legends(fig)
    assert legend._loc == mpl.legend.Legend.codes[at]
    assert broken(legend) and drawn_under(fig, legend.get_window_extent(fig.canvas.get_renderer())) == []
    assert texts_outside(fig, every_text) == []
    # the scale of the data moved away from the legend: its other end is where autoscaling put it
    lo, hi = fig.axes[0].get_ylim()
    short_lo, short_hi = figure(draw("CURVE_MANY_ABSCISSA", name(SHORT))).axes[0].get_ylim()
    assert (lo == short_lo and hi > short_hi) if at.startswith("upper") else (hi == short_hi and lo < short_lo)


@pytest.mark.parametrize("length", [25, 80])
def test_ordinate_legend_stays_off_the_right_hand_tick_labels(length):
    # the legend above the plot keeps within the main axes, clear of the right-hand axes' labels
    fig = figure(draw("CURVE_MANY_ORDINATE", name(length)))
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    (legend,) = legends(fig)
    box = legend.get_window_extent(renderer)
    right = drawn_texts(types.SimpleNamespace(axes=fig.axes[1:]))  # their tick labels and scale factors
    assert right and not any(box.overlaps(text.get_window_extent(renderer)) for text in right)


@pytest.mark.parametrize("label, rule", [
    # words break at their spaces, which are dropped at the break; one "$" is no mathematics
    ("Brent crude oil futures settlement price in $ per barrel on the exchange weekly average of "
     "working days seasonally adjusted", "spaces"),
    # a line breaks after a separator in its second half, and no line begins with one
    (name(80), "separators"),
    # a separator in a line's first half is no place to break: the line runs on to its room
    ("甲:" + "乙" * 60, "full lines"),
    # a text matplotlib reads as mathematics stays whole, out of its plot as before
    ("$x_1$ " + name(60), "whole"),
], ids=["words", "separators", "separator early", "math"])
def test_where_a_long_entry_breaks(label, rule):
    chart = draw("CURVE_MANY", label)
    (legend,) = legends(figure(chart))
    drawn = legend.get_texts()[0].get_text()
    lines = drawn.split("\n")
    if rule == "whole":
        assert lines == [f"{label} ({UNIT})"]
        return
    assert len(lines) > 1
    if rule == "spaces":
        assert " ".join(lines) == f"{label} ({UNIT})"
        assert not any(line != line.strip() for line in lines)
    elif rule == "full lines":
        assert "".join(lines) == f"{label} ({UNIT})"
        assert lines[0].startswith("甲:乙") and len(lines[0]) > len(lines[1]) / 2
    else:
        assert "".join(lines) == f"{label} ({UNIT})"
        assert not any(line[0] in ":：,，、;；)）" for line in lines[1:])
        assert any(line[-1] == ":" for line in lines[:-1])


def test_digest_row_of_a_broken_name_grows():
    # a row name broken into n lines: the cells of its row are (n + 1) / 2 times as tall as another's
    chart = draw("DIGEST", name(40))
    (table,) = figure_tables(figure(chart))
    cells = table.get_celld()
    lines = cells[1, -1].get_text().get_text().count("\n") + 1
    assert lines > 1 and cells[2, -1].get_text().get_text() == OTHERS[0]
    for col in range(-1, 4):
        assert cells[1, col].get_height() == pytest.approx(cells[2, col].get_height() * (lines + 1) / 2)


# --------------------------------------------------------------------------- titles

@pytest.mark.parametrize("kind", sorted(front.CHART_DICT))
def test_long_title_is_broken_within_the_picture(kind):
    chart = draw(kind, name(SHORT), TITLE)
    fig = figure(chart)
    assert texts_outside(fig, every_text) == []
    assert chart.element.title == TITLE
    if kind in NO_TITLE:
        assert fig._suptitle is None or not fig._suptitle.get_text()
    else:
        drawn = fig._suptitle.get_text()
        assert "\n" in drawn and drawn.replace("\n", "") == TITLE


def test_title_that_fits_is_not_broken():
    title = TITLE[:30]
    assert figure(draw("CURVE_SOLO", name(SHORT), title))._suptitle.get_text() == title


def test_title_is_broken_within_the_layouts_pads():
    # a picture just wider than the title: the title fits the picture but not its room within the
    # layout's pad at each side, and is broken to lie within that room
    title = TITLE[:40]
    probe = plt.figure()
    width = probe.suptitle(title).get_window_extent(probe.canvas.get_renderer()).width
    pad = 0.5 * mpl.font_manager.FontProperties(size=mpl.rcParams["font.size"]).get_size_in_points() / 72 * probe.dpi
    picture = (width + pad) / probe.dpi  # inches: the title is `pad` narrower than the picture
    plt.close(probe)
    with mpl.rc_context({"figure.figsize": (picture, 4.8)}):
        fig = figure(draw("CURVE_SOLO", name(SHORT), title))
    drawn = fig._suptitle.get_text()
    assert "\n" in drawn and drawn.replace("\n", "") == title
    renderer = fig.canvas.get_renderer()
    for line in drawn.split("\n"):
        measured = renderer.get_text_width_height_descent(line, fig._suptitle.get_fontproperties(), False)[0]
        assert measured <= fig.bbox.width - 2 * pad


# --------------------------------------------------------------------------- what fitting costs

@pytest.fixture
def measured(monkeypatch):
    """The characters of every text the Agg renderer measures, in a list."""
    texts = []
    measure = mpl.backends.backend_agg.RendererAgg.get_text_width_height_descent

    def counting(self, s, prop, ismath):
        texts.append(s)
        return measure(self, s, prop, ismath)
    monkeypatch.setattr(mpl.backends.backend_agg.RendererAgg, "get_text_width_height_descent", counting)
    return texts


@pytest.mark.parametrize("kind, where", [("CURVE_SOLO", "title"), ("DIGEST", "name"), ("CURVE_MANY", "name")])
def test_breaking_measures_each_piece_about_once(measured, kind, where):
    # a label of 2,000 characters: breaking it measures about as much text as drawing its lines
    # does, not the rest of the label again at every break
    label = (LONG * 22)[:2000]

    def chart(text):
        first, title = (name(SHORT), text) if where == "title" else (text, None)
        return figure(draw(kind, first, title))

    fig = chart(label)
    drawn = fig._suptitle.get_text() if where == "title" else shown(fig, kind)[0].get_text()
    plt.close("all")
    breaking = sum(map(len, measured))
    measured.clear()
    fig = chart(drawn if where == "title" else drawn.replace(f" ({UNIT})", "").replace(f"\n({UNIT})", ""))
    drawing = sum(map(len, measured))
    assert drawn.count("\n") > 20
    assert breaking <= drawing + 4 * len(label)


def test_legend_that_fits_costs_no_search_of_its_own(monkeypatch):
    # the picture step finds a legend placed "best" within its plot without placing it: every
    # search over the plot's data is one of matplotlib's own, in a layout pass or a drawing
    from matplotlib.figure import Figure
    from matplotlib.legend import Legend
    inside, outside = [0], []
    for owner, method in [(Figure, "draw"), (Figure, "tight_layout")]:
        original = getattr(owner, method)

        def counted(*args, original=original, **kwargs):
            inside[0] += 1
            try:
                return original(*args, **kwargs)
            finally:
                inside[0] -= 1
        monkeypatch.setattr(owner, method, counted)
    search = Legend._find_best_position

    def watched(self, *args, **kwargs):
        if not inside[0]:
            outside.append(self)
        return search(self, *args, **kwargs)
    monkeypatch.setattr(Legend, "_find_best_position", watched)
    chart = draw("CURVE_MANY", name(20))
    (legend,) = legends(figure(chart))
    assert legend._loc == 0 and outside == []
    # the fixture: asking where the legend lies searches
    legend.get_window_extent()
    assert outside == [legend]


# --------------------------------------------------------------------------- labels that fit

FIT_FILE = json.loads((PICTURES / "labels_that_fit.json").read_text(encoding="utf-8"))
FIT = FIT_FILE["pictures"]


def fit_case(case):
    """(kind, first name, title) of a stored case: "KIND n" or "KIND n title m"."""
    words = case.split()
    title = TITLE[:int(words[3])] if len(words) > 2 else None
    return words[0], name(int(words[1])), title


@pytest.mark.parametrize("case", sorted(FIT))
def test_labels_that_fit_keep_the_picture(case):
    """The picture drawn before long labels were broken, byte for byte; those of a legend inside
    the plot with a line or bar under an entry were stored again, the entry on the plot's colour
    there (the only pixels that changed)."""
    if drawing_stack() != FIT_FILE["made_with"]:
        pytest.skip(f"digests made with {FIT_FILE['made_with']}, this is {drawing_stack()}")
    chart = draw(*fit_case(case))
    assert png_sha256(chart) == FIT[case]


# --------------------------------------------------------------------------- legends inside the plot

def zigzag(points, low, high):
    return [low if i % 2 else high for i in range(points)]


# Data the legend cannot avoid: a zigzag over the whole plot, bars of one height filling it; for the
# two-axis kind a line on the left axis leaving the top free, where "best" puts the legend, and a
# zigzag on the right axis, drawn after the legend's axes, under it.
UNDER_THE_LEGEND = {
    "CURVE_MANY": (None, [zigzag(60, 0, 100), [50.0] * 60]),
    "COLUMN_MANY_CLUSTER": (None, [[10.0] * 12, [10.0] * 12]),
    "CURVE_DUAL": ("双轴价格", [[0.0] * 59 + [1.0], zigzag(60, 0, 100)]),
}


def picture(chart):
    return np.asarray(Image.open(io.BytesIO(base64.b64decode(chart.zmpl.base64_str))).convert("RGB")).astype(int)


def coloured_in_entries(chart, legend):
    """The pixels of the picture (300 dpi) inside the legend's texts that are not grey: a line or a
    bar of the series' colours drawn over the text."""
    image = picture(chart)
    height, scale = image.shape[0], 300 / legend.figure.dpi
    renderer = legend.figure.canvas.get_renderer()
    found = 0
    for text in legend.get_texts():
        box = text.get_window_extent(renderer)
        part = image[height - int(box.y1 * scale) + 1:height - int(box.y0 * scale) - 1,
                     int(box.x0 * scale) + 1:int(box.x1 * scale) - 1]
        found += int((np.ptp(part, axis=2) > 40).sum())
    return found


@pytest.mark.parametrize("kind", sorted(UNDER_THE_LEGEND))
def test_legend_inside_the_plot_lies_on_the_plots_colour(kind):
    # labels that fit, data under the legend: the texts show on the plot's colour in the picture,
    # lines and bars of either axis cut where they pass under a text
    title, values = UNDER_THE_LEGEND[kind]
    dates = [dt.date(2024, 1, 1) + dt.timedelta(days=i) for i in range(len(values[0]))]
    series = [Serie(pd.DataFrame({"date": dates, "value": v}), f"ID00000{i + 1}", label, "交易所", "元/吨", "日")
              for i, (v, label) in enumerate(zip(values, ["螺纹钢现货价格", "热轧卷板现货价格"]))]
    chart = front.chart_with_data(kind, series, {"title": title} if title else None)
    (legend,) = legends(figure(chart))
    assert not legend.get_frame_on() and not broken(legend)
    assert coloured_in_entries(chart, legend) == 0
    # the fixture: without the ground, the data runs through the texts
    for text in legend.get_texts():
        text.set_bbox(None)
    chart.zmpl._save_base64()
    assert coloured_in_entries(chart, legend) > 0
    assert legend.axes is chart.zmpl._current_ax1  # the legend of the main axes, as before


# --------------------------------------------------------------------------- the multi-x-axis legend

def test_abscissa_legend_is_drawn_over_every_line():
    # Two lines along the top of the plot, through the legend's entries at the upper left: the
    # entries' texts show on the plot's colour, as with the lines hidden.
    dates = [dt.date(2024, 1, 1) + dt.timedelta(days=i) for i in range(60)]
    series = [Serie(pd.DataFrame({"date": dates, "value": [10.0 - i * 0.2] * 59 + [0.0]}), f"ID00000{i}", f"{y}年",
                    "交易所", "元/吨", "日") for i, y in enumerate((2024, 2023))]
    chart = front.chart_with_data("CURVE_MANY_ABSCISSA", series, {"legend_loc": "upper left"})
    fig = figure(chart)
    legend = fig.axes[-1].get_legend()
    assert [ax.get_legend() for ax in fig.axes[:-1]] == [None]  # on the axes drawn last
    assert not legend.get_frame_on()

    def entry_pixels():
        fig.canvas.draw()
        image = np.asarray(fig.canvas.buffer_rgba())
        height = image.shape[0]
        boxes = [t.get_window_extent() for t in legend.get_texts()]
        return [image[height - int(b.y1):height - int(b.y0) + 1, int(b.x0):int(b.x1) + 1].copy() for b in boxes]

    lines = [line for ax in fig.axes for line in ax.lines]
    drawn = entry_pixels()
    for line in lines:
        line.set_visible(False)
    alone = entry_pixels()
    assert all(np.array_equal(a, b) for a, b in zip(drawn, alone))
    # the fixture: without the ground, the lines run through the entries
    for line in lines:
        line.set_visible(True)
    for text in legend.get_texts():
        text.set_bbox(None)
    assert not all(np.array_equal(a, b) for a, b in zip(entry_pixels(), alone))
