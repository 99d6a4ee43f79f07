"""Typed input read as written or refused before any request: the dates of the grammar's options and of the
data service's request models (a corpus of spellings recorded before the typed-date checks), the date range,
remove_date, the numbers of MA and SHIFT and the chart options that the text alone decides."""

import datetime as dt
from pathlib import Path

import pandas as pd
import pytest

import vorm_data_api
import vorm_data_api._mychart.grammar as grammar
from vorm_data_api._mychart.dryrun import SexpMock
from vorm_data_api._mychart.grammar import Calculate, Sexp
from vorm_data_api._service.depot import ParamDepotdata
from vorm_data_api.base import Serie
from vorm_data_api.chart import chart_with_grammar

D = dt.date


def corpus():
    path = Path(__file__).with_name("date_corpus.tsv")
    return [line.rstrip("\n").split("\t") for line in path.read_text(encoding="utf-8").splitlines(True)
            if not line.startswith("#")]


CORPUS = corpus()


@pytest.fixture
def stand_in(monkeypatch):
    """The grammar's series service replaced by one that records the dates asked and serves three rows."""
    asked = []

    class Depot:
        def __init__(self, *args, **kwargs):
            pass

        def get_data(self, param):
            asked.append((param.start_date, param.end_date))
            return pd.DataFrame({"date": [D(2024, 1, i) for i in (1, 2, 3)], "value": [1.0, 2.0, 3.0]})

        def get_info(self, param):
            return {"kovant_id": param.kovant_id, "name": "n"}

    monkeypatch.setattr(grammar, "get_service_depot", lambda: {"name": "http", "class_obj": Depot, "option": {}})
    monkeypatch.setitem(vorm_data_api._get_global_var(), "url", "http://127.0.0.1:9")
    return asked


def removal(text, date):
    """What remove_date makes of `text` on a series holding `date`: True when that row goes, else the error."""
    s = Serie(pd.DataFrame({"date": [date, D(1000, 1, 1)], "value": [1.0, 2.0]}), kovant_id="ID000001", name="s")
    try:
        Calculate.adjust_with_option(s, {"remove_date": text})
    except Exception as exc:
        return exc
    return list(s.df["date"]) == [D(1000, 1, 1)]


def test_corpus_read_as_before_on_every_road(stand_in, capsys):
    """Each text read before reads as the same date as start_date, end_date, a remove_date piece and in the
    data service's request model; each text of a fault the later code names is refused on each road, naming
    the text and the fault."""
    wrong = []
    for text, date, *fault in CORPUS:
        date = D.fromisoformat(date)
        stand_in.clear()
        try:
            Calculate.serie("ID000001", {"start_date": text, "end_date": text})
            grammar_road = stand_in[0]
        except Exception as exc:
            grammar_road = exc.__context__
        try:
            model_road = ParamDepotdata(kovant_id="ID000001", start_date=text).start_date
        except Exception as exc:
            model_road = exc
        remove_road = removal(text, date) if "," not in text else None
        if not fault:
            if grammar_road != (date, date) or model_road != date or remove_road not in (True, None):
                wrong.append((text, grammar_road, model_road, remove_road))
            continue
        (fault,) = fault
        piece = text.strip()
        if not (isinstance(grammar_road, ValueError) and str(grammar_road).startswith(f"start_date {text!r} ")
                and fault in str(grammar_road)
                and f"date {text!r} " in str(model_road) and fault in str(model_road)
                and (remove_road is None or (type(remove_road) is ValueError
                                             and str(remove_road).startswith(f"remove_date {piece!r} ")
                                             and fault in str(remove_road)))):
            wrong.append((text, fault, grammar_road, model_road, remove_road))
        capsys.readouterr()
    assert wrong == []
    assert len(CORPUS) > 4000 and sum(1 for row in CORPUS if len(row) == 3) < 100


ISSUE_FAULTS = {
    "24-01-31": "has a two-digit year: it reads as 2031-01-24, or as 2024-01-31 with the year first; "
                "write the year in four digits",
    "240131": "has a two-digit year: it reads as 2031-01-24, or as 2024-01-31 with the year first; "
              "write the year in four digits",
    "24-07-01": "has a two-digit year: it reads as 2001-07-24, or as 2024-07-01 with the year first; "
                "write the year in four digits",
    "2024-01-31 2024-02-01": "holds more than one date: write one, as 2024-01-31",
    "2024-01-31 and 2024-02-01": "holds more than one date: write one, as 2024-01-31",
    "2024-01-31;2024-02-01": "holds more than one date: write one, as 2024-01-31",
    "2024-01-31/2024-02-01": "holds more than one date: write one, as 2024-01-31",
    "Jan 3 1 2024": "has more numbers than a date has: it reads as 2001-01-03, its year from '1'; "
                    "write one date, as 2024-01-31",
    "1/2/3": "has a one-digit year: it reads as 2003-01-02; write the year in four digits",
    "1.1.1": "has a one-digit year: it reads as 2001-01-01; write the year in four digits",
    "-2024-01-31": "starts with a minus sign: write the date alone, as 2024-01-31",
    "Saturday Jan 5 2024": "names Saturday, but 2024-01-05 is a Friday",
}


@pytest.fixture
def data_api(http_peer, point_at):
    """A data API serving ID000001 daily from 2019-08-15 to 2021-03-10, the package pointed at it; its
    `requests` count what it received."""
    days = pd.date_range("2019-08-15", "2021-03-10").strftime("%Y-%m-%d")
    peer = http_peer()
    peer.route("POST", "/dataapi/depot",
               json={"code": 0, "data": [{"date": d, "value": float(i % 50)} for i, d in enumerate(days)]})
    peer.route("POST", "/dataapi/depotinfo", json={"code": 0, "data": {"kovant_id": "ID000001", "name": "s"}})
    point_at(peer.url)
    return peer


def refused(grammar_text, capsys, param=None):
    with pytest.raises(Exception) as info:
        chart_with_grammar(grammar_text, param)
    capsys.readouterr()
    return info.value


@pytest.mark.parametrize("key", ["start_date", "end_date", "remove_date"])
@pytest.mark.parametrize("text, fault", ISSUE_FAULTS.items())
def test_date_whose_reading_drops_or_contradicts_a_part_refused_before_any_request(data_api, capsys, key, text,
                                                                                      fault):
    value = text if key != "remove_date" else "2020-01-02," + text
    grammar_text = f'(CURVE_SOLO (SERIE ID000001 ({key} "{value}")))'
    error = refused(grammar_text, capsys)
    assert type(error) is Exception and error.args == ("数据错误",)
    assert type(error.__context__) is ValueError and error.__context__.args == (f"{key} {text!r} {fault}",)
    assert data_api.requests == []
    with pytest.raises(Exception, match="^数据错误$") as mock:
        SexpMock(grammar_text)
    assert mock.value.__context__.args == error.__context__.args
    capsys.readouterr()


@pytest.mark.parametrize("grammar_text", [
    "(CURVE_SOLO (SERIE ID000001 (start_date 2020-12-31) (end_date 2020-01-01)))",
    "(CURVE_SOLO (SERIE ID000001 (end_date 2020-01-01) (start_date 2020-12-31)))",
    "(CURVE_SOLO (SERIE ID000001 (start_date 20201231) (end_date \"Jan 1 2020\")))",
    "(CURVE_MANY ((SERIE ID000001) (SERIE ID000001 (start_date 2020-12-31) (end_date 2020-01-01))))",
])
def test_start_after_end_refused_before_any_request(data_api, capsys, grammar_text):
    error = refused(grammar_text, capsys)
    assert error.args == ("数据错误",) and type(error.__context__) is ValueError
    assert error.__context__.args == ("start_date 2020-12-31 is after end_date 2020-01-01: the range holds no date",)
    assert data_api.requests == []
    with pytest.raises(Exception, match="^数据错误$"):
        SexpMock(grammar_text)
    capsys.readouterr()


def test_range_of_one_day_drawn(data_api):
    chart = chart_with_grammar("(CURVE_SOLO (SERIE ID000001 (start_date 2020-01-02) (end_date 2020-01-02)))")
    assert data_api.requests[0].json["start_date"] == data_api.requests[0].json["end_date"] == "2020-01-02"
    assert chart.element.info[0]["kovant_id"] == "ID000001"


@pytest.mark.parametrize("grammar_text, wrapped", [
    ("(CURVE_SOLO (SERIE ID000001 (remove_date 2020-13-45)))", True),
    ("(CURVE_SOLO (SERIE ID000001 (remove_date 2020-01-02,x)))", True),
    ("(CURVE_MANY ((SERIE ID000001) (SERIE ID000001 (remove_date x))))", True),
    ("(CURVE_SOLO (+ (SERIE ID000001) 1 (remove_date x)))", False),
    ("(CURVE_SOLO (- (SERIE ID000001) (remove_date x)))", False),
])
def test_remove_date_that_is_no_date_refused_before_any_request(data_api, capsys, grammar_text, wrapped):
    error = refused(grammar_text, capsys)
    cause = error.__context__ if wrapped else error
    assert (error.args == ("数据错误",)) is wrapped
    assert type(cause) is Exception and cause.args[0].startswith("invalid remove date input ")
    assert data_api.requests == []
    with pytest.raises(Exception) as mock:
        SexpMock(grammar_text)
    assert mock.value.args == error.args and (mock.value.__context__.args == cause.args or not wrapped)
    capsys.readouterr()


def test_remove_date_of_an_operator_that_does_not_read_it_is_not_read(data_api):
    chart = chart_with_grammar("(CURVE_SOLO (SHIFT (SERIE ID000001) (period 1) (remove_date x)))")
    assert len(chart.element.data) > 0 and len(data_api.requests) == 2


WINDOW = "from 1 to 9223372036854775807"
PERIOD = "from -9223372036854775808 to 9223372036854775807"
NUMBERS_REFUSED = [
    *[("MA", "window", value, WINDOW) for value in
      ["1e400", "10**30", "1.5", "-1", "inf", "0x2", "0", "9223372036854775808", "x"]],
    *[("SHIFT", "period", value, PERIOD) for value in
      ["1e400", "10**30", "1.5", "inf", "0x2", "9223372036854775808", "-9223372036854775809"]],
]


@pytest.mark.parametrize("word, key, value, whole", NUMBERS_REFUSED)
def test_number_of_ma_and_shift_refused_before_any_request(data_api, capsys, word, key, value, whole):
    grammar_text = f"(CURVE_MANY ((SERIE ID000001) ({word} (SERIE ID000001) ({key} {value}))))"
    error = refused(grammar_text, capsys)
    assert type(error) is Exception and error.args == (f"{key} {value!r} of {word} is not a whole number {whole}",)
    assert data_api.requests == []
    if word == "SHIFT":
        with pytest.raises(Exception) as mock:
            SexpMock(grammar_text)
        assert mock.value.args == error.args
    else:  # the dry run's MA reads no window
        assert SexpMock(grammar_text).get_used_id_lst() == ["ID000001", "ID000001"]


@pytest.mark.parametrize("word, key, value, whole", [
    ("MA", "window", "2.5", WINDOW), ("MA", "window", "0", WINDOW), ("SHIFT", "period", "x", PERIOD),
    ("SHIFT", "period", 2 ** 63, PERIOD),
])
def test_number_of_ma_and_shift_called_directly(word, key, value, whole):
    s = Serie(pd.DataFrame({"date": [D(2024, 1, 1), D(2024, 1, 2)], "value": [1.0, 2.0]}), kovant_id="k", name="s")
    with pytest.raises(Exception) as info:
        getattr(Calculate, word.lower())([s], {key: value})
    assert type(info.value) is Exception and info.value.args == (f"{key} {value!r} of {word} is not a whole number "
                                                                 f"{whole}",)
    if isinstance(value, str) and not value.lstrip("-").isdigit():
        assert type(info.value.__context__) is ValueError     # int()'s own error kept as the context


@pytest.mark.parametrize("option, rows", [
    ("(window 1)", 3), ("(window \" 2 \")", 2), ("(window +3)", 1), ("(window 9223372036854775807)", 0),
])
def test_numbers_int_reads_still_evaluate(stand_in, option, rows):
    (s,) = Sexp(f"(K (MA (SERIE ID000001) {option}))").get_result()["serie_lst"]
    assert len(s.df) == rows
    for period in ("-1", "0", "-9223372036854775808"):
        Sexp(f"(K (SHIFT (SERIE ID000001) (period {period})))")


@pytest.mark.parametrize("value", ["1e400", "10**30", "1.5", "-1", "inf", "0x2", "0"])
@pytest.mark.parametrize("where", ["grammar", "param"])
def test_season_line_num_refused_before_any_request(data_api, capsys, value, where):
    text = "(CURVE_CYCLE_FILL (SERIE ID000001)" + (f" (season_line_num {value}))" if where == "grammar" else ")")
    error = refused(text, capsys, {"season_line_num": value} if where == "param" else None)
    assert type(error) is Exception
    assert error.args == (f"season_line_num {value!r} is not a whole number of 1 or more",)
    assert data_api.requests == []


@pytest.mark.parametrize("grammar_text, param, message", [
    ("(CURVE_MOON_CYCLE (SERIE ID000001) (season_year 1e400))", None,
     "invalid year input invalid literal for int() with base 10: '1e400'"),
    ("(CURVE_CYCLE_7DAY (SERIE ID000001) (season_year 2020,2020/21))", None,
     "invalid year input invalid literal for int() with base 10: '2020/21'"),
    ("(CURVE_CYCLE_7DAY (SERIE ID000001) (season_year 2020,))", None,
     "invalid year input invalid literal for int() with base 10: ''"),
    ("(CURVE_CYCLE (SERIE ID000001))", {"season_year": 2020}, "invalid year input 'int' object has no attribute "
                                                              "'replace'"),
    ("(CURVE_CYCLE_FILL (SERIE ID000001))", {"season_year": 2020}, "invalid year input 'int' object has no "
                                                                   "attribute 'replace'"),
])
def test_season_year_the_text_decides_refused_before_any_request(data_api, capsys, grammar_text, param, message):
    error = refused(grammar_text, capsys, param)
    assert type(error) is Exception and error.args == (message,)
    assert error.__context__ is not None
    assert data_api.requests == []


@pytest.mark.parametrize("grammar_text", [
    "(CURVE_MOON_CYCLE (SERIE ID000001) (season_year 1900))",
    "(CURVE_CYCLE (SERIE ID000001) (season_year 1e400))",          # a label: looked up in the data
])
def test_season_year_the_data_decides_refused_after_the_fetch(data_api, capsys, grammar_text):
    error = refused(grammar_text, capsys)
    assert error.args[0].startswith("invalid year input ")
    assert len(data_api.requests) == 2


def test_season_start_of_a_kind_that_does_not_read_it_is_not_read(data_api):
    chart = chart_with_grammar("(CURVE_MOON_CYCLE (SERIE ID000001) (season_start_date 02-29))")
    assert len(chart.element.data.columns) > 0


@pytest.mark.parametrize("value, error", [("1.5", "invalid literal for int() with base 10: '1.5'"),
                                          ("big", "invalid literal for int() with base 10: 'big'")])
def test_legend_font_size_adjust_refused_before_any_request(data_api, capsys, value, error):
    err = refused(f"(TALLY (SERIE ID000001) (legend_font_size_adjust {value}))", capsys)
    assert type(err) is ValueError and err.args == (error,)
    assert data_api.requests == []


def test_legend_font_size_adjust_drawn(data_api):
    chart = chart_with_grammar("(TALLY (SERIE ID000001) (legend_font_size_adjust -2))")
    assert chart.zmpl._current_ax1.get_legend().get_texts()[0].get_fontsize() == 7
