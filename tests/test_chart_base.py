import base64
import datetime
import io
import threading
import types

import matplotlib
import matplotlib.pyplot
import pandas as pd
import pytest

from vorm_data_api._mychart import base
from vorm_data_api._mychart.chart import curve_many
from vorm_data_api._mychart.chart.curve_cycle import ChartCurveCycle
from vorm_data_api._mychart.chart.curve_many_abscissa import ZmplCurveManyAbscissa
from vorm_data_api._mychart.chart.tally import ZmplTally
from vorm_data_api._mychart.util import strategy_xtick_label_cut
from vorm_data_api.base import Serie

plt = base.plt


def make_serie(n=5, name="s1", data_source=None):
    dates = [datetime.date(2021, 1, 1) + datetime.timedelta(days=i) for i in range(n)]
    df = pd.DataFrame({"date": dates, "value": [float(i) for i in range(n)]})
    return Serie(df, kovant_id="ID000001", name=name, data_source=data_source)


class LineChart(base.Chart):
    """A small kind: one line per series, dates as x labels."""

    def prepare_data(self):
        frames = []
        for s in self._data_series:
            self.element.info.append(s.get_info())
            frames.append(s.df.set_index("date")["value"].rename(s.get_info()["name"]))
        data = pd.concat(frames, axis=1).sort_index()
        self.element.index = list(data.index)
        self.element.data = data.reset_index(drop=True)


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


@pytest.fixture
def calls():
    return []


@pytest.fixture
def recording_kind(calls):
    """A kind whose every hook records its call, then runs the base's own step."""

    def hook(name):
        def run(self, *args, **kwargs):
            calls.append((name, self.element.info[:] if name == "prepare_data" else args))
            return getattr(base.ZMPL, name)(self, *args, **kwargs)

        return run

    zmpl = type(
        "ZmplRecording",
        (base.ZMPL,),
        {n: hook(n) for n in ("_plot", "_set_legend_position", "_set_title", "_set_general",
                              "_set_xtick", "_set_hline_area", "_save_base64")},
    )

    class ChartRecording(LineChart):
        zmpl_class = zmpl

        def prepare_data(self):
            calls.append(("prepare_data", list(self.element.info)))
            LineChart.prepare_data(self)

    return ChartRecording


def test_pipeline_runs_hooks_in_order(recording_kind, calls):
    chart = recording_kind(grammar="", type_name="REC", serie_lst=[make_serie()], param=None)
    assert [c[0] for c in calls] == [
        "prepare_data", "_plot", "_set_legend_position", "_set_title", "_set_general",
        "_set_xtick", "_set_hline_area", "_save_base64",
    ]
    assert calls[0][1] == []  # element.info empty when the data step begins
    hline_args = dict(calls)["_set_hline_area"]
    assert hline_args == (chart.zmpl._current_ax1,)
    assert isinstance(chart.zmpl, chart.zmpl_class)
    assert chart.zmpl.element is chart.element


def test_plot_override_replaces_pipeline():
    ran = []

    class ZmplOwn(base.ZMPL):
        def plot(self):
            ran.append("plot")

    class ChartOwn(LineChart):
        zmpl_class = ZmplOwn

    ChartOwn(serie_lst=[make_serie()])
    assert ran == ["plot"]


@pytest.mark.parametrize("serie_lst, expected_len", [(None, 0), ("one", 1), ("list", 2)])
def test_series_list_forms(serie_lst, expected_len):
    seen = []

    class ChartSeen(base.Chart):
        zmpl_class = base.ZECHART

        def prepare_data(self):
            seen.append(self._data_series)

    given = {"one": make_serie(), "list": [make_serie(), make_serie(name="s2")], None: None}[serie_lst]
    chart = ChartSeen(serie_lst=given)
    assert isinstance(chart._data_series, list) and len(chart._data_series) == expected_len
    assert chart.element.serie_lst is chart._data_series
    assert seen == [chart._data_series]  # prepare_data ran once


@pytest.mark.parametrize("param, kept", [(None, {}), ({}, {}), ({"a": "1"}, {"a": "1"})])
def test_param_none_kept_as_empty_mapping(param, kept):
    chart = LineChart(serie_lst=[make_serie()], param=param)
    assert chart.element.param == kept
    if param is not None:
        assert chart.element.param is param  # the caller's mapping itself


@pytest.mark.parametrize("kwargs, name", [
    ({"grammar": b"x"}, "grammar"),
    ({"param": []}, "param"),
    ({"type_name": 1}, "type_name"),
    ({"var": "x"}, "var"),
])
def test_constructor_refuses_wrong_types(kwargs, name):
    with pytest.raises(TypeError, match=f"Argument '{name}' has incorrect type"):
        LineChart(serie_lst=[make_serie()], **kwargs)


def test_element_config_defaults_and_info_member():
    chart = LineChart(serie_lst=[make_serie(name="甲")])
    assert set(chart.element.config) >= {"left", "right", "top", "bottom", "font_size_legend"}
    assert chart.info is chart.element.info and chart.info[0]["name"] == "甲"
    chart.element.info = [{"name": "乙"}]
    assert chart.info == [{"name": "乙"}]
    assert chart.element.title is None


def tick_texts(ax):
    return [t.get_text() for t in ax.get_xticklabels()]


@pytest.mark.parametrize("n", [3, 10])
def test_xtick_labels_all_positions_for_short_lists(n):
    chart = LineChart(serie_lst=[make_serie(n)])
    ax = chart.zmpl._current_ax1
    assert list(ax.get_xticks()) == list(range(n))
    assert tick_texts(ax) == [str(d) for d in chart.element.index]


def test_xtick_thinned_for_long_lists_keeps_last():
    chart = LineChart(serie_lst=[make_serie(60)])
    ax = chart.zmpl._current_ax1
    ticks = list(ax.get_xticks())
    assert 5 <= len(ticks) <= 10
    assert ticks[-1] == 59
    assert tick_texts(ax)[-1] == str(chart.element.index[-1])


@pytest.mark.parametrize("value", ["", 0, None, "1"])
def test_skip_set_xtick_by_presence_of_key(value):
    chart = LineChart(serie_lst=[make_serie(3)], param={"skip_set_xtick": value})
    assert "2021" not in "".join(tick_texts(chart.zmpl._current_ax1))


def label_angles(ax):
    return [(t.get_text(), t.get_rotation()) for t in ax.get_xticklabels()]


# kind -> (its drawing object, the angle of its x labels after the tick step with an
# accepted rotation r); None: the step only checks `rotation` and reads nothing else,
# not even the element (a bare namespace here)
XTICK_KINDS = {
    "base": (lambda: LineChart(serie_lst=[make_serie(3)]).zmpl, lambda r: 0 if r is None else r),
    "curve_cycle": (lambda: ChartCurveCycle(serie_lst=[make_serie(5)]).zmpl, lambda r: 0),
    "curve_many_abscissa": (lambda: ZmplCurveManyAbscissa(types.SimpleNamespace()), None),
    "tally": (lambda: ZmplTally(types.SimpleNamespace()), None),
}


@pytest.mark.parametrize("kind", list(XTICK_KINDS))
@pytest.mark.parametrize("rotation", [None, 45, 45.0, True, "45"], ids=repr)
def test_xtick_rotation_must_be_an_int(kind, rotation):
    make, angle = XTICK_KINDS[kind]
    zmpl = make()
    ax = None if angle is None else zmpl._current_ax1
    before = None if ax is None else label_angles(ax)
    if rotation is None or type(rotation) is int:
        assert zmpl._set_xtick(None, rotation) is None
        if ax is not None:
            assert label_angles(ax) == [(text, angle(rotation)) for text, _ in before]
    else:
        with pytest.raises(TypeError, match="'rotation'"):
            zmpl._set_xtick(rotation=rotation)
        if ax is not None:  # refused before anything is drawn
            assert label_angles(ax) == before


@pytest.mark.parametrize("n", [0, 1, 9, 10, 11, 19, 20, 21, 99, 100, 1000])
def test_strategy_xtick_label_cut(n):
    labels = [f"l{i}" for i in range(n)]
    positions, kept = strategy_xtick_label_cut(labels, {"name": "x"})
    assert len(positions) == len(kept)
    assert kept == [labels[p] for p in positions]
    assert positions == sorted(set(positions))
    if n <= 10:
        assert positions == list(range(n))
    else:
        assert 5 <= len(positions) <= 10
        assert positions[-1] == n - 1
        steps = {b - a for a, b in zip(positions, positions[1:])}
        assert len(steps) == 1  # evenly spaced


def test_save_base64_decodable_png_at_300_dpi_and_figure_left_open():
    chart = LineChart(serie_lst=[make_serie()])
    fig = plt.gcf()
    assert chart.zmpl.base64_str
    text = chart.zmpl._save_base64()
    assert text == chart.zmpl.base64_str
    raw = base64.b64decode(text, validate=True)
    assert raw[:8] == b"\x89PNG\r\n\x1a\n"
    img = base.mpl.image.imread(io.BytesIO(raw), format="png")
    assert img.ndim == 3 and img.shape[0] > 0
    # pHYs chunk: pixels per metre for 300 dpi
    phys = raw[raw.index(b"pHYs") + 4:][:9]
    assert round(int.from_bytes(phys[:4], "big") * 0.0254) == 300
    assert plt.fignum_exists(fig.number) and plt.gcf() is fig


def test_palette_shape_distinct_and_copy_safe():
    z1 = base.ZMPL(None)
    z2 = base.ZMPL(None)
    colours = z1.chart_color
    assert len(colours) >= 15
    assert all(type(c) is list and len(c) == 3 and all(type(v) is float and 0 <= v <= 1 for v in c)
               for c in colours)
    assert len({tuple(c) for c in colours}) == len(colours)
    colours[0].append(0.3)
    colours[1] = "x"
    assert z2.chart_color[0] == z1.chart_color[0][:3] and len(z2.chart_color[0]) == 3
    assert base.chart_color == z2.chart_color
    base.chart_color[0].append(0.5)
    assert len(base.chart_color[0]) == 3


def test_title_and_data_source_on_figure():
    series = [make_serie(name="a", data_source="国家统计局"), make_serie(name="b", data_source="海关总署"),
              make_serie(name="c", data_source="国家统计局")]
    chart = LineChart(serie_lst=series, param={"title": "月度数据"})
    fig = plt.gcf()
    assert fig._suptitle is not None and fig._suptitle.get_text() == "月度数据"
    assert chart.zmpl._current_ax1.get_xlabel() == "数据来源：国家统计局，海关总署"


def test_no_title_no_source_draws_no_text():
    chart = LineChart(serie_lst=[make_serie()])
    assert plt.gcf()._suptitle is None
    assert "数据来源" not in chart.zmpl._current_ax1.get_xlabel()


def test_title_at_given_height():
    chart = LineChart(serie_lst=[make_serie()], param={"title": "t"})
    base.ZMPL._set_title(chart.zmpl, None, 0.9)
    assert plt.gcf()._suptitle.get_position()[1] == pytest.approx(0.9)


def test_lock_is_reentrant_and_held_during_plot():
    held = []

    class ZmplProbe(base.ZMPL):
        def _plot(self):
            result = []

            def probe():
                result.append(self._lock.acquire(blocking=False))
                if result[0]:
                    self._lock.release()

            t = threading.Thread(target=probe)
            t.start()
            t.join()
            held.append(not result[0])
            base.ZMPL._plot(self)

    class ChartProbe(LineChart):
        zmpl_class = ZmplProbe

    ChartProbe(serie_lst=[make_serie()])
    assert held == [True]
    assert base.ZMPL._lock is base._lock
    with base._lock:
        with base._lock:
            pass


def test_module_exports():
    assert base.mpl is matplotlib and base.plt is matplotlib.pyplot
    assert base.Chart.zmpl_class is base.ZMPL
    # ZECHART, which the kinds import beside ZMPL: a drawing class that keeps the
    # element and draws nothing
    assert curve_many.ZECHART is base.ZECHART and isinstance(base.ZECHART, type)
    element = types.SimpleNamespace()
    drawing = base.ZECHART(element)
    assert drawing.element is element and drawing.plot() is None
    assert plt.get_fignums() == []
    assert base.mpl.rcParams["axes.unicode_minus"] is False
    assert base.mpl.rcParams["font.sans-serif"][:4] == [
        "WenQuanYi Micro Hei", "Noto Sans CJK SC", "SimHei", "Microsoft YaHei"]
