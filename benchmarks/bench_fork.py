"""Fork: a process that has drawn one chart with the package forks, against a
process that drew the same picture by hand (pandas + matplotlib, benchmark 1's
script for `curve_solo` at 1,000 points).

    .venv/bin/python benchmarks/bench_fork.py
    .venv/bin/python benchmarks/bench_fork.py --side package|baseline   # one process, prints JSON

Two figures per side, each measured in a fresh interpreter per round, the
sides alternating:
- fork to child: from just before `os.fork()` in the parent to the child's
  first statement (the fork handlers of every imported module run in between),
  FORKS forks per process;
- a pool of trivial tasks: a `fork` pool of POOL_SIZE workers with
  `maxtasksperchild=1` (a new worker for every task) mapping `abs` over
  POOL_TASKS numbers, from the pool's start to its `join()`, POOL_RUNS per
  process.
Before timing, both sides' pictures are checked to be the same PNG, byte for byte.
"""

import hashlib
import json
import multiprocessing
import os
import statistics
import subprocess
import sys
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _util import REPEAT, header, report  # noqa: E402

TARGET = 1.20
FORKS = 50
POOL_SIZE = 4
POOL_TASKS = 100
POOL_RUNS = 3


def draw(side):
    """The one chart of the process: its picture's digest."""
    from bench_drawing import configure, make_series, script_solo

    if side == "package":
        from vorm_data_api import chart as front
        from vorm_data_api.base import Serie
        picture = front.chart_with_data("CURVE_SOLO", make_series(1, 1_000, Serie)).zmpl.base64_str
    else:
        configure()
        picture = script_solo(make_series(1, 1_000, types.SimpleNamespace))
    return hashlib.sha256(picture.encode()).hexdigest()


def fork_to_child():
    """Seconds from before os.fork() to the child's first statement."""
    read, write = os.pipe()
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        reached = time.perf_counter()
        os.write(write, repr(reached).encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as pipe:
        reached = float(pipe.read())
    os.waitpid(pid, 0)
    return reached - start


def pool_of_trivial_tasks():
    """Seconds a fork pool with a new worker per task takes for POOL_TASKS trivial tasks."""
    start = time.perf_counter()
    pool = multiprocessing.get_context("fork").Pool(POOL_SIZE, maxtasksperchild=1)
    pool.map(abs, range(POOL_TASKS), chunksize=1)
    pool.close()
    pool.join()
    return time.perf_counter() - start


def one_side(side):
    picture = draw(side)
    forks = [fork_to_child() for _ in range(FORKS)]
    pools = [pool_of_trivial_tasks() for _ in range(POOL_RUNS)]
    return {"picture": picture, "forks": forks, "pools": pools}


def run_side(side):
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--side", side],
                          capture_output=True, text=True, check=True)
    return json.loads(proc.stdout.splitlines()[-1])


def main():
    if sys.argv[1:2] == ["--side"]:
        print(json.dumps(one_side(sys.argv[2])))
        return

    header(f"Benchmark 6: fork after one chart ({FORKS} forks and {POOL_RUNS} pools per process)", REPEAT)
    sides = {"package": {"forks": [], "pools": [], "pictures": set()},
             "baseline": {"forks": [], "pools": [], "pictures": set()}}
    for _ in range(REPEAT):
        for side, got in sides.items():
            result = run_side(side)
            got["forks"] += result["forks"]
            got["pools"] += result["pools"]
            got["pictures"].add(result["picture"])
    pictures = sides["package"]["pictures"] | sides["baseline"]["pictures"]
    assert len(pictures) == 1, "the two sides' pictures differ"
    ours, theirs = sides["package"], sides["baseline"]
    report("fork to child's first statement", statistics.median(ours["forks"]) * 1000,
           statistics.median(theirs["forks"]) * 1000, TARGET, unit="ms")
    report(f"pool, {POOL_TASKS} tasks, maxtasksperchild=1", statistics.median(ours["pools"]),
           statistics.median(theirs["pools"]), TARGET)


if __name__ == "__main__":
    main()
