"""Shared by the benchmarks: timing, medians and the report lines.

Not a benchmark itself (`make bench` runs benchmarks/[!_]*.py)."""

import gc
import os
import statistics
import time

REPEAT = int(os.environ.get("BENCH_REPEAT", "11"))


def timed(fn, *args):
    """Seconds one call of fn(*args) takes, with the collector run before."""
    gc.collect()
    start = time.perf_counter()
    fn(*args)
    return time.perf_counter() - start


def compare(package, baseline, prepare=lambda: (), repeat=REPEAT, warm_up=True, beside=None):
    """Median seconds of package(*prepare()) and baseline(*prepare()), the two
    run alternately so that drift of the machine hits both alike; a warm-up
    call of each (unless the caller has just run both) is not counted.  With
    `beside`, a further way timed in the same rounds, its median comes third."""
    sides = [package, baseline] + ([beside] if beside else [])
    if warm_up:
        for side in sides:
            timed(side, *prepare())
    times = [[] for _ in sides]
    for _ in range(repeat):
        for side, spent in zip(sides, times):
            spent.append(timed(side, *prepare()))
    return tuple(statistics.median(spent) for spent in times)


def report(label, ours, theirs, target, unit="s"):
    """One result line: both medians, the ratio and whether it meets the target."""
    ratio = ours / theirs
    verdict = "ok" if ratio <= target else "MISSED"
    print(f"{label:<34} package {ours:9.3f} {unit}  baseline {theirs:9.3f} {unit}  "
          f"ratio {ratio:5.3f}  (target <= {target:.2f}: {verdict})", flush=True)
    return ratio


def header(title, runs=REPEAT):
    print(f"{title}  [cores: {os.cpu_count()}, runs per median: {runs}]", flush=True)
