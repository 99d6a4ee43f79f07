"""A process that forks while another thread draws: the child, forked with
that thread stopped at any point of its chart, draws the picture drawn alone
within a time limit, and the parent's fork returns. The first chart of a
process imports and builds nothing (that work is done at the package's
import), so no thread is ever inside an import or a build for a child to
inherit half done.

Each case runs in a subprocess of its own with alarms: a hung child is killed
and reported, a hung parent ends by its alarm."""

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

COMMON = textwrap.dedent(r"""
    import datetime, io, itertools, json, os, signal, sys, threading, time, traceback
    import matplotlib._mathtext
    import matplotlib.artist
    import matplotlib.figure
    import pandas as pd
    import pyparsing
    from vorm_data_api import chart as front
    from vorm_data_api._mychart import base
    from vorm_data_api.base import Serie

    plt = base.plt
    lock = base._lock
    plt.rcParams["figure.figsize"] = (3.2, 2.4)
    signal.alarm(240)   # a parent that hangs (a fork that never returns) ends here

    # a chart (pandas' plotting) and a lunar seasonal chart (the lunar table) under a mathtext title
    CHARTS = [("CURVE_SOLO", "铜价"), ("CURVE_MOON_CYCLE", r"$\max_{0 \leq t \leq T} p_t$")]
    NOTE = "注：$x+y=z$"   # the README's note: a sub- or superscript state left over drops the spacing of + and =

    def serie():
        dates = [datetime.date(2022, 1, 1) + datetime.timedelta(days=i) for i in range(400)]
        return Serie(pd.DataFrame({"date": dates, "value": [float(i % 17) for i in range(400)]}),
                     "ID000001", "铜价", "交易所", "元/吨", "日")

    def pictures(charts=CHARTS):
        # each chart with the note, as the README's `picture_with_note` exports it
        out = []
        for kind, title in charts:
            chart = front.chart_with_data(kind, [serie()], {"title": title})
            figure = chart.zmpl.figure
            with lock:
                try:
                    plt.figure(figure)
                    figure.text(0.01, 0.01, NOTE, fontsize=8)
                    out.append(front.chart_save_current_plt_to_base64_str())
                finally:
                    plt.close(figure)
        return out

    results = itertools.count()

    def child_exit(path, body):
        # the child's end: body()'s JSON result to the file, or its failure
        code = 1
        try:
            result = body()
            with open(path, "w") as f:
                json.dump(result, f)
            code = 0
        except BaseException:
            traceback.print_exc()
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(code)

    def fork_running(body):
        # body() in a forked child under an alarm; its JSON result goes to a file
        path = f"child-{os.getpid()}-{next(results)}.json"
        pid = os.fork()
        if pid == 0:
            signal.alarm(60)
            child_exit(path, body)
        return pid, path

    def result_of(pid, path, limit=90):
        # the child's result; a child still running after `limit` seconds is killed
        deadline = time.monotonic() + limit
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                sys.exit(f"the child hung (killed after {limit} s)")
            time.sleep(0.05)
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            sys.exit(f"child exit status {code}")
        with open(path) as f:
            return json.load(f)

    stopped, release = threading.Event(), threading.Event()

    def wait_here():
        stopped.set()
        release.wait()

    class StopAt:
        # trace function of a thread: it runs `action` (waits, by default) once, at the first
        # `event` ("call" or "return") of the function `name` of a file whose path ends with
        # `filename`
        def __init__(self, filename, name, event, action=wait_here):
            self.filename, self.name, self.event, self.action, self.reached = filename, name, event, action, False

        def __call__(self, frame, event, arg):
            code = frame.f_code
            if self.reached or code.co_name != self.name or not code.co_filename.endswith(self.filename):
                return None
            if self.event == "call":
                self.stop()
                return None
            return self.on_return

        def on_return(self, frame, event, arg):
            if event == "return" and not self.reached:
                self.stop()
            return self.on_return

        def stop(self):
            self.reached = True
            self.action()

    # drawn alone: in a child forked before any other thread starts (the parent's
    # first charts stay those of the other threads)
    ALONE = result_of(*fork_running(pictures))
""")

FORK_SCRIPT = COMMON + textwrap.dedent(r"""
    def in_another_thread(body):
        got = []
        t = threading.Thread(target=lambda: got.append(body()), daemon=True)
        t.start()
        t.join(timeout=60)
        return got[0] if got else None

    def child_draws():
        # the child's pictures, and those of another thread of the child (the locks are free for it)
        return [pictures(), in_another_thread(pictures)]

    class AtDraw(matplotlib.artist.Artist):
        # runs `step` once, from inside the draw of its figure
        def __init__(self, step):
            super().__init__()
            self.step = step

        def draw(self, renderer):
            step, self.step = self.step, lambda: None
            step()

    def figure_with(step, own=False):
        fig = matplotlib.figure.Figure() if own else plt.figure()
        fig.add_artist(AtDraw(step))
        return fig

    def hold_drawing_locks():
        # the package's lock, the figure drawing lock and mathtext's parser lock, held
        # until the forking thread has forked
        with lock, matplotlib.figure.Figure._render_lock, pyparsing.ParserElement.packrat_cache_lock:
            wait_here()

    def build_parser():
        matplotlib._mathtext.Parser()
        return []

    # stop points in the other thread's first charts: (file, function, event, what it runs, reached)
    # where `reached` False marks first-use work that the package's import now does: the chart no
    # longer gets there, and the thread waits once its charts are drawn
    TRACED = {
        "inside-mathtext-parse": ("matplotlib/_mathtext.py", "operatorname", "return",
                                  lambda: pictures([("CURVE_SOLO", r"$\sin^{2} x$")]), True),
        "inside-parser-build": ("pyparsing/core.py", "re", "call", build_parser, True),
        "inside-figure-draw": ("matplotlib/figure.py", "draw", "call", pictures, True),
        "inside-savefig": ("PIL/PngImagePlugin.py", "_save", "call", pictures, True),
        "inside-lunar-table-build": ("lunardate.py", "leap_month_for_year", "call", pictures, True),
        "inside-import-of-pandas-plotting": ("pandas/plotting/_matplotlib/__init__.py", "<module>", "call",
                                             pictures, False),
        "inside-import-of-numpy-rec": ("numpy/rec/__init__.py", "<module>", "call", pictures, False),
        "inside-import-of-image-plugins": ("PIL/BmpImagePlugin.py", "<module>", "call", pictures, False),
        "inside-import-of-lunardate": ("lunardate.py", "<module>", "call", pictures, False),
        "inside-import-of-agg-backend": ("matplotlib/backends/backend_agg.py", "<module>", "call", pictures, False),
    }

    mode = sys.argv[1]
    drawn, failed = [], []
    expected = None
    if mode in TRACED:
        filename, name, event, body, reached = TRACED[mode]
        stop = StopAt(filename, name, event)
        expected = ALONE if body is pictures else None

        def hold():
            sys.settrace(stop)
            try:
                drawn.append(body())
            except BaseException:
                failed.append(traceback.format_exc())
            finally:
                sys.settrace(None)
            if not stop.reached:
                wait_here()
    elif mode == "holding-the-package-lock":
        def hold():
            with lock:
                wait_here()
    elif mode == "holding-the-drawing-locks-until-the-fork-returns":
        hold = hold_drawing_locks
    elif mode == "inside-a-pyparsing-parse":   # mathtext turns pyparsing's packrat cache on
        def hold():
            pyparsing.Word(pyparsing.alphas).set_parse_action(wait_here).parse_string("abc")
    elif mode == "inside-the-export-draw":       # the export holds the package's lock
        figure_with(wait_here)
        hold = front.chart_save_current_plt_to_base64_str
    elif mode == "inside-own-savefig":           # a figure of its own, without the package's lock
        fig = figure_with(wait_here, own=True)

        def hold():
            fig.savefig(io.BytesIO(), format="png")
    elif mode in ("forking-thread-holding-the-package-lock", "forking-thread-inside-the-export-draw"):
        hold = None
    else:
        sys.exit(f"no stop point {mode}")

    if hold is not None:
        holder = threading.Thread(target=hold)
        holder.start()
        stopped.wait()
        child = fork_running(child_draws)   # returns although the other thread holds its locks
        release.set()
        got = result_of(*child)
        holder.join()
        if failed:
            sys.exit(failed[0])
        if mode in TRACED and stop.reached != reached:
            sys.exit(f"the other thread {'never got' if reached else 'got'} to {name} of {filename}")
        if expected is not None and drawn != [expected]:
            sys.exit("the other thread's own pictures differ from those drawn alone")
    else:  # the forking thread holds the locks: its own blocks release them in the child too
        forked = {}

        def fork_here():
            forked["path"] = f"child-{next(results)}.json"
            forked["pid"] = os.fork()
            if forked["pid"] == 0:
                signal.alarm(60)
                try:
                    forked["mine"] = pictures()
                except BaseException:
                    forked["failure"] = traceback.format_exc()

        if mode == "forking-thread-holding-the-package-lock":
            with lock:
                fork_here()
        else:
            figure_with(fork_here)
            front.chart_save_current_plt_to_base64_str()
        if forked["pid"] == 0:   # the child, out of the blocks: another thread of it draws too
            def rest():
                if "failure" in forked:
                    raise Exception(forked["failure"])
                return [forked["mine"], in_another_thread(pictures)]

            child_exit(forked["path"], rest)
        got = result_of(forked["pid"], forked["path"])
    if got != [ALONE, ALONE]:
        sys.exit("the child's pictures differ from those drawn alone: "
                 + ", ".join(str(p == a) for pics in got for p, a in zip(pics, ALONE)))
    print("stopped", mode, "child's pictures as drawn alone")
""")

POOL_SCRIPT = COMMON + textwrap.dedent(r"""
    import multiprocessing

    def work(_):
        return pictures()

    if __name__ == "__main__":
        stop = threading.Event()
        drawn = []

        def draw():
            while not stop.is_set():
                drawn.append(pictures())

        threads = [threading.Thread(target=draw) for _ in range(2)]
        for t in threads:
            t.start()
        # a new worker for every task, the first ones forked while the threads draw their first charts
        pool = multiprocessing.get_context("fork").Pool(3, maxtasksperchild=1)
        try:
            got = pool.map_async(work, range(12), chunksize=1).get(timeout=150)   # a hung worker never answers
        finally:
            pool.terminate()
            stop.set()
            for t in threads:
                t.join()
        assert got == [ALONE] * 12, [[p == a for p, a in zip(pics, ALONE)] for pics in got]
        assert drawn and all(pics == ALONE for pics in drawn)
        print(len(got), "workers' and", len(drawn), "threads' pictures as drawn alone")
""")


PARSER_SCRIPT = COMMON + textwrap.dedent(r"""
    from matplotlib.mathtext import MathTextParser

    MATH = [("CURVE_SOLO", r"$\sin^{2} x$")]
    STOP = ("matplotlib/_mathtext.py", "operatorname", "return")   # inside a mathtext parse

    def kept(parser):
        return MathTextParser._parser is parser

    def grandchild_kept():
        # a child of this process forked with no parse in progress keeps this process's parser
        parser = MathTextParser._parser
        return result_of(*fork_running(lambda: kept(parser)))

    mode = sys.argv[1]
    if mode in ("after-charts", "after-a-failed-parse"):
        pictures()
        if mode == "after-a-failed-parse":
            try:
                MathTextParser("path").parse(r"$x_1^2 \frac{$")
            except ValueError:
                pass
            else:
                sys.exit("the parse did not fail")
        parser = MathTextParser._parser
        got = result_of(*fork_running(lambda: [kept(parser), grandchild_kept()]))
    elif mode == "another-thread-inside-a-parse":
        stop = StopAt(*STOP)

        def hold():
            sys.settrace(stop)
            try:
                pictures(MATH)
            finally:
                sys.settrace(None)

        holder = threading.Thread(target=hold)
        holder.start()
        stopped.wait()
        parser = MathTextParser._parser
        child = fork_running(lambda: [kept(parser), grandchild_kept()])
        release.set()
        got = result_of(*child)
        holder.join()
    elif mode == "forking-thread-inside-a-parse":
        forked = {}

        def fork_here():
            forked["parser"] = MathTextParser._parser
            forked["path"] = f"child-{next(results)}.json"
            forked["pid"] = os.fork()
            if forked["pid"] == 0:
                signal.alarm(60)
                forked["kept"] = kept(forked["parser"])

        stop = StopAt(*STOP, action=fork_here)
        sys.settrace(stop)
        try:
            drawn = pictures(MATH)   # in the child, the parse goes on and the chart is drawn
        finally:
            sys.settrace(None)
        if not stop.reached:
            sys.exit("the parse never got to the stop")
        if forked["pid"] == 0:
            child_exit(forked["path"], lambda: [forked["kept"], grandchild_kept()])
        got = result_of(forked["pid"], forked["path"])
    else:
        sys.exit(f"no case {mode}")
    print(json.dumps(got))
""")


VALIDATION_SCRIPT = COMMON + textwrap.dedent(r"""
    import vorm_data_api

    class InValidation:
        # trace function of the other thread: it waits at the start of the validation of its first
        # request model of the class `model` (pydantic's BaseModel.__init__), and notes when that
        # validation has ended
        def __init__(self, model):
            self.model, self.reached, self.ended = model, False, []

        def __call__(self, frame, event, arg):
            code = frame.f_code
            if self.reached or code.co_name != "__init__" or not code.co_filename.endswith("pydantic/main.py"):
                return None
            if type(frame.f_locals.get("self")).__name__ != self.model:
                return None
            self.reached = True
            wait_here()
            return self.on_return

        def on_return(self, frame, event, arg):
            if event == "return":
                self.ended.append(True)
            return self.on_return

    url, mode, model = sys.argv[1:]
    vorm_data_api.set_global_var(url=url, headers={})
    trace, failed = InValidation(model), []

    def draw():
        sys.settrace(trace)
        try:
            front.chart_with_grammar("(CURVE_SOLO (SERIE ID000001 (start_date 2024-01-02)))")
        except BaseException:
            failed.append(traceback.format_exc())
        finally:
            sys.settrace(None)

    holder = threading.Thread(target=draw)
    holder.start()
    stopped.wait()
    if mode == "validation-that-ends-while-the-fork-waits":
        threading.Timer(0.3, release.set).start()
    forking = time.monotonic()
    child = fork_running(lambda: trace.ended)   # whether the validation had ended at the fork
    forked_in = time.monotonic() - forking
    release.set()
    got = result_of(*child)
    holder.join()
    if failed:
        sys.exit(failed[0])
    print(json.dumps([got, forked_in]))
""")


POOL_END_SCRIPT = textwrap.dedent(r"""
    import multiprocessing, os, re, signal, sys, threading, time

    def picture(grammar):   # stands for the README's picture(): a task that takes a while
        time.sleep(1)
        return len(grammar)

    def left_while_busy(initializer=None):
        # a with block left while the children draw (an error in the block, a result not awaited)
        with multiprocessing.get_context("fork").Pool(2, initializer=initializer) as pool:
            pool.map_async(picture, ["(CURVE_SOLO (SERIE ID000001))"] * 2)
            time.sleep(0.5)

    signal.signal(signal.SIGTERM, lambda signum, frame: None)   # a gunicorn worker's: marks it to stop
    readme, case = sys.argv[1:]
    blocks = re.findall(r"```python\n(.*?)```", open(readme, encoding="utf-8").read(), re.S)
    (block,) = [b for b in blocks if "def pictures_in_a_pool(" in b]
    exec(block)
    CASES = {
        "pictures_in_a_pool": lambda: pictures_in_a_pool(["(CURVE_SOLO (SERIE ID000001))"] * 4),
        "pictures_in_a_closed_pool": lambda: pictures_in_a_closed_pool(["(CURVE_SOLO (SERIE ID000001))"] * 4),
        "with-block-left-while-busy, its initializer": lambda: left_while_busy(sigterm_ends_the_child),
        "with-block-left-while-busy": left_while_busy,
    }
    done = []
    ends = threading.Thread(target=lambda: done.append(CASES[case]()), daemon=True)
    ends.start()
    ends.join(15)
    left = multiprocessing.active_children()
    for child in left:
        os.kill(child.pid, signal.SIGKILL)
    print("ended" if done and not left else f"{len(left)} children left running")
""")


def run_script(tmp_path, text, *args):
    script = tmp_path / "fork.py"
    script.write_text(text, encoding="utf-8")
    return subprocess.run([sys.executable, str(script), *args], capture_output=True, text=True, timeout=300,
                          env={**os.environ, "MPLBACKEND": "Agg"}, cwd=tmp_path)


@pytest.mark.parametrize("stop", [
    "inside-mathtext-parse", "inside-parser-build", "inside-figure-draw", "inside-savefig",
    "inside-lunar-table-build", "inside-import-of-pandas-plotting", "inside-import-of-numpy-rec",
    "inside-import-of-image-plugins", "inside-import-of-lunardate", "inside-import-of-agg-backend",
    "holding-the-package-lock", "holding-the-drawing-locks-until-the-fork-returns", "inside-a-pyparsing-parse",
    "inside-the-export-draw", "inside-own-savefig",
    "forking-thread-holding-the-package-lock", "forking-thread-inside-the-export-draw"])
def test_child_forked_while_another_thread_draws_draws_the_picture_drawn_alone(stop, tmp_path):
    proc = run_script(tmp_path, FORK_SCRIPT, stop)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_fork_pool_workers_replaced_while_threads_draw_their_first_charts(tmp_path):
    proc = run_script(tmp_path, POOL_SCRIPT)
    assert proc.returncode == 0, proc.stdout + proc.stderr



@pytest.mark.parametrize("case, child_kept", [
    ("after-charts", True),
    ("after-a-failed-parse", True),
    ("another-thread-inside-a-parse", False),
    ("forking-thread-inside-a-parse", True),
])
def test_child_gets_a_new_mathtext_parser_only_when_another_thread_was_inside_a_parse(case, child_kept, tmp_path):
    """A new parser costs the child milliseconds, so it is built only where the inherited one may hold
    another thread's unfinished parse; a grandchild forked once the child's own parses are done keeps
    the child's parser."""
    proc = run_script(tmp_path, PARSER_SCRIPT, case)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert json.loads(proc.stdout.splitlines()[-1]) == [child_kept, True]


@pytest.mark.parametrize("model", ["ParamDepotdata", "ParamKovantid"])   # the grammar's two, in its order
@pytest.mark.parametrize("case, ended_at_fork", [
    ("validation-that-ends-while-the-fork-waits", [True]),
    ("validation-held-until-the-fork-returns", []),   # the fork waits a second at most
])
def test_fork_waits_for_the_request_model_validations_of_other_threads(case, ended_at_fork, model, http_peer,
                                                                       tmp_path):
    """pydantic-core readies parts of a validator on first use behind native once-locks, held by the
    readying thread while other threads run: a child forked then waits for good on its own first
    validation. A fork lets a grammar's validation in another thread end first, and a validation that
    does not end (it waits for the forking thread) holds the fork back for a bounded time only: the
    fork returns within about 1.5 s (a hang check, not a speed target)."""
    srv = http_peer()
    rows = [{"date": f"2024-01-{d:02d}", "value": float(d)} for d in range(1, 29)]
    srv.route("POST", "/dataapi/depot", json={"code": 0, "data": rows})
    srv.route("POST", "/dataapi/depotinfo", json={"code": 0, "data": {"kovant_id": "ID000001", "name": "铜价"}})
    proc = run_script(tmp_path, VALIDATION_SCRIPT, srv.url, case, model)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    ended, forked_in = json.loads(proc.stdout.splitlines()[-1])
    assert ended == ended_at_fork
    assert forked_in < 1.5

@pytest.mark.parametrize("case, end", [
    ("pictures_in_a_pool", "ended"),
    ("pictures_in_a_closed_pool", "ended"),
    ("with-block-left-while-busy, its initializer", "ended"),
    ("with-block-left-while-busy", "2 children left running"),   # what the README warns of
])
def test_readme_fork_pools_end_their_children_under_a_sigterm_handler_that_only_marks(case, end, tmp_path):
    """The README's pools in a process whose SIGTERM handler, as a gunicorn worker's, does not end it:
    its two ways end every child, also when the pool is terminated while they draw; without the
    initializer, children terminated while they draw are left running."""
    readme = Path(__file__).resolve().parent.parent / "README.md"
    proc = run_script(tmp_path, POOL_END_SCRIPT, str(readme), case)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert proc.stdout.splitlines()[-1] == end

FIRST_CHARTS = textwrap.dedent(r"""
    import datetime, json, sys
    import pandas as pd
    import matplotlib.mathtext
    import vorm_data_api
    from vorm_data_api import chart as front
    from vorm_data_api.base import Serie
    from vorm_data_api.db import Database

    url, mysql = json.loads(sys.argv[1])
    dates = [datetime.date(2022, 1, 1) + datetime.timedelta(days=i) for i in range(400)]

    def series(count):
        return [Serie(pd.DataFrame({"date": dates, "value": [float((i * (k + 3)) % 17) for i in range(400)]}),
                      f"ID00000{k + 1}", f"序列{k + 1}", "交易所", "元/吨", "日") for k in range(count)]

    parser = matplotlib.mathtext.MathTextParser._parser
    loaded = set(sys.modules)
    for kind in sorted(front.CHART_DICT):
        num = front.CHART_DICT[kind]["chart"].num
        front.chart_with_data(kind, series(1 if num in ("0", "1") else 2), {"title": r"$\sin^{2} x + y$"})
    vorm_data_api.set_global_var(url=url, headers={})
    front.chart_with_grammar("(CURVE_MANY ((SERIE ID000001) (SERIE ID000002)))")
    vorm_data_api.set_service_depot("mysql", database=Database(**mysql))
    front.chart_with_grammar("(CURVE_SOLO (SERIE ID000001))")
    print(json.dumps({"imported": sorted(set(sys.modules) - loaded),
                      "parser built": matplotlib.mathtext.MathTextParser._parser is not parser}))
""")


def test_first_charts_of_a_process_import_and_build_nothing(http_peer, mariadb, tmp_path):
    """A thread drawing its process's first chart is never inside an import or a build: every kind's
    first chart, and the first over the data API and over MySQL, import no module and build no
    mathtext parser (the package's import did)."""
    srv = http_peer()
    rows = [{"date": f"2024-01-{d:02d}", "value": float(d)} for d in range(1, 29)]
    srv.route("POST", "/dataapi/depot", json={"code": 0, "data": rows})
    srv.route("POST", "/dataapi/depotinfo", handler=lambda req: (200, {}, {"code": 0, "data": {
        "kovant_id": req.json["kovant_id"], "name": "铜价", "unit": "元/吨", "freq": "日", "data_source": "交易所"}}))
    mysql = {"host": mariadb.host, "port": mariadb.port, "user": mariadb.user, "password": mariadb.password,
             "database": mariadb.database}
    proc = run_script(tmp_path, FIRST_CHARTS, json.dumps([srv.url, mysql]))
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert json.loads(proc.stdout.splitlines()[-1]) == {"imported": [], "parser built": False}
