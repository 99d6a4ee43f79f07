"""vorm_data_api.db: the database object against a real MariaDB."""

import datetime as dt
import inspect
import socket
import threading
import warnings

import pandas as pd
import pymysql
import pytest

from vorm_data_api.db import Database


@pytest.fixture(params=["tcp", "socket"])
def database(request, mariadb):
    socket = mariadb.unix_socket if request.param == "socket" else None
    return Database(host=mariadb.host, port=mariadb.port, user=mariadb.user,
                    password=mariadb.password, database=mariadb.database, unix_socket=socket)


def connection_id(conn):
    with conn.cursor() as cur:
        cur.execute("SELECT CONNECTION_ID()")
        return cur.fetchone()[0]


def test_with_conn_opens_a_new_connection_on_each_entry_and_closes_it(database):
    ctx = database.with_conn()
    with database.with_conn() as first:
        with database.with_conn() as second:          # the repository nests two blocks
            assert first is not second
            assert connection_id(first) != connection_id(second)
        assert not second.open and first.open
        with ctx as third, ctx as fourth:             # one context entered twice
            assert connection_id(third) != connection_id(fourth)
        assert not third.open and not fourth.open
    assert not first.open


def test_error_inside_the_block_passes_unchanged_and_closes(database):
    class Boom(Exception):
        pass

    with pytest.raises(Boom):
        with database.with_conn() as conn:
            raise Boom()
    assert not conn.open


def test_block_may_close_its_connection_itself(database):
    with database.with_conn() as conn:
        conn.close()
    assert not conn.open


@pytest.mark.parametrize("sql, params, expected", [
    ("select name, id from db_probe where id=%(id)s", {"id": 1}, [("铜", 1)]),
    ("select id from db_probe where name=%(name)s", {"name": "x' OR '1'='1"}, [(3,)]),
    ("select id from db_probe where name=%(name)s", {"name": "nobody' OR '1'='1"}, []),
    ("select id from db_probe where day between %(s)s and %(e)s order by id",
     {"s": dt.date(2024, 1, 3), "e": "2024-01-04", "unused": 1}, [(2,), (3,)]),
    ("select id from db_probe where name like %(p)s", {"p": "z%"}, [(2,)]),
])
def test_safe_read_sql_binds_named_parameters(database, sql, params, expected):
    with database.with_conn() as conn:
        df = database.safe_read_sql(sql, params, conn)
    assert [tuple(r) for r in df.itertuples(index=False)] == expected
    assert list(df.columns) == [c.strip() for c in sql[len("select "):sql.index(" from")].split(",")]


def test_safe_read_sql_gives_floats_for_decimals_and_dates(database):
    with database.with_conn() as conn:
        df = database.safe_read_sql(
            "select day as date, price as value from db_probe where id <= %(n)s order by id", {"n": 3}, conn)
    assert list(df.columns) == ["date", "value"]
    assert df["date"].tolist() == [dt.date(2024, 1, 2), dt.date(2024, 1, 3), dt.date(2024, 1, 4)]
    assert df["value"].iloc[:2].tolist() == [68000.5, 21000.0] and pd.isna(df["value"].iloc[2])
    assert str(df["value"].dtype) == "float64"


def test_safe_read_sql_empty_result_keeps_the_columns(database):
    with database.with_conn() as conn:
        df = database.safe_read_sql("select id, name from db_probe where id=%(id)s", {"id": -1}, conn)
    assert df.empty and list(df.columns) == ["id", "name"]


def test_sql_error_passes_unchanged(database):
    with database.with_conn() as conn:
        with pytest.raises(pymysql.err.OperationalError, match="nope"):
            database.safe_read_sql("select nope from db_probe where id=%(id)s", {"id": 1}, conn)
        assert len(database.safe_read_sql("select 1 as one", {}, conn)) == 1   # still usable


def test_connection_serves_pandas_read_sql_with_named_parameters(database):
    with database.with_conn() as conn, warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)   # pandas' note on non-SQLAlchemy connections
        df = pd.read_sql("select id, name from db_probe where name=%(name)s", conn, params={"name": "zinc"})
    assert df.to_dict("records") == [{"id": 2, "name": "zinc"}]


@pytest.mark.parametrize("args, param, expected", [
    (("select 1", [("a", 1)], None), "params", "dict"),
    (("select 1", None, None), "params", "dict"),
    ((b"select 1", {}, None), "sql", "str"),
])
def test_safe_read_sql_refuses_wrong_types(args, param, expected):
    db = Database("127.0.0.1", 3306, "u", "p", "d")
    with pytest.raises(TypeError, match=f"^Argument '{param}' has incorrect type \\(expected {expected}"):
        db.safe_read_sql(*args)


@pytest.mark.parametrize("kwargs, param", [
    ({"port": "3306"}, "port"),
    ({"password": None}, "password"),
    ({"unix_socket": 1}, "unix_socket"),
    ({"host": None}, "host"),
    ({"connect_timeout": "10"}, "connect_timeout"),
    ({"read_timeout": None}, "read_timeout"),
    ({"write_timeout": True}, "write_timeout"),
])
def test_database_refuses_wrong_setting_types(kwargs, param):
    settings = dict(host="127.0.0.1", port=3306, user="u", password="p", database="d")
    settings.update(kwargs)
    with pytest.raises(TypeError, match=f"^Argument '{param}' has incorrect type"):
        Database(**settings)


@pytest.mark.parametrize("param", ["connect_timeout", "read_timeout", "write_timeout"])
@pytest.mark.parametrize("value", [0, 0.0, -0.0, -1, -0.5, float("nan"), float("inf"), -float("inf"),
                                   31536001, 31536000.5, 1e10, 10 ** 400],
                         ids=lambda v: "10**400" if v == 10 ** 400 else repr(v))
def test_database_refuses_time_outs_that_cannot_work(param, value):
    with pytest.raises(ValueError) as info:
        Database("127.0.0.1", 3306, "u", "p", "d", **{param: value})
    assert info.value.args == (f"Argument '{param}' must be a number of seconds greater than 0 and at most "
                               f"31536000 (got {value!r})",)


@pytest.mark.parametrize("timeouts, expected", [
    ({}, (10, 60, 60)),
    ({"connect_timeout": 2.5, "read_timeout": 7, "write_timeout": 0.75}, (2.5, 7, 0.75)),
    ({"connect_timeout": 31536000, "read_timeout": 31536000.0, "write_timeout": 31536000},   # the longest taken
     (31536000, 31536000.0, 31536000)),
])
def test_every_connection_gets_the_time_outs(database, timeouts, expected):
    db = Database(database.host, database.port, database.user, database._password, database.database,
                  database.unix_socket, **timeouts)
    with db.with_conn() as conn:
        assert (conn.connect_timeout, conn._read_timeout, conn._write_timeout) == expected


class SilentServer:
    """A TCP listener on 127.0.0.1 that never says a word.  With `accepting`
    it takes every connection and keeps it; without, its one-place backlog
    is filled at once, so that a further connection cannot even be set up."""

    def __init__(self, accepting):
        self.listener = socket.create_server(("127.0.0.1", 0), backlog=0)
        self.port = self.listener.getsockname()[1]
        self.accepted, self.fillers = [], []
        if accepting:
            threading.Thread(target=self._accept, daemon=True).start()
        else:
            for _ in range(3):
                filler = socket.socket()
                filler.setblocking(False)
                filler.connect_ex(("127.0.0.1", self.port))
                self.fillers.append(filler)

    def _accept(self):
        while True:
            try:
                self.accepted.append(self.listener.accept()[0])
            except OSError:
                return

    def close(self):
        for s in [self.listener, *self.accepted, *self.fillers]:
            s.close()


@pytest.fixture
def silent_server(request):
    server = SilentServer(request.param)
    yield server
    server.close()


@pytest.mark.parametrize("silent_server, error, accepted", [
    (True, (2013, "Lost connection to MySQL server during query (timed out)"), 1),   # no greeting
    (False, (2003, "Can't connect to MySQL server on '127.0.0.1' (timed out)"), 0),  # no connection
], indirect=["silent_server"], ids=["greeting", "connect"])
def test_silent_server_times_out_and_the_connection_is_closed(silent_server, error, accepted):
    db = Database("127.0.0.1", silent_server.port, "u", "p", "d", connect_timeout=0.5, read_timeout=0.5)
    with pytest.raises(pymysql.err.OperationalError) as info:
        with db.with_conn():
            pass
    assert info.value.args == error
    assert len(silent_server.accepted) == accepted
    for peer in silent_server.accepted:     # the client closed its end: the server's end reads EOF
        peer.settimeout(10)
        assert peer.recv(1) == b""


def test_password_never_shows(mariadb):
    secret = mariadb.password
    good = Database(mariadb.host, mariadb.port, mariadb.user, secret, mariadb.database)
    assert repr(good) == (f"Database(host='127.0.0.1', port={mariadb.port}, user='{mariadb.user}', "
                          f"database='vorm_test', unix_socket=None)")
    assert secret not in str(good)

    wrong = Database(mariadb.host, mariadb.port, mariadb.user, secret + "x", mariadb.database)
    closed_port = Database("127.0.0.1", 1, "u", secret, "d")
    for db in (wrong, closed_port):
        with pytest.raises(pymysql.err.OperationalError) as info:
            with db.with_conn():
                pass
        assert secret not in str(info.value) and secret not in repr(info.value)


def test_signatures():
    assert str(inspect.signature(Database)) == (
        "(host, port, user, password, database, unix_socket=None, "
        "connect_timeout=10, read_timeout=60, write_timeout=60)")
    assert str(inspect.signature(Database.safe_read_sql)) == "(self, sql, params, conn)"
