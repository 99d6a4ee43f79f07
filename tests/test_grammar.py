"""Chart grammar: the evaluator `Sexp`, the series fetch and the operators of `Calculate`."""

import datetime as dt
import math
import random

import pandas as pd
import pytest

import vorm_data_api
import vorm_data_api._mychart.dryrun as dryrun
import vorm_data_api._mychart.grammar as grammar
from vorm_data_api._mychart.grammar import Calculate, Sexp
from vorm_data_api.base import Serie

D = dt.date
WORDS = ["SERIE", "RESAMPLE", "SHIFT", "MA", "+", "-", "*", "/"]


def table(dates, values):
    return pd.DataFrame({"date": list(dates), "value": [float(v) for v in values]})


def serie(values=(1, 2, 3, 4, 5), name="s", start=D(2024, 1, 1), **meta):
    dates = [start + dt.timedelta(days=i) for i in range(len(values))]
    return Serie(table(dates, values), kovant_id=meta.pop("kovant_id", "ID000001"), name=name, **meta)


def rows(s):
    return list(zip(s.df["date"], s.df["value"]))


# --------------------------------------------------------------------------- fake series service

SERIES = {
    "ID000001": ("螺纹钢库存", [1, 2, 3, 4, 5]),
    "ID000002": ("铜现货价", [10, 20, 30, 40, 50]),
    "cu:close": ("铜收盘价", [7, 8, 9, 10, 11]),
}


class FakeDepot:
    """Stands in for the series service class: serves SERIES, records every call."""

    calls: list = []

    def __init__(self, *args, **kwargs):
        self.calls.append(("__init__", args, kwargs))

    def get_data(self, param):
        self.calls.append(("get_data", param))
        _, values = SERIES[param.kovant_id]
        return table([D(2024, 1, 1) + dt.timedelta(days=i) for i in range(len(values))], values)

    def get_info(self, param):
        self.calls.append(("get_info", param))
        name, _ = SERIES[param.kovant_id]
        return {"kovant_id": param.kovant_id, "name": name, "unit": "吨", "freq": "日", "data_source": "源"}


@pytest.fixture
def depot(monkeypatch):
    """The grammar's service factory replaced: http with FakeDepot; `depot.description` may be changed."""

    class Depot(FakeDepot):
        calls = []

    Depot.description = {"name": "http", "class_obj": Depot, "option": {}}
    monkeypatch.setattr(grammar, "get_service_depot", lambda: Depot.description)
    monkeypatch.setitem(vorm_data_api._get_global_var(), "url", "http://127.0.0.1:9")
    return Depot


def fetched(depot):
    return [c[1].kovant_id for c in depot.calls if c[0] == "get_data"]


@pytest.fixture
def config():
    """The global configuration, restored after the test."""
    cfg = vorm_data_api._get_global_var()
    saved = dict(cfg)
    yield cfg
    cfg.clear()
    cfg.update(saved)
    vorm_data_api.set_service_depot("http")


# --------------------------------------------------------------------------- evaluator with a recording table

def recording(cls=Sexp):
    """A subclass whose operator table records (word, first argument, options) and returns series."""
    log = []

    def make(word):
        def op(first, option):
            log.append((word, first, option))
            name = first if word == "SERIE" else word
            return Serie(table([D(2024, 1, 1)], [1.0]), kovant_id="k", name=name)
        return op

    sub = type("Recording", (cls,), {"_SUPPORT_OP": {w: make(w) for w in WORDS}})
    sub.log = log
    return sub


def names(lst):
    return [s.name if isinstance(s, Serie) else s for s in lst]


@pytest.mark.parametrize("text, type_name, param, var, calls", [
    ("(KIND ())", "KIND", {}, {}, []),
    ("(curve_solo (SERIE a))", "curve_solo", {}, {}, [("SERIE", "a", {})]),
    ("(K ((SERIE a)))", "K", {}, {}, [("SERIE", "a", {})]),
    ("(K ((SERIE a) (SERIE b)))", "K", {}, {}, [("SERIE", "a", {}), ("SERIE", "b", {})]),
    ("(K () (title a b) (title c) (x y))", "K", {"title": "c", "x": "y"}, {}, []),
    ("(K () (setvar a b))", "K", {"setvar": "a"}, {}, []),
    ("(K () ab)", "K", {"a": "b"}, {}, []),
    ("(K () (SETVAR var_a x) (SETVAR (var_a y) (var_b (c d))))", "K", {}, {"var_a": "y", "var_b": ["c", "d"]}, []),
    # substitution: prefix test without case, look-up with case, no second substitution
    ("(K (SERIE var_cu) (SETVAR var_cu cu:close))", "K", {}, {"var_cu": "cu:close"}, [("SERIE", "cu:close", {})]),
    ("(K (SERIE VAR_CU) (SETVAR var_cu cu:close))", "K", {}, {"var_cu": "cu:close"}, [("SERIE", "VAR_CU", {})]),
    ("(K (SERIE x) (SETVAR x y))", "K", {}, {"x": "y"}, [("SERIE", "x", {})]),
    ("(K (SERIE VAR_PB))", "K", {}, {}, [("SERIE", "VAR_PB", {})]),
    ("(K (SERIE var_a) (SETVAR var_a var_b) (SETVAR var_b z))", "K", {}, {"var_a": "var_b", "var_b": "z"},
     [("SERIE", "var_b", {})]),
    ("(K (SERIE a (start_date 2018) (name n) (name m)))", "K", {}, {},
     [("SERIE", "a", {"start_date": "2018", "name": "m"})]),
])
def test_reading_the_top_form(text, type_name, param, var, calls):
    rec = recording()
    res = rec(text).get_result()
    assert list(res) == ["grammar", "type_name", "serie_lst", "param", "var"]
    assert (res["grammar"], res["type_name"], res["param"], res["var"]) == (text, type_name, param, var)
    assert rec.log == calls
    assert len(res["serie_lst"]) == len(calls)


@pytest.mark.parametrize("text, word, operands, option", [
    ("(K (+ (SERIE a) 2 (name s)))", "+", ["a", 2.0], {"name": "s"}),
    ("(K (+ (SERIE a) (name s) (SERIE b)))", "+", ["a"], {"name": "s", "SERIE": "b"}),
    ("(K (SHIFT (SERIE a) 3))", "SHIFT", ["a", 3.0], {}),
    ("(K (SHIFT (SERIE a) (period 3)))", "SHIFT", ["a"], {"period": "3"}),
    ("(K (+ (SERIE a) -2 1e3 +4))", "+", ["a", -2.0, 1000.0, 4.0], {}),
    ("(K (- (SERIE a) nan inf 1_0))", "-", ["a", "nan", math.inf, 10.0], {}),
    ("(K (+ (name s)))", "+", [], {"name": "s"}),
    ("(K (+ (SERIE a) (serie ab)))", "+", ["a"], {"serie": "ab"}),
    ("(K (MA (SERIE a) (window 5) (SERIE b)))", "MA", ["a"], {"window": "5", "SERIE": "b"}),
    ("(K (* (RESAMPLE (SERIE a) (freq M)) 2))", "*", ["RESAMPLE", 2.0], {}),
])
def test_operands_and_options(text, word, operands, option):
    rec = recording()
    rec(text)
    w, got, opt = rec.log[-1]
    got = ["nan" if isinstance(x, float) and math.isnan(x) else x for x in names(got)]
    assert (w, got, opt) == (word, operands, option)


def test_evaluation_order_is_depth_first():
    rec = recording()
    rec("(CURVE_SOLO ( - (SERIE cu_index:close (start_date 20180101)) ( + (* 1.65 (/(SERIE ID001473) 0.92)) "
        "(* 0.5(/(SERIE ID026017) 0.93)) 1050) (name n) (unit u) ))")
    order = [(w, f if w == "SERIE" else names(f), o) for w, f, o in rec.log]
    assert order == [
        ("SERIE", "cu_index:close", {"start_date": "20180101"}),
        ("SERIE", "ID001473", {}), ("/", ["ID001473", 0.92], {}), ("*", [1.65, "/"], {}),
        ("SERIE", "ID026017", {}), ("/", ["ID026017", 0.93], {}), ("*", [0.5, "/"], {}),
        ("+", ["*", "*", 1050.0], {}),
        ("-", ["cu_index:close", "+"], {"name": "n", "unit": "u"}),
    ]


@pytest.mark.parametrize("text, error, message", [
    ("(K)", IndexError, None),
    ("(K () ())", Exception, "empty form at position 6"),
    ("(K () (SETVAR))", IndexError, None),
    ("(K () (title))", Exception, "expected text as the value of 'title', found ')' at position 12"),
    ("(K () a)", IndexError, None),
    ("(K () (SETVAR var_a))", Exception, "please check ['SETVAR', 'var_a']"),
    ("(K () (SETVAR var_a x y))", Exception, "please check ['SETVAR', 'var_a', 'x', 'y']"),
    ("(K () (SETVAR (var_a x) (var_b)))", Exception, "please check ['SETVAR', ['var_a', 'x'], ['var_b']]"),
    ("(K (()))", Exception, "empty form at position 4"),
    ("(K (SERIE))", Exception, "expected an identifier after 'SERIE', found ')' at position 9"),
    ("(K (SERIE (a b)))", Exception, "expected an identifier after 'SERIE', found '(' at position 10"),
    ("(K (+))", IndexError, None),
    ("(K (+ (SERIE a) ()))", Exception, "empty form at position 16"),
    ("(K (+ (SERIE a) ((x) 1)))", Exception, "extra '(' around a list of forms at position 16"),
    ("(K () (legend (a b)))", Exception, "expected text as the value of 'legend', found '(' at position 14"),
    ("(K ((x) (SERIE a)))", IndexError, None),
    ("(K (+ (SERIE a) (name)))", Exception, "expected text as the value of 'name', found ')' at position 21"),
    ("(K (+ - 1))", ValueError, None),
    ("(K 5)", AttributeError, None),
])
def test_malformed_grammar(text, error, message):
    rec = recording()
    with pytest.raises(error) as info:
        rec(text)
    assert type(info.value) is error
    if message is not None:
        assert info.value.args == (message,)


def test_items_are_read_before_any_series():
    rec = recording()
    with pytest.raises(Exception, match="please check"):
        rec("(K (SERIE a) (SETVAR var_x))")
    assert rec.log == []


@pytest.mark.parametrize("text, fetched_first", [
    ("(K (FOO (SERIE a)))", ["a"]),
    ("(K (serie ab))", []),
    ("(K (ma (SERIE a) 2 (SERIE b)))", ["a", "b"]),
])
def test_unknown_word_fails_after_its_operands(text, fetched_first):
    rec = recording()
    with pytest.raises(KeyError):
        rec(text)
    assert [c[1] for c in rec.log] == fetched_first


@pytest.mark.parametrize("ids, expected", [
    (["A", "A", "A"], ["A", "A_0", "A_1"]),
    (["A", "A", "A_0"], ["A", "A_0", "A_0_0"]),
    (["A", "B", "A", "B"], ["A", "B", "A_0", "B_0"]),
    (["A", "B"], ["A", "B"]),
])
def test_unique_names(ids, expected):
    rec = recording()
    text = "(K (%s))" % " ".join("(SERIE %s)" % i for i in ids)
    assert names(rec(text).get_result()["serie_lst"]) == expected


def test_fifteen_series_and_not_sixteen():
    rec = recording()
    assert len(rec("(K (%s))" % " ".join(["(SERIE a)"] * 15)).get_result()["serie_lst"]) == 15
    rec.log.clear()
    with pytest.raises(Exception) as info:
        rec("(K (%s))" % " ".join(["(SERIE a)"] * 16))
    assert info.value.args == ("max allow data len = 15",)
    assert len(rec.log) == 16  # the sixteenth was evaluated first


def test_result_mapping_shares_the_objects():
    sx = recording()("(K ((SERIE a) (SERIE a)) (title t) (SETVAR v w))")
    r1, r2 = sx.get_result(), sx.get_result()
    assert r1 is not r2
    assert r1["serie_lst"] is r2["serie_lst"] is sx._data_series
    assert r1["param"] is r2["param"] is sx._param
    assert r1["var"] is r2["var"] is sx._var
    r1["param"]["legend_loc"] = "best"
    assert sx.get_result()["param"] == {"title": "t", "legend_loc": "best"}
    assert sx._grammar_list == [["K", [["SERIE", "a"], ["SERIE", "a"]], ["title", "t"], ["SETVAR", "v", "w"]]]
    assert sx._type_name == "K" and names(sx._data_series) == ["a", "a_0"]
    assert [i["name"] for i in sx._info] == ["a", "a"]


class Text(str):
    pass


@pytest.mark.parametrize("call", [
    lambda: Sexp(None),
    lambda: Sexp(Text("(K ())")),
    lambda: Sexp(grammar=b"(K ())"),
    lambda: Calculate.serie(1, {}),
    lambda: Calculate.serie("ID000001", None),
    lambda: Calculate.adjust_with_option(serie(), []),
    lambda: Calculate.handle_num_op(1.0, 2.0, None),
    lambda: Calculate.op_add((1.0, 2.0)),
    lambda: Calculate.op_sub([1.0], []),
    lambda: Calculate.resample([serie()], ["freq", "M"]),
    lambda: Calculate.ma(data_list=None, option={"window": "2"}),
])
def test_argument_types_are_exact(call, depot, capsys):
    with pytest.raises(TypeError):
        call()
    assert depot.calls == []
    assert capsys.readouterr() == ("", "")


# --------------------------------------------------------------------------- the module itself

def test_module_contents():
    names_ = [k for k in vars(grammar) if not k.startswith("__")]
    assert names_ == ["abc", "dateutil", "pd", "Union", "List", "_get_global_var", "Serie", "get_service_depot",
                      "ParamKovantid", "ParamDepotdata", "Tool", "grammar_to_list", "Calculate", "Sexp"]
    assert "traceback" not in vars(grammar)
    assert type(Calculate) is type and Calculate.__bases__ == (object,)
    assert [k for k in vars(Calculate) if not k.startswith("__")] == [
        "serie", "parse", "handle_num_op", "init_data", "adjust_with_option",
        "op_add", "op_mul", "op_sub", "op_div", "resample", "shift", "ma"]
    assert Calculate.parse.__isabstractmethod__ and Calculate().parse() is None
    assert list(Sexp._SUPPORT_OP) == WORDS
    assert Sexp._SUPPORT_OP["SERIE"] is Calculate.serie and Sexp._SUPPORT_OP["/"] is Calculate.op_div
    assert [k for k in vars(Sexp) if not k.startswith("__") or k == "__init__"] == [
        "_SUPPORT_OP", "__init__", "_handle_data_series", "_handle", "get_result"]


# --------------------------------------------------------------------------- SERIE and the options

def test_serie_over_http_service(depot, config):
    vorm_data_api.set_global_var(url="http://127.0.0.1:9", headers={"X-Token": "t"})
    s = Calculate.serie("ID000001", {"start_date": "2020/1/5", "end_date": "20201231", "name": "库存"})
    init, data, info = depot.calls
    assert init == ("__init__", (), {"url_prefix": "http://127.0.0.1:9", "headers": {"X-Token": "t"}})
    assert (data[1].kovant_id, data[1].start_date, data[1].end_date) == ("ID000001", D(2020, 1, 5), D(2020, 12, 31))
    assert info[1].kovant_id == "ID000001"
    assert (s.name, s.unit, s.kovant_id, s.freq, s.data_source) == ("库存", "吨", "ID000001", "日", "源")
    assert rows(s)[0] == (D(2024, 1, 1), 1.0)


def test_serie_over_mysql_service(depot):
    database = object()
    depot.description = {"name": "mysql", "class_obj": depot, "option": {"database": database}}
    s = Calculate.serie(" cu：close ", {})
    assert depot.calls[0] == ("__init__", (database,), {})
    assert depot.calls[1][1].kovant_id == "cu:close" and depot.calls[1][1].start_date is None
    assert s.name == "铜收盘价"


def test_service_is_asked_anew_for_every_serie(depot):
    Sexp("(K ((SERIE ID000001) (SERIE ID000001)))")
    assert [c[0] for c in depot.calls] == ["__init__", "get_data", "get_info"] * 2


@pytest.mark.parametrize("setup, option, printed, cause", [
    (lambda d: d.description.update(name="HTTP"), {}, "unknown service depot 'HTTP'", Exception),
    (lambda d: d.description.update(name="ftp"), {}, "unknown service depot 'ftp'", Exception),
    (lambda d: None, {"start_date": "not a date"}, "not a date", ValueError),
    (lambda d: None, {"remove_date": "2024-01-02,nope"}, "invalid remove date input", Exception),
    (lambda d: setattr(d, "get_info", lambda self, p: None), {}, "must be a mapping", TypeError),
    (lambda d: vorm_data_api._get_global_var().update(url=None), {},
     "no address of the data API is set: call vorm_data_api.set_global_var(url=...) first", Exception),
])
def test_failed_fetch_prints_and_raises_data_error(depot, capsys, setup, option, printed, cause):
    setup(depot)
    with pytest.raises(Exception) as info:
        Calculate.serie("ID000001", option)
    assert type(info.value) is Exception and info.value.args == ("数据错误",)
    assert isinstance(info.value.__context__, cause)
    out, err = capsys.readouterr()
    assert out == str(info.value.__context__) + "\n" and printed in out
    assert err.endswith("%s: %s\n" % (type(info.value.__context__).__name__, out.rstrip("\n")))


def test_bad_identifier_is_a_data_error(depot, capsys):
    with pytest.raises(Exception, match="^数据错误$") as info:
        Sexp("(K (SERIE ID12))")
    assert info.value.__context__ is not None
    assert "ID12" in capsys.readouterr().out
    assert fetched(depot) == []


def test_interrupt_in_fetch_passes_unchanged(depot, capsys):
    def interrupt(self, param):
        raise KeyboardInterrupt
    depot.get_data = interrupt
    with pytest.raises(KeyboardInterrupt):
        Calculate.serie("ID000001", {})
    assert capsys.readouterr() == ("", "")


@pytest.mark.parametrize("option, expected", [
    ({"name": "n", "unit": "u", "freq": "f", "data_source": "d"}, ("n", "u", "f", "d")),
    ({"Name": "n", "title": "t", "period": "3"}, ("s", "", "", "")),
    ({"data_source": "a", "name": "b"}, ("b", "", "", "a")),
])
def test_adjust_with_option_metadata(option, expected):
    s = serie()
    df = s.df
    assert Calculate.adjust_with_option(s, option) is s
    assert (s.name, s.unit, s.freq, s.data_source) == expected and s.df is df
    assert s.get_info()["name"] == expected[0]


@pytest.mark.parametrize("option", [None, {}])
def test_adjust_with_no_option_leaves_the_series(option):
    s = serie()
    df = s.df
    assert Calculate.adjust_with_option(s, option) is s and s.df is df and s.name == "s"


@pytest.mark.parametrize("remove, kept", [
    ("2024-01-02, 2024-01-04", [D(2024, 1, 1), D(2024, 1, 3), D(2024, 1, 5)]),
    ("2024/1/1,20240105", [D(2024, 1, 2), D(2024, 1, 3), D(2024, 1, 4)]),
    ("2030-01-01", [D(2024, 1, 1) + dt.timedelta(days=i) for i in range(5)]),
    ("2024-01-02,", [D(2024, 1, 1), D(2024, 1, 3), D(2024, 1, 4), D(2024, 1, 5)]),   # an empty piece is skipped
    # dates written with blanks, each piece between the commas read as a date
    ("Jan 2 2024, Jan 4 2024", [D(2024, 1, 1), D(2024, 1, 3), D(2024, 1, 5)]),
    ("2024-01-02 08:00,Friday Jan 5 2024", [D(2024, 1, 1), D(2024, 1, 3), D(2024, 1, 4)]),
    # blanks inside a date's numbers are dropped, as they always were
    (" 2024-01- 02 , 20 24 - 01-04 ", [D(2024, 1, 1), D(2024, 1, 3), D(2024, 1, 5)]),
    ("2 Jan 2024,2024 01 04", [D(2024, 1, 1), D(2024, 1, 3), D(2024, 1, 5)]),
])
def test_remove_date(remove, kept):
    s = serie()
    old = s.df
    Calculate.adjust_with_option(s, {"remove_date": remove})
    assert list(s.df["date"]) == kept and list(s.df.index) == list(range(len(kept)))
    assert s.df is not old and len(old) == 5


@pytest.mark.parametrize("remove", ["2024-13-45", ["2024-01-01"], "2024-01-01,x",
                                    "2024Q1"])            # pandas would read 1 January; it names no day
def test_remove_date_refused(remove):
    s = serie()
    with pytest.raises(Exception) as info:
        Calculate.adjust_with_option(s, {"name": "kept", "remove_date": remove})
    assert type(info.value) is Exception
    assert info.value.args[0].startswith("invalid remove date input ")
    assert info.value.args[0] == "invalid remove date input %s" % info.value.__context__
    assert s.name == "kept" and len(s.df) == 5


# Dates whose year, month or day the parser would take from today.
PARTIAL_DATES = ["2024", "2024-01", "2024/1", "Jan 5", "5 Jan", "January", "0701", "15", "10:30",
                 "Monday", "2024-01 10:00",
                 # a weekday with a month and a year: any of four or five days
                 "Friday Jan 2024", "Mon 2024-02", "Monday, February 2024", "Monday Jan 2024"]
FULL_DATES = {"20240105": D(2024, 1, 5), "2024/1/5": D(2024, 1, 5), "5 Jan 2024": D(2024, 1, 5),
              "2024-01-05T23:30:00+08:00": D(2024, 1, 5), "Friday 2024-01-05": D(2024, 1, 5),
              "2024-02-29": D(2024, 2, 29), "Friday Jan 5 2024": D(2024, 1, 5), "Jan 5 2024": D(2024, 1, 5),
              "2024-01-05 08:00": D(2024, 1, 5)}


@pytest.mark.parametrize("cls", [Calculate, dryrun.CalculateMock], ids=["Sexp", "dry run"])
@pytest.mark.parametrize("key, text, named", [
    *[(key, text, text) for key in ("start_date", "end_date", "remove_date") for text in PARTIAL_DATES
      if not (key == "remove_date" and "," in text)],
    # remove_date's commas part its dates: the piece that names no day is named
    ("remove_date", "Monday, February 2024", "Monday"),
    ("remove_date", "Jan 5, 2024", "Jan 5"),
    ("remove_date", "2024-01-03 , Jan 2024", "Jan 2024"),
])
def test_date_that_names_no_day_is_refused(depot, capsys, cls, key, text, named):
    with pytest.raises(Exception) as info:
        cls.serie("ID000001", {key: text if key != "remove_date" else "2024-01-02," + text})
    assert type(info.value) is Exception and info.value.args == ("数据错误",)
    cause = info.value.__context__
    assert type(cause) is ValueError
    assert cause.args == (f"{key} {named!r} is not a full date: write the year, month and day, as 2024-01-31",)
    assert capsys.readouterr().out == str(cause) + "\n"
    assert fetched(depot) == []                   # read before the series is fetched


@pytest.mark.parametrize("text, date", FULL_DATES.items())
def test_full_dates_read_as_before(depot, text, date):
    Calculate.serie("ID000001", {"start_date": text, "end_date": text})
    assert (depot.calls[1][1].start_date, depot.calls[1][1].end_date) == (date, date)
    s = serie(start=date - dt.timedelta(days=1))
    Calculate.adjust_with_option(s, {"remove_date": text})
    assert date not in list(s.df["date"]) and len(s.df) == 4


def test_remove_date_with_a_partial_date_leaves_the_series():
    s = serie()
    with pytest.raises(ValueError, match="^remove_date '2024-01' is not a full date"):
        Calculate.adjust_with_option(s, {"name": "kept", "remove_date": "2024-01-02,2024-01"})
    assert s.name == "kept" and len(s.df) == 5


# A remove_date piece means what start_date makes of the same text.
PIECES_READ = {"13 2 2024": D(2024, 2, 13), "2024 01 04": D(2024, 1, 4), "2024 - 01 - 02": D(2024, 1, 2),
               "2024.01 . 3 1": D(2024, 3, 1), "2 Jan 2024": D(2024, 1, 2), "Jan 2 2024": D(2024, 1, 2),
               "2024-01-02 08:00": D(2024, 1, 2), "Friday 2024-01-05": D(2024, 1, 5)}
PIECES_REFUSED = {  # piece -> what start_date raises, as the cause of 数据错误
    "12 2024": ValueError, "Tuesday 12 2024": ValueError,          # no day: once read as 122024, 12/20/24
    "1 2 2 0 2 4": Exception, "20240 1 02": Exception,             # run together into one number
    "2024-1-1 1": Exception, "2024-01-2 2": Exception,             # a whole date and more: not the 11th, 22nd
    "2 Ja n 2024": Exception, "2024-0 1": Exception, "Jan 2 20 24": Exception, "2024-12-32": Exception}
# Texts the parser cannot read as written whose blanks stood in a date written with its separators: read
# without them, in start_date as in remove_date.
PIECES_WITHOUT_BLANKS = {"2024-01- 02": D(2024, 1, 2), "20 24 - 01-04": D(2024, 1, 4), "2024/1/ 5": D(2024, 1, 5),
                         "2024-01-0 2": D(2024, 1, 2)}


def month_serie():
    return serie(values=range(70))     # 2024-01-01 to 2024-03-10


@pytest.mark.parametrize("text, date", PIECES_READ.items())
def test_remove_date_piece_is_the_day_start_date_reads(depot, text, date):
    Calculate.serie("ID000001", {"start_date": text})
    assert depot.calls[1][1].start_date == date
    s = month_serie()
    Calculate.adjust_with_option(s, {"remove_date": f"2024-01-10, {text} ,"})
    assert set(month_serie().df["date"]) - set(s.df["date"]) == {D(2024, 1, 10), date}


@pytest.mark.parametrize("cls", [Calculate, dryrun.CalculateMock], ids=["Sexp", "dry run"])
@pytest.mark.parametrize("text, cause", PIECES_REFUSED.items())
def test_remove_date_piece_refused_where_start_date_refuses_it(depot, capsys, cls, text, cause):
    causes = []
    for key, value in (("start_date", text), ("remove_date", "2024-01-10," + text)):
        with pytest.raises(Exception, match="^数据错误$") as info:
            cls.serie("ID000001", {key: value})
        causes.append(info.value.__context__)
    start, remove = causes
    assert isinstance(start, cause) and type(remove) is (ValueError if cause is ValueError else Exception)
    if cause is ValueError:
        assert remove.args == (f"remove_date {text!r} is not a full date: write the year, month and day, "
                               "as 2024-01-31",)
    else:
        assert remove.args == (f"invalid remove date input {start}",) and text in str(start)
    capsys.readouterr()


@pytest.mark.parametrize("text, date", PIECES_WITHOUT_BLANKS.items())
def test_remove_date_piece_read_without_its_blanks(depot, text, date):
    Calculate.serie("ID000001", {"start_date": text})
    assert depot.calls[1][1].start_date == date
    s = month_serie()
    Calculate.adjust_with_option(s, {"remove_date": text})
    assert set(month_serie().df["date"]) - set(s.df["date"]) == {date}


@pytest.mark.parametrize("remove, removed", [
    ("2024-01-02,", {D(2024, 1, 2)}),
    ("2024-01-02, ,2024-01-03", {D(2024, 1, 2), D(2024, 1, 3)}),
    (",", set()),
    ("", set()),
    ("2024-01-02", {D(2024, 1, 2)}),
])
def test_empty_remove_date_pieces_keep_rows_without_a_date(remove, removed):
    s = Serie(table([D(2024, 1, 1), None, D(2024, 1, 2), pd.NaT, D(2024, 1, 3)], [1, 2, 3, 4, 5]),
              kovant_id="ID000001", name="s")
    Calculate.adjust_with_option(s, {"remove_date": remove})
    kept = [v for d, v in zip([D(2024, 1, 1), None, D(2024, 1, 2), None, D(2024, 1, 3)], [1, 2, 3, 4, 5])
            if d not in removed]
    assert list(s.df["value"]) == kept


# --------------------------------------------------------------------------- arithmetic

@pytest.mark.parametrize("d1, d2, op, expected", [
    (1.0, 2.0, "+", 3.0), (3.0, 2.0, "*", 6.0), (1.0, 2.0, "-", -1.0), (1, 2, "/", 0.5), (1.0, 2.0, "%", None),
])
def test_handle_num_op(d1, d2, op, expected):
    assert Calculate.handle_num_op(d1, d2, op) == expected
    assert Calculate.handle_num_op(serie(), d2, op) is None and Calculate.handle_num_op(d1, serie(), op) is None


def test_init_data():
    a, b = serie(name="a"), serie(name="b")
    assert Calculate.init_data(a, b) == (a, b)
    left, right = Calculate.init_data(2.0, b)
    assert right is b and list(left.df["value"]) == [2.0] * 5 and list(left.df["date"]) == list(b.df["date"])
    left, right = Calculate.init_data(a, 3.0)
    assert left is a and list(right.df["value"]) == [3.0] * 5
    with pytest.raises(Exception, match="^d1 d2 must has one ZSeries object$"):
        Calculate.init_data(1.0, 2.0)


@pytest.mark.parametrize("op, operands, option, values", [
    ("op_add", [1.0, 2.0], None, 3.0),
    ("op_sub", [1.0, 1.0, "S"], None, [-1, -2, -3, -4, -5]),
    ("op_add", ["S", 1.0], {}, [2, 3, 4, 5, 6]),
    ("op_div", [2.0, "S"], None, [2, 1, 2 / 3, 0.5, 0.4]),
    ("op_mul", ["S", "S"], None, [1, 4, 9, 16, 25]),
    ("op_add", [1.0, 2.0, 3.0, "S"], None, [7, 8, 9, 10, 11]),
    ("op_sub", ["S"], None, [-1, -2, -3, -4, -5]),
    ("op_sub", [5.0], None, -5.0),
    ("op_sub", [0.0, 0.0], None, 0.0),
])
def test_arithmetic(op, operands, option, values):
    operands = [serie() if x == "S" else x for x in operands]
    before = [rows(x) for x in operands if isinstance(x, Serie)]
    result = getattr(Calculate, op)(operands, option)
    if isinstance(values, list):
        assert list(result.df["value"]) == pytest.approx(values)
    else:
        assert result == values and type(result) in (float, int)
    assert [rows(x) for x in operands if isinstance(x, Serie)] == before


def test_one_operand_minus_keeps_its_options():
    neg = Calculate.op_sub([serie()], {"name": "负", "unit": "元"})
    assert (neg.name, neg.unit) == ("负", "元")
    assert list(neg.df["value"]) == [-1, -2, -3, -4, -5]


@pytest.mark.parametrize("op, operands, error", [
    ("op_add", ["S"], AssertionError),
    ("op_mul", [2.0], AssertionError),
    ("op_div", [], AssertionError),
    ("op_sub", [], IndexError),
    ("op_div", [1.0, 0.0], ZeroDivisionError),
    ("op_add", [1.0, "x"], TypeError),
])
def test_arithmetic_refusals(op, operands, error):
    operands = [serie() if x == "S" else x for x in operands]
    with pytest.raises(error) as info:
        getattr(Calculate, op)(operands)
    if error is AssertionError:
        assert info.value.args == ()


def test_numeric_result_with_options():
    with pytest.raises(AttributeError):
        Calculate.op_add([1.0, 2.0], {"name": "n"})
    with pytest.raises(Exception, match="invalid remove date input"):
        Calculate.op_add([1.0, 2.0], {"remove_date": "2024-01-01"})


def test_arithmetic_in_grammar(depot):
    res = Sexp("(K ((- (SERIE ID000002) (SERIE ID000001) (name 差)) (- (SERIE ID000001) (name 负)) "
               "(/ 2 (SERIE ID000001))))").get_result()
    diff, neg, inv = res["serie_lst"]
    assert diff.name == "差" and list(diff.df["value"]) == [9, 18, 27, 36, 45]
    assert neg.name == "负" and list(neg.df["value"]) == [-1, -2, -3, -4, -5]
    assert list(inv.df["value"]) == pytest.approx([2, 1, 2 / 3, 0.5, 0.4])
    with pytest.raises(AttributeError):
        Sexp("(K (+ 1 2))")


STAMPED = pd.DataFrame({"date": pd.to_datetime(["2024-01-01 09:00", "2024-01-01 15:00", "2024-01-02 09:00"]),
                        "value": [1.0, 2.0, 4.0]})


@pytest.mark.parametrize("text, values", [
    ("(+ (SERIE ID000001) 1)", [2, 3, 5]),
    ("(* 2 (SERIE ID000001))", [2, 4, 8]),
    ("(- (SERIE ID000001))", [-1, -2, -4]),
    ("(- 10 (SERIE ID000001) (name n))", [9, 8, 6]),
    ("(/ (* (SERIE ID000001) 4) 2)", [2, 4, 8]),
    # series with series: the join on the date
    ("(+ (SERIE ID000001) (SERIE ID000001))", [2, 3, 3, 4, 8]),
])
def test_number_with_series_keeps_rows_of_a_repeated_date(depot, text, values):
    depot.get_data = lambda self, param: STAMPED.copy()
    s, = Sexp(f"(K {text})").get_result()["serie_lst"]
    dates = [D(2024, 1, 1)] * (len(values) - 1) + [D(2024, 1, 2)]
    assert rows(s) == list(zip(dates, values))


# --------------------------------------------------------------------------- time-series operators

def daily(start, end, skip=()):
    dates = [d.date() for d in pd.date_range(start, end) if d.strftime("%Y-%m") not in skip]
    return Serie(table(dates, range(1, len(dates) + 1)), "ID000001", "日度", "源", "吨", "日")


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("freq, skip, expected", [
    ("M", (), [(D(2024, 1, 31), 31.0), (D(2024, 2, 29), 60.0), (D(2024, 3, 31), 91.0)]),
    ("M", ("2024-02",), [(D(2024, 1, 31), 31.0), (D(2024, 2, 29), 31.0), (D(2024, 3, 31), 62.0)]),
    ("y", (), [(D(2024, 12, 31), 366.0)]),
    ("w", (), None),
])
def test_resample(freq, skip, expected):
    s = daily("2024-01-01", "2024-03-31" if freq != "y" else "2024-12-31", skip)
    before = rows(s)
    r = Calculate.resample([s], {"freq": freq, "name": "月", "remove_date": "2024-01-31"})
    if expected is None:
        assert all(d.weekday() == 6 for d in r.df["date"]) and r.df["value"].iloc[0] == 7.0
    else:
        assert rows(r) == expected
    assert list(r.df.columns) == ["date", "value"]
    assert (r.name, r.freq, r.kovant_id, r.unit, r.data_source) == ("月", freq, "ID000001", "吨", "源")
    assert rows(s) == before


# Values that fall within a period: the last observation is neither the
# period's largest nor its smallest, nor its first.
LAST_OF_PERIOD = [
    ("M", [(D(2024, 1, 3), 5), (D(2024, 1, 10), 9), (D(2024, 1, 20), 4),
           (D(2024, 2, 5), 2), (D(2024, 2, 6), 1), (D(2024, 2, 7), 3)],
     [(D(2024, 1, 31), 4.0), (D(2024, 2, 29), 3.0)]),
    ("M", [(D(2024, 1, 20), 4), (D(2024, 1, 3), 5), (D(2024, 1, 10), 9)],  # rows out of date order
     [(D(2024, 1, 31), 4.0)]),
    ("M", [(D(2024, 1, 3), 5), (D(2024, 1, 10), 9), (D(2024, 1, 20), 4), (D(2024, 1, 25), math.nan)],
     [(D(2024, 1, 31), 4.0)]),  # the last value present
    ("W", [(D(2024, 1, 1), 5), (D(2024, 1, 2), 9), (D(2024, 1, 3), 4)], [(D(2024, 1, 7), 4.0)]),
    ("Y", [(D(2023, 3, 1), 5), (D(2023, 7, 1), 9), (D(2023, 12, 1), 4)], [(D(2023, 12, 31), 4.0)]),
]


@pytest.mark.parametrize("freq, observations, expected", LAST_OF_PERIOD,
                         ids=["falling-months", "out-of-order", "missing-last", "week", "year"])
def test_resample_takes_the_last_value_of_each_period(freq, observations, expected):
    s = Serie(table([d for d, _ in observations], [v for _, v in observations]), "ID000001", "s")
    assert rows(Calculate.resample([s], {"freq": freq})) == expected


def test_resample_fills_a_period_without_observation_between_the_first_and_the_last_value_only():
    s = Serie(table([D(2024, 1, 5), D(2024, 3, 5), D(2024, 5, 5), D(2024, 6, 5)], [1, 3, math.nan, math.nan]),
              "ID000001", "s")
    assert [(d, None if math.isnan(v) else v) for d, v in rows(Calculate.resample([s], {"freq": "M"}))] == [
        (D(2024, 1, 31), 1.0), (D(2024, 2, 29), 1.0), (D(2024, 3, 31), 3.0),
        (D(2024, 4, 30), None), (D(2024, 5, 31), None), (D(2024, 6, 30), None)]


@pytest.mark.parametrize("period, expected", [
    ("1", [(D(2024, 1, 2), 1.0), (D(2024, 1, 3), 2.0)]),
    ("-1", [(D(2024, 1, 1), 2.0), (D(2024, 1, 2), 3.0)]),
    ("0", [(D(2024, 1, 1), 1.0), (D(2024, 1, 3), 3.0)]),
])
def test_shift(period, expected):
    s = serie([1, 2, 3])
    if period == "0":
        s.df.loc[1, "value"] = float("nan")
    r = Calculate.shift([s], {"period": period, "unit": "t", "data_source": "d"})
    assert rows(r) == expected and list(r.df.index) == list(range(len(expected)))
    assert (r.name, r.unit, r.data_source) == ("s", "t", "d") and not hasattr(r, "period")
    assert len(s.df) == 3


def test_ma():
    r = Calculate.ma([serie([1, 2, 3, 4, 5])], {"window": "3", "name": "均"})
    assert rows(r) == [(D(2024, 1, 3), 2.0), (D(2024, 1, 4), 3.0), (D(2024, 1, 5), 4.0)] and r.name == "均"
    gap = serie([1, 2, 3, 4, 5, 6])
    gap.df.loc[2, "value"] = float("nan")
    assert [d for d, _ in rows(Calculate.ma([gap], {"window": "2"}))] == [D(2024, 1, 2), D(2024, 1, 5), D(2024, 1, 6)]


@pytest.mark.parametrize("op, operands, option, error", [
    ("resample", ["S"], {"freq": "Q"}, AssertionError),
    ("resample", ["S", "S"], {"freq": "M"}, AssertionError),
    ("resample", ["S", "S"], {}, KeyError),  # the option is read before the count
    ("resample", ["S"], {"freq": 5}, AttributeError),
    ("resample", ["S"], None, TypeError),
    ("shift", ["S", "S"], {}, AssertionError),  # the count is tested before the option
    ("shift", ["S"], {}, KeyError),
    ("ma", [3.0], {"window": "2"}, AttributeError),
    # a number that is no whole number in range: tests/test_typed_input.py
])
def test_time_series_refusals(op, operands, option, error):
    operands = [serie() if x == "S" else x for x in operands]
    with pytest.raises(error):
        getattr(Calculate, op)(operands, option)


def test_time_series_in_grammar(depot):
    res = Sexp("(K ((SHIFT (SERIE ID000001) (period 1) (name 前值)) (MA (SERIE ID000002) (window 2)) "
               "(RESAMPLE (SERIE cu:close) (freq W))))").get_result()
    shifted, mean, weekly = res["serie_lst"]
    assert shifted.name == "前值" and list(shifted.df["value"]) == [1, 2, 3, 4]
    assert list(mean.df["value"]) == [15, 25, 35, 45]
    assert rows(weekly) == [(D(2024, 1, 7), 11.0)]
    assert fetched(depot) == ["ID000001", "ID000002", "cu:close"]


# --------------------------------------------------------------------------- malformed texts never crash

SEEDS = [
    "(CURVE_SOLO ( - (SERIE ID000001 (start_date 20180101)) ( + (* 1.65 (/(SERIE ID000002) 0.92)) "
    "(* 0.5(/(SERIE cu:close) 0.93)) 1050) (name n) (unit u) ))",
    "(CURVE_MANY ((MA (SERIE var_a) (window 2)) (SHIFT (SERIE ID000002) (period -1)) "
    "(RESAMPLE (SERIE ID000001) (freq m))) (SETVAR var_a ID000001) (title 标题))",
    "(K ((- (SERIE ID000001) (name x) (remove_date 2024-01-02)) (/ 1 0 (SERIE ID000001))))",
]
TOKENS = ["(", ")", "(", ")", "SERIE", "ID000001", "cu:close", "+", "-", "*", "/", "MA", "SHIFT", "RESAMPLE",
          "SETVAR", "var_a", "(name x)", "(period 1)", "(window 0)", "(freq Q)", "(freq M)", "1", "-2", "0",
          "1e999", "nan", "(remove_date zz)", "(start_date 2024/99/1)", "名", '"a b"', " ", "serie", "()", "(()"]


def texts():
    rnd = random.Random(20240501)
    out = []
    for seed in SEEDS:
        out += [seed[:i] for i in range(0, len(seed), 3)]
        out += [seed[i:] for i in range(0, len(seed), 7)]
    for _ in range(300):
        out.append(" ".join(rnd.choice(TOKENS) for _ in range(rnd.randint(0, 25))))
    for seed in SEEDS:
        chars = list(seed)
        for _ in range(20):
            i = rnd.randrange(len(chars))
            mutated = chars[:i] + [rnd.choice("()- 1S")] + chars[i + 1:]
            out.append("".join(mutated))
    out += ["(" * 5000 + ")" * 5000, "(K " + "(+ " * 3000 + "1" + ")" * 3001, "(K " + "(" * 2000]
    return out


@pytest.mark.parametrize("evaluator", [Sexp, dryrun.SexpMock], ids=["Sexp", "SexpMock"])
def test_malformed_texts_end_in_python_exceptions(evaluator, depot, capsys):
    kinds = set()
    for text in texts():
        try:
            evaluator(text).get_result()
        except Exception as e:  # anything else (a crash, an interrupt) fails the test
            kinds.add(type(e).__name__)
        capsys.readouterr()
    assert "IndexError" in kinds


# --------------------------------------------------------------------------- end to end

RESEARCH = {
    "ID000001": ({"kovant_id": "ID000001", "name": "螺纹钢库存", "unit": "万吨", "freq": "日", "data_source": "钢联"},
                 [("2024-01-01", 1), ("2024-01-02", 2), ("2024-01-03", 3), ("2024-01-04", 4), ("2024-01-07", 7)]),
    "ID000002": ({"kovant_id": "ID000002", "name": "铜现货价", "unit": "元/吨", "freq": "日", "data_source": "有色"},
                 [("2024-01-01", 10), ("2024-01-02", 20), ("2024-01-03", 30), ("2024-01-04", 40)]),
    "rb2405:close": ({"kovant_id": "rb2405:close", "name": "螺纹收盘", "unit": "元/吨", "freq": "日",
                      "data_source": "交易所"}, [("2024-01-01", 3500), ("2024-01-02", 3510), ("2024-01-03", 3530)]),
}


@pytest.fixture
def data_api(http_peer, config):
    """A local data API serving RESEARCH (contract rows as pairs), configured as the http service."""
    srv = http_peer()

    def depot(req):
        kid = req.json["kovant_id"]
        if kid not in RESEARCH:
            return 200, {}, {"code": 1, "msg": "无权限"}
        got = [r for r in RESEARCH[kid][1]
               if req.json.get("start_date", "0") <= r[0] <= req.json.get("end_date", "9")]
        data = [list(r) for r in got] if ":" in kid else [{"date": d, "value": v} for d, v in got]
        return 200, {}, {"code": 0, "data": data}

    srv.route("POST", "/dataapi/depot", handler=depot)
    srv.route("POST", "/dataapi/depotinfo",
              handler=lambda req: (200, {}, {"code": 0, "data": RESEARCH[req.json["kovant_id"]][0]}))
    vorm_data_api.set_global_var(url=srv.url, headers={"X-Token": "grammar-test"})
    vorm_data_api.set_service_depot("http")
    return srv


def test_end_to_end_over_http(data_api):
    res = Sexp("(CURVE_SOLO (- (SERIE ID000002 (start_date 2024/1/2)) (SERIE ID000001)) (title 价差))").get_result()
    (s,) = res["serie_lst"]
    assert rows(s) == [(D(2024, 1, 2), 18.0), (D(2024, 1, 3), 27.0), (D(2024, 1, 4), 36.0)]
    assert res["param"] == {"title": "价差"}
    sent = [(r.method, r.path, r.json) for r in data_api.requests]
    assert sent == [
        ("POST", "/dataapi/depot", {"kovant_id": "ID000002", "start_date": "2024-01-02"}),
        ("POST", "/dataapi/depotinfo", {"kovant_id": "ID000002"}),
        ("POST", "/dataapi/depot", {"kovant_id": "ID000001"}),
        ("POST", "/dataapi/depotinfo", {"kovant_id": "ID000001"}),
    ]
    assert all(r.headers["X-Token"] == "grammar-test" for r in data_api.requests)


def test_end_to_end_time_series_over_http(data_api):
    res = Sexp("(CURVE_MANY ((MA (SERIE rb2405：close) (window 2)) (RESAMPLE (SERIE var_a) (freq w) (name 周))) "
               "(SETVAR var_a ID000001))").get_result()
    mean, weekly = res["serie_lst"]
    assert rows(mean) == [(D(2024, 1, 2), 3505.0), (D(2024, 1, 3), 3520.0)] and mean.name == "螺纹收盘"
    assert rows(weekly) == [(D(2024, 1, 7), 7.0)] and (weekly.name, weekly.freq) == ("周", "w")
    assert [r.json["kovant_id"] for r in data_api.requests] == ["rb2405:close"] * 2 + ["ID000001"] * 2


def test_end_to_end_refused_reply(data_api, capsys):
    with pytest.raises(Exception, match="^数据错误$") as info:
        Sexp("(K ((SERIE ID000001) (SERIE ID999999)))")
    assert info.value.__context__.args == ({"code": 1, "msg": "无权限"},)
    assert "无权限" in capsys.readouterr().out
    assert [r.path for r in data_api.requests] == ["/dataapi/depot", "/dataapi/depotinfo", "/dataapi/depot"]


@pytest.mark.parametrize("evaluator", [Sexp, dryrun.SexpMock], ids=["Sexp", "SexpMock"])
@pytest.mark.parametrize("text, message", [
    ("(CURVE_MANY (((SERIE ID000001) (SERIE ID000002))))", "extra '(' around a list of forms at position 13"),
    ("(CURVE_SOLO (+ ((SERIE ID000001)) 2))", "extra '(' around a list of forms at position 15"),
    ("(CURVE_SOLO (SERIE ID000001) (title (螺纹钢)))",
     "expected text as the value of 'title', found '(' at position 36"),
    ("(CURVE_SOLO (SERIE ID000001 (start_date (2024-01-02))))",
     "expected text as the value of 'start_date', found '(' at position 40"),
    ("(CURVE_SOLO (MA (SERIE ID000001) (window (2))))",
     "expected text as the value of 'window', found '(' at position 41"),
    ("(CURVE_SOLO (SERIE ID000001) (title 螺纹钢价格））", "expected ')', found the full-width bracket '）' at position 41"),
    ("(CURVE_SOLO (SERIE ID000001 (start_date 2024-01-02）)))",
     "expected ')', found the full-width bracket '）' at position 50"),
    # a full-width bracket typed after a quoted value, or in a word
    ('(CURVE_SOLO (SERIE ID000001) (title "螺纹钢价格"）))',
     "expected ')', found the full-width bracket '）' at position 43"),
    ('(CURVE_SOLO (SERIE ID000001) (title "螺纹钢价格"）)',
     "expected ')', found the full-width bracket '）' at position 43"),
    ("(CURVE_SOLO（SERIE ID000001))", "expected '(', found the full-width bracket '（' at position 11"),
    # empty and doubled forms
    ("(CURVE_SOLO (SERIE ID000001) ((title x)))", "extra '(' around a list of forms at position 29"),
    ("((CURVE_SOLO (SERIE ID000001)))", "extra '(' around a list of forms at position 0"),
    ("()", "empty form at position 0"),
    ("(CURVE_SOLO (SERIE ID000001) ())", "empty form at position 29"),
    ("(CURVE_MANY ((SERIE ID000001) ()))", "empty form at position 30"),
    ("(CURVE_SOLO (SERIE))", "expected an identifier after 'SERIE', found ')' at position 18"),
    ("(CURVE_SOLO (SERIE (ID000001)))", "expected an identifier after 'SERIE', found '(' at position 19"),
    # an option without its value, in an operator (after its operands) as in a series
    ("(CURVE_SOLO (MA (SERIE ID000001) (window)))",
     "expected text as the value of 'window', found ')' at position 40"),
    ("(CURVE_SOLO (+ (SERIE ID000001) (name)))", "expected text as the value of 'name', found ')' at position 37"),
    ("(CURVE_SOLO (SHIFT (SERIE ID000001) (SERIE ID000002) (period)))",
     "expected text as the value of 'period', found ')' at position 60"),
    ("(CURVE_SOLO (SERIE ID000001 (name)))", "expected text as the value of 'name', found ')' at position 33"),
    ("(CURVE_SOLO (SERIE ID000001) (title))", "expected text as the value of 'title', found ')' at position 35"),
])
def test_grammar_refused_before_any_fetch(data_api, evaluator, text, message):
    with pytest.raises(Exception) as info:
        evaluator(text)
    assert type(info.value) is Exception and info.value.args == (message,)
    assert data_api.requests == []


def test_full_width_brackets_that_pair_stay_in_the_value(data_api):
    res = Sexp("(CURVE_SOLO (SERIE ID000001 (name 库存（万吨）)) (title 螺纹钢（现货）价格))").get_result()
    assert res["param"] == {"title": "螺纹钢（现货）价格"} and res["serie_lst"][0].name == "库存（万吨）"


def test_end_to_end_over_mysql(mariadb, config):
    from vorm_data_api.db import Database

    db = Database(host=mariadb.host, port=mariadb.port, user=mariadb.user, password=mariadb.password,
                  database=mariadb.database)
    vorm_data_api.set_service_depot("mysql", database=db)
    res = Sexp("(CURVE_MANY ((+ (SERIE ID100001) (SERIE ID100002 (end_date 2024-01-03)) (name 合计)) "
               "(SHIFT (SERIE ID100001) (period 1))))").get_result()
    total, shifted = res["serie_lst"]
    assert [(str(d), v) for d, v in rows(total)] == [("2024-01-01", 11.0), ("2024-01-02", 22.0)]
    assert total.name == "合计"
    assert [(str(d), v) for d, v in rows(shifted)] == [("2024-01-02", 1.0), ("2024-01-03", 2.0)]
    assert (shifted.name, shifted.unit, shifted.data_source) == ("语法甲", "吨", "语法源")
