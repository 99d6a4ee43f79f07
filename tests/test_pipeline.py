"""The drawing pipeline of the chart base and the picture export: the lock
held from a chart's first figure to its picture (in a forked child: test_fork.py),
figures of failed charts, the kept picture and the export of the figure as it
is now, the settled layout of twin axes, and the README's service loops."""

import base64
import datetime
import gc
import io
import json
import random
import re
import threading
import weakref
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import matplotlib.backends.backend_agg
import vorm_data_api
from vorm_data_api import chart as front
from vorm_data_api._mychart import base
from vorm_data_api._mychart.chart.curve_many_ordinate import ChartCurveManyOrdinate, ZmplCurveManyOrdinate
from vorm_data_api._mychart.chart.curve_solo import ChartCurveSolo
from vorm_data_api.base import Serie

plt = base.plt
mpl = base.mpl

KINDS = sorted(front.CHART_DICT)
TWIN_KINDS = {"CURVE_DUAL", "CURVE_MANY_ABSCISSA", "CURVE_MANY_ORDINATE", "PRESET1_CURVE_GROWTH",
              "PRESET4_COLUMN_GROWTH", "PRESET5_CURVE_COLUMN"}
# Kinds whose drawing class replaces the base's `plot`.
OWN_PLOT_KINDS = ["DIGEST", "CURVE_MANY_ORDINATE", "EMPTY", "PRESET5_CURVE_COLUMN"]
ONE_SERIE_KINDS = {"CURVE_SOLO", "TALLY", "TABLE", "COLUMN_SOLO", "CURVE_CYCLE", "CURVE_CYCLE_7DAY",
                   "CURVE_CYCLE_FILL", "CURVE_MOON_CYCLE", "PRESET1_CURVE_GROWTH", "PRESET4_COLUMN_GROWTH"}
# The year-on-year kinds need more than a year of data.
POINTS = {"PRESET1_CURVE_GROWTH": 400, "PRESET4_COLUMN_GROWTH": 400}


@pytest.fixture(autouse=True)
def small_pictures():
    with mpl.rc_context({"figure.figsize": (3.2, 2.4)}):
        yield
    plt.close("all")


def serie(values, name="a", seed=0):
    dates = [datetime.date(2019, 1, 1) + datetime.timedelta(days=i) for i in range(len(values))]
    return Serie(pd.DataFrame({"date": dates, "value": [float(v) for v in values]}), f"ID{seed + 1:06d}",
                 name, "交易所", "元/吨", "日")


def walk(n, seed):
    return np.cumsum(np.random.default_rng(seed).standard_normal(n)) + 100


def inputs(kind, points=40):
    """Fresh series for `kind` (a data step changes its series' tables)."""
    if kind == "EMPTY":
        return []
    n = POINTS.get(kind, points)
    count = 1 if kind in ONE_SERIE_KINDS else 3
    return [serie(walk(n, i), name="abc"[i], seed=i) for i in range(count)]


def draw(kind, points=40):
    return front.chart_with_data(kind, inputs(kind, points))


def export():
    return front.chart_save_current_plt_to_base64_str()


def one_pass_picture(fig):
    """Today's picture step in plain pyplot calls: one tight layout, then save."""
    buffer = io.BytesIO()
    fig.tight_layout(pad=0.5)
    fig.savefig(buffer, format="png", dpi=300)
    fig.canvas.draw_idle()
    return base64.b64encode(buffer.getvalue()).decode("utf-8")


def own_figure(chart):
    return chart.zmpl._current_ax1.figure


# ------------------------------------------------------------------ the kept picture and the export

@pytest.mark.parametrize("kind", KINDS)
def test_export_of_an_unchanged_figure_repeats_the_picture(kind):
    chart = draw(kind)
    first = export()
    assert export() == first
    fig = plt.gcf()
    fig.stale = True
    assert export() == first
    if kind == "DIGEST":
        # digest closes its figure: the export draws pyplot's new empty one
        assert first != chart.zmpl.base64_str and plt.get_fignums() == [fig.number]
        assert not fig.axes and chart.zmpl.figure is not fig
    else:
        assert first == chart.zmpl.base64_str and chart.zmpl.figure is fig


@pytest.mark.parametrize("kind", sorted(set(KINDS) - TWIN_KINDS))
def test_pictures_of_single_layout_kinds_keep_their_bytes(kind, monkeypatch):
    # At the default size one layout pass settles these kinds' figures: the
    # kept picture and the export are those of the former picture step.
    def one_pass_save(self):
        self.base64_str = one_pass_picture(plt.gcf())
        return self.base64_str

    with mpl.rc_context({"figure.figsize": mpl.rcParamsDefault["figure.figsize"]}):
        with monkeypatch.context() as m:
            m.setattr(base.ZMPL, "_save_base64", one_pass_save)
            kept = draw(kind).zmpl.base64_str
            exported = one_pass_picture(plt.gcf())
        plt.close("all")
        chart = draw(kind)
        assert chart.zmpl.base64_str == kept
        assert export() == exported


@pytest.mark.parametrize("kind", sorted(TWIN_KINDS))
def test_twin_axes_layout_is_settled(kind):
    chart = draw(kind)
    fig = own_figure(chart)
    params = vars(fig.subplotpars).copy()
    fig.tight_layout(pad=0.5)
    moved = max(abs(getattr(fig.subplotpars, k) - v) for k, v in params.items() if isinstance(v, float))
    assert moved < 1e-5  # a further pass moves the axes by far less than a pixel
    fig.subplots_adjust(**{k: v for k, v in params.items() if isinstance(v, float)})
    fig.stale = True
    assert export() == chart.zmpl.base64_str


# ------------------------------------------------------------------ the settled layout: labels in the picture

SUBPLOT_PARAMS = ("left", "right", "bottom", "top", "wspace", "hspace")
SAMPLE_GRAMMARS = {entry["kind"]: entry["grammar"] for entry in json.loads(
    (Path(__file__).resolve().parent.parent / "scripts" / "demo_grammars.json").read_text(encoding="utf-8"))}


def drawn_texts(fig):
    """What a reader looks for on `fig`: of each axes drawn with its axes, the tick labels drawn
    (those of the ticks in view), the axis labels (the data-source note among them) and the
    scale factors."""
    texts = []
    for ax in fig.axes:
        if not (ax.get_visible() and ax.axison):
            continue
        for axis in (ax.xaxis, ax.yaxis):
            if not axis.get_visible():
                continue
            lo, hi = sorted(axis.get_view_interval())
            slack = (hi - lo) * 1e-9
            for locs, ticks in ((axis.get_majorticklocs(), axis.get_major_ticks),
                                (axis.get_minorticklocs(), axis.get_minor_ticks)):
                for loc, tick in zip(locs, ticks(len(locs))):
                    if lo - slack <= loc <= hi + slack:
                        texts += [tick.label1, tick.label2]
            texts += [axis.label, axis.get_offset_text()]
    return [text for text in texts if text.get_visible() and text.get_text()]


def texts_outside(fig, texts=drawn_texts):
    """The texts of `texts(fig)` (`drawn_texts` unless given) that reach out of the canvas as `fig`
    is drawn now."""
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    width, height = fig.bbox.width, fig.bbox.height
    out = []
    for text in texts(fig):
        box = text.get_window_extent(renderer)
        if box.x0 < -0.5 or box.y0 < -0.5 or box.x1 > width + 0.5 or box.y1 > height + 0.5:
            out.append(text.get_text())
    return out


def picture(fig):
    """The PNG of `fig` as it stands, without any layout, as the export encodes it."""
    buffer = io.BytesIO()
    fig.savefig(buffer, format="png", dpi=300)
    return base64.b64encode(buffer.getvalue()).decode("utf-8")


def layout(fig):
    return {k: getattr(fig.subplotpars, k) for k in SUBPLOT_PARAMS}


def tight_pass(fig):
    """One plain tight layout of `fig`; the largest move of its subplot parameters, in pixels of
    the picture."""
    before = layout(fig)
    fig.tight_layout(pad=0.5)
    after = layout(fig)
    inches = {k: fig.get_figwidth() if k in ("left", "right", "wspace") else fig.get_figheight()
              for k in SUBPLOT_PARAMS}
    return max(abs(after[k] - before[k]) * inches[k] * 300 for k in SUBPLOT_PARAMS)


def laid_out(fig, came_with, passes):
    """`fig` put at the layout `came_with`, then laid out by `passes` plain tight layouts; the
    move of each pass."""
    fig.subplots_adjust(**came_with)
    return [tight_pass(fig) for _ in range(passes)]


def margins(chart):
    """The layout the chart's figure is drawn with: the margins of its `config`."""
    return {k: chart.element.config[k] for k in ("left", "right", "bottom", "top")}


def line_above_the_axes(ax, reach):
    """A line drawn without clipping above `ax`, `reach` times the axes' height over them: each
    layout pass makes room for it, and the line moves with the axes."""
    lo, hi = ax.get_ylim()
    ax.plot([0, 10], [hi + 0.1 * (hi - lo), hi + reach * (hi - lo)], clip_on=False)
    ax.set_ylim(lo, hi)


def line_below_the_axes(ax, reach):
    """The mirror of `line_above_the_axes`: a line below `ax`."""
    lo, hi = ax.get_ylim()
    ax.plot([0, 10], [lo - 0.1 * (hi - lo), lo - reach * (hi - lo)], clip_on=False)
    ax.set_ylim(lo, hi)


# Steps of `drawing`.
def above(reach):
    return lambda ax: line_above_the_axes(ax, reach)


def below(reach):
    return lambda ax: line_below_the_axes(ax, reach)


def ylabel(text):
    return lambda ax: ax.set_ylabel(text)


def xlabel(text):
    return lambda ax: ax.set_xlabel(text)


def drawing(*steps, came_with=None):
    """A chart of one line over 400 days whose drawing ends, in place of its reference lines, with
    `steps`, each called with its axes; drawn at the margins of its config updated with
    `came_with`."""
    class Zmpl(ChartCurveSolo.zmpl_class):
        def _set_general(self, ax=None):
            self.element.config.update(came_with or {})
            super()._set_general(ax)

        def _set_hline_area(self, ax=None):
            for step in steps:
                step(self._current_ax1)

    chart_class = type(ChartCurveSolo.__name__, (ChartCurveSolo,), {"zmpl_class": Zmpl})
    return chart_class(serie_lst=inputs("CURVE_SOLO", 400))


def test_layout_that_settles_at_once():
    # One pass lays the figure out, the next moves nothing: the picture is that of one tight layout.
    with mpl.rc_context({"figure.figsize": (6.4, 4.8)}):
        chart = draw("CURVE_SOLO")
        kept = chart.zmpl.base64_str
        assert [export(), export()] == [kept, kept]
        fig = own_figure(chart)
        assert texts_outside(fig) == []
        assert laid_out(fig, margins(chart), 2)[1] < 0.01
        assert picture(fig) == kept


def legend_from_the_middle_of_two_axes(ax):
    """Step: a title, a twin of the axes with a line, and a legend of both axes drawn by hand (a
    kind's legend of its series is kept within its plot) "best" from the middle of their top, as
    the two-axis kind places it under a title: at a narrow size it reaches out of the half it
    stands in, and moves with the axes."""
    twin = ax.twinx()
    twin.plot(range(400), walk(400, 2), color="gray")
    ax.legend(ax.lines + twin.lines, ["a (元/吨)", "c (元/吨):右轴"], loc="best", bbox_to_anchor=(0.5, 1.05),
              frameon=False, fontsize=9)
    ax.figure.suptitle("双轴价格")


def test_layout_that_settles_slowly():
    # Two y axes at 2.25 inches with a title and that legend: each pass moves the axes by less than
    # the one before, still by more than a pixel after ten. The picture is that of the layout the
    # passes run on to, from which a pass first moves the axes by less than a pixel, and both axes
    # keep their labels.
    with mpl.rc_context({"figure.figsize": (2.25, 4.8)}):
        chart = drawing(legend_from_the_middle_of_two_axes)
        kept = chart.zmpl.base64_str
        assert [export(), export()] == [kept, kept]
        fig = own_figure(chart)
        assert texts_outside(fig) == []
        assert min(laid_out(fig, margins(chart), 10)) > 1
        for _ in range(30):
            rested = layout(fig)
            if tight_pass(fig) < 1:
                break
        fig.subplots_adjust(**rested)
        assert picture(fig) == kept


def test_layout_already_laid_out_stays():
    # A figure laid out by its user to within a pixel of its tight layout keeps that layout: the
    # export is the picture of the figure as it stands.
    chart = draw("CURVE_SOLO")
    fig = own_figure(chart)
    fig.subplots_adjust(left=fig.subplotpars.left + 0.4 / (fig.get_figwidth() * 300))
    as_it_stands = picture(fig)
    assert as_it_stands != chart.zmpl.base64_str
    assert [export(), export()] == [as_it_stands, as_it_stands]
    assert texts_outside(fig) == []


LONG_LABEL = "库存" * 10


def solo_under_a_line():
    return drawing(above(1.0))


def solo_under_a_line_with_a_long_label():
    return drawing(above(1.0), ylabel(LONG_LABEL))


def solo_over_a_line_with_a_long_label():
    return drawing(below(1.0), ylabel(LONG_LABEL))


def twin_with_a_long_label(hide):
    """Step: a twin of the axes with no ticks and `LONG_LABEL` as its y label, on the left, which
    runs out of the foot of the picture where the axes are squeezed to it; `hide` hides the twin
    or turns its axes off, and tight layout makes no room for it."""
    def step(ax):
        twin = ax.twinx()
        twin.set_yticks([])
        twin.yaxis.set_label_position("left")
        twin.set_ylabel(LONG_LABEL)
        hide(twin)

    return step


def tally_of_the_docs():
    return front.chart_with_grammar(SAMPLE_GRAMMARS["TALLY"])


@pytest.mark.parametrize("make, size, outside_at_first", [
    # one tight layout squeezes the axes under the line; the next lets them up again, and so on
    (solo_under_a_line, (6.4, 4.8), []),
    # a legend wider than its axes: each pass widens the left margin by as much as the one before
    (tally_of_the_docs, (2.5, 4.8), []),
    # the first pass squeezes the axes to the foot of the picture, where the long y label (whose
    # length tight layout leaves aside) runs out of it; the pass after has it inside
    (solo_under_a_line_with_a_long_label, (6.4, 4.8), [LONG_LABEL]),
    # the mirror: the first pass squeezes the axes to the top, out of which the label runs
    pytest.param(solo_over_a_line_with_a_long_label, (6.4, 4.8), [LONG_LABEL], id="long label at the top"),
    # the figure came with every label inside (its margins are wide enough at this size): the
    # layout it came with is none of the passes, and the picture is that of the first pass
    pytest.param(solo_under_a_line, (8, 6), [], id="came with labels inside"),
    # a twin whose long label runs out of the foot at the first pass, but which is not drawn
    pytest.param(lambda: drawing(above(1.0), twin_with_a_long_label(lambda twin: twin.set_visible(False))),
                 (6.4, 4.8), [], id="hidden twin"),
    pytest.param(lambda: drawing(above(1.0), twin_with_a_long_label(lambda twin: twin.axis("off"))),
                 (6.4, 4.8), [], id="twin without axes"),
], ids=lambda v: getattr(v, "__name__", None))
def test_layout_that_never_rests(sample_api, make, size, outside_at_first):
    # Each pass makes room for what reaches out of the axes, and it moves along with them: the
    # passes never come to rest. The figure keeps the first of them that has its labels in the
    # picture (of the axes drawn), and its exports repeat that picture.
    with mpl.rc_context({"figure.figsize": size}):
        chart = make()
        kept = chart.zmpl.base64_str
        assert [export(), export()] == [kept, kept]
        fig = own_figure(chart)
        assert texts_outside(fig) == []
        assert min(laid_out(fig, margins(chart), 20)) > 1
        laid_out(fig, margins(chart), 1)
        assert texts_outside(fig) == outside_at_first
        assert (picture(fig) == kept) == (not outside_at_first)


# A y label longer than the picture is tall (tight layout leaves its length aside): it runs out
# of the picture at every pass; further out the lower the axes' middle.
LABEL_TALLER_THAN_THE_PICTURE = "库存" * 20


@pytest.mark.parametrize("make, kept_pass, outside", [
    # the axes are squeezed to the foot at odd passes and let up at even ones: the label runs out
    # least far at the even passes, the first of which is the second
    pytest.param(lambda: drawing(above(1.0), ylabel(LABEL_TALLER_THAN_THE_PICTURE)),
                 2, LABEL_TALLER_THAN_THE_PICTURE, id="oscillating"),
    # a line above by a little more than the axes' height, from a top margin lower than where the
    # passes swing about: each pass lets the axes up or squeezes them by more than the one before,
    # and the passes stop at the eleventh, with the axes let up furthest: the label runs out least
    # far at the last pass
    pytest.param(lambda: drawing(above(1.05), ylabel(LABEL_TALLER_THAN_THE_PICTURE), came_with={"top": 0.5}),
                 11, LABEL_TALLER_THAN_THE_PICTURE, id="swinging wider"),
    # the same swing with an x label wider than the picture: it runs out of both sides by as much
    # at every pass (the passes move the axes up and down, not across), so the first pass is kept
    pytest.param(lambda: drawing(above(1.05), xlabel(LONG_LABEL * 3), came_with={"top": 0.5}),
                 1, LONG_LABEL * 3, id="swinging wider, equally far out"),
])
def test_layout_that_never_rests_with_a_label_outside_at_every_pass(make, kept_pass, outside):
    # No pass has every label in the picture: the figure keeps the first of the passes (the last
    # pass among them) whose labels reach least far out of it, and its exports repeat that picture.
    with mpl.rc_context({"figure.figsize": (6.4, 4.8)}):
        chart = make()
        kept = chart.zmpl.base64_str
        assert [export(), export()] == [kept, kept]
        fig = own_figure(chart)
        fig.subplots_adjust(**margins(chart))
        for done in range(1, 12):
            tight_pass(fig)
            assert texts_outside(fig) == [outside]
            if done == kept_pass:
                at_kept_pass = picture(fig)
        assert at_kept_pass == kept


# The sample grammars (docs/kinds.md) at narrow sizes: layouts that never rest (a legend wider
# than its axes), that settle slowly (two y axes) or at once.
@pytest.mark.parametrize("kind, size", [
    ("TALLY", (2.5, 4.8)), ("TALLY", (2.5, 2)),
    ("PRESET2_PAIR_GAPFILL", (2.5, 4.8)), ("PRESET2_PAIR_GAPFILL", (2.5, 2)),
    ("PRESET3_PAIR_GAPCOLUMN", (2.5, 4.8)), ("PRESET3_PAIR_GAPCOLUMN", (2.5, 2)),
    ("COLUMN_MANY_CLUSTER", (2, 4.8)), ("CURVE_MANY", (2, 4.8)),
    ("CURVE_CYCLE", (3, 2)), ("CURVE_CYCLE", (10, 2)),
    ("CURVE_CYCLE_7DAY", (2.5, 2)), ("CURVE_CYCLE_7DAY", (3.5, 2)),
    ("CURVE_DUAL", (3, 4.8)), ("CURVE_MANY_ORDINATE", (4, 3)), ("PRESET1_CURVE_GROWTH", (2.5, 3)),
    ("PRESET4_COLUMN_GROWTH", (2.5, 3)), ("PRESET5_CURVE_COLUMN", (3, 3)), ("CURVE_SOLO", (2, 2)),
], ids=lambda v: "x".join(map(str, v)) if isinstance(v, tuple) else v)
def test_narrow_pictures_keep_their_labels(sample_api, kind, size):
    with mpl.rc_context({"figure.figsize": size}):
        chart = front.chart_with_grammar(SAMPLE_GRAMMARS[kind])
        kept = chart.zmpl.base64_str
        assert [export(), export()] == [kept, kept]
        assert texts_outside(own_figure(chart)) == []


@pytest.mark.parametrize("width", [2.5, 2.75, 3.0, 4.0, 6.4])
@pytest.mark.parametrize("title", ["双轴价格", None])
def test_narrow_two_axis_layout_settles_where_it_stays(width, title):
    # The layout of a narrow two-axis figure comes to rest slowly (at 2.5 and
    # 2.75 inches with a title, still moving after ten passes): the export of
    # the unchanged chart repeats its picture. After a change whose layout
    # never rests the exports agree with one another.
    with mpl.rc_context({"figure.figsize": (width, 4.8)}):
        chart = front.chart_with_data("CURVE_DUAL", inputs("CURVE_DUAL", 400), {"title": title} if title else None)
        kept = chart.zmpl.base64_str
        assert [export() for _ in range(3)] == [kept] * 3
        # (reaching 0.9 of the plot's height above it: a line as high as the plot leaves tight
        # layout no room at 2.5 inches, where the legend lies inside the plot, and changes nothing)
        line_above_the_axes(own_figure(chart).axes[0], 0.9)
        changed = [export() for _ in range(5)]
        assert changed == [changed[0]] * 5 and changed[0] != kept


def change_line(fig):
    fig.axes[0].plot([0, 1], [0, 1])


def change_title(fig):
    fig.suptitle("新标题")


def change_and_draw(fig):
    fig.axes[0].plot([0, 1], [1, 0])
    fig.canvas.draw()  # drawn after the change: no longer stale


def other_figure(fig):
    plt.figure()


def figure_closed(fig):
    plt.close(fig)


@pytest.mark.parametrize("change", [change_line, change_title, change_and_draw, other_figure, figure_closed])
@pytest.mark.parametrize("kind", ["CURVE_SOLO", "CURVE_DUAL"])
def test_export_after_a_change_encodes_afresh(kind, change):
    chart = draw(kind)
    kept = chart.zmpl.base64_str
    change(own_figure(chart))
    got = export()
    assert got != kept
    plt.gcf().stale = True
    assert export() == got


def test_export_after_rc_change_encodes_afresh(monkeypatch):
    chart = draw("CURVE_SOLO")
    kept = chart.zmpl.base64_str
    with monkeypatch.context() as m:
        m.setitem(mpl.rcParams, "savefig.facecolor", "yellow")
        changed = export()
    assert changed != kept
    assert export() == kept


def test_export_keeps_no_reference_to_the_figure():
    chart = draw("CURVE_SOLO")
    export()
    ref = weakref.ref(own_figure(chart))
    plt.close(ref())
    del chart
    gc.collect()
    assert ref() is None


def test_save_base64_encodes_the_charts_own_figure():
    chart = draw("CURVE_SOLO")
    kept = chart.zmpl.base64_str
    other = plt.figure()
    assert chart.zmpl._save_base64() == kept
    assert plt.gcf() is other and not other.axes


@pytest.mark.parametrize("kind", ["CURVE_SOLO", "CURVE_DUAL", "COLUMN_SOLO"])
def test_chart_and_export_each_encode_once_without_a_redraw(kind, monkeypatch):
    # A picture costs one render at 300 dpi and one encode: the chart's own,
    # then one per export, and no redraw at screen resolution after saving.
    renderer = mpl.backends.backend_agg.RendererAgg
    encodes, drawn_at = [], set()
    savefig, draw_path = mpl.figure.Figure.savefig, renderer.draw_path

    def counted_savefig(self, *args, **kwargs):
        encodes.append(kwargs.get("dpi"))
        return savefig(self, *args, **kwargs)

    def counted_draw_path(self, *args, **kwargs):
        drawn_at.add(self.dpi)
        return draw_path(self, *args, **kwargs)

    monkeypatch.setattr(mpl.figure.Figure, "savefig", counted_savefig)
    monkeypatch.setattr(renderer, "draw_path", counted_draw_path)
    chart = draw(kind)
    assert encodes == [300]
    assert export() == export() == chart.zmpl.base64_str
    assert encodes == [300] * 3 and drawn_at == {300}
    assert not own_figure(chart).stale


# ------------------------------------------------------------------ the export after changes no stale flag reports

def same_pixels(text, other):
    def pixels(t):
        return mpl.image.imread(io.BytesIO(base64.b64decode(t)), format="png")
    return np.array_equal(pixels(text), pixels(other))


def fresh_encode(fig):
    """The figure as it is now, saved at 300 dpi (the export has laid it out)."""
    buffer = io.BytesIO()
    fig.savefig(buffer, format="png", dpi=300)
    return base64.b64encode(buffer.getvalue()).decode("utf-8")


def user_figure():
    fig, ax = plt.subplots()
    ax.plot(range(10), [v * v for v in range(10)], label="平方")
    ax.set_xlabel("横轴")
    ax.set_ylabel("纵轴")
    ax.grid(True)
    ax.legend()
    return fig


def y_ticks(ax):
    return ax.yaxis.get_major_ticks()


def hide_tick_labels(ax, _):
    for tick in y_ticks(ax):
        tick.label1.set_visible(False)


def labels_taken_before(ax):
    return ax.get_yticklabels()


def turn_labels(_, labels):
    for label in labels:
        label.set_rotation(60)
        label.set_color("blue")


def long_tick_lines(ax, _):
    for tick in y_ticks(ax):
        tick.tick1line.set_markersize(14)


def grid_on(ax):
    ax.grid(True)


def grid_lines_changed(ax, _):
    for line in ax.get_ygridlines():
        line.set_color("green")
        line.set_linewidth(3)


def fewer_y_ticks(ax, _):
    ax.yaxis.get_major_locator().set_params(nbins=2)


def own_formatter(ax):
    formatter = mpl.ticker.StrMethodFormatter("{x:.0f}")
    ax.yaxis.set_major_formatter(formatter)
    return formatter


def formatter_fmt(_, formatter):
    formatter.fmt = "{x:.3f}元"


def annotation(ax):
    return ax.annotate("峰", xy=(0.5, 0.5), xycoords="axes fraction", xytext=(0.2, 0.8),
                       textcoords="axes fraction", arrowprops={"arrowstyle": "->"})


def arrow_changed(_, note):
    note.arrow_patch.set_color("red")
    note.arrow_patch.set_linewidth(4)


def own_table(ax):
    return ax.table(cellText=[["1", "2"]], loc="upper right", colWidths=[0.2, 0.2])


def cells_changed(_, table):
    table[0, 0].get_text().set_text("新")
    table[0, 1].set_facecolor("yellow")


def animated_line(ax):
    return ax.plot([0, 1], [0, 1], transform=ax.transAxes, animated=True)[0]


def line_data(_, line):
    line.set_data([0, 1], [1, 0.2])


def scatter(ax):
    return ax.scatter([0.2, 0.5], [0.5, 0.5], s=200, transform=ax.transAxes)


def offsets_in_place(_, points):
    points.get_offsets()[:] = [[0.8, 0.2], [0.3, 0.9]]


def serif_in_place(_, __):
    mpl.rcParams["font.family"][0] = "serif"


def nothing(ax):
    return None


# (prepared before the first export, changed after it); none of these changes
# marks the figure stale
CHANGES = {
    "axes-facecolor": (nothing, lambda ax, _: ax.patch.set_facecolor("#ffd0d0")),
    "xlabel-color": (nothing, lambda ax, _: ax.xaxis.label.set_color("red")),
    "ylabel-text": (nothing, lambda ax, _: ax.yaxis.label.set_text("新的标签")),
    "xlabel-fontsize": (nothing, lambda ax, _: ax.xaxis.label.set_fontsize(16)),
    "tick-labels-hidden": (nothing, hide_tick_labels),
    "tick-labels-taken-before": (labels_taken_before, turn_labels),
    "tick-line-markersize": (nothing, long_tick_lines),
    "grid-lines": (grid_on, grid_lines_changed),
    "locator-params": (nothing, fewer_y_ticks),
    "formatter-fmt": (own_formatter, formatter_fmt),
    "annotation-arrow": (annotation, arrow_changed),
    "table-cells": (own_table, cells_changed),
    "animated-line-data": (animated_line, line_data),
    "scatter-offsets": (scatter, offsets_in_place),
    "rc-font-family-in-place": (nothing, serif_in_place),
}
FIGURES = ["user", "CURVE_SOLO", "CURVE_MANY", "CURVE_DUAL", "PRESET5_CURVE_COLUMN"]


@pytest.fixture
def own_font_family():
    """rcParams' family list replaced by one of this test's own, so a change in place is undone."""
    with mpl.rc_context():
        mpl.rcParams["font.family"] = list(mpl.rcParams["font.family"])
        yield


@pytest.mark.filterwarnings("ignore:Glyph .* missing from font")   # serif has no CJK glyphs
@pytest.mark.parametrize("change", CHANGES)
@pytest.mark.parametrize("figure", FIGURES)
def test_export_shows_the_figure_as_it_is_now(figure, change, own_font_family):
    fig = user_figure() if figure == "user" else own_figure(draw(figure))
    ax = fig.axes[0]
    prepare, apply = CHANGES[change]
    state = prepare(ax)
    before = export()
    apply(ax, state)
    got = export()
    assert not same_pixels(got, before)   # the change shows
    assert same_pixels(got, fresh_encode(fig))
    assert export() == got


def test_export_shows_the_table_kinds_changed_cells():
    chart = draw("TABLE")
    table = own_figure(chart).axes[0].tables[0]
    assert export() == chart.zmpl.base64_str
    table[1, 0].get_text().set_text("0.0")
    table[1, 1].set_facecolor("yellow")
    got = export()
    assert not same_pixels(got, chart.zmpl.base64_str)
    assert same_pixels(got, fresh_encode(own_figure(chart)))


# ------------------------------------------------------------------ the lock

@pytest.mark.parametrize("kind", OWN_PLOT_KINDS)
def test_drawing_that_replaces_plot_holds_the_lock_until_its_picture(kind, monkeypatch):
    chart = draw(kind)
    held = []
    save = base.ZMPL._save_base64

    def probe():
        got = base._lock.acquire(blocking=False)
        if got:
            base._lock.release()
        held.append(not got)

    def probing_save(self):
        t = threading.Thread(target=probe)
        t.start()
        t.join()
        return save(self)

    monkeypatch.setattr(base.ZMPL, "_save_base64", probing_save)
    chart.zmpl.plot()  # the drawing class's own plot, outside the chart base
    assert held == [True]


def test_export_waits_for_a_thread_holding_the_lock():
    chart = draw("CURVE_SOLO")
    order, held, drawn, got = [], threading.Event(), threading.Event(), []

    def on_draw(_):
        order.append("drawn")
        drawn.set()

    own_figure(chart).canvas.mpl_connect("draw_event", on_draw)

    def hold():
        with base._lock:
            held.set()
            drawn.wait(timeout=2)   # an export that does not wait for the lock draws meanwhile
            order.append("released")

    holder = threading.Thread(target=hold)
    holder.start()
    held.wait()
    exporting = threading.Thread(target=lambda: got.append(export()))
    exporting.start()
    holder.join()
    exporting.join()
    assert order[0] == "released" and got == [chart.zmpl.base64_str]


def test_threads_keep_their_own_pictures():
    alone = {}
    for kind in KINDS:
        alone[kind] = draw(kind, 12).zmpl.base64_str
        plt.close("all")
    errors, wrong = [], []

    def work(seed):
        order = KINDS + OWN_PLOT_KINDS + ["TABLE", "TALLY"]
        random.Random(seed).shuffle(order)
        for i, kind in enumerate(order):
            try:
                if i % 2:
                    chart = draw(kind, 12)
                else:  # chart and export under the lock
                    with base._lock:
                        chart = draw(kind, 12)
                        text = export()
                    if kind != "DIGEST" and text != chart.zmpl.base64_str:
                        wrong.append(("export", kind))
                if chart.zmpl.base64_str != alone[kind]:
                    wrong.append((seed, kind))
                with base._lock:
                    if chart.zmpl._current_ax1 is not None:
                        plt.close(chart.zmpl._current_ax1.figure)
            except BaseException as e:  # noqa: B036 - reported below
                errors.append((kind, repr(e)))

    threads = [threading.Thread(target=work, args=(seed,)) for seed in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and wrong == []


# ------------------------------------------------------------------ figures of failed charts

NAN = float("nan")


class SaveFails(ZmplCurveManyOrdinate):
    def _save_base64(self):
        raise OSError("disk full")


class OrdinateSaveFails(ChartCurveManyOrdinate):
    zmpl_class = SaveFails


@pytest.mark.parametrize("make, error, message", [
    # the frequency bars fail after TALLY opened its figure (chart_with_data refuses such values before)
    (lambda: front.CHART_DICT["TALLY"]["chart"](serie_lst=[Serie(pd.DataFrame({
        "date": [datetime.date(2024, 1, d) for d in (1, 2)], "value": ["a", "b"]}), "ID000001", "a")]),
     TypeError, "^no numeric data to plot$"),
    # a series without a value is refused before any figure
    (lambda: front.chart_with_data("TALLY", [serie([NAN] * 5)]), Exception, "^ID000001 \\(a\\) has no value$"),
    (lambda: front.chart_with_data("CURVE_DUAL", [serie([1, 2, 3])]), Exception,
     "^curve_dual needs at least two series$"),
    (lambda: front.chart_with_data("CURVE_SOLO", [serie([])]), Exception, "^ID000001 \\(a\\) has no value$"),
    (lambda: front.chart_with_data("TABLE", [serie([])]), Exception, "^ID000001 \\(a\\) has no value$"),
    (lambda: front.chart_with_data("COLUMN_SOLO", [serie([])]), Exception, "^ID000001 \\(a\\) has no value$"),
    (lambda: OrdinateSaveFails(serie_lst=[serie([1, 2, 3]), serie([3, 2, 1], name="b")]), OSError, "^disk full$"),
], ids=["tally-text", "tally-nan", "dual-one-series", "solo-empty", "table-empty", "column-empty", "own-plot-save"])
def test_failed_chart_closes_only_the_figures_it_opened(make, error, message):
    mine = [plt.figure(), plt.figure()]
    plt.figure(mine[0].number)
    before = plt.get_fignums()
    with pytest.raises(error, match=message) as info:
        make()
    assert type(info.value) is error
    assert plt.get_fignums() == before and plt.gcf() is mine[0]


@pytest.fixture
def service(http_peer):
    saved = dict(vorm_data_api._get_global_var())
    srv = http_peer()
    info = {"kovant_id": "ID000001", "name": "铜价", "unit": "元/吨", "freq": "日", "data_source": "交易所"}
    rows = [{"date": f"2024-01-0{i + 1}", "value": v} for i, v in enumerate([1.0, 2.0, 3.0])]
    srv.route("POST", "/dataapi/depot", json={"code": 0, "data": rows})
    srv.route("POST", "/dataapi/depotinfo", json={"code": 0, "data": info})
    vorm_data_api.set_global_var(url=srv.url, headers={})
    yield srv
    vorm_data_api._get_global_var().update(saved)


def test_failed_grammar_chart_closes_its_figure(service):
    mine = plt.figure()
    # a window longer than the series leaves no value to draw
    with pytest.raises(Exception, match="^ID000001 \\(铜价\\) leaves no value after the grammar's operators$"):
        front.chart_with_grammar("(CURVE_SOLO (MA (SERIE ID000001) (window 5)))")
    assert plt.get_fignums() == [mine.number] and plt.gcf() is mine


# ------------------------------------------------------------------ the README's loops, from threads

README = Path(__file__).resolve().parent.parent / "README.md"


def readme_function(name):
    """The function `name` as the README's code block that defines it makes it."""
    blocks = re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)
    block, = [b for b in blocks if f"def {name}(" in b]
    namespace = {}
    exec(compile(block, str(README), "exec"), namespace)
    return namespace[name]


def rows(kovant_id, n=40):
    values = walk(n, int(kovant_id[2:]))
    return [{"date": (datetime.date(2019, 1, 1) + datetime.timedelta(days=i)).isoformat(), "value": float(v)}
            for i, v in enumerate(values)]


@pytest.fixture
def data_api(http_peer):
    """A data API on loopback: a daily walk of 40 values for any id; `srv.hold_first`,
    when set to an event, holds the first answer until it is set."""
    saved = dict(vorm_data_api._get_global_var())
    srv = http_peer()
    srv.hold_first, srv.arrived, srv.answered = None, threading.Event(), threading.Event()
    first = threading.Lock()

    def depot(req):
        if srv.hold_first is not None and first.acquire(blocking=False):
            srv.arrived.set()
            srv.hold_first.wait(timeout=120)
            srv.answered.set()
        return 200, {}, {"code": 0, "data": rows(req.json["kovant_id"])}

    def depotinfo(req):
        kovant_id = req.json["kovant_id"]
        info = {"kovant_id": kovant_id, "name": f"序列{kovant_id[-1]}", "unit": "元/吨", "freq": "日",
                "data_source": "交易所"}
        return 200, {}, {"code": 0, "data": info}

    srv.route("POST", "/dataapi/depot", handler=depot)
    srv.route("POST", "/dataapi/depotinfo", handler=depotinfo)
    vorm_data_api.set_global_var(url=srv.url, headers={})
    yield srv
    vorm_data_api._get_global_var().update(saved)


LOOP_GRAMMARS = [
    "(CURVE_SOLO (SERIE ID000001) (title 铜价))",
    "(CURVE_DUAL ((SERIE ID000001) (SERIE ID000002)))",     # twin axes
    "(TALLY (SERIE ID000003))",
    "(COLUMN_MANY_CLUSTER ((SERIE ID000001) (SERIE ID000002)))",
    "(DIGEST ((SERIE ID000001) (SERIE ID000002)))",         # closes every figure
    "(EMPTY (SERIE ID000001))",                              # closes every figure first, keeps no axes
]


def run_in_threads(work, count=3):
    """work(seed) on `count` threads; the errors they raised."""
    errors = []

    def guarded(seed):
        try:
            work(seed)
        except BaseException as e:  # noqa: B036 - reported by the caller
            errors.append(repr(e))

    threads = [threading.Thread(target=guarded, args=(seed,)) for seed in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return errors


def test_readme_service_loop_from_threads(data_api, capsys):
    picture = readme_function("picture")
    alone = {}
    for grammar in LOOP_GRAMMARS:
        alone[grammar] = front.chart_with_grammar(grammar, None).zmpl.base64_str
        plt.close("all")
    got = []

    def work(seed):
        order = LOOP_GRAMMARS * 2
        random.Random(seed).shuffle(order)
        got.extend((grammar, picture(grammar)) for grammar in order)

    assert run_in_threads(work) == []
    assert len(got) == 3 * 2 * len(LOOP_GRAMMARS)
    assert [grammar for grammar, text in got if text != alone[grammar]] == []
    assert plt.get_fignums() == []


def test_readme_change_before_export_from_threads(data_api, capsys):
    picture = readme_function("picture")
    picture_with_note = readme_function("picture_with_note")
    alone = {}
    for grammar in LOOP_GRAMMARS:
        alone[grammar] = picture_with_note(grammar, "附注")
        assert alone[grammar] != front.chart_with_grammar(grammar, None).zmpl.base64_str   # the note shows
        plt.close("all")
    wrong = []

    def work(seed):
        order = LOOP_GRAMMARS * 2
        random.Random(seed).shuffle(order)
        for i, grammar in enumerate(order):
            if i % 2:
                picture(grammar)   # other work on pyplot's figures meanwhile
            elif picture_with_note(grammar, "附注") != alone[grammar]:
                wrong.append(grammar)

    assert run_in_threads(work) == []
    assert wrong == []
    assert plt.get_fignums() == []


def test_chart_from_memory_draws_while_a_grammar_waits_for_its_series(data_api):
    picture = readme_function("picture")
    data_api.hold_first = threading.Event()
    waiting = threading.Thread(target=picture, args=("(CURVE_SOLO (SERIE ID000001))",))
    waiting.start()
    try:
        assert data_api.arrived.wait(timeout=120)
        chart = draw("CURVE_MANY")
        # drawn while the data API still holds the other thread's series
        assert not data_api.answered.is_set() and waiting.is_alive()
        assert chart.zmpl.base64_str
    finally:
        data_api.hold_first.set()
        waiting.join()
    assert data_api.answered.is_set()
