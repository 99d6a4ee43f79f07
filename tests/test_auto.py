"""Graph-centre and dashboard client against a local recording service."""

import json
import re

import pytest

import vorm_data_api
import vorm_data_api.auto as auto
from vorm_data_api.chart import chart_with_grammar, chart_with_graphid
from vorm_data_api.auto import (
    DashboardImg1, DashboardZ7Title5,
    dashboard_create, dashboard_delete, dashboard_query,
    graph_create, graph_delete, graph_query, graph_upload_user_define,
)

ENDPOINTS = [
    "/graphcenter2/create", "/graphcenter2/query", "/graphcenter2/delete",
    "/graphcenter2/uploaduserdefine",
    "/officetemplate/add", "/officetemplate/query", "/officetemplate/delete2",
]
HEADERS = {"X-Token": "tok-1"}


class Service:
    """The graph-centre peer: answers every endpoint with `reply` as payload."""

    def __init__(self, peer):
        self.peer = peer
        self.reply = None
        self.code = 0
        for path in ENDPOINTS:
            peer.route("POST", path, handler=lambda req: (200, {}, {"code": self.code, "data": self.reply}))

    @property
    def requests(self):
        return self.peer.requests

    def last(self):
        assert len(self.peer.requests) == 1
        return self.peer.requests[0]


@pytest.fixture
def config():
    conf = vorm_data_api._get_global_var()
    saved = dict(conf)
    yield conf
    conf.clear()
    conf.update(saved)


@pytest.fixture
def service(http_peer, config):
    srv = Service(http_peer())
    config["url"] = srv.peer.url
    config["headers"] = dict(HEADERS)
    return srv


@pytest.fixture
def config_calls(monkeypatch):
    """Counts the module's reads of the global configuration."""
    calls = []
    real = vorm_data_api._get_global_var

    def counting():
        calls.append(1)
        return real()

    monkeypatch.setattr(auto, "_get_global_var", counting)
    return calls


def title(text="t"):
    return DashboardZ7Title5(text)


def picture(width=None, height=None):
    el = DashboardImg1("p", grammar="(CURVE_SOLO (SERIE cu_index:close))")
    if width is not None:
        el.value["width"] = width
    if height is not None:
        el.value["height"] = height
    return el


# --------------------------------------------------------------------------- requests

REQUESTS = [
    (graph_create, ("/p", "n", "(CURVE_SOLO (SERIE x))"), "/graphcenter2/create",
     {"kind": "person", "path": "/p", "name": "n", "content": "(CURVE_SOLO (SERIE x))"}),
    (graph_query, ("/a",), "/graphcenter2/query", {"path": "/a"}),
    (graph_query, ("/a", None), "/graphcenter2/query", {"path": "/a"}),
    (graph_query, ("/a", ""), "/graphcenter2/query", {"path": "/a"}),
    (graph_query, ("",), "/graphcenter2/query", {"path": ""}),
    (graph_query, ("/a", "n"), "/graphcenter2/query", {"path": "/a", "name": "n"}),
    (graph_delete, ("b-1",), "/graphcenter2/delete", {"bussiness_id": "b-1"}),
    (graph_upload_user_define, ("/p", "n", "iVBOR"), "/graphcenter2/uploaduserdefine",
     {"path": "/p", "name": "n", "base64_str": "iVBOR"}),
    (dashboard_query, (), "/officetemplate/query", {"path": None}),
    (dashboard_query, ("/p", ""), "/officetemplate/query", {"path": "/p"}),
    (dashboard_query, ("/p", "n"), "/officetemplate/query", {"path": "/p", "name": "n"}),
    (dashboard_delete, ("b-2",), "/officetemplate/delete2", {"bussiness_id": "b-2"}),
    (dashboard_create, ("/p", "n", []), "/officetemplate/add",
     {"kind": "person", "type": "png", "path": "/p", "name": "n", "content": "[]"}),
]


@pytest.mark.parametrize("fn, args, path, body", REQUESTS)
def test_request_sent(service, config_calls, fn, args, path, body):
    assert fn(*args) is None
    req = service.last()
    assert (req.method, req.path) == ("POST", path)
    assert list(req.json.items()) == list(body.items())  # keys in order
    assert req.headers["X-Token"] == "tok-1"
    assert len(config_calls) == 2  # url, then headers, never cached


def test_configuration_change_takes_effect_at_next_call(service, config):
    graph_delete("b")
    config["headers"] = {"X-Token": "tok-2"}
    graph_delete("b")
    assert [r.headers["X-Token"] for r in service.requests] == ["tok-1", "tok-2"]


def test_addresses(service, config):
    # dashboard create and query append the endpoint to the base address as it
    # stands; the other calls join it through urljoin
    config["url"] = service.peer.url + "/gc/"
    for call in (lambda: dashboard_create("/p", "n", []), lambda: dashboard_query("/p"),
                 lambda: dashboard_delete("b"), lambda: graph_delete("b")):
        with pytest.raises(Exception):  # no route there: the service answers 404
            call()
    assert [r.path for r in service.requests] == [
        "/gc//officetemplate/add", "/gc//officetemplate/query",
        "/gc/officetemplate/delete2", "/gc/graphcenter2/delete"]


# --------------------------------------------------------------------------- replies

# None is always accepted (see REQUESTS); so is what each call hands back.
@pytest.mark.parametrize("fn, args, reply", [
    (graph_create, ("/p", "n", "g"), "3f6c1b52-7d0e-4a57-9d55-1b2f0c6a4e11"),
    (graph_query, ("/a",), [{"bussiness_id": "b"}]),
    (graph_query, ("/a",), []),
    (graph_delete, ("b",), "ok"),
    (graph_upload_user_define, ("/p", "n", "x"), "id-1"),
    (dashboard_create, ("/p", "n", []), "id-2"),
    (dashboard_query, (), [{"bussiness_id": "d"}]),
    (dashboard_delete, ("b",), "ok"),
])
def test_reply_handed_back(service, fn, args, reply):
    service.reply = reply
    assert fn(*args) == reply


# (id, call, endpoint, what the call hands back, replies it cannot)
WRONG_REPLIES = [
    ("graph_create", lambda: graph_create("/p", "n", "(CURVE_SOLO (SERIE ID000001))"), "/graphcenter2/create",
     "the new graph's id (text)", [5, 2.5, [], ["3f6c1b52"], {}, True, False]),
    ("graph_query", lambda: graph_query("/a"), "/graphcenter2/query", "a list of graph records",
     [5, 2.5, "[]", {"bussiness_id": "b"}, True, False]),
    ("graph_delete", lambda: graph_delete("b"), "/graphcenter2/delete", "text", [1, ["ok"], {"ok": True}, True]),
    ("graph_upload_user_define", lambda: graph_upload_user_define("/p", "n", "x"), "/graphcenter2/uploaduserdefine",
     "the uploaded graph's id (text)", [1, ["id-1"], {}]),
    ("dashboard_create", lambda: dashboard_create("/p", "n", []), "/officetemplate/add",
     "the new dashboard's id (text)", [1, [], {"id": "d"}, False]),
    ("dashboard_query", lambda: dashboard_query(), "/officetemplate/query", "a list of dashboards",
     [7, "[]", {"a": 1}, True]),
    ("dashboard_delete", lambda: dashboard_delete("b"), "/officetemplate/delete2", "text",
     [1, 0.5, ["ok"], {"ok": True}, False]),
]
KINDS = {int: "a number", float: "a number", list: "a list", dict: "a mapping", str: "text"}


@pytest.mark.parametrize("call, path, wanted, reply", [
    (call, path, wanted, reply) for _, call, path, wanted, replies in WRONG_REPLIES for reply in replies],
    ids=[f"{name}-{reply!r}" for name, _, _, _, replies in WRONG_REPLIES for reply in replies])
def test_reply_of_another_kind_names_the_endpoint(service, call, path, wanted, reply):
    """Refused as the other reply faults are, after the service has acted."""
    service.reply = reply
    what = {True: "true", False: "false"}.get(reply) if type(reply) is bool else KINDS[type(reply)]
    with pytest.raises(Exception) as info:
        call()
    assert type(info.value) is Exception and info.value.args == (f"{path} answered {what}, not {wanted}",)
    assert [r.path for r in service.requests] == [path]


def test_service_error_after_layout(service):
    service.code = 1
    el = picture()
    with pytest.raises(Exception):
        dashboard_create("/p", "n", [[title(), el]])
    assert (el.value["left"], el.value["param"]) == (500, PARAM_1)
    assert len(service.requests) == 1


# --------------------------------------------------------------------------- arguments

class Text(str):
    pass


REFUSED = [
    (graph_create, ("/p", "n", None), {}, "content"),
    (graph_create, (Text("/p"), "n", "g"), {}, "path"),
    (graph_query, ("/a",), {"name": 1}, "name"),
    (graph_delete, (123,), {}, "bussiness_id"),
    (graph_upload_user_define, ("/p", "n", b"x"), {}, "base64_str"),
    (dashboard_create, ("/p", "n", ()), {}, "element_lst"),
    (dashboard_create, ("/p", None, []), {}, "name"),
    (dashboard_query, (), {"path": 1}, "path"),
    (dashboard_delete, (None,), {}, "bussiness_id"),
    (DashboardZ7Title5, (None,), {}, "title"),
    (DashboardImg1, ("t",), {"bussiness_id": 1}, "bussiness_id"),
    (DashboardImg1, ("t", None, Text("g")), {}, "grammar"),
]


@pytest.mark.parametrize("fn, args, kwargs, param", REFUSED)
def test_argument_refused_before_anything(service, config_calls, fn, args, kwargs, param):
    with pytest.raises(TypeError, match=f"'{param}'"):
        fn(*args, **kwargs)
    assert config_calls == [] and service.requests == []


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    (("/p", "n", "g", "x"), {}),
    (("/p", "n"), {"content": "g", "path": "/q"}),
    (("/p", "n", "g"), {"kind": "x"}),
])
def test_argument_binding(service, args, kwargs):
    with pytest.raises(TypeError):
        graph_create(*args, **kwargs)
    assert service.requests == []


@pytest.mark.parametrize("missing", ["url", "headers"])
def test_configuration_entry_missing(service, config, missing):
    del config[missing]
    with pytest.raises(KeyError):
        graph_query("/a")
    assert service.requests == []


NO_ADDRESS = "no address of {} is set: call vorm_data_api.set_global_var(url=...) first"
NO_SCHEME = "the address of {} needs http:// or https:// in front"

# (id, call, the service it asks, the endpoint of its first request)
CALLS = [
    ("graph_create", lambda: graph_create("/p", "n", "(CURVE_SOLO (SERIE x))"), "/graphcenter2/create"),
    ("graph_query", lambda: graph_query("/a"), "/graphcenter2/query"),
    ("graph_delete", lambda: graph_delete("b-1"), "/graphcenter2/delete"),
    ("graph_upload_user_define", lambda: graph_upload_user_define("/p", "n", "iVBOR"),
     "/graphcenter2/uploaduserdefine"),
    ("dashboard_query()", lambda: dashboard_query(), "/officetemplate/query"),
    ("dashboard_query", lambda: dashboard_query("/p", "n"), "/officetemplate/query"),
    ("dashboard_delete", lambda: dashboard_delete("b-2"), "/officetemplate/delete2"),
    ("dashboard_create()", lambda: dashboard_create("/p", "n", []), "/officetemplate/add"),
    ("dashboard_create", lambda: dashboard_create("/p", "n", [[title(), picture()]]), "/officetemplate/add"),
    ("chart_with_graphid", lambda: chart_with_graphid("b-3"), "/graphcenter2/query"),
]
DATA_API_CALL = ("chart_with_grammar", lambda: chart_with_grammar("(CURVE_SOLO (SERIE ID000001))"), "/dataapi/depot")


def own_refusal(call):
    """The package's own refusal of the call: for a series, the cause of its 数据错误."""
    with pytest.raises(Exception) as info:
        call()
    error = info.value
    if error.args == ("数据错误",):
        error = error.__context__
    assert type(error) is Exception
    return error.args


@pytest.mark.parametrize("call, path", [c[1:] for c in CALLS + [DATA_API_CALL]],
                         ids=[c[0] for c in CALLS + [DATA_API_CALL]])
@pytest.mark.parametrize("url", [None, "", "  ", "\t\n"])
def test_no_address_set(service, config, capsys, call, path, url):
    """Before `set_global_var(url=...)`, or after an empty or blank one: the package's own message,
    and no request."""
    config["url"] = url
    service_name = "the data API" if path.startswith("/dataapi/") else "the graph centre"
    assert own_refusal(call) == (NO_ADDRESS.format(service_name),)
    assert service.requests == []


@pytest.mark.parametrize("call, path", [c[1:] for c in CALLS + [DATA_API_CALL]],
                         ids=[c[0] for c in CALLS + [DATA_API_CALL]])
@pytest.mark.parametrize("address", ["127.0.0.1:{port}", "localhost:{port}/api", "127.0.0.1",
                                     "ftp://127.0.0.1:{port}", "http:127.0.0.1:{port}",
                                     "user:secret@127.0.0.1:{port}"])
def test_address_without_its_scheme_refused(service, config, capsys, call, path, address):
    """An address that requests has no connection for, refused before any request without showing
    it (it may hold a password)."""
    config["url"] = address.format(port=service.peer.port)
    service_name = "the data API" if path.startswith("/dataapi/") else "the graph centre"
    assert own_refusal(call) == (NO_SCHEME.format(service_name),)
    assert "secret" not in capsys.readouterr().out
    assert service.requests == []


@pytest.mark.parametrize("call, path", [c[1:] for c in CALLS + [DATA_API_CALL]],
                         ids=[c[0] for c in CALLS + [DATA_API_CALL]])
@pytest.mark.parametrize("address", ["HTTP://127.0.0.1:{port}", " http://127.0.0.1:{port}/",
                                     "Http://127.0.0.1:{port}", "http://127.0.0.1:{port} ",
                                     "http://127.0.0.1:{port}\n", "\thttp://127.0.0.1:{port}/ \r\n",
                                     "\u3000http://127.0.0.1:{port}\u3000"])
def test_address_with_its_scheme_in_any_case_asks_the_service(service, config, capsys, call, path, address):
    """The scheme in any case, with white space at either end (a pasted address) taken away."""
    config["url"] = address.format(port=service.peer.port)
    try:
        call()
    except Exception:
        pass    # the service's answer may be none a chart is made of: only the request counts here
    capsys.readouterr()
    assert service.requests[0].path == path


REPLY_FAULTS = [
    # (id, the reply, what the refusal says it answered, the error caught)
    ("code-0-without-data", dict(json={"code": 0}), "no 'data'", KeyError),
    ("html", dict(body="<html>busy</html>", content_type="text/html"), "a body that is no JSON",
     json.JSONDecodeError),
    ("empty-body", dict(body=""), "a body that is no JSON", json.JSONDecodeError),
    ("json-cut-short", dict(body='{"code": 0, "data": ['), "a body that is no JSON", json.JSONDecodeError),
]


@pytest.mark.parametrize("call, path", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
@pytest.mark.parametrize("reply, what, caught", [c[1:] for c in REPLY_FAULTS], ids=[c[0] for c in REPLY_FAULTS])
def test_reply_without_data_or_json_names_the_endpoint(http_peer, config, call, path, reply, what, caught):
    """As the data API's replies are named: the endpoint and what it answered; the error caught is
    the context."""
    peer = http_peer()
    peer.route("POST", path, **reply)
    config["url"], config["headers"] = peer.url, {}
    with pytest.raises(Exception) as info:
        call()
    assert type(info.value) is Exception and info.value.args == (f"{path} answered {what}",)
    assert type(info.value.__context__) is caught
    assert [r.path for r in peer.requests] == [path]


@pytest.mark.parametrize("reply, what", [
    (None, "null"), ([{"content": "(CURVE_SOLO (SERIE ID000001))"}], "a list"),
    ("(CURVE_SOLO (SERIE ID000001))", "text"), (5, "a number"),
])
def test_chart_with_graphid_refuses_a_reply_that_is_no_record(service, reply, what):
    service.reply = reply
    with pytest.raises(Exception) as info:
        chart_with_graphid("b-3")
    assert type(info.value) is Exception
    assert info.value.args == (f"/graphcenter2/query answered {what}, not the graph's record (a mapping holding "
                               "'content')",)
    assert len(service.requests) == 1


@pytest.mark.parametrize("content, what", [
    (5, "a number"), (2.5, "a number"), (None, "null"), (["(CURVE_SOLO (SERIE ID000001))"], "a list"),
    ({"grammar": "(CURVE_SOLO (SERIE ID000001))"}, "a mapping"), (True, "true"),
])
def test_chart_with_graphid_refuses_a_content_that_is_no_grammar(service, content, what):
    service.reply = {"bussiness_id": "b-3", "content": content}
    with pytest.raises(Exception) as info:
        chart_with_graphid("b-3")
    assert type(info.value) is Exception
    assert info.value.args == (f"/graphcenter2/query answered a content that is {what}, not the graph's grammar "
                               "(text)",)
    assert len(service.requests) == 1


# --------------------------------------------------------------------------- elements

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


@pytest.mark.parametrize("make, name, props, size", [
    (lambda: DashboardZ7Title5("铜"), "Z7Title5", {"content": "铜"}, (500, 30)),
    (lambda: DashboardZ7Title5(title=""), "Z7Title5", {"content": ""}, (500, 30)),
    (lambda: DashboardImg1("t", "b", "g"), "Img1", {"title": "t", "gramContent": "g"}, (500, 340)),
    (lambda: DashboardImg1("t", "b", ""), "Img1", {"title": "t", "bussinessId": "b"}, (500, 340)),
    (lambda: DashboardImg1("t", bussiness_id="b"), "Img1", {"title": "t", "bussinessId": "b"}, (500, 340)),
    (lambda: DashboardImg1("t", grammar="g"), "Img1", {"title": "t", "gramContent": "g"}, (500, 340)),
])
def test_element_record(make, name, props, size):
    el = make()
    assert isinstance(el, auto.DashboardElement)
    rec = el.value
    assert list(rec) == ["id", "name", "propsData", "left", "top", "width", "height"]
    assert UUID4.match(rec["id"])
    assert (rec["name"], rec["propsData"], rec["left"], rec["top"]) == (name, props, 0, 0)
    assert list(rec["propsData"].items()) == list(props.items())
    assert (rec["width"], rec["height"]) == size


def test_element_ids_differ():
    assert title().value["id"] != title().value["id"] != picture().value["id"]


@pytest.mark.parametrize("args", [("t",), ("t", "", ""), ("t", None, "")])
def test_picture_needs_a_source(args):
    el = DashboardImg1.__new__(DashboardImg1)
    with pytest.raises(Exception) as err:
        DashboardImg1.__init__(el, *args)
    assert err.type is Exception and err.value.args == ("must provide grammar or bussiness_id",)
    assert not hasattr(el, "value")


# --------------------------------------------------------------------------- layout

class Foreign:
    """Not a dashboard element class, but a picture record all the same."""

    def __init__(self):
        self.value = {"id": "f", "name": "Img1", "propsData": {}, "left": 9, "top": 9,
                      "width": 250, "height": 170}


def _pic():
    return picture()


def _same_twice():
    el = picture()
    return [[el, el]]


PARAM_1 = {"background": "T", "height": 1.0, "width": 1.0}

# rows builder -> expected (left, top) per laid-out record, and the param per record
LAYOUTS = [
    ("text over two pictures", lambda: [[title()], [picture(), picture()]],
     [(0, 0), (0, 30), (500, 30)], [None, PARAM_1, PARAM_1]),
    ("tallest element sets the next row", lambda: [[picture(), title()], [title()]],
     [(0, 0), (500, 0), (0, 340)], [PARAM_1, None, None]),
    # bottoms 30 and 340: the taller second element sets the next row's top
    ("tallest element second", lambda: [[title(), picture()], [title()]],
     [(0, 0), (500, 0), (0, 340)], [None, PARAM_1, None]),
    # bottoms 30, 400 and 340: neither the first nor the last element sets it
    ("tallest element in the middle", lambda: [[title(), picture(height=400), picture()], [title()]],
     [(0, 0), (500, 0), (1000, 0), (0, 400)],
     [None, {"background": "T", "height": 400 / 340, "width": 1.0}, PARAM_1, None]),
    ("empty row adds no height", lambda: [[title()], [], [title()]],
     [(0, 0), (0, 30)], [None, None]),
    ("caller's width", lambda: [[picture(width=1000), picture()]],
     [(0, 0), (1000, 0)], [{"background": "T", "height": 1.0, "width": 2.0}, PARAM_1]),
    ("rows may be tuples", lambda: [(title(), picture())],
     [(0, 0), (500, 0)], [None, PARAM_1]),
    ("same element twice in a row", _same_twice,
     [(500, 0), (500, 0)], [PARAM_1, PARAM_1]),
    ("any object with an Img1 record", lambda: [[Foreign()], [title()]],
     [(0, 0), (0, 170)], [{"background": "T", "height": 0.5, "width": 0.5}, None]),
    # a tie keeps the earlier bottom: the int 30, not the float 30.0
    ("tie keeps the first bottom, int", lambda: [[title(), picture(height=30.0)], [title()]],
     [(0, 0), (500, 0), (0, 30)], [None, {"background": "T", "height": 30.0 / 340, "width": 1.0}, None]),
    ("tie keeps the first bottom, float", lambda: [[picture(height=30.0), title()], [title()]],
     [(0, 0), (500, 0), (0, 30.0)], [{"background": "T", "height": 30.0 / 340, "width": 1.0}, None, None]),
]


@pytest.mark.parametrize("rows_of, places, params", [c[1:] for c in LAYOUTS], ids=[c[0] for c in LAYOUTS])
def test_layout(service, rows_of, places, params):
    rows = rows_of()
    service.reply = "dash-1"
    assert dashboard_create("/p", "页", rows) == "dash-1"

    records = [el.value for row in rows for el in row]  # changed in place
    assert [(r["left"], r["top"]) for r in records] == places
    for rec, param in zip(records, params):
        assert rec.get("param") == param
        if param is not None:
            assert list(rec) == ["id", "name", "propsData", "left", "top", "width", "height", "param"]
            assert list(rec["param"]) == ["background", "height", "width"]
    assert [type(t) for r in records for t in (r["left"], r["top"])] == \
        [type(t) for p in places for t in p]
    assert service.last().json["content"] == json.dumps(records)


def test_layout_again_overwrites(service):
    shared = picture()
    dashboard_create("/p", "n", [[title(), shared]])
    first_param = shared.value["param"]
    dashboard_create("/p", "n", [[shared]])
    assert (shared.value["left"], shared.value["top"]) == (0, 0)
    assert shared.value["param"] == PARAM_1 and shared.value["param"] is not first_param


def test_non_ascii_escaped_in_content(service):
    dashboard_create("/p", "n", [[DashboardZ7Title5("铜价 走势")]])
    content = service.last().json["content"]
    assert "\\u94dc\\u4ef7 \\u8d70\\u52bf" in content and "铜" not in content
    assert content.startswith('[{"id": "')


class NoValue:
    pass


@pytest.mark.parametrize("bad, error", [(NoValue(), AttributeError), (7, TypeError)])
def test_layout_stops_at_bad_element(service, bad, error):
    first, second = picture(), picture()
    with pytest.raises(error):
        dashboard_create("/p", "n", [[first], [second], bad] if bad == 7 else [[first], [second, bad]])
    assert second.value["top"] == 340  # placed before the failure, and kept
    assert "param" not in second.value
    assert service.requests == []


def test_unencodable_record_refused_before_request(service):
    el = picture()
    el.value["propsData"]["extra"] = object()
    with pytest.raises(TypeError):
        dashboard_create("/p", "n", [[title(), el]])
    assert (el.value["left"], el.value["param"]) == (500, PARAM_1)
    assert service.requests == []
