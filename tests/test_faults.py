"""Faults of the real peers: a MariaDB server stopped between two calls and in
the middle of a chart, or paused in the middle of a query, a data API that answers badly or not at all, a graph
centre answering with the wrong type.  Each ends in a Python exception, and
the next call after the peer recovers succeeds."""

import contextlib
import json
import os
import signal
import subprocess
import time
from pathlib import Path

import pymysql
import pytest
import requests

import vorm_data_api
from vorm_data_api import auto
from vorm_data_api import chart as front
from vorm_data_api._mychart import base
from vorm_data_api._mychart.grammar import Sexp
from vorm_data_api._service import depot
from vorm_data_api._service.depot import ParamDepotdata, ServiceDepotHttp, ServiceDepotMysql
from vorm_data_api.db import Database

MARIADB_SCRIPT = Path(__file__).resolve().parent.parent / "scripts" / "mariadb.sh"
GRAMMAR = "(CURVE_MANY ((SERIE ID000001) (SERIE ID000002)))"

ROWS = [{"date": "2024-01-01", "value": "1.5"}, {"date": "2024-01-02", "value": "2.5"}]
INFO = {"kovant_id": "ID000001", "name": "库存", "unit": "吨", "freq": "日", "data_source": "源"}


@pytest.fixture(autouse=True)
def clean_state():
    """The global configuration and service choice restored, figures closed."""
    config = vorm_data_api._get_global_var()
    saved = dict(config)
    yield
    config.clear()
    config.update(saved)
    vorm_data_api.set_service_depot("http")
    base.plt.close("all")


# --------------------------------------------------------------------------- MariaDB

class Server:
    """A MariaDB server of this module's own (the session's shared one stays up)."""

    def __init__(self, workdir: Path):
        self.dir = workdir
        self._run("start")
        env = dict(line.split("=", 1) for line in (workdir / "env").read_text().splitlines())
        self.settings = dict(host=env["MARIADB_HOST"], port=int(env["MARIADB_PORT"]),
                             user=env["MARIADB_USER"], password=env["MARIADB_PASSWORD"],
                             database="vorm_test")

    def _run(self, command, **env):
        proc = subprocess.run(["bash", str(MARIADB_SCRIPT), command, str(self.dir)],
                              capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL,
                              env=dict(os.environ, **env))
        if proc.returncode != 0:
            raise RuntimeError(f"mariadb.sh {command}: {proc.stderr.strip()[-2000:]}")

    def stop(self):
        self._run("stop", MARIADB_KEEP_DATA="1")

    def resume(self):
        self._run("resume")


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    workdir = tmp_path_factory.mktemp("mariadb-faults")
    try:
        srv = Server(workdir)
    except (OSError, RuntimeError, subprocess.TimeoutExpired) as exc:
        subprocess.run(["bash", str(MARIADB_SCRIPT), "stop", str(workdir)], capture_output=True)
        if os.environ.get("CI") == "true":
            pytest.fail(f"MariaDB fault server could not start ({exc!r})")
        pytest.skip(f"MariaDB fault server could not start ({exc!r})")
    yield srv
    subprocess.run(["bash", str(MARIADB_SCRIPT), "stop", str(workdir)], capture_output=True, timeout=60)


@pytest.fixture
def running(server):
    """The fault server, brought back up after the test whatever happened."""
    yield server
    if not (server.dir / "env").exists():
        server.resume()


def test_mariadb_stopped_between_two_calls(running, capsys):
    db = Database(**running.settings)
    service = ServiceDepotMysql(db)
    param = ParamDepotdata(kovant_id="ID000001")
    assert service.get_data(param)["value"].tolist() == [1.5, 2.25, 3.0, 5.0]

    running.stop()
    with pytest.raises(pymysql.err.OperationalError):
        service.get_data(param)
    vorm_data_api.set_service_depot("mysql", database=db)
    with pytest.raises(Exception, match="^数据错误$") as caught:
        Sexp("(CURVE_SOLO (SERIE ID000001))")
    assert isinstance(caught.value.__context__, pymysql.err.OperationalError)
    capsys.readouterr()

    running.resume()
    assert service.get_data(param)["value"].tolist() == [1.5, 2.25, 3.0, 5.0]
    assert len(Sexp("(CURVE_SOLO (SERIE ID000001))").get_result()["serie_lst"]) == 1


class StoppingDatabase(Database):
    """Stops the server right after its n-th query, while a chart is being made."""

    def __init__(self, server, after, **settings):
        super().__init__(**settings)
        self.server, self.after, self.queries = server, after, 0

    def safe_read_sql(self, sql, params, conn):
        frame = super().safe_read_sql(sql, params, conn)
        self.queries += 1
        if self.queries == self.after:
            self.server.stop()
        return frame


@pytest.mark.parametrize("after", [1, 2, 3], ids=["inside-first-fetch", "after-first-data", "between-series"])
def test_mariadb_stopped_in_the_middle_of_a_chart(running, after, capsys):
    db = StoppingDatabase(running, after, **running.settings)
    vorm_data_api.set_service_depot("mysql", database=db)
    with pytest.raises(Exception, match="^数据错误$") as caught:
        front.chart_with_grammar(GRAMMAR)
    assert isinstance(caught.value.__context__, pymysql.err.OperationalError)
    assert "OperationalError" in capsys.readouterr().err
    base.plt.close("all")

    running.resume()
    chart = front.chart_with_grammar(GRAMMAR)
    assert len(chart.zmpl._current_ax1.get_lines()) == 2
    assert chart.zmpl.base64_str


def stopped(pid: int) -> bool:
    """Every thread of the process is stopped: a stop signal only starts the group stop, which a busy
    machine may not finish before the next query is answered."""
    states = []
    for task in Path(f"/proc/{pid}/task").iterdir():
        with contextlib.suppress(FileNotFoundError):  # a thread that ended
            states.append((task / "stat").read_text().rpartition(")")[2].split()[0])
    return bool(states) and all(state in "tT" for state in states)


@pytest.fixture
def signal_server(running):
    """Sends a signal to the fault server's process, after SIGSTOP waiting until it has stopped; the server
    goes on (SIGCONT) after the test."""
    pid = int((running.dir / "mariadbd.pid").read_text())

    def send(signum):
        os.kill(pid, signum)
        deadline = time.monotonic() + 10
        while signum == signal.SIGSTOP and not stopped(pid):
            assert time.monotonic() < deadline, "the fault server did not stop"
            time.sleep(0.01)

    yield send
    os.kill(pid, signal.SIGCONT)


SQL_ROWS = "select value from depot_obs_a where kovant_id=%(id)s and serial=0 order by date"


@pytest.mark.parametrize("params, error", [
    # the query is sent, its answer never comes
    ({"id": "ID000001"}, (2013, "Lost connection to MySQL server during query (timed out)")),
    # a query larger than the sockets' buffers cannot be sent whole
    ({"id": "x" * 12_000_000}, (2006, "MySQL server has gone away (TimeoutError('timed out'))")),
], ids=["read", "write"])
def test_mariadb_paused_in_the_middle_of_a_query_times_out_then_recovers(running, signal_server, params, error):
    db = Database(**running.settings, read_timeout=0.5, write_timeout=0.5)
    with db.with_conn() as conn:
        signal_server(signal.SIGSTOP)
        with pytest.raises(pymysql.err.OperationalError) as caught:
            db.safe_read_sql(SQL_ROWS, params, conn)
        assert not conn.open
    assert caught.value.args == error

    signal_server(signal.SIGCONT)
    with db.with_conn() as conn:
        assert db.safe_read_sql(SQL_ROWS, {"id": "ID000001"}, conn)["value"].tolist() == [1.5, 2.25, 3.0, 5.0]
    assert ServiceDepotMysql(db).get_data(ParamDepotdata(kovant_id="ID000001"))["value"].tolist() == [
        1.5, 2.25, 3.0, 5.0]


# --------------------------------------------------------------------------- data API

GOOD = {"json": {"code": 0, "data": ROWS}}

DATA_API_FAULTS = [
    # (id, route of the fault, exception, check of the exception)
    ("status-500", {"status": 500, "body": "internal error"}, Exception, lambda e: e.args == (500,)),
    ("invalid-json", {"body": "{\"code\": 0, \"data\": [", "content_type": "application/json"}, Exception,
     lambda e: e.args == ("/dataapi/depot for ID000001 answered a body that is no JSON",)
     and type(e.__context__) is json.JSONDecodeError),
    ("reply-a-list", {"json": [1, 2]}, Exception, lambda e: e.args == ([1, 2],)),
    ("code-not-0", {"json": {"code": 7, "msg": "no"}}, Exception, lambda e: e.args == ({"code": 7, "msg": "no"},)),
    ("payload-a-number", {"json": {"code": 0, "data": 5}}, Exception,
     lambda e: e.args == ("/dataapi/depot for ID000001 answered a number, not a list of rows",)),
    ("rows-without-value", {"json": {"code": 0, "data": [{"date": "2024-01-01"}]}}, Exception,
     lambda e: e.args == ("/dataapi/depot for ID000001 answered a row without 'value'",)),
    ("rows-of-lists", {"json": {"code": 0, "data": [["2024-01-01", 1]]}}, Exception,
     lambda e: e.args == ("/dataapi/depot for ID000001 answered a row that is a list, not a mapping of 'date' "
                          "and 'value'",)),
    ("reply-without-data", {"json": {"code": 0}}, Exception,
     lambda e: e.args == ("/dataapi/depot for ID000001 answered no 'data'",)),
    ("value-not-a-number", {"json": {"code": 0, "data": [{"date": "2024-01-01", "value": "x"}]}}, Exception,
     lambda e: e.args == ("/dataapi/depot for ID000001 answered a value that is no number in row 1: "
                          "{'date': '2024-01-01', 'value': 'x'}",)),
    ("date-not-a-date", {"json": {"code": 0, "data": [{"date": "soon", "value": 1}]}}, Exception,
     lambda e: e.args == ("/dataapi/depot for ID000001 answered a date that names no day in row 1: "
                          "{'date': 'soon', 'value': 1}",)),
    ("very-slow-reply", {"delay": 2.0, **GOOD}, requests.exceptions.Timeout, None),
    ("closed-connection", {"closing": True}, requests.exceptions.ConnectionError, None),
]


@pytest.fixture
def data_api(http_peer, monkeypatch):
    """A data API whose first /dataapi/depot answer is set by the test; later ones are good."""
    monkeypatch.setattr(depot, "HTTP_TIMEOUT", (2, 0.5))
    srv = http_peer()

    def fail_once(route):
        srv.route("POST", "/dataapi/depot", times=1, **route)
        srv.route("POST", "/dataapi/depot", **GOOD)
        srv.route("POST", "/dataapi/depotinfo", json={"code": 0, "data": INFO})
        return srv

    return fail_once


def by_service(url):
    service = ServiceDepotHttp(url, {})
    return lambda: service.get_data(ParamDepotdata(kovant_id="ID000001"))["value"].tolist()


def by_grammar(url):
    vorm_data_api.set_global_var(url=url, headers={})
    return lambda: Sexp("(CURVE_SOLO (SERIE ID000001))").get_result()["serie_lst"][0].df["value"].tolist()


@pytest.mark.parametrize("road", [by_service, by_grammar], ids=["service", "grammar"])
@pytest.mark.parametrize("route, error, check", [c[1:] for c in DATA_API_FAULTS],
                         ids=[c[0] for c in DATA_API_FAULTS])
def test_data_api_fault_then_recovery(data_api, road, route, error, check, capsys):
    """The service's caller gets the fault itself, the grammar's 数据错误 with the fault
    as its context; the next call gets the data."""
    fetch = road(data_api(route).url)
    with pytest.raises(Exception) as caught:
        fetch()
    fault = caught.value
    if road is by_grammar:
        assert type(fault) is Exception and fault.args == ("数据错误",)
        fault = fault.__context__
        capsys.readouterr()
    assert isinstance(fault, error)
    if check:
        assert check(fault)
    assert fetch() == [1.5, 2.5]


def test_depot_http_time_out_is_read_at_call_time(http_peer, monkeypatch):
    srv = http_peer().route("POST", "/x", delay=1.0, json={"code": 0, "data": 1})
    monkeypatch.setattr(depot, "HTTP_TIMEOUT", (2, 0.2))
    with pytest.raises(requests.exceptions.ReadTimeout):
        depot.http(srv.url + "/x", {})
    monkeypatch.setattr(depot, "HTTP_TIMEOUT", (2, 5))
    assert depot.http(srv.url + "/x", {}) == 1


# --------------------------------------------------------------------------- graph centre

QUERY_GOOD = {"content": "(CURVE_SOLO (SERIE ID000001))", "bussiness_id": "b1"}

GRAPH_WRONG_TYPES = [
    # (id, call, path, wrong payload, error, message, good payload)
    ("query-dict", lambda: auto.graph_query("/a"), "/graphcenter2/query", {"x": 1},
     Exception, "^/graphcenter2/query answered a mapping, not a list of graph records$", [QUERY_GOOD]),
    ("query-text", lambda: auto.graph_query("/a"), "/graphcenter2/query", "[]",
     Exception, "^/graphcenter2/query answered text, not a list of graph records$", [QUERY_GOOD]),
    ("delete-number", lambda: auto.graph_delete("b1"), "/graphcenter2/delete", 5,
     Exception, "^/graphcenter2/delete answered a number, not text$", "b1"),
    ("upload-list", lambda: auto.graph_upload_user_define("/a", "n", "QUJD"), "/graphcenter2/uploaduserdefine",
     ["ok"], Exception, r"^/graphcenter2/uploaduserdefine answered a list, not the uploaded graph's id \(text\)$",
     "b2"),
    ("create-number", lambda: auto.graph_create("/a", "n", "(CURVE_SOLO (SERIE ID000001))"), "/graphcenter2/create",
     5, Exception, "^/graphcenter2/create answered a number, not the new graph's id", "b3"),
    ("graphid-list", lambda: front.chart_with_graphid("b1"), "/graphcenter2/query", [QUERY_GOOD],
     Exception, r"^/graphcenter2/query answered a list, not the graph's record \(a mapping holding 'content'\)$",
     QUERY_GOOD),
    ("graphid-content-number", lambda: front.chart_with_graphid("b1"), "/graphcenter2/query", {"content": 5},
     Exception, r"^/graphcenter2/query answered a content that is a number, not the graph's grammar \(text\)$",
     QUERY_GOOD),
]


@pytest.mark.parametrize("call, path, payload, error, message, good", [c[1:] for c in GRAPH_WRONG_TYPES],
                         ids=[c[0] for c in GRAPH_WRONG_TYPES])
def test_graph_centre_wrong_type_then_recovery(http_peer, call, path, payload, error, message, good):
    srv = http_peer()
    srv.route("POST", path, times=1, json={"code": 0, "data": payload})
    srv.route("POST", path, json={"code": 0, "data": good})
    srv.route("POST", "/dataapi/depot", **GOOD)
    srv.route("POST", "/dataapi/depotinfo", json={"code": 0, "data": INFO})
    vorm_data_api.set_global_var(url=srv.url, headers={})
    with pytest.raises(error, match=message) as info:
        call()
    assert type(info.value) is error
    result = call()
    if path == "/graphcenter2/query" and isinstance(good, dict):
        assert result.zmpl.base64_str and len(result.zmpl._current_ax1.get_lines()) == 1
    else:
        assert result == good
