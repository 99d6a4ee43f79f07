"""Long labels: a chart whose title or series name is 2,000 characters long
(the grammar's cap), which the picture step breaks into lines, against the same
chart whose label is handed in already broken, as the picture step draws it:
what breaking the label costs beyond drawing its lines.

    .venv/bin/python benchmarks/bench_labels.py

Cases: the title of `curve_solo` (1,000 daily points), a series name in the
legend of `curve_many` (2 series) and a row name of `digest` (2 series), each
at 2,000 characters, and the title at 500 characters beside it: breaking that
grows faster than the label shows as a larger ratio at 2,000. Before timing,
each case checks that the label handed in broken is drawn as the package drew
the long one, line for line. Medians of BENCH_REPEAT runs (default 11), the two
sides alternating.
"""

import contextlib
import io
import os
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _util import compare, header, report  # noqa: E402

TARGET = 1.30
POINTS = 1_000
# A name as statistical databases write them: words parted by ":".
WORDS = ("中国:规模以上工业企业:产成品存货:累计同比:东部地区:制造业:黑色金属冶炼和压延加工业:"
         "季调后数据:按月统计口径调整后的结果数据:全国合计:不含港澳台地区:当期值:")


def label(length):
    return (WORDS * (length // len(WORDS) + 1))[:length]


def make_series(names):
    """Daily series of POINTS points ending 2024-12-31, named `names`, without a unit."""
    from vorm_data_api.base import Serie
    dates = pd.date_range(end="2024-12-31", periods=POINTS, freq="D").date
    return [Serie(df=pd.DataFrame({"date": dates,
                                   "value": np.cumsum(np.random.default_rng(i).standard_normal(POINTS)) + 100}),
                  kovant_id=f"ID{i + 1:06d}", name=name, unit=None, freq="日", data_source="Velmora")
            for i, name in enumerate(names)]


def title_case(kind):
    def chart(text):
        from vorm_data_api import chart as front
        return front.chart_with_data(kind, make_series(["螺纹钢"]), {"title": text})

    def drawn(made):
        return made.zmpl.figure._suptitle.get_text()
    return chart, drawn


def name_case(kind):
    def chart(text):
        from vorm_data_api import chart as front
        with contextlib.redirect_stdout(io.StringIO()):  # DIGEST prints its table
            return front.chart_with_data(kind, make_series([text, "热卷"]))

    def drawn(made):
        fig = made.zmpl.figure
        if kind == "DIGEST":
            (table,) = fig.axes[0].tables
            return table.get_celld()[1, -1].get_text().get_text()
        (legend,) = [ax.get_legend() for ax in fig.axes if ax.get_legend() is not None]
        return legend.get_texts()[0].get_text()
    return chart, drawn


CASES = [("curve_solo title", title_case("CURVE_SOLO"), 500),
         ("curve_solo title", title_case("CURVE_SOLO"), 2_000),
         ("curve_many legend name", name_case("CURVE_MANY"), 2_000),
         ("digest row name", name_case("DIGEST"), 2_000)]


def main():
    from vorm_data_api._mychart.base import plt

    header("Long labels: a label the picture step breaks, against the same label handed in broken")
    worst = 0.0
    for name, (chart, drawn), length in CASES:
        long = label(length)
        broken = drawn(chart(long))
        plt.close("all")
        assert "\n" in broken and broken.replace("\n", "") == long.replace(" ", ""), f"{name}: not broken"
        assert drawn(chart(broken)) == broken, f"{name}: the broken label is drawn otherwise"
        plt.close("all")

        def side(text):
            chart(text)
            plt.close("all")
        ours, theirs = compare(lambda: side(long), lambda: side(broken))
        lines = broken.count("\n") + 1
        ratio = report(f"{name}, {length:,} chars ({lines} lines)", ours, theirs, TARGET)
        worst = max(worst, ratio)
    print(f"Long labels worst ratio: {worst:.3f}", flush=True)


if __name__ == "__main__":
    main()
