"""Grammar dry run: `SexpMock` lists the series identifiers of a grammar on dummy series."""

import datetime as dt
import re
from pathlib import Path

import matplotlib.pyplot as plt
import pandas as pd
import pytest

import vorm_data_api._mychart.dryrun as dryrun
from vorm_data_api._mychart.dryrun import CalculateMock, SexpMock
from vorm_data_api.base import Serie
from vorm_data_api.chart import chart_with_grammar

D = dt.date
DUMMY = [(D(2022, 7, 1), 1.1), (D(2023, 2, 1), 1.2)]


def rows(s):
    return list(zip(s.df["date"], s.df["value"]))


@pytest.fixture(autouse=True)
def no_service(monkeypatch):
    """The dry run never asks for a service or the configuration."""
    def refuse():
        raise AssertionError("the dry run must not call this")
    monkeypatch.setattr(dryrun, "get_service_depot", refuse)
    monkeypatch.setattr(dryrun, "_get_global_var", refuse)


EXAMPLE = ("(CURVE_SOLO ( - (SERIE cu_index:close (start_date 20180101)) ( + (* 1.65 (/(SERIE ID001473) 0.92)) "
           "(* 0.5(/(SERIE ID026017) 0.93)) 1050) (name 价差) (unit 元) ))")


@pytest.mark.parametrize("text, ids", [
    (EXAMPLE, ["cu_index:close", "ID001473", "ID026017"]),
    ("(K ((SERIE ID001473) (+ (SERIE ID001473) 1)))", ["ID001473", "ID001473"]),
    ("(K ((SERIE VAR1) (SERIE VAR2) (SERIE var1)) (SETVAR VAR1 ID001473))", ["ID001473", "VAR2", "var1"]),
    ("(K (SERIE var_b) (SETVAR (var_a x) (var_b  y )))", ["y"]),
    ("(K (MA (SERIE ID001473) (window 5) (SERIE ID026017)))", ["ID001473"]),
    ("(K (SERIE ID001473 (SERIE ID026017)))", ["ID001473"]),
    ("(K ())", []),
    ("(NO_SUCH_KIND (SERIE not an id!))", ["not"]),
    ("(K (SERIE  bad-id ))", ["bad-id"]),
])
def test_used_identifiers(text, ids):
    sx = SexpMock(text)
    assert sx.get_used_id_lst() == ids
    assert sx.get_used_id_lst() is sx.get_used_id_lst() is sx._used_id_lst


def test_result_over_dummy_series():
    sx = SexpMock(EXAMPLE)
    res = sx.get_result()
    assert list(res) == ["grammar", "type_name", "serie_lst", "param", "var"]
    assert (res["grammar"], res["type_name"], res["param"], res["var"]) == (EXAMPLE, "CURVE_SOLO", {}, {})
    (s,) = res["serie_lst"]
    assert (s.name, s.unit) == ("价差", "元")
    assert list(s.df["value"]) == pytest.approx([1.1 - (1.65 * 1.1 / 0.92 + 0.5 * 1.1 / 0.93 + 1050),
                                                 1.2 - (1.65 * 1.2 / 0.92 + 0.5 * 1.2 / 0.93 + 1050)])
    assert res["serie_lst"] is sx._data_series and len(sx._info) == 1
    assert sx._grammar == EXAMPLE and sx._grammar_list[0][0] == "CURVE_SOLO"


def test_empty_series_part():
    sx = SexpMock("(KIND () (title t) (SETVAR v w))")
    assert sx.get_result() == {"grammar": "(KIND () (title t) (SETVAR v w))", "type_name": "KIND",
                               "serie_lst": [], "param": {"title": "t"}, "var": {"v": "w"}}
    assert sx._info == [] and sx.get_used_id_lst() == []


def test_names_and_limit():
    res = SexpMock("(K ((SERIE a) (SERIE b) (SERIE c (name mock_0))))").get_result()
    assert [s.name for s in res["serie_lst"]] == ["mock", "mock_0", "mock_0_0"]
    assert len(SexpMock("(K (%s))" % " ".join(["(SERIE a)"] * 15)).get_result()["serie_lst"]) == 15
    with pytest.raises(Exception) as info:
        SexpMock("(K (%s))" % " ".join(["(SERIE a)"] * 16))
    assert type(info.value) is Exception and info.value.args == ("max allow data len = 15",)


@pytest.mark.parametrize("text, error, message", [
    (None, TypeError, None),
    ("(K)", IndexError, None),
    ("(K () (SETVAR a))", Exception, "please check ['SETVAR', 'a']"),
    ("(K (FOO (SERIE a)))", KeyError, None),
    ("(K (MA (SERIE a) (SERIE b)))", AssertionError, None),
    ("(K (SERIE a (start_date 2024-99-99)))", Exception, "数据错误"),
])
def test_failures(text, error, message, capsys):
    with pytest.raises(error) as info:
        SexpMock(text)
    assert type(info.value) is error
    if message is not None:
        assert info.value.args == (message,)


# --------------------------------------------------------------------------- operators

@pytest.mark.parametrize("kovant_id, option, expected, meta", [
    ("ID001473", {}, DUMMY, ("mock", "mock", "", "", "")),
    ("not valid at all", {"start_date": "20180101", "end_date": "2018/2/1"}, DUMMY, ("mock", "mock", "", "", "")),
    ("x", {"name": "n", "unit": "u", "freq": "f", "data_source": "d"}, DUMMY, ("mock", "n", "u", "f", "d")),
    ("x", {"remove_date": "2022-07-01"}, DUMMY[1:], ("mock", "mock", "", "", "")),
    ("x", {"remove_date": " 2022-07-01 , 2023-02-01 "}, [], ("mock", "mock", "", "", "")),
    ("x", {"remove_date": "Jul 1 2022, Feb 1 2023 08:00"}, [], ("mock", "mock", "", "", "")),
])
def test_dummy_serie(kovant_id, option, expected, meta):
    s = CalculateMock.serie(kovant_id, option)
    assert rows(s) == expected and list(s.df.index) == list(range(len(expected)))
    assert (s.kovant_id, s.name, s.unit, s.freq, s.data_source) == meta
    assert isinstance(s.df["date"].iloc[0] if expected else D(2022, 7, 1), D)


def test_dummy_serie_is_new_each_time():
    a, b = CalculateMock.serie("x", {}), CalculateMock.serie("x", {})
    assert a is not b and a.df is not b.df


@pytest.mark.parametrize("option, printed, cause", [
    ({"start_date": "zz"}, "zz", ValueError),
    ({"end_date": "2024-99-99"}, "2024-99-99", ValueError),
    ({"remove_date": "2022-07-01,nope"}, "invalid remove date input", Exception),
])
def test_dummy_serie_failure(option, printed, cause, capsys):
    with pytest.raises(Exception) as info:
        CalculateMock.serie("x", option)
    assert type(info.value) is Exception and info.value.args == ("数据错误",)
    assert isinstance(info.value.__context__, cause)
    out, err = capsys.readouterr()
    assert out == str(info.value.__context__) + "\n" and printed in out
    assert err.endswith(out.rstrip("\n") + "\n")


@pytest.mark.parametrize("call", [
    lambda: CalculateMock.serie(None, {}),
    lambda: CalculateMock.serie("x", None),
    lambda: CalculateMock.ma((1,)),
    lambda: CalculateMock.ma([1], [("window", "2")]),
    lambda: CalculateMock.shift([1], "period"),
])
def test_argument_types_are_exact(call, capsys):
    with pytest.raises(TypeError):
        call()
    assert capsys.readouterr() == ("", "")


def test_ma_hands_back_its_operand():
    s = CalculateMock.serie("x", {})
    assert CalculateMock.ma([s], {"window": "5", "name": "均线", "unit": "u"}) is s
    assert (s.name, s.unit, rows(s)) == ("mock", "", DUMMY)
    with pytest.raises(AssertionError):
        CalculateMock.ma([s, s])
    with pytest.raises(AssertionError):
        CalculateMock.ma([])


@pytest.mark.parametrize("text, expected, name", [
    ("(K (SHIFT (SERIE a) (period 1)))", [(D(2023, 2, 1), 1.1)], "mock"),
    ("(K (- (SERIE a) (name 负)))", [(D(2022, 7, 1), -1.1), (D(2023, 2, 1), -1.2)], "负"),
    ("(K (+ 1 -1 (SERIE a)))", DUMMY, None),
    ("(K (RESAMPLE (SERIE a) (freq Y)))", [(D(2022, 12, 31), 1.1), (D(2023, 12, 31), 1.2)], "mock"),
    ("(K (MA (SERIE a) (window 9)))", DUMMY, "mock"),
    ("(K (/ (SERIE a) (SERIE b) (remove_date 2023-02-01)))", [(D(2022, 7, 1), 1.0)], None),
])
def test_operators_on_dummy_series(text, expected, name):
    (s,) = SexpMock(text).get_result()["serie_lst"]
    assert [(d, pytest.approx(v)) for d, v in rows(s)] == expected
    if name is not None:
        assert s.name == name


def test_resample_takes_the_last_value_of_each_month():
    # falling within January (5, 9, 4), and low in the middle of February (2, 1, 3)
    days = [D(2024, 1, 3), D(2024, 1, 10), D(2024, 1, 20), D(2024, 2, 5), D(2024, 2, 6), D(2024, 2, 7)]
    s = Serie(pd.DataFrame({"date": days, "value": [5.0, 9.0, 4.0, 2.0, 1.0, 3.0]}), kovant_id="mock", name="mock")
    assert rows(CalculateMock.resample([s], {"freq": "M"})) == [(D(2024, 1, 31), 4.0), (D(2024, 2, 29), 3.0)]


def test_operators_call_their_own_class(monkeypatch):
    calls = []
    real = CalculateMock.__dict__["handle_num_op"].__func__
    monkeypatch.setattr(CalculateMock, "handle_num_op", staticmethod(lambda *a: calls.append(a) or real(*a)))
    SexpMock("(K (+ 1 2 (SERIE a)))")
    assert [c[2] for c in calls] == ["+", "+"]


def test_module_contents():
    assert [k for k in vars(dryrun) if not k.startswith("__")] == [
        "abc", "datetime", "dateutil", "pd", "Union", "List", "_get_global_var", "Serie", "get_service_depot",
        "Tool", "grammar_to_list", "ParamKovantid", "ParamDepotdata", "CalculateMock", "SexpMock"]
    assert [k for k in vars(CalculateMock) if not k.startswith("__")] == [
        "serie", "handle_num_op", "init_data", "adjust_with_option", "op_add", "op_mul", "op_sub", "op_div",
        "resample", "shift", "ma"]
    assert list(SexpMock._SUPPORT_OP) == ["SERIE", "RESAMPLE", "SHIFT", "+", "-", "*", "/", "MA"]
    assert SexpMock._SUPPORT_OP["MA"] is CalculateMock.ma
    assert [k for k in vars(SexpMock) if not k.startswith("__") or k == "__init__"] == [
        "_SUPPORT_OP", "__init__", "_handle_data_series", "_handle", "get_result", "get_used_id_lst"]
    assert SexpMock.__bases__ == (object,)


# --------------------------------------------------------------------------- what the dry run relies on of Serie

def test_serie_contract():
    df = pd.DataFrame({"date": [D(2022, 7, 1), D(2023, 2, 1)], "value": [1.1, 1.2]})
    s = Serie(df, kovant_id="mock", name="mock")
    assert s.df is df and s.df is s.df
    s.unit = "吨"
    info = s.get_info()
    assert (info["name"], info["unit"]) == ("mock", "吨")
    assert isinstance(s.info_2_dict(), dict)
    p = Serie(df, "k", "n", "源", "u", "f")
    assert (p.kovant_id, p.name, p.data_source, p.unit, p.freq) == ("k", "n", "源", "u", "f")
    neg = s * Serie.create_from_num(-1, s)
    assert isinstance(neg, Serie) and list(neg.df["value"]) == [-1.1, -1.2]
    for op, expected in [("__add__", [3.1, 3.2]), ("__sub__", [-0.9, -0.8]), ("__truediv__", [0.55, 0.6])]:
        r = getattr(s, op)(Serie.create_from_num(2.0, s))
        assert isinstance(r, Serie) and list(r.df["value"]) == pytest.approx(expected)
    # numbers alone stay a number; a number beside a series becomes a series on its dates
    total = CalculateMock.op_add([2.0, 1.0], {})
    assert type(total) is float and total == 3.0
    mixed = CalculateMock.op_add([2.0, s], {})
    assert isinstance(mixed, Serie) and rows(mixed) == [(D(2022, 7, 1), pytest.approx(3.1)),
                                                        (D(2023, 2, 1), pytest.approx(3.2))]


# --------------------------------------------------------------------------- checking the identifiers listed

UNTRUSTED = Path(__file__).resolve().parent.parent / "docs" / "untrusted.md"
DENIED = {"ID000001", "RB2405:close"}
VISIBLE = {"ID000004", "RB2405:open"}


@pytest.fixture(scope="module")
def recipe():
    """`checked` and `fetched_identifiers` as docs/untrusted.md defines them."""
    blocks = re.findall(r"```python\n(.*?)```", UNTRUSTED.read_text(encoding="utf-8"), re.S)
    (code,) = [b for b in blocks if "def checked" in b]
    namespace = {}
    exec(code, namespace)
    return namespace["checked"], namespace["fetched_identifiers"]


@pytest.fixture
def recording_api(http_peer, point_at):
    """A data API serving DENIED and VISIBLE (a few rows each) that records what it is asked."""
    srv = http_peer()

    def answer(req):
        kid = req.json["kovant_id"]
        if kid not in DENIED | VISIBLE:
            return 200, {}, {"code": 1, "msg": "unknown"}
        if req.path == "/dataapi/depotinfo":
            return 200, {}, {"code": 0, "data": {"kovant_id": kid, "name": kid}}
        return 200, {}, {"code": 0, "data": [{"date": "2024-01-0%d" % d, "value": d} for d in (2, 3, 4)]}

    srv.route("POST", "/dataapi/depot", handler=answer)
    srv.route("POST", "/dataapi/depotinfo", handler=answer)
    point_at(srv.url)
    return srv


def asked(api):
    return [r.json["kovant_id"] for r in api.requests if r.path == "/dataapi/depot"]


# (grammar, the identifiers fetched as the request model reads them; None: one it cannot read)
@pytest.mark.parametrize("text, read", [
    # spellings of a denied identifier
    ('(CURVE_SOLO (SERIE ID000001))', ["ID000001"]),
    ('(CURVE_SOLO (SERIE " ID000001"))', ["ID000001"]),
    ('(CURVE_SOLO (SERIE "ID000001 "))', ["ID000001"]),
    ('(CURVE_SOLO (SERIE "I D000001"))', ["ID000001"]),
    ('(CURVE_SOLO (SERIE "\tID000001"))', ["ID000001"]),
    ('(CURVE_SOLO (SERIE "ID\t000001"))', None),
    ('(CURVE_SOLO (SERIE "\u00a0ID000001"))', ["ID000001"]),
    ('(CURVE_SOLO (SERIE "ID000001\u00a0"))', ["ID000001"]),
    ('(CURVE_SOLO (SERIE "ID\u00a0000001"))', None),
    ('(CURVE_SOLO (SERIE "\u3000ID000001"))', ["ID000001"]),
    ('(CURVE_SOLO (SERIE "ID000001\u3000"))', ["ID000001"]),
    ('(CURVE_SOLO (SERIE "ID\u3000000001"))', None),
    ('(CURVE_SOLO (SERIE RB2405\uff1aclose))', ["RB2405:close"]),
    ('(CURVE_SOLO (SERIE " RB2405 \uff1a close "))', ["RB2405:close"]),
    ('(CURVE_SOLO (SERIE rb2405:close))', ["rb2405:close"]),         # another spelling to the data service
    ('(CURVE_SOLO (SERIE VAR1) (SETVAR VAR1 " ID000001 "))', ["ID000001"]),
    ('(CURVE_SOLO (SERIE VAR1) (SETVAR (VAR1 "I D000001")))', ["ID000001"]),
    ('(CURVE_SOLO (+ (SERIE ID000004) (MA (SERIE " ID000001") (window 2))))', ["ID000004", "ID000001"]),
    ('(CURVE_SOLO (- (SERIE "RB2405\uff1aclose\u3000") (SERIE ID000004)))', ["RB2405:close", "ID000004"]),
    # spellings of identifiers the user may see
    ('(CURVE_SOLO (SERIE " ID000004 "))', ["ID000004"]),
    ('(CURVE_SOLO (SERIE "\u3000RB2405\uff1aopen\u00a0"))', ["RB2405:open"]),
    ('(CURVE_SOLO (+ (SERIE "I D000004") (SERIE VAR1)) (SETVAR VAR1 "RB 2405:open"))', ["ID000004", "RB2405:open"]),
])
def test_identifiers_checked_are_those_fetched(recipe, recording_api, text, read, capsys):
    checked, fetched_identifiers = recipe
    if read is None:
        with pytest.raises(ValueError, match="^grammar uses an identifier that cannot be read: "):
            fetched_identifiers(text)
    else:
        assert fetched_identifiers(text) == read
    # a service drawing what the recipe passes
    try:
        checked(text, VISIBLE.__contains__)
    except ValueError:
        passed = False
    else:
        passed = True
        chart_with_grammar(text)
    assert passed == (read is not None and set(read) <= VISIBLE)
    assert asked(recording_api) == (read if passed else [])
    assert not {r.json["kovant_id"] for r in recording_api.requests} & DENIED
    # unchecked, the chart fetches what the recipe read, and nothing it could not read
    recording_api.requests.clear()
    try:
        chart_with_grammar(text)
    except Exception as exc:  # noqa: BLE001 - an identifier the data API does not know, or cannot be read
        assert exc.args == ("数据错误",)
    assert asked(recording_api) == (read or [])
    plt.close("all")
