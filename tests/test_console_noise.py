"""Nothing reaches standard error on the ordinary roads: no warning from pandas,
numpy or matplotlib (futures reads over MySQL, a digest against a zero, charts
of one row), and a one-row chart keeps the limits matplotlib widens it to."""

import subprocess
import sys
import textwrap
import warnings

import matplotlib.pyplot as plt
import pandas as pd
import pytest

from vorm_data_api.base import Serie
from vorm_data_api._mychart.chart import curve_cycle, curve_cycle_7day, curve_cycle_fill, curve_moon_cycle, curve_solo

PRELUDE = """
import datetime as dt
import pandas as pd
from vorm_data_api.base import Serie
from vorm_data_api.chart import chart_with_data

def serie(values, start="2023-01-05"):
    dates = [d.date() for d in pd.date_range(start, periods=len(values), freq="D")]
    return Serie(pd.DataFrame({"date": dates, "value": [float(v) for v in values]}), "ID000001", "s")
"""

FUTURES = """
from vorm_data_api.db import Database
from vorm_data_api._service.depot import ParamDepotdata, ServiceDepotMysql
service = ServiceDepotMysql(Database({host!r}, {port!r}, {user!r}, {password!r}, {database!r}))
for kovant_id in ("rb2405:close", "cu2406:vol", "zz9999:close"):
    param = ParamDepotdata(kovant_id=kovant_id, start_date=None, end_date=None)
    assert list(service.get_data(param).columns) == ["date", "value"]
    assert list(service.get_data_detail(param).columns) == ["date", "value", "serial", "create_dt"]
"""

# latest 5 against 0 a week, a month and a year before; 0 against 0 in the second series
DIGEST = """
dates = [dt.date(2023, 1, 1), dt.date(2024, 1, 1)]
zero = Serie(pd.DataFrame({"date": dates, "value": [0.0, 5.0]}), "ID000001", "a")
both = Serie(pd.DataFrame({"date": dates, "value": [0.0, 0.0]}), "ID000002", "b")
huge = Serie(pd.DataFrame({"date": dates, "value": [1e-10, 1e308]}), "ID000003", "c")
data = chart_with_data("DIGEST", [zero, both, huge]).element.data
assert data.values[:, 1:].tolist() == [["-", "-", "-"]] * 3, data
"""


def one_row(kind, param=None):
    return f"chart_with_data({kind!r}, serie([7]), {param!r})\n"


@pytest.mark.parametrize("case", [
    "futures",
    DIGEST,
    one_row("CURVE_SOLO"),
    one_row("CURVE_SOLO", {"skip_set_xtick": 1}),
    one_row("CURVE_CYCLE"),
    one_row("CURVE_CYCLE", {"skip_set_xtick": 1}),
    one_row("CURVE_CYCLE_7DAY"),
    one_row("CURVE_CYCLE_FILL"),
    one_row("CURVE_CYCLE_FILL", {"skip_set_xtick": 1}),
    one_row("CURVE_MOON_CYCLE"),
], ids=["futures", "digest", "solo", "solo-dates", "cycle", "cycle-labels", "7day", "fill", "fill-labels", "moon"])
def test_standard_error_stays_empty(case, request):
    if case == "futures":
        db = request.getfixturevalue("mariadb")
        case = FUTURES.format(host=db.host, port=db.port, user=db.user, password=db.password,
                              database=db.database)
    code = PRELUDE + textwrap.dedent(case)
    proc = subprocess.run([sys.executable, "-W", "default", "-c", code], capture_output=True, text=True,
                          timeout=120, stdin=subprocess.DEVNULL)
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr


# --------------------------------------------------------------------------- limits of a one-row chart


def serie(n):
    dates = [d.date() for d in pd.date_range("2023-01-05", periods=n, freq="D")]
    return Serie(pd.DataFrame({"date": dates, "value": [float(i % 5 + 1) for i in range(n)]}), "ID000001", "s")


def with_old_limits(chart_cls, hook, singular):
    """The kind drawn with the limits set afterwards as before: `set_xlim(first, last)`
    on the drawn axes, which matplotlib widens (with its warning) for one point."""
    zmpl_cls = chart_cls.zmpl_class

    def redo(self, *args):
        getattr(zmpl_cls, hook)(self, *args)
        rows = self.element.data.index
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            self._current_ax1.set_xlim(rows[0], rows[-1])
        assert [str(w.message).startswith("Attempting to set identical") for w in caught] == [True] * singular

    zmpl = type("Old" + zmpl_cls.__name__, (zmpl_cls,), {hook: redo})
    return type("Old" + chart_cls.__name__, (chart_cls,), {"zmpl_class": zmpl})


@pytest.mark.parametrize("chart_cls, hook, param", [
    (curve_solo.ChartCurveSolo, "_plot", None),
    (curve_solo.ChartCurveSolo, "_plot", {"skip_set_xtick": 1}),
    (curve_cycle.ChartCurveCycle, "_set_xtick", None),
    (curve_cycle.ChartCurveCycle, "_set_xtick", {"season_start_date": "07-01"}),
    (curve_cycle_7day.ChartCurveCycle7day, "_set_xtick", None),
    (curve_cycle_fill.ChartCurveCycleFill, "_plot", {"skip_set_xtick": 1}),
    (curve_cycle_fill.ChartCurveCycleFill, "_set_xtick", None),
    (curve_moon_cycle.ChartCurveMoonCycle, "_set_xtick", None),
])
@pytest.mark.parametrize("rows", [1, 40])
def test_limits_and_picture_as_matplotlib_widens_them(chart_cls, hook, param, rows):
    charts = []
    for cls in (chart_cls, with_old_limits(chart_cls, hook, singular=rows == 1)):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            charts.append(cls(serie_lst=[serie(rows)], param=dict(param or {})))
        plt.close("all")
    new, old = charts
    assert new.zmpl._current_ax1.get_xlim() == old.zmpl._current_ax1.get_xlim()
    assert new.zmpl.base64_str == old.zmpl.base64_str


# --------------------------------------------------------------------------- pictures too narrow for their labels

NARROW = """
import sys, threading, types, warnings
import matplotlib as mpl
import vorm_data_api._mychart.base as base

def narrow(kind, width):
    names = ["螺纹钢现货价格", "热轧卷板现货价格"]
    series = [Serie(serie([(i * (k + 3)) % 11 + 1 for i in range(800)]).df, f"ID00000{k + 1}", names[k], unit="元/吨")
              for k in range(2)]
    with mpl.rc_context({"figure.figsize": (width, 4.8)}):
        return chart_with_data(kind, series[:1] if kind == "TALLY" else series).zmpl.base64_str
"""

# (CURVE_DUAL at 1.5 inches: at 2 its legend, broken and above the plot, now leaves the layout room)
NARROW_KINDS = [("CURVE_DUAL", 1.5), ("TALLY", 2), ("PRESET2_PAIR_GAPFILL", 2), ("PRESET3_PAIR_GAPCOLUMN", 2),
                ("CURVE_MANY", 1)]


@pytest.mark.parametrize("kind, width", NARROW_KINDS, ids=[k for k, _ in NARROW_KINDS])
def test_narrow_picture_keeps_matplotlib_layout_warning_off_the_console(kind, width):
    """matplotlib's "Tight layout not applied" stays off standard error, and the picture is the one
    drawn where the warning reaches it: the package's filter put into a list the warnings
    machinery does not read."""
    code = PRELUDE + NARROW + textwrap.dedent(f"""
        real = base.warnings
        base.warnings = types.SimpleNamespace(filters=[])
        shown = narrow({kind!r}, {width})
        print("-- quiet from here", file=sys.stderr, flush=True)
        base.warnings = real
        quiet = narrow({kind!r}, {width})
        assert quiet == shown, "the picture changed"
        """)
    proc = subprocess.run([sys.executable, "-W", "always", "-c", code], capture_output=True, text=True,
                          timeout=120, stdin=subprocess.DEVNULL)
    assert proc.returncode == 0, proc.stderr
    before, after = proc.stderr.split("-- quiet from here\n")
    assert "UserWarning: Tight layout not applied" in before   # the case shows the warning
    assert after == ""


def test_layout_warning_of_other_threads_still_shown():
    """While one thread draws narrow pictures, another thread's warnings of the same text reach
    `showwarning`, every one of them; the drawing thread's none."""
    code = PRELUDE + NARROW + textwrap.dedent("""
        shown = []
        warnings.simplefilter("always")
        warnings.showwarning = lambda message, *rest: shown.append((threading.get_ident(), str(message)))
        drawing = threading.Thread(target=lambda: [narrow("CURVE_DUAL", 1.5) for _ in range(3)])
        drawing.start()
        sent = 0
        while drawing.is_alive():
            warnings.warn("Tight layout not applied. (another thread's)", UserWarning)
            sent += 1
        drawing.join()
        mine = threading.get_ident()
        assert sent > 0 and len(shown) == sent and {who for who, _ in shown} == {mine}, (sent, len(shown))
        """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300,
                          stdin=subprocess.DEVNULL)
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr
