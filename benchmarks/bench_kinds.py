"""Every chart kind on the main path (`chart_with_data` and the chart's kept
picture, `chart.zmpl.base64_str`) at 120, 3,650 and 36,500 daily points, with
its floor beside it: one tight layout + PNG encode (300 dpi) of the finished
figure, the least any way of making that picture must spend.  (An export of the
figure after the chart costs one more layout + encode, about the floor.)

    .venv/bin/python benchmarks/bench_kinds.py [KIND ...]

A kind that takes several series gets BENCH_KINDS_SERIES of them (default 2;
5 for the ten-year profile).  Medians of BENCH_KINDS_REPEAT runs (default 3)
at 120 points, one run at 3,650 and 36,500 (a run there takes from a tenth of a
second to many seconds, and the growth target leaves room for the noise).  "growth" is the time per point
at 36,500 over the time per point at 3,650 (target <= 2.00): a kind whose cost
grows faster than its points shows there.  The six kinds that draw a bar per
point take minutes at 36,500 points (matplotlib makes and draws one patch per
bar), so `make bench` leaves that column out for them; BENCH_KINDS_FULL=1
measures it too.  The two growth templates need observations a year apart:
120 daily points are too few, and that column is left out for them.
"""

import base64
import contextlib
import io
import os
import statistics
import sys
import warnings

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _util import timed  # noqa: E402

POINTS = (120, 3_650, 36_500)
SERIES = int(os.environ.get("BENCH_KINDS_SERIES", "2"))
REPEAT = int(os.environ.get("BENCH_KINDS_REPEAT", "3"))
GROWTH_TARGET = 2.0
FULL = os.environ.get("BENCH_KINDS_FULL", "") not in ("", "0")
BAR_KINDS = {"COLUMN_SOLO", "COLUMN_MANY_CLUSTER", "COLUMN_MANY_PILE", "PRESET3_PAIR_GAPCOLUMN",
             "PRESET4_COLUMN_GROWTH", "PRESET5_CURVE_COLUMN"}
YEAR_KINDS = {"PRESET1_CURVE_GROWTH", "PRESET4_COLUMN_GROWTH"}


def make_series(factory, count, n):
    """`count` daily series of n points ending 2024-12-31."""
    dates = pd.date_range(end="2024-12-31", periods=n, freq="D").date
    return [factory(pd.DataFrame({"date": dates, "value": np.cumsum(np.random.default_rng(i).standard_normal(n)) + 100}),
                    f"ID{i + 1:06d}", f"序列{i + 1}", "万吨", "日", "Velmora") for i in range(count)]


def main():
    from vorm_data_api import chart as front
    from vorm_data_api.base import Serie
    from vorm_data_api._mychart.base import plt

    # a hundred seasons of lines leave tight_layout no room; it says so on every draw
    warnings.simplefilter("ignore", UserWarning)
    kinds = sys.argv[1:] or [kind for kind, _ in front.chart_get_type_lst()]

    def counted(kind):
        num = front.CHART_DICT[kind]["chart"].num
        return 1 if num in ("0", "1") else 2 if num == "2" else SERIES

    def main_path(kind, arg):
        with contextlib.redirect_stdout(io.StringIO()):     # digest prints its summary table
            return front.chart_with_data(kind, arg).zmpl.base64_str

    def floor():
        buffer = io.BytesIO()
        plt.tight_layout(pad=0.5)
        plt.savefig(buffer, format="png", dpi=300)
        base64.b64encode(buffer.getvalue()).decode("utf-8")

    print(f"Every kind: main path and floor, seconds  [cores: {os.cpu_count()}, series per multi-series kind: "
          f"{SERIES}, runs per median: {REPEAT} at {POINTS[0]:,} points, else 1, bar kinds at {POINTS[-1]:,}: "
          f"{'measured' if FULL else 'left out (BENCH_KINDS_FULL=1)'}]", flush=True)
    head = "".join(f"{n:>10,} pts floor  " for n in POINTS)
    print(f"{'kind':<24} {'series':>6}  {head}  growth  floor growth", flush=True)
    worst = 0.0
    for kind in kinds:
        count = counted(kind)
        mains, floors = [], []
        for n in POINTS:
            if (n == POINTS[-1] and kind in BAR_KINDS and not FULL) or (n <= 366 and kind in YEAR_KINDS):
                mains.append(None)
                floors.append(None)
                continue
            series = make_series(Serie, count, n)
            arg = series if count > 1 else series[0]
            runs = REPEAT if n == POINTS[0] else 1
            ours, least = [], []
            for _ in range(runs):
                plt.close("all")
                ours.append(timed(main_path, kind, arg))
                least.append(timed(floor))
            plt.close("all")
            mains.append(statistics.median(ours))
            floors.append(statistics.median(least))
        cells = "".join(f"{m:10.3f} {f:9.3f}  " if m is not None else f"{'-':>10} {'-':>9}  "
                        for m, f in zip(mains, floors))
        if None in mains[1:]:
            print(f"{kind:<24} {count:>6}  {cells}{'-':>10} {'-':>9}  ", flush=True)
            continue
        growth = (mains[2] / POINTS[2]) / (mains[1] / POINTS[1])
        floor_growth = (floors[2] / POINTS[2]) / (floors[1] / POINTS[1])
        worst = max(worst, growth)
        verdict = "ok" if growth <= GROWTH_TARGET else "MISSED"
        print(f"{kind:<24} {count:>6}  {cells}  {growth:5.2f}  {floor_growth:5.2f}  {verdict}", flush=True)
    print(f"Every kind: worst growth of time per point, {POINTS[1]:,} to {POINTS[2]:,}: {worst:.2f} "
          f"(target <= {GROWTH_TARGET:.2f}){'' if FULL else ', bar kinds left out'}", flush=True)


if __name__ == "__main__":
    main()
