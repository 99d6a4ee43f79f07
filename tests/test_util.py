"""vorm_data_api.util: Tool, urljoin and http (against a local HTTP server);
the redirect rule also for the data service's own http."""

import datetime as dt
import inspect
import logging
import math

import numpy as np
import pandas as pd
import pytest
import requests

from vorm_data_api import util
from vorm_data_api._service import depot
from vorm_data_api.util import Tool, http, urljoin

NAN = float("nan")


def cells(series):
    return [None if isinstance(v, float) and math.isnan(v) else v for v in series.tolist()]


# --------------------------------------------------------------------------- Tool

@pytest.mark.parametrize("values, expected", [
    ([NAN, 1, NAN, NAN, 4, NAN], [None, 1, 1, 1, 4, None]),   # only between first and last value
    ([1, NAN, 3], [1, 1, 3]),
    ([NAN, NAN], [None, None]),
    ([5, NAN, NAN], [5, None, None]),                          # nothing after the last value
    ([], []),
])
def test_df_fill_to_end_fills_only_inner_gaps(values, expected):
    df = pd.DataFrame({"date": range(len(values)), "value": np.array(values, dtype="float64")},
                      index=[10 + i for i in range(len(values))])
    out = Tool.df_fill_to_end(df, "value")
    assert cells(out["value"]) == expected
    assert list(out.index) == list(df.index) and list(out.columns) == ["date", "value"]
    assert out["date"].tolist() == list(range(len(values)))


def test_df_fill_to_end_works_by_position_and_leaves_the_input():
    df = pd.DataFrame([[1, NAN, 5.0, NAN], [2, 1.0, NAN, NAN], [3, NAN, 7.0, NAN], [4, 2.0, NAN, 9.0]],
                      columns=["date", "a", "a", "b"], index=[3, 3, 1, 0])     # repeated labels both ways
    out = Tool.df_fill_to_end(df, "a")
    assert cells(out.iloc[:, 1]) == [None, 1.0, 1.0, 2.0]
    assert cells(out.iloc[:, 2]) == [5.0, 5.0, 7.0, None]
    assert cells(out.iloc[:, 3]) == [None, None, None, 9.0]                   # other column unchanged
    assert cells(df.iloc[:, 1]) == [None, 1.0, None, 2.0]                     # input unchanged
    assert list(out.index) == [3, 3, 1, 0]


def test_df_fill_to_end_keeps_column_types():
    df = pd.DataFrame({"date": [dt.date(2024, 1, d) for d in (1, 2, 3)],
                       "n": pd.array([1, None, 2], dtype="Int64"),
                       "s": ["x", None, "y"]})
    out = Tool.df_fill_to_end(Tool.df_fill_to_end(df, "n"), "s")
    assert str(out["n"].dtype) == "Int64" and out["n"].tolist() == [1, 1, 2]
    assert out["s"].tolist() == ["x", "x", "y"]


def test_df_fill_to_end_unknown_label_is_a_key_error():
    with pytest.raises(KeyError):
        Tool.df_fill_to_end(pd.DataFrame({"date": [1]}), "value")


def test_df2list_gives_labels_then_rows():
    df = pd.DataFrame({"date": [dt.date(2024, 1, 1), dt.date(2024, 1, 2)], "铜 (t)": [1.5, np.nan]})
    rows = Tool.df2list(df)
    assert rows[0] == ["date", "铜 (t)"]
    assert rows[1] == [dt.date(2024, 1, 1), 1.5]
    assert rows[2][0] == dt.date(2024, 1, 2) and math.isnan(rows[2][1])
    assert len(rows) == 3


def test_tool_methods_are_static():
    assert isinstance(inspect.getattr_static(Tool, "df2list"), staticmethod)
    assert str(inspect.signature(Tool.df_fill_to_end)) == "(frame, column)"


# --------------------------------------------------------------------------- urljoin

@pytest.mark.parametrize("base, path, expected", [
    ("http://h:8080", "/dataapi/depot", "http://h:8080/dataapi/depot"),
    ("http://h:8080/", "/dataapi/depot", "http://h:8080/dataapi/depot"),
    ("http://h/api//", "/graphcenter2/query", "http://h/api/graphcenter2/query"),
    ("", "/x", "/x"),
])
def test_urljoin(base, path, expected):
    assert urljoin(base, path) == expected


@pytest.mark.parametrize("base, path, param", [(None, "/x", "base"), ("http://h", b"/x", "path")])
def test_urljoin_refuses_non_text(base, path, param):
    with pytest.raises(TypeError, match=f"^Argument '{param}' has incorrect type"):
        urljoin(base, path)


# --------------------------------------------------------------------------- http

@pytest.fixture
def srv(http_peer):
    return http_peer()


@pytest.mark.parametrize("data", [{"content": "(K (SERIE a))"}, [1, 2], None, "text"])
def test_http_posts_json_with_headers_and_returns_data(srv, data):
    srv.route("POST", "/graphcenter2/query", json={"code": 0, "msg": "ok", "data": data})
    result = http(srv.url + "/graphcenter2/query", post_data={"bussiness_id": "b1", "n": [1]},
                  headers={"Authorization": "Bearer s3cret"})
    assert result == data
    (req,) = srv.requests
    assert (req.method, req.json) == ("POST", {"bussiness_id": "b1", "n": [1]})
    assert req.headers["Authorization"] == "Bearer s3cret"
    assert req.headers["Content-Type"] == "application/json"


@pytest.mark.parametrize("post_data, headers, method, body", [
    (None, None, "GET", None),
    (None, {}, "GET", None),
    ({}, None, "POST", {}),
])
def test_http_get_without_body_and_empty_post(srv, post_data, headers, method, body):
    srv.route("*", "/dataapi/depotmenu", json={"code": 0, "data": [{"k": 1}]})
    assert http(srv.url + "/dataapi/depotmenu", post_data, headers) == [{"k": 1}]
    (req,) = srv.requests
    assert (req.method, req.json) == (method, body)
    assert "Authorization" not in req.headers


@pytest.mark.parametrize("reply", [
    {"code": 1, "msg": "no such graph"},
    {"code": "0", "data": 1},
    {"msg": "no code"},
    [0, 1],
])
def test_http_reply_not_code_0_raises_with_the_reply(srv, reply):
    srv.route("POST", "/x", json=reply)
    with pytest.raises(Exception) as info:
        http(srv.url + "/x", post_data={"a": 1})
    assert type(info.value) is Exception and info.value.args == (reply,)


@pytest.mark.parametrize("status", [500, 201, 404])
def test_http_status_not_200_raises_with_the_status(srv, status):
    srv.route("POST", "/x", status=status, json={"code": 0, "data": 1})
    with pytest.raises(Exception) as info:
        http(srv.url + "/x", post_data={"a": 1})
    assert type(info.value) is Exception and info.value.args == (status,)
    assert type(info.value.args[0]) is int


@pytest.mark.parametrize("post_data", [None, {"kovant_id": "ID000001"}], ids=["GET", "POST"])
@pytest.mark.parametrize("status", [302, 307])
@pytest.mark.parametrize("call", [http, depot.http], ids=["util", "depot"])
def test_http_does_not_follow_redirects(http_peer, call, status, post_data):
    elsewhere = http_peer().route("*", "/x", json={"code": 0, "data": "taken"})
    srv = http_peer().route("*", "/x", status=status, headers={"Location": elsewhere.url + "/x"})
    with pytest.raises(Exception) as info:
        call(srv.url + "/x", post_data, {"X-Api-Key": "k1"})
    assert type(info.value) is Exception and info.value.args == (status,)
    (req,) = srv.requests
    assert req.headers["X-Api-Key"] == "k1" and req.json == post_data
    assert elsewhere.requests == []


def test_http_code_0_without_data_is_a_key_error(srv):
    srv.route("POST", "/x", json={"code": 0})
    with pytest.raises(KeyError, match="data"):
        http(srv.url + "/x", post_data={})


def test_http_reply_that_is_not_json_passes_the_decoder_error(srv):
    srv.route("GET", "/x", body="<html>")
    with pytest.raises(ValueError):
        http(srv.url + "/x")


def test_http_times_out(srv, monkeypatch):
    srv.route("POST", "/slow", json={"code": 0, "data": 1}, delay=2)
    monkeypatch.setattr(util, "HTTP_TIMEOUT", 0.2)
    with pytest.raises(requests.exceptions.Timeout):
        http(srv.url + "/slow", post_data={})


def test_http_uses_requests_from_the_module(srv, monkeypatch):
    seen = []

    class RecordingSession(requests.Session):
        def request(self, method, url, **kwargs):
            seen.append(method)
            return super().request(method, url, **kwargs)

    class Recording:
        Session = RecordingSession

        def __getattr__(self, name):
            return getattr(requests, name)

    monkeypatch.setattr(util, "requests", Recording())
    srv.route("POST", "/x", json={"code": 0, "data": 7})
    assert http(srv.url + "/x", post_data={"a": 1}) == 7
    assert seen == ["POST"]


def test_http_never_prints_or_logs_headers(srv, capsys, caplog):
    srv.route("POST", "/ok", json={"code": 0, "data": 1})
    srv.route("POST", "/bad", json={"code": 3, "msg": "denied"})
    secret = {"Authorization": "Bearer top-s3cret", "X-Token": "tok-s3cret"}
    with caplog.at_level(logging.DEBUG):
        http(srv.url + "/ok", post_data={}, headers=secret)
        with pytest.raises(Exception) as info:
            http(srv.url + "/bad", post_data={}, headers=secret)
    out, err = capsys.readouterr()
    for text in (out, err, caplog.text, str(info.value), repr(info.value)):
        assert "s3cret" not in text


@pytest.mark.parametrize("args, param, expected", [
    ((None,), "url", "str"),
    (("http://127.0.0.1:9/x", [("a", 1)]), "post_data", "dict"),
    (("http://127.0.0.1:9/x", None, [("Authorization", "x")]), "headers", "dict"),
])
def test_http_refuses_wrong_types_before_any_request(args, param, expected):
    with pytest.raises(TypeError, match=f"^Argument '{param}' has incorrect type \\(expected {expected}"):
        http(*args)


def test_http_signature():
    assert str(inspect.signature(http)) == "(url, post_data=None, headers=None)"
