"""Long series names and titles. A legend entry of a series, a row name of the summary table or a
title that does not fit is drawn on more lines: the plot keeps its width and every text stays in
the picture, while the label itself (the line's label, the chart's data and title) is unchanged.
Pictures whose labels fit keep their bytes. The multi-x-axis kind's legend is drawn over every
line."""

from __future__ import annotations

import contextlib
import datetime as dt
import io
import json
import re
import types
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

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


def plot_width(chart):
    return chart.zmpl._current_ax1.get_position().width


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

SHORT_WIDTH = {}


def short_width(kind, title):
    if (kind, title) not in SHORT_WIDTH:
        SHORT_WIDTH[kind, title] = plot_width(draw(kind, name(SHORT), title))
    return SHORT_WIDTH[kind, title]


@pytest.mark.parametrize("length", [8, 25, 40, 80])
@pytest.mark.parametrize("kind, title", NAME_CASES, ids=lambda v: v or "")
def test_long_name_keeps_the_plot_and_stays_in_the_picture(kind, title, length):
    long = name(length)
    chart = draw(kind, long, title)
    fig = figure(chart)
    assert plot_width(chart) >= 0.8 * short_width(kind, title)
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
    firsts = [(LONG * 2)[i * 7:i * 7 + 80] for i in range(3)]
    chart = draw(kind, firsts[0], others=firsts[1:])
    fig = figure(chart)
    assert plot_width(chart) >= 0.8 * short_width(kind, None)
    assert texts_outside(fig, every_text) == []
    drawn = [t.get_text() for t in shown(fig, kind)]
    assert all("\n" in text for text in drawn)
    labels = [label_of(kind, f) for f in firsts]
    if kind == "CURVE_DUAL":
        labels[-1] += ":右轴"
    assert [unbroken(t) for t in drawn] == [unbroken(label) for label in labels]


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
    # a text matplotlib reads as mathematics stays whole, out of its plot as before
    ("$x_1$ " + name(60), "whole"),
], ids=["words", "separators", "math"])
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
    """The picture drawn before long labels were broken, byte for byte."""
    if drawing_stack() != FIT_FILE["made_with"]:
        pytest.skip(f"digests made with {FIT_FILE['made_with']}, this is {drawing_stack()}")
    chart = draw(*fit_case(case))
    assert png_sha256(chart) == FIT[case]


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
