"""Bar kinds keep the x axis to the ticks that are shown: no tick per bar,
and the same picture as pandas' bar plot with a tick and label per bar."""

import datetime as dt

import numpy as np
import pandas as pd
import pytest

from vorm_data_api import chart as front
from vorm_data_api.base import Serie
from vorm_data_api._mychart import base
from vorm_data_api._mychart.chart import column_solo

plt = base.plt


@pytest.fixture(autouse=True)
def small_figures():
    with base.mpl.rc_context({"figure.figsize": (2.4, 1.6)}):
        yield
    plt.close("all")


def series(count, n):
    dates = [dt.date(2021, 1, 1) + dt.timedelta(days=i) for i in range(n)]
    return [Serie(pd.DataFrame({"date": dates, "value": np.random.default_rng(i).uniform(1, 9, n)}),
                  f"ID{i:06d}", f"序列{i}", "万吨", "日", "测试来源") for i in range(count)]


class PandasTicks(column_solo.ZmplColumnSolo):
    """The bars as pandas draws them by itself: a tick and a label per bar."""

    def _plot(self):
        data = self.element.data
        ax = data.plot.bar(color=self.chart_color)
        ax.set_xlim([-1, data.shape[0]])
        self._current_ax1 = ax


def no_relabel(self, ax=None, rotation=None):
    return None


def picture(zmpl_class, values, param):
    chart_class = type("Chart", (column_solo.ChartColumnSolo,), {"zmpl_class": zmpl_class})
    return chart_class(type_name="COLUMN_SOLO", serie_lst=values, param=param).zmpl.base64_str


@pytest.mark.parametrize("n", [3, 6, 40])
@pytest.mark.parametrize("param", [None, {"skip_set_xtick": 1}])
@pytest.mark.parametrize("relabel", [True, False], ids=["base_set_xtick", "own_set_xtick"])
def test_column_solo_picture_unchanged(n, param, relabel):
    # a drawing class with its own `_set_xtick` keeps pandas' labels too
    extra = {} if relabel else {"_set_xtick": no_relabel}
    new = type("New", (column_solo.ZmplColumnSolo,), dict(extra))
    old = type("Old", (PandasTicks,), dict(extra))
    values = series(1, n)[0]
    assert picture(new, values, param) == picture(old, values, param)


@pytest.mark.parametrize("kind, count", [
    ("COLUMN_SOLO", 1), ("COLUMN_MANY_CLUSTER", 2), ("COLUMN_MANY_PILE", 2),
    ("PRESET3_PAIR_GAPCOLUMN", 2), ("PRESET4_COLUMN_GROWTH", 1), ("PRESET5_CURVE_COLUMN", 2),
])
def test_bar_kinds_make_no_tick_per_bar(kind, count):
    values = series(count, 500)
    front.chart_with_data(kind, values if count > 1 else values[0])
    made = [len(ax.xaxis.majorTicks) for ax in plt.gcf().axes]
    assert max(made) <= 20, made


def test_skip_set_xtick_keeps_a_label_per_bar():
    front.chart_with_data("COLUMN_SOLO", series(1, 40)[0], {"skip_set_xtick": 1})
    labels = [t.get_text() for t in plt.gca().get_xticklabels()]
    assert labels == [str(dt.date(2021, 1, 1) + dt.timedelta(days=i)) for i in range(40)]
