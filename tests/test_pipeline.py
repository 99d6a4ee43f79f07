"""The drawing pipeline of the chart base and the picture export: the lock
held from a chart's first figure to its picture, figures of failed charts,
the picture kept for the export, and the settled layout of twin axes."""

import base64
import datetime
import gc
import io
import random
import threading
import weakref

import numpy as np
import pandas as pd
import pytest

import matplotlib.backends.backend_agg
import vorm_data_api
from vorm_data_api import chart as front
from vorm_data_api._mychart import base
from vorm_data_api._mychart.chart.curve_many_ordinate import ChartCurveManyOrdinate, ZmplCurveManyOrdinate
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
    fig.stale = True  # a change that draws nothing new: laid out and encoded afresh
    assert export() == first
    if kind == "DIGEST":
        # digest closes its figure: the export draws pyplot's new empty one
        assert first != chart.zmpl.base64_str and plt.get_fignums() == [fig.number]
        assert not fig.axes
    else:
        assert first == chart.zmpl.base64_str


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


def test_export_holds_the_figure_weakly():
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
def test_chart_and_export_encode_once_without_a_redraw(kind, monkeypatch):
    # One picture costs one render at 300 dpi and one encode: no second encode
    # for the export, and no redraw at screen resolution after saving.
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
    export()
    assert encodes == [300] and drawn_at == {300}
    assert not own_figure(chart).stale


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
                else:  # the export from a thread, as the README shows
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

INF, NAN = float("inf"), float("nan")


class SaveFails(ZmplCurveManyOrdinate):
    def _save_base64(self):
        raise OSError("disk full")


class OrdinateSaveFails(ChartCurveManyOrdinate):
    zmpl_class = SaveFails


@pytest.mark.parametrize("make, error, message", [
    (lambda: front.chart_with_data("TALLY", [serie([1, 2, INF, 3])]), ValueError, "finite"),
    (lambda: front.chart_with_data("TALLY", [serie([NAN] * 5)]), IndexError, "out-of-bounds"),
    (lambda: front.chart_with_data("CURVE_DUAL", [serie([1, 2, 3])]), Exception,
     "^curve_dual needs at least two series$"),
    (lambda: front.chart_with_data("CURVE_SOLO", [serie([])]), IndexError, "out of bounds"),
    (lambda: front.chart_with_data("TABLE", [serie([])]), IndexError, "out of range"),
    (lambda: front.chart_with_data("COLUMN_SOLO", [serie([])]), IndexError, "out of bounds"),
    (lambda: OrdinateSaveFails(serie_lst=[serie([1, 2, 3]), serie([3, 2, 1], name="b")]), OSError, "^disk full$"),
], ids=["tally-inf", "tally-nan", "dual-one-series", "solo-empty", "table-empty", "column-empty", "own-plot-save"])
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
    with pytest.raises(IndexError):
        front.chart_with_grammar("(CURVE_SOLO (MA (SERIE ID000001) (window 5)))")
    assert plt.get_fignums() == [mine.number] and plt.gcf() is mine
