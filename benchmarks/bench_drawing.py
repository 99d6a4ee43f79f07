"""Drawing: the main path, `chart_with_data` and the chart's kept picture
(`chart.zmpl.base64_str`, one encode), against a hand-written pandas + matplotlib
script that draws the same picture and encodes it once (the work a user needs);
then the peak memory of the line cases' run against the script's.

    .venv/bin/python benchmarks/bench_drawing.py        # both benchmarks
    .venv/bin/python benchmarks/bench_drawing.py --rss package|baseline   # one side, prints peak RSS

Before timing, each case checks that both sides, and the export, give the same
PNG, byte for byte.  The line "chart + export" is a note only: the documented
two-encode path, `chart_with_data` + `chart_save_current_plt_to_base64_str`
(which lays out and encodes the figure again), timed in the same rounds, with
its ratio against the script and against the script plus a second layout +
encode of its finished figure.  The bar cases take BENCH_BAR_REPEAT runs per
median (default 3): one run costs seconds.
"""

import base64
import io
import os
import resource
import statistics
import subprocess
import sys
import types

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _util import compare, header, report, timed  # noqa: E402

SIZES = (1_000, 10_000, 100_000)
CYCLE_POINTS = 3_653          # ten years of daily values
BAR_POINTS = 3_650
BAR_REPEAT = int(os.environ.get("BENCH_BAR_REPEAT", "3"))
TIME_TARGET = 1.05
BAR_TARGET = 1.10
RSS_TARGET = 1.10
RSS_RUNS = 3

# The hand-written script's palette (the same colours as the package's).
PALETTE = [[r / 255, g / 255, b / 255] for r, g, b in (
    (192, 0, 0), (0, 76, 153), (153, 153, 153), (237, 148, 32), (68, 147, 74),
    (128, 76, 163), (36, 162, 199), (220, 85, 138), (140, 96, 56), (189, 189, 34),
    (23, 190, 207), (0, 0, 0), (245, 196, 70), (101, 147, 201), (208, 127, 103),
    (88, 116, 90), (255, 127, 127), (0, 128, 128), (170, 110, 40), (106, 61, 154))]


def line_cases():
    for n in SIZES:
        yield "curve_solo", 1, n
    for n in SIZES:
        yield "curve_many", 5, n
    yield "curve_cycle", 1, CYCLE_POINTS


def cases():
    """(kind, series, points, target, runs per median)"""
    for kind, count, n in line_cases():
        yield kind, count, n, TIME_TARGET, None
    yield "column_solo", 1, BAR_POINTS, BAR_TARGET, BAR_REPEAT
    yield "column_many_cluster", 3, BAR_POINTS, BAR_TARGET, BAR_REPEAT


def make_series(count, n, factory):
    """`count` daily series of n points ending 2024-12-31 (calendar dates, float values)."""
    dates = pd.date_range(end="2024-12-31", periods=n, freq="D").date
    out = []
    for i in range(count):
        values = np.cumsum(np.random.default_rng(i).standard_normal(n)) + 100
        df = pd.DataFrame({"date": dates, "value": values})
        out.append(factory(df=df, kovant_id=f"ID{i + 1:06d}", name=f"序列{i + 1}", unit="万吨",
                           freq="日", data_source="Velmora"))
    return out


# --------------------------------------------------------------------------- hand-written script

def configure():
    """The rc settings the script sets itself: headless backend, CJK fonts first, ASCII minus."""
    import matplotlib
    matplotlib.use("Agg")
    rc = matplotlib.rcParams
    fonts = ["WenQuanYi Micro Hei", "Noto Sans CJK SC", "SimHei", "Microsoft YaHei"]
    rc["font.family"] = "sans-serif"
    rc["font.sans-serif"] = fonts + [f for f in rc["font.sans-serif"] if f not in fonts]
    rc["axes.unicode_minus"] = False


def xticks(labels):
    """About ten evenly spaced labels, the last one always kept."""
    n = len(labels)
    step = max(1, -(-n // 10))
    positions = list(range((n - 1) % step if n else 0, n, step))
    return positions, [labels[i] for i in positions]


def legend(ax):
    """The legend at the best place, without frame, each text on a ground of the plot's colour."""
    for text in ax.legend(loc="best", frameon=False, fontsize=9).get_texts():
        text.set_bbox({"facecolor": ax.get_facecolor(), "edgecolor": "none"})


def finish(plt, ax, sources, labels, slant=True):
    """Margins, the data-source note and the x labels (more than five slanted)."""
    plt.subplots_adjust(left=0.1, right=0.9, top=0.88, bottom=0.15)
    ax.set_xlabel("数据来源：" + "，".join(dict.fromkeys(sources)), loc="left", fontsize=8)
    positions, text = xticks(labels)
    ax.set_xticks(positions)
    if slant and len(text) > 5:
        ax.set_xticklabels(text, rotation=30, ha="right")
    else:
        ax.set_xticklabels(text)


def png(plt):
    """Base64 PNG text of the current figure: tight layout, 300 dpi."""
    buffer = io.BytesIO()
    plt.tight_layout(pad=0.5)
    plt.savefig(buffer, format="png", dpi=300)
    return base64.b64encode(buffer.getvalue()).decode("utf-8")


def fill_inside(column):
    """Gaps between the first and the last value take the value above them."""
    return column.ffill().where(column.bfill().notna())


def script_solo(series):
    import matplotlib.pyplot as plt
    s = series[0]
    labels = s.df["date"].tolist()
    frame = pd.DataFrame({"value": s.df["value"].to_numpy()})
    ax = frame.plot(color=PALETTE, legend=False)
    ax.set_xlim(0, len(frame) - 1)
    finish(plt, ax, [s.data_source], labels)
    return png(plt)


def aligned(series):
    """The series side by side on their dates, gaps inside each filled."""
    columns = []
    for s in series:
        dates = pd.to_datetime(s.df["date"]).dt.date
        label = f"{s.name} ({s.unit})" if s.unit else s.name
        columns.append(pd.Series(s.df["value"].to_numpy(), index=dates.to_numpy(), name=label))
    return pd.concat(columns, axis=1).sort_index().apply(fill_inside)


def script_many(series):
    import matplotlib.pyplot as plt
    table = aligned(series)
    labels = table.index.tolist()
    frame = table.reset_index(drop=True)
    ax = frame.plot(color=PALETTE)
    legend(ax)
    finish(plt, ax, [s.data_source for s in series], labels)
    return png(plt)


def script_cycle(series):
    import matplotlib.pyplot as plt
    s = series[0]
    dates = pd.to_datetime(s.df["date"])
    long = pd.DataFrame({"year": dates.dt.year, "day": dates.dt.strftime("%m-%d"), "value": s.df["value"]})
    table = long.pivot(index="day", columns="year", values="value").sort_index()
    table.columns = [str(c) for c in table.columns]
    table = table.dropna(how="all").dropna(how="all", axis=1)
    latest = max(table.columns)
    for c in table.columns:
        table[c] = fill_inside(table[c]) if c == latest else table[c].ffill()
    labels = table.index.tolist()
    frame = table.reset_index(drop=True)
    ax = frame.plot(color=PALETTE[::-1])
    if frame.iloc[:, -1].count() == 1:
        ax.lines[-1].set_marker("_")
    legend(ax)
    ax.set_xlim(0, len(frame) - 1)
    finish(plt, ax, [s.data_source], labels, slant=False)
    return png(plt)


def script_column_solo(series):
    """pandas' bar plot given only the ticks that will be labelled."""
    import matplotlib.pyplot as plt
    s = series[0]
    labels = s.df["date"].tolist()
    frame = pd.DataFrame({"value": s.df["value"].to_numpy()})
    ax = frame.plot.bar(color=PALETTE, legend=False, xticks=xticks(labels)[0])
    ax.set_xlim(-1, len(frame))
    finish(plt, ax, [s.data_source], labels)
    return png(plt)


def script_column_many_cluster(series):
    """One group of bars per date, 0.8 wide, one bar per series."""
    import matplotlib.pyplot as plt
    table = aligned(series)
    labels = table.index.tolist()
    frame = table.reset_index(drop=True)
    _, ax = plt.subplots()
    span = 0.8 / frame.shape[1]
    left = np.arange(len(frame)) - (0.8 - span) / 2
    for k, column in enumerate(frame.columns):
        ax.bar(left + k * span, frame[column], span, color=PALETTE[k], label=column)
    legend(ax)
    finish(plt, ax, [s.data_source for s in series], labels)
    return png(plt)


SCRIPTS = {"curve_solo": script_solo, "curve_many": script_many, "curve_cycle": script_cycle,
           "column_solo": script_column_solo, "column_many_cluster": script_column_many_cluster}


# --------------------------------------------------------------------------- package

def package_chart(kind, series):
    """The main path: the chart and its kept picture."""
    from vorm_data_api import chart as front
    return front.chart_with_data(kind.upper(), series).zmpl.base64_str


def package_chart_export(kind, series):
    """The two-encode path: the chart, then the export of the current figure."""
    from vorm_data_api import chart as front
    front.chart_with_data(kind.upper(), series)
    return front.chart_save_current_plt_to_base64_str()


# --------------------------------------------------------------------------- runs

def run_all_once(side):
    """Benchmark 1's line cases, one pass, on one side; returns the peak RSS in MiB."""
    if side == "package":
        from vorm_data_api.base import Serie
        from vorm_data_api._mychart.base import plt
        factory, draw = Serie, package_chart
    else:
        configure()
        import matplotlib.pyplot as plt
        factory = types.SimpleNamespace
        draw = lambda kind, series: SCRIPTS[kind](series)  # noqa: E731
    for kind, count, n in line_cases():
        draw(kind, make_series(count, n, factory))
        plt.close("all")
    return peak_mib()


def peak_mib():
    """This process's peak resident memory in MiB.  Linux's VmHWM belongs to the
    process's own memory map; ru_maxrss also keeps the peak of the parent that
    started it (carried over the exec), so a child of a large parent reports the
    parent's size."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def peak_rss(side):
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--rss", side],
                          capture_output=True, text=True, check=True)
    return float(proc.stdout.split()[-1])


def main():
    if sys.argv[1:2] == ["--rss"]:
        print(f"{run_all_once(sys.argv[2]):.1f}")
        return

    from vorm_data_api.base import Serie
    from vorm_data_api._mychart.base import plt
    configure()

    header("Benchmark 1: drawing (chart_with_data + the chart's kept picture), against a script that encodes once")
    worst = {}
    for kind, count, n, target, repeat in cases():
        def prepare(count=count, n=n):
            plt.close("all")
            return (make_series(count, n, Serie),)

        # the same picture, byte for byte (and, for the bars, the warm-up)
        script = SCRIPTS[kind](*prepare())
        assert package_chart(kind, *prepare()) == script, f"{kind}: pictures differ"
        assert package_chart_export(kind, *prepare()) == script, f"{kind}: exported picture differs"
        ours, theirs, exported = compare(lambda series: package_chart(kind, series), SCRIPTS[kind], prepare,
                                         beside=lambda series: package_chart_export(kind, series),
                                         **({"repeat": repeat, "warm_up": False} if repeat else {}))
        # the note's like-for-like: a second layout + encode of the script's finished figure
        SCRIPTS[kind](*prepare())
        second = statistics.median(timed(png, plt) for _ in range(1 if repeat else 3))
        plt.close("all")
        label = f"{kind} ({count} x {n:,})"
        ratio = report(label, ours, theirs, target)
        worst[target] = max(worst.get(target, 0.0), ratio)
        print(f"{'':<34} chart + export {exported:9.3f} s  ratio {exported / theirs:5.3f}, against script + "
              f"second encode ({theirs + second:.3f} s) {exported / (theirs + second):5.3f}  (note, not a target)",
              flush=True)
    for target, ratio in sorted(worst.items()):
        print(f"Benchmark 1 worst ratio, cases with target {target:.2f}: {ratio:.3f}", flush=True)

    header("Benchmark 4: peak RSS of benchmark 1's line cases (one pass, fresh interpreter each)", RSS_RUNS)
    ours = statistics.median(peak_rss("package") for _ in range(RSS_RUNS))
    theirs = statistics.median(peak_rss("baseline") for _ in range(RSS_RUNS))
    report("peak RSS", ours, theirs, RSS_TARGET, unit="MiB")


if __name__ == "__main__":
    main()
