"""Soak: charts served by gunicorn, each request drawing a chart from a grammar
while a `fork` pool (`maxtasksperchild=1`) draws another; counts the pool
children that hang.

    .venv/bin/python scripts/soak_fork_pool.py [--requests 3000] [--clients 8]
        [--worker-class gthread|sync] [--threads 4] [--workers 2] [--max-requests 50] [--preload]

gunicorn, and py-spy for the stacks of a hung child, are installed for this
script only, with pip into build/soak-tools/ (neither is a dependency of the
package). The sample data API of `make demo` serves the series from a child
process. A pool child still running CHILD_WAIT seconds after its work was due
is counted as hung: its stacks (py-spy with native frames, and gdb's) go to the
run's directory, then it is killed so that the request ends. The run's
directory (printed at the end) keeps gunicorn's log and those stacks.

Set-up of the issue this reproduces: gthread, 4 threads, 2 workers,
`--max-requests 50`, no `--preload`. gunicorn's graceful timeout is raised to
300 s here so that a worker ending after its last request waits for the
stacks of a hung child instead of leaving it behind uncounted.
"""

import argparse
import collections
import http.client
import json
import os
import re
import runpy
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
TOOLS = REPO / "build" / "soak-tools"
TOOL_PACKAGES = ["gunicorn==27.0.1", "py-spy==0.4.4"]
CHILD_WAIT = 60

APP = textwrap.dedent(r'''
    """The soak's WSGI application: a chart in the request's thread, another in a fork pool."""
    import json, multiprocessing, os, signal, subprocess, threading, time

    import vorm_data_api
    from vorm_data_api._mychart.base import _lock, plt
    from vorm_data_api.chart import chart_with_grammar

    vorm_data_api.set_global_var(url=os.environ["SOAK_DATA_URL"], headers={})
    RUN = os.environ["SOAK_RUN_DIR"]
    PY_SPY = os.environ["SOAK_PY_SPY"]
    CHILD_WAIT = float(os.environ["SOAK_CHILD_WAIT"])
    MINE = "(CURVE_SOLO (SERIE ID000001 (start_date 2023-01-01)) (title 螺纹钢现货价格))"
    THEIRS = "(CURVE_MANY ((SERIE ID000001 (start_date 2022-01-01)) (SERIE ID000004)) (title 钢材现货))"
    served = 0
    count_lock = threading.Lock()


    def picture(grammar):
        chart = chart_with_grammar(grammar, None)
        try:
            return len(chart.zmpl.base64_str)
        finally:
            with _lock:
                plt.close(chart.zmpl.figure)


    def sigterm_ends_the_child():
        # a pool child inherits the worker's SIGTERM handler: the default ends it on terminate()
        signal.signal(signal.SIGTERM, signal.SIG_DFL)


    def running(pid):
        # alive and not yet reaped (a zombie has ended)
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False


    def stacks(pid, number):
        # a hung child's stacks (Python's, then the native ones with the futex word waited on), then
        # it is killed
        out = os.path.join(RUN, f"hung-{os.getpid()}-{number}-{pid}.txt")
        with open(out, "w") as f:
            for cmd in ([PY_SPY, "dump", "--pid", str(pid)],
                        ["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt", "-ex", "frame 0",
                         "-ex", "info registers rdi rsi rdx rcx", "-ex", "x/2wx $rsi"]):
                f.write("$ " + " ".join(cmd) + "\n")
                f.flush()
                subprocess.run(cmd, stdout=f, stderr=subprocess.STDOUT, timeout=120)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        return out


    def app(environ, start_response):
        global served
        with count_lock:
            served += 1
            number = served
        pool = multiprocessing.get_context("fork").Pool(1, maxtasksperchild=1, initializer=sigterm_ends_the_child)
        hung = []
        try:
            pending = pool.apply_async(picture, (THEIRS,))
            mine = picture(MINE)
            pending.wait(CHILD_WAIT)
            pool.close()
            joined = threading.Thread(target=pool.join, daemon=True)
            joined.start()
            joined.join(CHILD_WAIT)
            for child in list(pool._pool):      # still running: hung
                if child.exitcode is None and running(child.pid):
                    hung.append({"pid": child.pid, "stacks": stacks(child.pid, number)})
            joined.join(CHILD_WAIT)
            theirs = pending.get(0) if pending.ready() else None
        finally:
            pool.terminate()
        body = json.dumps({"worker": os.getpid(), "request": number, "mine": mine, "theirs": theirs,
                           "hung": hung}).encode()
        start_response("200 OK", [("Content-Type", "application/json"), ("Content-Length", str(len(body)))])
        return [body]
''')


def tools():
    """gunicorn and py-spy in build/soak-tools (installed on first use)."""
    marker = TOOLS / (".installed-" + "-".join(TOOL_PACKAGES))
    if not marker.exists():
        shutil.rmtree(TOOLS, ignore_errors=True)
        subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--target", str(TOOLS), *TOOL_PACKAGES],
                       check=True)
        marker.touch()
    return TOOLS, TOOLS / "bin" / "py-spy"


def serve_data():
    """The sample data API in this process until stdin closes; prints its address."""
    demo = runpy.run_path(str(HERE / "demo.py"))
    api = demo["DataApi"](demo["sample_series"]())
    print(api.url, flush=True)
    sys.stdin.read()
    api.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, timeout):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", "/", headers={"Connection": "close"})
        reply = conn.getresponse()
        data = reply.read()
        return reply.status, (json.loads(data) if reply.status == 200 else data.decode(errors="replace"))
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--requests", type=int, default=3000)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--worker-class", default="gthread")
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--max-requests", type=int, default=50)
    parser.add_argument("--preload", action="store_true")
    parser.add_argument("--serve-data", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve_data:
        return serve_data()

    tools_dir, py_spy = tools()
    run = Path(tempfile.mkdtemp(prefix="soak-fork-pool-"))
    (run / "soak_app.py").write_text(APP, encoding="utf-8")
    data = subprocess.Popen([sys.executable, __file__, "--serve-data"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    data_url = data.stdout.readline().strip()
    port = free_port()
    setup = ["-k", args.worker_class, "-w", str(args.workers), "--max-requests", str(args.max_requests)]
    if args.worker_class == "gthread":
        setup += ["--threads", str(args.threads)]
    if args.preload:
        setup += ["--preload"]
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(tools_dir), str(run)]), "MPLBACKEND": "Agg",
           "SOAK_DATA_URL": data_url, "SOAK_RUN_DIR": str(run), "SOAK_PY_SPY": str(py_spy),
           "SOAK_CHILD_WAIT": str(CHILD_WAIT)}
    log = open(run / "gunicorn.log", "w")
    server = subprocess.Popen([sys.executable, "-m", "gunicorn", *setup, "--graceful-timeout", "300",
                               "--timeout", "600", "-b", f"127.0.0.1:{port}", "soak_app:app"],
                              env=env, cwd=run, stdout=log, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 120
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline or server.poll() is not None:
                    sys.exit(f"gunicorn did not start: see {run / 'gunicorn.log'}")
                time.sleep(0.2)

        results, failures, closed = [], collections.Counter(), [0]
        lock = threading.Lock()
        left = iter(range(args.requests))
        started = time.monotonic()

        def client():
            while True:
                with lock:
                    if next(left, None) is None:
                        return
                for _ in range(5):   # a connection a restarting worker closes unanswered is tried again
                    try:
                        status, body = get(port, timeout=4 * CHILD_WAIT + 300)
                        break
                    except (http.client.RemoteDisconnected, ConnectionResetError) as exc:
                        status, body = None, repr(exc)
                        with lock:
                            closed[0] += 1
                    except OSError as exc:
                        status, body = None, repr(exc)
                        break
                with lock:
                    if status == 200:
                        results.append(body)
                        if len(results) % 250 == 0:
                            print(f"{len(results)} requests answered ({time.monotonic() - started:.0f} s)",
                                  flush=True)
                    else:
                        failures[f"{status}: {str(body)[:200]}"] += 1

        clients = [threading.Thread(target=client) for _ in range(args.clients)]
        for c in clients:
            c.start()
        for c in clients:
            c.join()
        elapsed = time.monotonic() - started
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=360)
        except subprocess.TimeoutExpired:
            server.kill()
        log.close()
        data.stdin.close()
        data.wait()

    text = (run / "gunicorn.log").read_text(errors="replace")
    restarts = len(re.findall("Autorestarting worker", text))
    hung = [h | {"worker": r["worker"], "request": r["request"]} for r in results for h in r["hung"]]
    lost = sum(1 for r in results if r["theirs"] is None)
    print(f"set-up: {' '.join(setup)}; {args.clients} clients")
    print(f"requests answered: {len(results)} of {args.requests} in {elapsed:.0f} s; failed: {sum(failures.values())}")
    for what, n in failures.most_common():
        print(f"  {n} x {what}")
    print(f"connections closed unanswered by a restarting worker, tried again: {closed[0]}")
    print(f"worker restarts (\"Autorestarting worker\"): {restarts}")
    print(f"pool children hung: {len(hung)} (requests without the pool's picture: {lost})")
    for h in hung:
        print(f"  worker {h['worker']}, its request {h['request']}: stacks in {h['stacks']}")
    print(f"run directory: {run}")


if __name__ == "__main__":
    main()
