"""The series data service: identifier and date rules, request models, the MySQL
repositories against a real MariaDB, and the HTTP data-API client against a
local server."""

import contextlib
import datetime
import json

import pandas as pd
import pydantic
import pytest

from vorm_data_api._service import depot
from vorm_data_api._service.depot import (
    ParamDepotdata, ParamKovantid, RepoDepot, RepoDepotMysql, RepoDepotQuoMysql,
    ServiceDepot, ServiceDepotHttp, ServiceDepotMysql, http, validator_date, validator_kovant_id,
)
from vorm_data_api.db import Database

D = datetime.date
MODULE_NAMES = {
    "re", "datetime", "pd", "Optional", "parse", "BaseModel", "validator", "urljoin",
    "validator_kovant_id", "validator_date", "ParamKovantid", "ParamDepotdata",
    "_validated", "_validations_before_fork", "_validations_after_fork_in_child", "_se_condition",
    "RepoDepot", "RepoDepotMysql", "RepoDepotQuoMysql", "ServiceDepot", "ServiceDepotMysql",
    "requests", "json", "HTTP_TIMEOUT", "http", "ServiceDepotHttp",
}


def test_module_names():
    assert {k for k in vars(depot) if not k.startswith("__")} == MODULE_NAMES


# --------------------------------------------------------------------------- identifiers and dates

REFUSED = object()  # the model library's validation error

RULE_CASES = [
    # identifiers: (field, raw, normalised text or the plain exception's message)
    ("kovant_id", "  rb2405 ： close ", "rb2405:close"),
    ("kovant_id", "rb2405:close", "rb2405:close"),
    ("kovant_id", " ID 000 123\n", "ID000123"),
    ("kovant_id", "\u3000ID000123\u3000", "ID000123"),
    ("kovant_id", ":close", Exception("not support kovantid :close")),
    ("kovant_id", "ID000123:close", "ID000123:close"),
    ("kovant_id", "ID000123，ID000124", Exception("not support kovant_id ID000123,ID000124")),
    ("kovant_id", "rb2405:close,open", Exception("not support kovant_id rb2405:close,open")),
    ("kovant_id", "rb2405:Close", Exception("quo not supprt field Close")),
    ("kovant_id", "rb2405:", Exception("quo not supprt field ")),
    ("kovant_id", "：", Exception("quo not supprt field ")),
    ("kovant_id", "a:b:close", Exception("not support kovantid a:b:close")),
    ("kovant_id", "id000123", Exception("not support kovantid id000123")),
    ("kovant_id", "ID00012", Exception("not support kovantid ID00012")),
    ("kovant_id", "ID0001234", Exception("not support kovantid ID0001234")),
    ("kovant_id", "ID000１２３", Exception("not support kovantid ID000１２３")),
    ("kovant_id", "ID000\u3000123", Exception("not support kovantid ID000\u3000123")),
    ("kovant_id", "ID000\t123", Exception("not support kovantid ID000\t123")),
    ("kovant_id", "", Exception("not support kovantid ")),
    ("kovant_id", "   ", Exception("not support kovantid ")),
    ("kovant_id", None, AttributeError("'NoneType' object has no attribute 'strip'")),
    ("kovant_id", 123456, AttributeError("'int' object has no attribute 'strip'")),
    # dates: (field, raw, calendar date, None, or REFUSED by the model)
    ("start_date", None, None),
    ("start_date", "2024-01-05", D(2024, 1, 5)),
    ("start_date", "2024/1/5", D(2024, 1, 5)),
    ("end_date", "20240105", D(2024, 1, 5)),
    ("end_date", datetime.datetime(2024, 1, 5, 23, 59), D(2024, 1, 5)),
    ("end_date", D(2024, 1, 5), D(2024, 1, 5)),
    ("start_date", "Friday Jan 5 2024", D(2024, 1, 5)),
    ("start_date", "", REFUSED),
    ("end_date", "not a date", REFUSED),
]


@pytest.mark.parametrize("field,raw,expected", RULE_CASES)
def test_identifier_and_date_rules(field, raw, expected):
    """The rule alone and inside the model: plain exceptions leave the model unchanged."""
    rule = validator_kovant_id if field == "kovant_id" else validator_date
    kwargs = {"kovant_id": "ID000001", field: raw}
    if isinstance(expected, BaseException):
        for call in (lambda: rule(raw), lambda: ParamDepotdata(**kwargs), lambda: ParamKovantid(kovant_id=raw)):
            with pytest.raises(type(expected)) as info:
                call()
            assert type(info.value) is type(expected) and info.value.args == expected.args
    elif expected is REFUSED:
        with pytest.raises(pydantic.ValidationError):
            ParamDepotdata(**kwargs)
    else:
        assert rule(raw) == expected
        assert getattr(ParamDepotdata(**kwargs), field) == expected
        if field == "kovant_id":
            assert dict(ParamKovantid(kovant_id=raw)) == {"kovant_id": expected}


@pytest.mark.parametrize("field", ["start_date", "end_date"])
@pytest.mark.parametrize("raw", ["2024", "2024-01", 2024, "Jan 5", "10:30",
                                 "Friday Jan 2024", "Mon 2024-02", "Monday, February 2024"])
def test_date_that_names_no_day_is_refused(field, raw):
    message = f"date {str(raw)!r} is not a full date: write the year, month and day, as 2024-01-31"
    with pytest.raises(ValueError) as info:
        validator_date(raw)
    assert type(info.value) is ValueError and info.value.args == (message,)
    with pytest.raises(pydantic.ValidationError) as info:
        ParamDepotdata(kovant_id="ID000001", **{field: raw})
    [error] = info.value.errors()
    assert error["loc"] == (field,) and error["msg"] == "Value error, " + message


def test_model_fields_and_order():
    p = ParamDepotdata(kovant_id=" ID000123 ", start_date="2024-02-01", end_date="2024-01-01", unknown=1)
    assert list(dict(p)) == ["kovant_id", "start_date", "end_date"]
    assert (p.start_date, p.end_date) == (D(2024, 2, 1), D(2024, 1, 1))  # not compared
    assert ParamDepotdata(kovant_id="ID000123").start_date is None
    assert validator_date("") == "" and validator_date(0) == 0
    with pytest.raises(pydantic.ValidationError):
        ParamKovantid()
    # the identifier is refused before any date is read
    with pytest.raises(Exception, match="^not support kovantid x$") as info:
        ParamDepotdata(kovant_id="x", start_date="not a date")
    assert type(info.value) is Exception
    with pytest.raises(TypeError):
        validator_kovant_id()
    with pytest.raises(TypeError):
        validator_date(1, 2)


@pytest.mark.parametrize("cls", [RepoDepot, ServiceDepot])
def test_interface_operations_raise_bare_exception(cls):
    for name in ("get_data", "get_data_detail", "get_info"):
        with pytest.raises(Exception) as info:
            getattr(cls(), name)(param=None)
        assert type(info.value) is Exception and str(info.value) == ""
    with pytest.raises(TypeError):
        cls().get_info()
    with pytest.raises(TypeError):
        cls().get_info(1, 2)


# --------------------------------------------------------------------------- MySQL peer

class RecordingDatabase(Database):
    """The real database object, recording each query and counting open connections."""

    def __init__(self, **kw):
        super().__init__(**kw)
        self.sql = []
        self.open = 0

    @contextlib.contextmanager
    def with_conn(self):
        with super().with_conn() as conn:
            self.open += 1
            try:
                yield conn
            finally:
                self.open -= 1

    def safe_read_sql(self, sql, params, conn):
        self.sql.append(sql)
        return super().safe_read_sql(sql, params, conn)


@pytest.fixture
def db(mariadb):
    return RecordingDatabase(host=mariadb.host, port=mariadb.port, user=mariadb.user,
                             password=mariadb.password, database=mariadb.database)


def data(kovant_id, start=None, end=None):
    return ParamDepotdata(kovant_id=kovant_id, start_date=start, end_date=end)


def rows(df):
    """The table's rows as tuples, a gap (NaN) as None."""
    return [tuple(None if isinstance(v, float) and v != v else v for v in r) for r in df.itertuples(index=False)]


@pytest.mark.parametrize("kovant_id,start,end,expected", [
    ("ID000001", None, None, [(D(2024, 1, 1), 1.5), (D(2024, 1, 2), 2.25), (D(2024, 1, 3), 3.0), (D(2024, 1, 5), 5.0)]),
    ("ID000001", "2024-01-02", "2024-01-03", [(D(2024, 1, 2), 2.25), (D(2024, 1, 3), 3.0)]),
    ("ID000001", None, "2024-01-02", [(D(2024, 1, 1), 1.5), (D(2024, 1, 2), 2.25)]),
    ("ID000001", "2024-01-05", None, [(D(2024, 1, 5), 5.0)]),
    ("ID000002", None, None, [(D(2024, 1, 2), 100.1), (D(2024, 2, 1), 100.2)]),
    ("ID000003", None, None, [(D(2024, 3, 1), 68000.5), (D(2024, 3, 2), -3.0), (D(2024, 3, 3), 1000.0)]),
    ("ID000004", None, None, []),
    # a NULL is a gap among numeric text and among numbers alike
    ("ID000006", None, None, [(D(2024, 3, 1), 19000.5), (D(2024, 3, 4), None), (D(2024, 3, 5), 19100.0)]),
    ("ID000007", None, None, [(D(2024, 1, 5), 80.5), (D(2024, 1, 12), None), (D(2024, 1, 19), 81.0)]),
])
def test_research_series_rows(db, kovant_id, start, end, expected):
    service = ServiceDepotMysql(db)
    df = service.get_data(data(kovant_id, start, end))
    assert list(df.columns) == ["date", "value"]
    assert rows(df) == expected and list(df.index) == list(range(len(expected)))
    assert all(type(v) is float for v in df["value"])

    detail = service.get_data_detail(data(kovant_id, start, end))
    assert list(detail.columns) == ["date", "value", "serial", "create_dt"]
    assert [(d, v) for d, v, _, _ in rows(detail)] == expected[::-1]
    assert set(detail["serial"]) <= {0}
    assert db.open == 0


def test_research_series_catalogue(db):
    service = ServiceDepotMysql(db)
    assert service.get_info(ParamKovantid(kovant_id="ID000001")) == {
        "kovant_id": "ID000001", "name": "螺纹钢库存", "unit": "万吨", "freq": "周", "data_source": "Velmora钢联"}
    assert list(service.get_info(ParamKovantid(kovant_id="ID000001"))) == [
        "kovant_id", "name", "unit", "freq", "data_source"]
    # two catalogue rows: the rows are refused, the metadata is the first row's
    for fetch in (service.get_data, service.get_data_detail):
        with pytest.raises(Exception, match="^can not find kovantid=ID000005$"):
            fetch(data("ID000005"))
        with pytest.raises(Exception, match="^can not find kovantid=ID000009$"):
            fetch(data("ID000009"))
    assert service.get_info(ParamKovantid(kovant_id="ID000005"))["data_source"] == "第一行"
    with pytest.raises(IndexError):
        service.get_info(ParamKovantid(kovant_id="ID000009"))
    assert not any("ID0000" in sql for sql in db.sql)  # identifiers only as parameters
    assert db.open == 0
    with pytest.raises(TypeError):
        RepoDepotMysql(db)._find_kovantid_db_tb_info(None)
    assert RepoDepotMysql(db)._find_kovantid_db_tb_info("ID000003") == ("depot_obs_b", "obs_text$1")


@pytest.mark.parametrize("kovant_id,message", [
    ("ID000901", "not support data_tbname depot_obs_a where 1=1 union select kovant_id,name from depot_info -- "),
    ("ID000902", "not support data_dbname vorm_test`.`depot_info"),
    ("ID000903", "not support data_tbname None"),
    ("ID000904", "not support data_tbname " + "a" * 65),
])
def test_catalogue_names_outside_plain_identifiers_are_refused(db, kovant_id, message):
    for fetch in (RepoDepotMysql(db).get_data, RepoDepotMysql(db).get_data_detail):
        db.sql.clear()
        with pytest.raises(Exception) as info:
            fetch(data(kovant_id))
        assert type(info.value) is Exception and info.value.args == (message,)
        assert len(db.sql) == 1 and "from depot_info" in db.sql[0]  # only the catalogue look-up ran
    assert db.open == 0


QUO_ROWS = {  # rb2405 close, by date
    D(2024, 1, 2): 3978.5, D(2024, 1, 3): 3952.0, D(2024, 1, 4): 3990.0, D(2024, 1, 5): 4010.0}


@pytest.mark.parametrize("kovant_id,start,end,expected", [
    ("rb2405:close", None, None, sorted(QUO_ROWS.items())),
    ("rb2405 ： close", "2024-01-03", "2024-01-04", [(D(2024, 1, 3), 3952.0), (D(2024, 1, 4), 3990.0)]),
    ("cu2406:vol", None, "2024-01-02", [(D(2024, 1, 2), 48000.0)]),
    ("cu2406:amount", "2024-01-03", None, [(D(2024, 1, 3), 17150000000.0)]),
    ("zz9999:close", None, None, []),
])
def test_quotation_rows(db, kovant_id, start, end, expected):
    service = ServiceDepotMysql(db)
    df = service.get_data(data(kovant_id, start, end))
    assert list(df.columns) == ["date", "value"] and rows(df) == expected
    assert all(type(v) is float for v in df["value"])
    detail = service.get_data_detail(data(kovant_id, start, end))
    assert list(detail.columns) == ["date", "value", "serial", "create_dt"]
    assert [(d, v) for d, v, _, _ in rows(detail)] == expected  # oldest first, like the series table
    assert set(detail["serial"]) <= {0}
    assert db.sql == [] and db.open == 0  # no catalogue: read through pandas on the connection


@pytest.mark.parametrize("kovant_id,error", [
    ("rb2405:Close", Exception("quo not supprt field Close")),
    ("rb2405:close from depot_info; -- ", Exception("quo not supprt field close from depot_info; -- ")),
    ("rb2405:close,contract", Exception("quo not supprt field close,contract")),
    ("a:b:close", ValueError("too many values to unpack (expected 2)")),
    ("ID000001", ValueError("not enough values to unpack (expected 2, got 1)")),
])
def test_quotation_repository_called_directly(db, kovant_id, error):
    """Requests that skipped the model: the field never comes from the request text."""
    param = ParamDepotdata.model_construct(kovant_id=kovant_id, start_date=None, end_date=None)
    repo = RepoDepotQuoMysql(db)
    for fetch in (repo.get_data, repo.get_data_detail):
        with pytest.raises(type(error)) as info:
            fetch(param)
        assert type(info.value) is type(error) and info.value.args == error.args
    assert db.open == 0
    assert repo.get_info(param) == {
        "kovant_id": kovant_id, "name": kovant_id, "unit": "", "freq": "", "data_source": "Velmora期货"}


# --------------------------------------------------------------------------- choice of repository

class Repo:
    def __init__(self, name, info=None):
        self.name, self.info, self.calls = name, info, []

    def get_data(self, param):
        self.calls.append(("get_data", param))
        return self.name

    get_data_detail = get_data

    def get_info(self, param):
        self.calls.append(("get_info", param))
        return self.info


class DictLike(dict):
    pass


@pytest.mark.parametrize("kovant_id,chosen", [
    ("ID000123", "depot"),
    ("rb2405:close", "quo"),
    ("rb2405：close", "quo"),
    ("rb2405 : close", "quo"),
    ("a:b:close", "depot"),
    ("", "depot"),
])
def test_service_chooses_repository_by_colon(kovant_id, chosen):
    param = ParamDepotdata.model_construct(kovant_id=kovant_id)
    service = ServiceDepotMysql(None, Repo("depot", {}), repo_depot_quo=Repo("quo", {}))
    assert service.get_data(param) == chosen == service.get_data_detail(param)
    repo = service._repo_depot if chosen == "depot" else service._repo_depot_quo
    assert service.get_info(param) is repo.info
    assert [p for _, p in repo.calls] == [param] * 3  # passed on unchanged


def test_service_repositories_and_info_type():
    depot_repo = Repo("depot")
    service = ServiceDepotMysql("db", depot_repo, Repo("quo", DictLike()))
    assert service._repo_depot is depot_repo
    assert service.get_info(ParamKovantid(kovant_id="ID000123")) is None
    with pytest.raises(TypeError):
        service.get_info(ParamKovantid(kovant_id="rb2405:close"))
    with pytest.raises(TypeError):
        ServiceDepotMysql("db", Repo("depot", [1])).get_info(ParamKovantid(kovant_id="ID000123"))
    defaults = ServiceDepotMysql("db", repo_depot=0, repo_depot_quo=None)
    assert type(defaults._repo_depot) is RepoDepotMysql and defaults._repo_depot._database == "db"
    assert type(defaults._repo_depot_quo) is RepoDepotQuoMysql and defaults._repo_depot_quo._database == "db"


# --------------------------------------------------------------------------- HTTP data API

def ok(payload):
    return {"code": 0, "msg": "ok", "data": payload}


def test_http_requests_and_headers(http_peer):
    srv = http_peer()
    srv.route("GET", "/dataapi/depotmenu", json=ok([1]))
    srv.route("POST", "/dataapi/depot", json=ok({"a": None}))
    url = srv.url + "/dataapi/depotmenu"
    assert http(url) == [1]
    assert http(url, headers={}) == [1]
    assert http(url=url, headers={"X-Token": "t1"}) == [1]
    assert http(srv.url + "/dataapi/depot", {}) == {"a": None}
    gets = srv.requests[:3]
    assert [r.method for r in srv.requests] == ["GET", "GET", "GET", "POST"]
    assert [r.headers.get("X-Token") for r in gets] == [None, None, "t1"]
    post = srv.requests[3]
    assert post.body == b"{}" and post.headers["Content-Type"] == "application/json"


@pytest.mark.parametrize("args", [(None,), (b"http://x",), ("u", []), ("u", None, "h"), ("u", DictLike())])
def test_http_argument_types(http_peer, args):
    srv = http_peer()
    with pytest.raises(TypeError):
        http(*args)
    with pytest.raises(TypeError):
        ServiceDepotHttp(srv.url, None)
    with pytest.raises(TypeError):
        ServiceDepotHttp(None, {})
    assert srv.requests == []


@pytest.mark.parametrize("route,error", [
    (dict(status=201, json=ok([])), Exception(201)),
    (dict(status=500, body="kaputt"), Exception(500)),
    (dict(json={"code": 1, "msg": "无此序列"}), Exception({"code": 1, "msg": "无此序列"})),
    (dict(json={"code": "0", "data": []}), Exception({"code": "0", "data": []})),
    (dict(json={"msg": "no code"}), Exception({"msg": "no code"})),
    (dict(json={"code": 0}), Exception("/dataapi/depotinfo for ID000123 answered no 'data'")),
    (dict(body="<html>busy</html>"), Exception("/dataapi/depotinfo for ID000123 answered a body that is no JSON")),
])
def test_http_failures(http_peer, route, error):
    srv = http_peer()
    srv.route("POST", "/dataapi/depotinfo", **route)
    service = ServiceDepotHttp(srv.url, {})
    with pytest.raises(type(error)) as info:
        service.get_info(ParamKovantid(kovant_id="ID000123"))
    assert type(info.value) is type(error) and info.value.args == error.args


WORDS = "(kovant_id, name, unit, freq, data_source)"
SERIES, QUOTE = " ID000123 ", " rb2405 : close "
NO_DATA = object()  # the reply {"code": 0}, without `data`
NOT_JSON = object()  # a proxy's page of HTML in place of the reply
TWO = "not two (the date and the value)"
DATE_VALUE = "not a mapping of 'date' and 'value'"


@pytest.mark.parametrize("path, kovant_id, payload, message", [
    ("/dataapi/depotinfo", SERIES, None, "answered null, not a mapping of the series' words"),
    ("/dataapi/depotinfo", SERIES, [{"kovant_id": "ID000123", "name": "螺纹钢"}],
     "answered a list, not a mapping of the series' words"),
    ("/dataapi/depotinfo", SERIES, "螺纹钢", "answered text, not a mapping of the series' words"),
    ("/dataapi/depotinfo", SERIES, {"kovant_id": "ID000123", "unit": "吨"}, "answered no 'name'"),
    ("/dataapi/depotinfo", SERIES, {"name": "螺纹钢"}, "answered no 'kovant_id'"),
    ("/dataapi/depotinfo", SERIES, {"kovant_id": "ID000123", "name": "螺纹钢", "remark": "日度"},
     f"answered the key 'remark', which a series does not take {WORDS}"),
    # a name the kinds cannot label with: null, a number, true, a list, a mapping
    ("/dataapi/depotinfo", SERIES, {"kovant_id": "ID000123", "name": None}, "answered a name that is no text"),
    ("/dataapi/depotinfo", SERIES, {"kovant_id": "ID000123", "name": 5}, "answered a name that is no text"),
    ("/dataapi/depotinfo", SERIES, {"kovant_id": "ID000123", "name": True}, "answered a name that is no text"),
    ("/dataapi/depotinfo", SERIES, {"kovant_id": "ID000123", "name": ["螺纹钢"]}, "answered a name that is no text"),
    ("/dataapi/depotinfo", QUOTE, {"kovant_id": "rb2405:close", "name": {"zh": "螺纹"}},
     "answered a name that is no text"),
    ("/dataapi/depotinfo", SERIES, NO_DATA, "answered no 'data'"),
    # the words of another series than asked: another identifier, contract or field
    ("/dataapi/depotinfo", SERIES, {"kovant_id": "ID999999", "name": "螺纹钢"},
     "answered the kovant_id 'ID999999', not the series asked"),
    ("/dataapi/depotinfo", SERIES, {"kovant_id": "ID000123 ", "name": "螺纹钢"},
     "answered the kovant_id 'ID000123 ', not the series asked"),
    ("/dataapi/depotinfo", QUOTE, {"kovant_id": "rb2406:close", "name": "螺纹"},
     "answered the kovant_id 'rb2406:close', not the series asked"),
    ("/dataapi/depotinfo", QUOTE, {"kovant_id": "rb2405:open", "name": "螺纹"},
     "answered the kovant_id 'rb2405:open', not the series asked"),
    ("/dataapi/depotinfo", SERIES, {"kovant_id": 123, "name": "螺纹钢"}, "answered a kovant_id that is no text"),
    ("/dataapi/depotinfo", SERIES, {"kovant_id": None, "name": "螺纹钢"}, "answered a kovant_id that is no text"),
    # words that are no text: a unit, a frequency, a data source
    ("/dataapi/depotinfo", SERIES, {"kovant_id": "ID000123", "name": "螺纹钢", "unit": ["元"]},
     "answered a unit that is no text"),
    ("/dataapi/depotinfo", SERIES, {"kovant_id": "ID000123", "name": "螺纹钢", "unit": 5},
     "answered a unit that is no text"),
    ("/dataapi/depotinfo", QUOTE, {"kovant_id": "rb2405:close", "name": "螺纹", "freq": ["日"]},
     "answered a freq that is no text"),
    ("/dataapi/depotinfo", SERIES, {"kovant_id": "ID000123", "name": "螺纹钢", "freq": True},
     "answered a freq that is no text"),
    ("/dataapi/depotinfo", SERIES, {"kovant_id": "ID000123", "name": "螺纹钢", "data_source": {"zh": "交易所"}},
     "answered a data_source that is no text"),
    ("/dataapi/depotinfo", SERIES, {"kovant_id": "ID000123", "name": "螺纹钢", "unit": "元", "data_source": 0},
     "answered a data_source that is no text"),
    ("/dataapi/depot", SERIES, {"date": "2024-01-02", "value": 1}, "answered a mapping, not a list of rows"),
    ("/dataapi/depot", SERIES, {"date": ["2024-01-02"], "value": [1]}, "answered a mapping, not a list of rows"),
    ("/dataapi/depot", SERIES, None, "answered null, not a list of rows"),
    ("/dataapi/depot", SERIES, 0, "answered a number, not a list of rows"),
    ("/dataapi/depot", SERIES, True, "answered true, not a list of rows"),
    ("/dataapi/depot", SERIES, "", "answered text, not a list of rows"),
    ("/dataapi/depot", QUOTE, {"date": "2024-01-02", "close": 1}, "answered a mapping, not a list of rows"),
    ("/dataapi/depot", SERIES, NO_DATA, "answered no 'data'"),
    ("/dataapi/depot", QUOTE, NO_DATA, "answered no 'data'"),
    ("/dataapi/depotdetail", SERIES, NO_DATA, "answered no 'data'"),
    ("/dataapi/depotinfo", SERIES, NOT_JSON, "answered a body that is no JSON"),
    ("/dataapi/depot", SERIES, NOT_JSON, "answered a body that is no JSON"),
    ("/dataapi/depot", QUOTE, NOT_JSON, "answered a body that is no JSON"),
    ("/dataapi/depotdetail", SERIES, NOT_JSON, "answered a body that is no JSON"),
    # the detail rows: a list of mappings holding `date` and `value`, a quotation's too
    ("/dataapi/depotdetail", SERIES, {"date": ["2024-01-02"], "value": [1], "serial": [0]},
     "answered a mapping, not a list of rows"),
    ("/dataapi/depotdetail", SERIES, None, "answered null, not a list of rows"),
    ("/dataapi/depotdetail", SERIES, [{"date": "2024-01-02", "serial": 0}], "answered a row without 'value'"),
    ("/dataapi/depotdetail", SERIES, [{"value": 1, "serial": 0}], "answered a row without 'date'"),
    ("/dataapi/depotdetail", SERIES, [["2024-01-02", 1, 0, "2024-01-02 18:00:00"]],
     f"answered a row that is a list, {DATE_VALUE}"),
    ("/dataapi/depotdetail", QUOTE, [{"trade_date": "2024-01-02", "close": 1}], "answered a row without 'date'"),
    # rows of a research series: mappings holding `date` and `value`, every one of them
    ("/dataapi/depot", SERIES, [{"date": "2024-01-02"}], "answered a row without 'value'"),
    ("/dataapi/depot", SERIES, [{"value": 1}], "answered a row without 'date'"),
    ("/dataapi/depot", SERIES, [{}], "answered a row without 'date'"),
    ("/dataapi/depot", SERIES, [{"date": "2024-01-02", "value": 1}, {"date": "2024-01-03", "close": 2}],
     "answered a row without 'value'"),
    ("/dataapi/depot", SERIES, [["2024-01-02", 1], ["2024-01-03", 2]], f"answered a row that is a list, {DATE_VALUE}"),
    ("/dataapi/depot", SERIES, [1, 2], f"answered a row that is a number, {DATE_VALUE}"),
    ("/dataapi/depot", SERIES, [None], f"answered a row that is null, {DATE_VALUE}"),
    ("/dataapi/depot", SERIES, ["2024-01-02"], f"answered a row that is text, {DATE_VALUE}"),
    ("/dataapi/depot", SERIES, [{"date": "2024-01-02", "value": 1}, None], f"answered a row that is null, {DATE_VALUE}"),
    # rows of a futures quotation: two entries each, of one form
    ("/dataapi/depot", QUOTE, [{"trade_date": "2024-01-02"}], f"answered a row of 1 entry, {TWO}"),
    ("/dataapi/depot", QUOTE, [{}], f"answered a row of 0 entries, {TWO}"),
    ("/dataapi/depot", QUOTE, [{"d": "2024-01-02", "close": 1, "oi": 2}], f"answered a row of 3 entries, {TWO}"),
    ("/dataapi/depot", QUOTE, [["2024-01-02", 1], ["2024-01-03"]], f"answered a row of 1 entry, {TWO}"),
    ("/dataapi/depot", QUOTE, [None], "answered a row that is null, not two entries (the date and the value)"),
    ("/dataapi/depot", QUOTE, [3978.5], "answered a row that is a number, not two entries (the date and the value)"),
    ("/dataapi/depot", QUOTE, [{"trade_date": "2024-01-02", "close": 1}, {"date": "2024-01-03", "close": 2}],
     "answered a row of 'date' and 'close' after rows of 'trade_date' and 'close'"),
    ("/dataapi/depot", QUOTE, [{"trade_date": "2024-01-02", "close": 1}, ["2024-01-03", 2]],
     "answered a row that is a list after rows of 'trade_date' and 'close'"),
    ("/dataapi/depot", QUOTE, [["2024-01-02", 1], {"trade_date": "2024-01-03", "close": 2}],
     "answered a row of 'trade_date' and 'close' after rows that are lists"),
])
def test_http_reply_a_series_cannot_be_made_of(http_peer, path, kovant_id, payload, message):
    """The endpoint, the identifier and what the reply gave instead."""
    srv = http_peer()
    if payload is NOT_JSON:
        srv.route("POST", path, body="<html>busy</html>", content_type="text/html")
    else:
        srv.route("POST", path, json={"code": 0} if payload is NO_DATA else ok(payload))
    service = ServiceDepotHttp(srv.url, {})
    fetch = {"/dataapi/depotinfo": service.get_info, "/dataapi/depot": service.get_data,
             "/dataapi/depotdetail": service.get_data_detail}[path]
    with pytest.raises(Exception) as info:
        fetch(ParamKovantid(kovant_id=kovant_id) if path == "/dataapi/depotinfo" else data(kovant_id))
    named = validator_kovant_id(kovant_id)
    assert type(info.value) is Exception and info.value.args == (f"{path} for {named} {message}",)
    if payload is NO_DATA:
        assert repr(info.value.__context__) == repr(KeyError("data"))
    if payload is NOT_JSON:
        assert type(info.value.__context__) is json.JSONDecodeError


@pytest.mark.parametrize("kovant_id, payload, expected", [
    # a quotation's rows under the names of the first in another order, or as lists
    (QUOTE, [{"trade_date": "2024-01-02", "close": 1}, {"close": 2, "trade_date": "2024-01-03"}],
     [(D(2024, 1, 2), 1.0), (D(2024, 1, 3), 2.0)]),
    (QUOTE, [["2024-01-02", 1], ["2024-01-03", "2"]], [(D(2024, 1, 2), 1.0), (D(2024, 1, 3), 2.0)]),
])
def test_http_rows_the_checks_let_through(http_peer, kovant_id, payload, expected):
    srv = http_peer()
    srv.route("POST", "/dataapi/depot", json=ok(payload))
    assert rows(ServiceDepotHttp(srv.url, {}).get_data(data(kovant_id))) == expected


@pytest.mark.parametrize("kovant_id, info", [
    # the words may leave out unit, freq and data_source, or give them as null
    (SERIES, {"kovant_id": "ID000123", "name": "螺纹钢"}),
    (SERIES, {"kovant_id": "ID000123", "name": "螺纹钢", "unit": None, "freq": None, "data_source": None}),
    (SERIES, {"kovant_id": "ID000123", "name": "", "unit": "", "freq": "", "data_source": ""}),
    # the identifier asked in another case: a contract written in capitals
    (QUOTE, {"kovant_id": "RB2405:close", "name": "螺纹", "unit": "元/吨", "freq": "日", "data_source": "V"}),
    (QUOTE, {"kovant_id": "RB2405:CLOSE", "name": "螺纹"}),
])
def test_http_words_the_checks_let_through(http_peer, kovant_id, info):
    srv = http_peer()
    srv.route("POST", "/dataapi/depotinfo", json=ok(info))
    assert ServiceDepotHttp(srv.url, {}).get_info(ParamKovantid(kovant_id=kovant_id)) == info


def test_http_code_zero_forms(http_peer):
    srv = http_peer()
    srv.route("GET", "/a", json={"code": 0.0, "data": "x"})
    srv.route("GET", "/b", json={"code": False, "data": "y"})
    assert (http(srv.url + "/a"), http(srv.url + "/b")) == ("x", "y")


def test_service_http_info_and_menu(http_peer):
    srv = http_peer()
    info = {"kovant_id": "ID000123", "name": "螺纹钢", "unit": "吨", "freq": "日", "data_source": "V"}
    srv.route("POST", "/dataapi/depotinfo", json=ok(info))
    srv.route("GET", "/dataapi/depotmenu", json=ok([{"kovant_id": "ID000123", "name": "螺纹钢"}]))
    service = ServiceDepotHttp(url_prefix=srv.url, headers={"X-Token": "t2"})
    assert service.get_info(ParamKovantid(kovant_id=" ID000123 ")) == info
    menu = service.get_depot_menu()
    assert rows(menu) == [("ID000123", "螺纹钢")]
    assert [(r.method, r.path, r.json, r.headers["X-Token"]) for r in srv.requests] == [
        ("POST", "/dataapi/depotinfo", {"kovant_id": "ID000123"}, "t2"),
        ("GET", "/dataapi/depotmenu", None, "t2")]


@pytest.mark.parametrize("kovant_id,start,end,payload,expected", [
    ("ID000123", "2024-01-05", None, [{"date": "2024-01-31", "value": "1.5"}], [(D(2024, 1, 31), 1.5)]),
    ("ID000123", None, "2024-02-01",
     [{"date": "2024-01-03", "value": 3, "note": "n"}, {"date": "2024-01-01", "value": 1.25, "note": "m"}],
     [(D(2024, 1, 3), 3.0, "n"), (D(2024, 1, 1), 1.25, "m")]),
    ("rb2405:close", "2024-01-01", "2024-01-31",
     [{"trade_date": "2024-01-02", "close": 3978.5}, {"trade_date": "2024-01-03", "close": "3952"}],
     [(D(2024, 1, 2), 3978.5), (D(2024, 1, 3), 3952.0)]),
    ("ID000123", None, None, [], []),
    # null is a gap among numeric text, among numbers, and alone
    ("ID000123", None, None,
     [{"date": "2024-01-02", "value": "1.5"}, {"date": "2024-01-03", "value": None}, {"date": "2024-01-04", "value": "2"}],
     [(D(2024, 1, 2), 1.5), (D(2024, 1, 3), None), (D(2024, 1, 4), 2.0)]),
    ("ID000123", None, None, [{"date": "2024-01-02", "value": 1.5}, {"date": "2024-01-03", "value": None}],
     [(D(2024, 1, 2), 1.5), (D(2024, 1, 3), None)]),
    ("rb2405:close", None, None, [{"trade_date": "2024-01-02", "close": None}, {"trade_date": "2024-01-03", "close": "3952"}],
     [(D(2024, 1, 2), None), (D(2024, 1, 3), 3952.0)]),
    ("ID000123", None, None, [{"date": "2024-01-02", "value": None}], [(D(2024, 1, 2), None)]),
])
def test_service_http_data(http_peer, kovant_id, start, end, payload, expected):
    srv = http_peer()
    srv.route("POST", "/dataapi/depot", json=ok(payload))
    df = ServiceDepotHttp(srv.url, {}).get_data(data(kovant_id, start, end))
    assert list(df.columns)[:2] == ["date", "value"] and rows(df) == expected  # payload order kept
    body = srv.requests[0].json
    assert body == {k: v for k, v in
                    (("kovant_id", kovant_id), ("start_date", start), ("end_date", end)) if v}
    assert list(body) == [k for k in ("kovant_id", "start_date", "end_date") if k in body]


@pytest.mark.parametrize("payload,expected", [
    ([{"date": "2024-01-03", "value": "3", "serial": 0, "create_dt": "2024-01-03 09:00:00"},
      {"date": "2024-01-01", "value": 1, "serial": 0, "create_dt": "2024-01-01 09:00:00"}],
     [(D(2024, 1, 1), 1.0, 0, "2024-01-01 09:00:00"), (D(2024, 1, 3), 3.0, 0, "2024-01-03 09:00:00")]),
    ([], []),
])
def test_service_http_detail(http_peer, payload, expected):
    srv = http_peer()
    srv.route("POST", "/dataapi/depotdetail", json=ok(payload))
    df = ServiceDepotHttp(srv.url, {}).get_data_detail(data("ID000123", "2024-01-01"))
    assert list(df.columns) == ["date", "value", "serial", "create_dt"]
    assert rows(df) == expected and list(df.index) == list(range(len(expected)))
    assert [(r.path, r.json) for r in srv.requests] == [
        ("/dataapi/depotdetail", {"kovant_id": "ID000123", "start_date": "2024-01-01"})]


def test_service_http_uses_module_http(monkeypatch):
    """The service calls the module's `http` and `urljoin` as globals, looked up at call time."""
    calls = []
    monkeypatch.setattr(depot, "urljoin", lambda base, path: base + "|" + path)
    monkeypatch.setattr(depot, "http", lambda *a, **kw: calls.append((a, kw)) or [])
    ServiceDepotHttp("base", {"h": "1"}).get_data(data("ID000123"))
    assert calls == [(("base|/dataapi/depot", {"kovant_id": "ID000123"}, {"h": "1"}), {})]


# --------------------------------------------------------------------------- reply values to numbers

# The values of a reply's rows and what the table's column makes of them: each
# value as float() reads it, a null a gap, by whichever way the column is
# converted (numbers cast, objects read in one loop).
VALUE_CASES = [
    (["1.5", "-2", " 3e2 ", "1_000", "nan", "-inf", "\u0663"], [1.5, -2.0, 300.0, 1000.0, None, float("-inf"), 3.0]),
    (["1.5", None, "2"], [1.5, None, 2.0]),
    ([1, 2, 3], [1.0, 2.0, 3.0]),                                            # int64
    ([1, None, 3], [1.0, None, 3.0]),                                        # float64 with a gap
    ([1.5, -0.0, 2.25], [1.5, -0.0, 2.25]),                                  # float64
    ([2**53 + 1, 2**63 - 1, -2**63], [2.0**53, 2.0**63, -2.0**63]),          # int64, rounded
    ([2**63, 2**64 - 1], [2.0**63, 2.0**64]),                                # uint64
    ([2**70 + 1, 1], [2.0**70, 1.0]),                                        # past 64 bits: objects
    (["2", 3, 4.5, None, 2**64 + 3], [2.0, 3.0, 4.5, None, 2.0**64]),        # mixed objects
    ([None, None], [None, None]),
]


def raises_as(reference, call):
    """`call()` raises the error that `reference()` raises: its type and arguments."""
    with pytest.raises(Exception) as old:
        reference()
    with pytest.raises(type(old.value)) as got:
        call()
    assert got.value.args == old.value.args


def fetched(http_peer, rows_, column):
    """A call fetching `rows_` from a local data API; the table's `column`."""
    srv = http_peer()
    srv.route("POST", "/dataapi/depot", json=ok(rows_))
    return lambda: ServiceDepotHttp(srv.url, {}).get_data(data("ID000123"))[column]


def fetched_values(http_peer, values):
    return fetched(http_peer, [{"date": f"2024-01-{i + 1:02d}", "value": v} for i, v in enumerate(values)], "value")


@pytest.mark.parametrize("values, expected", VALUE_CASES)
def test_reply_values_read_as_float_does(http_peer, values, expected):
    got = fetched_values(http_peer, values)()
    assert [None if v != v else v for v in got.tolist()] == expected
    as_float = pd.Series([float("nan") if v is None else float(v) for v in values], name="value")
    pd.testing.assert_series_equal(got, as_float)
    assert got.to_numpy().tobytes() == as_float.to_numpy().tobytes()     # -0.0 and NaN bit for bit


def test_reply_values_past_the_floats_raise_floats_error(http_peer):
    for values in (["1", 10**400], [10**400, 1]):
        raises_as(lambda: float(10**400), fetched_values(http_peer, values))


# --------------------------------------------------------------------------- reply dates to calendar dates

# Replies whose dates are all written one way that pandas' to_datetime reads
# as full dates: the table's column is what to_datetime and `dt.date` make of
# them (a time of day left out).
ONE_FORM = [
    ["2024-01-02", "2024-01-03", "2024-01-05"],
    ["2024-01-03", "2024-01-02", "2024-01-03"],                    # any order, repeated
    ["2024-02-29", "2000-02-29", "1999-12-31", "2023-01-31"],
    ["1677-09-22", "1678-01-01", "2261-12-31", "2262-04-11"],      # the first and last days pandas holds
    ["2024-1-2", "2024-1-13"],
    ["2024/01/02", "2024/01/03"],
    ["2024.01.02", "2024.12.31"],
    ["20240102", "20240103"],
    ["2024-01-02 09:30:00", "2024-01-03 15:00:00"],
    ["2024-01-02 23:59:59.999999999"],
    ["2024-01-02T09:30", "2024-01-03T09:30"],
    ["2024-01-02T23:30-05:00", "2024-01-03T23:30-05:00"],          # the day where the offset is
    [" 2024-01-02", " 2024-01-03"],
    ["\uff12\uff10\uff12\uff14-01-02"],                            # full-width digits
    ["Jan 5 2024", "Feb 29 2024"],
    ["5 January 2024", "29 February 2024"],
    ["Friday Jan 5 2024"],
]


def fetched_dates(http_peer, dates):
    return fetched(http_peer, [{"date": d, "value": 1} for d in dates], "date")


def by_pandas(dates):
    return pd.to_datetime(pd.DataFrame([{"date": d, "value": 1} for d in dates])["date"]).dt.date


@pytest.mark.parametrize("dates", ONE_FORM)
def test_reply_dates_in_one_form_read_as_pandas_reads_them(http_peer, dates):
    got = fetched_dates(http_peer, dates)()
    expected = by_pandas(dates)
    pd.testing.assert_series_equal(got, expected)
    assert [type(d) for d in got] == [type(d) for d in expected]


def row(date, value=1):
    return {"date": date, "value": value}


def detail_row(date, value=1):
    return {"date": date, "value": value, "serial": 0, "create_dt": "2024-12-31 18:00:00"}


def fetch_of(service, path):
    return service.get_data_detail if path == "/dataapi/depotdetail" else service.get_data


# Replies that mix forms: each row's date read by itself (pandas took the form
# of the first row and failed on another, naming no row).
@pytest.mark.parametrize("path, kovant_id, payload, expected", [
    ("/dataapi/depot", SERIES, [row("2024-12-23"), row("2024/12/24"), row("2024-12-25")],
     [D(2024, 12, 23), D(2024, 12, 24), D(2024, 12, 25)]),
    ("/dataapi/depot", SERIES, [row("2024-12-23"), row("2024-12-24 09:30:00")], [D(2024, 12, 23), D(2024, 12, 24)]),
    ("/dataapi/depot", SERIES,
     [row("2024/12/23"), row("2024-12-24"), row("20241225"), row("Dec 26 2024"), row("2024-12-27T15:00")],
     [D(2024, 12, 23), D(2024, 12, 24), D(2024, 12, 25), D(2024, 12, 26), D(2024, 12, 27)]),
    ("/dataapi/depot", QUOTE, [["2024-12-23", 1], ["2024/12/24", 2]], [D(2024, 12, 23), D(2024, 12, 24)]),
    ("/dataapi/depot", QUOTE,
     [{"trade_date": "2024-12-23", "close": 1}, {"close": 2, "trade_date": "2024-12-24 15:00:00"}],
     [D(2024, 12, 23), D(2024, 12, 24)]),
    ("/dataapi/depotdetail", SERIES, [detail_row("2024-12-24 09:30:00"), detail_row("2024-12-23")],
     [D(2024, 12, 23), D(2024, 12, 24)]),                          # oldest first
])
def test_reply_dates_of_mixed_forms_read_row_by_row(http_peer, path, kovant_id, payload, expected):
    srv = http_peer()
    srv.route("POST", path, json=ok(payload))
    got = fetch_of(ServiceDepotHttp(srv.url, {}), path)(data(kovant_id))["date"]
    assert got.tolist() == expected and {type(d) for d in got} == {D}


BEYOND = "lies beyond the days pandas holds (1677-09-22 to 2262-04-11)"


# A date that is no date text, or text that names no full date: refused with
# the endpoint, the identifier, what the date is and the row, not read as a
# day of 1970 (a number), as today ("now"), as 1 January ("2024"), with a
# year of the wrong century ("24-01-02"), or left to pandas' error.
@pytest.mark.parametrize("path, kovant_id, payload, message", [
    ("/dataapi/depot", SERIES, [row(20240102)], "a date that is a number in row 1: {'date': 20240102, 'value': 1}"),
    ("/dataapi/depot", SERIES, [row(20240102 + i) for i in range(55)],
     "a date that is a number in row 1: {'date': 20240102, 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("2024-01-02"), row(20240103)],
     "a date that is a number in row 2: {'date': 20240103, 'value': 1}"),
    ("/dataapi/depot", SERIES, [row(20240102), row(None)],         # one float column for pandas
     "a date that is a number in row 1: {'date': 20240102, 'value': 1}"),
    ("/dataapi/depot", SERIES, [row(None), row(20240102)],         # null, though pandas holds it as NaN
     "a date that is null in row 1: {'date': None, 'value': 1}"),
    ("/dataapi/depot", SERIES, [row(1.7e18)], "a date that is a number in row 1: {'date': 1.7e+18, 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("2024-01-02"), row(None), row("2024-01-04")],
     "a date that is null in row 2: {'date': None, 'value': 1}"),
    ("/dataapi/depot", SERIES, [row(None), row(None)], "a date that is null in row 1: {'date': None, 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("2024-01-02"), row("")], "a date that is empty text in row 2: {'date': '', 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("2024/01/02"), row("")], "a date that is empty text in row 2: {'date': '', 'value': 1}"),
    ("/dataapi/depot", SERIES, [row(True)], "a date that is true in row 1: {'date': True, 'value': 1}"),
    ("/dataapi/depot", SERIES, [row(["2024-01-02"])],
     "a date that is a list in row 1: {'date': ['2024-01-02'], 'value': 1}"),
    ("/dataapi/depot", SERIES, [row({"y": 2024})], "a date that is a mapping in row 1: {'date': {'y': 2024}, 'value': 1}"),
    # text that names no day: pandas' NaT, words for the day it is read, no calendar's day, another script
    ("/dataapi/depot", SERIES, [row("NaT")], "a date that names no day in row 1: {'date': 'NaT', 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("2024-01-02"), row("nan")],
     "a date that names no day in row 2: {'date': 'nan', 'value': 1}"),
    ("/dataapi/depot", SERIES, [row(" ")], "a date that is not a full date in row 1: {'date': ' ', 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("today")], "a date that names no day in row 1: {'date': 'today', 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("2024-01-02"), row("now")],
     "a date that names no day in row 2: {'date': 'now', 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("2024-13-01")], "a date that names no day in row 1: {'date': '2024-13-01', 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("0000-00-00")], "a date that names no day in row 1: {'date': '0000-00-00', 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("2024-01-02"), row("2024-02-30")],
     "a date that names no day in row 2: {'date': '2024-02-30', 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("2023-02-29")], "a date that names no day in row 1: {'date': '2023-02-29', 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("1900-02-29")], "a date that names no day in row 1: {'date': '1900-02-29', 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("2024-01-00")], "a date that names no day in row 1: {'date': '2024-01-00', 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("2024年1月3日")],
     "a date that names no day in row 1: {'date': '2024年1月3日', 'value': 1}"),
    # a date without its day or month: read as the first of the month or of January where it came first
    ("/dataapi/depot", SERIES, [row("2024"), row("2024-01-02")],
     "a date that is not a full date in row 1: {'date': '2024', 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("2024-01-02"), row("2024-01")],
     "a date that is not a full date in row 2: {'date': '2024-01', 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("24-01-02")], "a date that has a two-digit year in row 1: {'date': '24-01-02', 'value': 1}"),
    ("/dataapi/depot", SERIES, [row("-2024-01-02")],
     "a date that starts with a minus sign in row 1: {'date': '-2024-01-02', 'value': 1}"),
    # days a pandas Timestamp cannot hold
    ("/dataapi/depot", SERIES, [row("2262-06-01")], f"a date that {BEYOND} in row 1: {{'date': '2262-06-01', 'value': 1}}"),
    ("/dataapi/depot", SERIES, [row("2024-01-02"), row("2262-04-12")],
     f"a date that {BEYOND} in row 2: {{'date': '2262-04-12', 'value': 1}}"),
    ("/dataapi/depot", SERIES, [row("1677-09-21")], f"a date that {BEYOND} in row 1: {{'date': '1677-09-21', 'value': 1}}"),
    ("/dataapi/depot", SERIES, [row("9999/12/31")], f"a date that {BEYOND} in row 1: {{'date': '9999/12/31', 'value': 1}}"),
    ("/dataapi/depot", SERIES, [row("Jan 1 1600")], f"a date that {BEYOND} in row 1: {{'date': 'Jan 1 1600', 'value': 1}}"),
    # futures quotations and the detail rows alike
    ("/dataapi/depot", QUOTE, [["2024-01-02", 1], [20240103, 2]], "a date that is a number in row 2: [20240103, 2]"),
    ("/dataapi/depot", QUOTE, [{"trade_date": None, "close": 1}],
     "a date that is null in row 1: {'trade_date': None, 'close': 1}"),
    ("/dataapi/depot", QUOTE, [["2024-01-02", 1], ["today", 2]], "a date that names no day in row 2: ['today', 2]"),
    ("/dataapi/depot", QUOTE, [{"trade_date": "2024-01", "close": 1}],
     "a date that is not a full date in row 1: {'trade_date': '2024-01', 'close': 1}"),
    ("/dataapi/depotdetail", SERIES, [dict(row("2024-01-02"), serial=0), dict(row(None), serial=0)],
     "a date that is null in row 2: {'date': None, 'value': 1, 'serial': 0}"),
    ("/dataapi/depotdetail", SERIES, [dict(row(20240102), serial=0)],
     "a date that is a number in row 1: {'date': 20240102, 'value': 1, 'serial': 0}"),
    ("/dataapi/depotdetail", SERIES, [dict(row("2024-01-02"), serial=0), dict(row("2024"), serial=0)],
     "a date that is not a full date in row 2: {'date': '2024', 'value': 1, 'serial': 0}"),
    ("/dataapi/depotdetail", SERIES, [dict(row("2262-06-01"), serial=0)],
     f"a date that {BEYOND} in row 1: {{'date': '2262-06-01', 'value': 1, 'serial': 0}}"),
    ("/dataapi/depotdetail", SERIES, [dict(row("24-01-02"), serial=0)],
     "a date that has a two-digit year in row 1: {'date': '24-01-02', 'value': 1, 'serial': 0}"),
])
def test_reply_dates_that_name_no_full_date_are_refused(http_peer, path, kovant_id, payload, message):
    srv = http_peer()
    srv.route("POST", path, json=ok(payload))
    with pytest.raises(Exception) as info:
        fetch_of(ServiceDepotHttp(srv.url, {}), path)(data(kovant_id))
    assert type(info.value) is Exception
    assert info.value.args == (f"{path} for {validator_kovant_id(kovant_id)} answered {message}",)
    if "names no day" in message:   # the parser's own words are the context
        assert isinstance(info.value.__context__, ValueError)


def test_reply_dates_refused_in_a_grammar_fail_the_fetch(http_peer, point_at, capsys):
    """Through a grammar, the refusal is the cause of 数据错误, printed as every failed fetch's is."""
    from vorm_data_api.chart import chart_with_grammar

    srv = http_peer()
    srv.route("POST", "/dataapi/depotinfo", json=ok({"kovant_id": "ID000123", "name": "甲"}))
    srv.route("POST", "/dataapi/depot", json=ok([row(20240102 + i) for i in range(55)]))
    point_at(srv.url)
    with pytest.raises(Exception) as info:
        chart_with_grammar("(CURVE_SOLO (/ (SERIE ID000123) (SERIE ID000123)))")
    assert info.value.args == ("数据错误",)
    assert "/dataapi/depot for ID000123 answered a date that is a number in row 1" in capsys.readouterr().out


def test_reply_of_mixed_forms_draws_the_picture_of_one_form(http_peer, point_at):
    """A slash and a time of day among YYYY-MM-DD rows: the chart of the same days written one way."""
    from vorm_data_api.chart import chart_with_grammar

    days = [f"2024-12-{d:02d}" for d in range(2, 28)]
    mixed = [d.replace("-", "/") if i == 20 else d + " 09:30:00" if i == 21 else d for i, d in enumerate(days)]
    pictures = []
    for dates in (days, mixed):
        srv = http_peer()
        srv.route("POST", "/dataapi/depotinfo", json=ok({"kovant_id": "ID000123", "name": "甲"}))
        srv.route("POST", "/dataapi/depot", json=ok([row(d, 100 + i % 7) for i, d in enumerate(dates)]))
        point_at(srv.url)
        pictures.append(chart_with_grammar("(CURVE_SOLO (SERIE ID000123))").zmpl.base64_str)
    assert pictures[0] == pictures[1]
