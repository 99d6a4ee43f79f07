"""Typed input read as written or refused before any request: the dates of the grammar's options and of the
data service's request models (a corpus of spellings recorded before the typed-date checks), the date range,
remove_date (also on rows with a time of day), the contracts of futures identifiers, the numbers of MA and
SHIFT and the chart options that the text alone decides."""

import datetime as dt
import re
import warnings
from pathlib import Path

import pandas as pd
import pymysql
import pytest

import vorm_data_api
import vorm_data_api._mychart.grammar as grammar
from vorm_data_api._mychart.dryrun import SexpMock
from vorm_data_api._mychart.grammar import Calculate, Sexp
from vorm_data_api._service.depot import ParamDepotdata, ParamKovantid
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
    assert len(CORPUS) > 4000


def test_corpus_refuses_only_texts_of_a_named_fault():
    """A refused text either does not write the year it was read with in four digits, reads two ways (the
    one recorded and that with month and day swapped), or is of one of the earlier faults."""
    earlier = ("more than one date", "more numbers than a date has", "minus sign", " is a ")
    for text, date, *fault in CORPUS:
        if not fault:
            continue
        (fault,) = fault
        if fault.endswith("-digit year"):
            assert date[:4] not in re.findall(r"\d{4,}", text), text
        elif fault.startswith("reads as "):
            read = D.fromisoformat(date)
            assert fault == f"reads as {read} or {read.replace(month=read.day, day=read.month)}", text
            assert read.month != read.day and read.day <= 12 and date[:4] in text
        else:
            assert any(word in fault for word in earlier), text


SHORT_YEAR = "-digit year: write the year in four digits, as 2024-01-05"
ISSUE_FAULTS = {
    "24-01-31": "has a two" + SHORT_YEAR,
    "240131": "has a two" + SHORT_YEAR,
    "24-07-01": "has a two" + SHORT_YEAR,
    "05/01/24": "has a two" + SHORT_YEAR,
    "05.01.24": "has a two" + SHORT_YEAR,
    "050124": "has a two" + SHORT_YEAR,
    "031123": "has a two" + SHORT_YEAR,
    "31/01/24": "has a two" + SHORT_YEAR,
    "Jan 5 24": "has a two" + SHORT_YEAR,
    "024-01-05": "has a three" + SHORT_YEAR,
    "07.01.244": "has a three" + SHORT_YEAR,
    "1/2/3": "has a one" + SHORT_YEAR,
    "1.1.1": "has a one" + SHORT_YEAR,
    "05/01/2024": "reads as 2024-05-01 or 2024-01-05: write it as 2024-05-01",
    "1 2 2024": "reads as 2024-01-02 or 2024-02-01: write it as 2024-01-02",
    "12.11.2024": "reads as 2024-12-11 or 2024-11-12: write it as 2024-12-11",
    "05-01-2024 10:30": "reads as 2024-05-01 or 2024-01-05: write it as 2024-05-01",
    "2024-01-31 2024-02-01": "holds more than one date: write one, as 2024-01-31",
    "2024-01-31 and 2024-02-01": "holds more than one date: write one, as 2024-01-31",
    "2024-01-31;2024-02-01": "holds more than one date: write one, as 2024-01-31",
    "2024-01-31/2024-02-01": "holds more than one date: write one, as 2024-01-31",
    "Jan 3 1 2024": "has more numbers than a date has: it reads as 2001-01-03, its year from '1'; "
                    "write one date, as 2024-01-31",
    "-2024-01-31": "starts with a minus sign: write the date alone, as 2024-01-31",
    " -2024-01-31": "starts with a minus sign: write the date alone, as 2024-01-31",
    "Saturday Jan 5 2024": "names Saturday, but 2024-01-05 is a Friday",
    "": "is not a full date: write the year, month and day, as 2024-01-31",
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
    if key == "remove_date" and not text:
        return              # an empty piece of remove_date names no date
    value = text if key != "remove_date" else "2020-01-02," + text
    grammar_text = f'(CURVE_SOLO (SERIE ID000001 ({key} "{value}")))'
    error = refused(grammar_text, capsys)
    shown = text.strip() if key == "remove_date" else text     # the piece without the blanks around it
    assert type(error) is Exception and error.args == ("数据错误",)
    assert type(error.__context__) is ValueError and error.__context__.args == (f"{key} {shown!r} {fault}",)
    assert data_api.requests == []
    with pytest.raises(Exception, match="^数据错误$") as mock:
        SexpMock(grammar_text)
    assert mock.value.__context__.args == error.__context__.args
    capsys.readouterr()
    if key == "start_date" and text:        # the model leaves empty text to pydantic
        with pytest.raises(ValueError) as model:
            ParamDepotdata(kovant_id="ID000001", start_date=text)
        assert model.value.errors()[0]["ctx"]["error"].args == (f"date {text!r} {fault}",)


@pytest.mark.parametrize("text, read", [
    ("13/01/2024", D(2024, 1, 13)),          # 13 is no month: one reading
    ("05/05/2024", D(2024, 5, 5)),           # both readings the same day
    ("Fri 01/05/2024", D(2024, 1, 5)),       # 1 May 2024 is a Wednesday: the weekday decides
    ("2024-05-01", D(2024, 5, 1)),           # the year first
    ("20240501", D(2024, 5, 1)),
    ("0024-01-05", D(24, 1, 5)),             # four digits, as written
    ("2024-12- 25", D(2024, 12, 25)),        # a blank inside the date
    ("2024 -12-25", D(2024, 12, 25)),
])
def test_date_of_one_reading_read_alike_on_every_road(stand_in, text, read):
    Calculate.serie("ID000001", {"start_date": text, "end_date": text})
    assert stand_in == [(read, read)]
    assert ParamDepotdata(kovant_id="ID000001", start_date=text).start_date == read
    assert removal(text, read) is True
    (s,) = SexpMock(f'(K (SERIE ID000001 (start_date "{text}") (remove_date "{text}")))').get_result()["serie_lst"]
    assert len(s.df) == 2


@pytest.mark.parametrize("grammar_text", [
    "(CURVE_SOLO (SERIE ID000001 (start_date 2020-12-31) (end_date 2020-01-01)))",
    "(CURVE_SOLO (SERIE ID000001 (end_date 2020-01-01) (start_date 2020-12-31)))",
    "(CURVE_SOLO (SERIE ID000001 (start_date 20201231) (end_date \"Jan 1 2020\")))",
    "(CURVE_MANY ((SERIE ID000001) (SERIE ID000001 (start_date 2020-12-31) (end_date 2020-01-01))))",
    "(CURVE_SOLO (+ (SERIE ID000001) (SERIE ID000001 (start_date 2020-12-31) (end_date 2020-01-01))))",
    "(CURVE_SOLO (MA (- (SERIE ID000001) (SERIE ID000001 (start_date 2020-12-31) (end_date 2020-01-01))) (window 2)))",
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


# --------------------------------------------------------------------------- identifiers of futures quotations

CONTRACTS_REFUSED = ["RB\t2405", "RB\u00a02405", "RB\u30002405", "RB\u200b2405", "\u200bRB2405", "RB2405\ufeff",
                     "ＲＢ2405", "RB２４０５", "R\u0301B2405", ""]


@pytest.mark.parametrize("contract", CONTRACTS_REFUSED)
def test_contract_that_is_no_plain_text_refused_before_any_request(data_api, capsys, contract):
    """The contract before the colon is checked as the ID form is: a tab, a no-break or full-width space, a
    zero-width or combining character, full-width letters or digits, or no contract at all."""
    written = f"{contract}:close"
    grammar_text = f'(CURVE_SOLO (+ (SERIE ID000001) (SERIE "{written}")))'
    error = refused(grammar_text, capsys)
    assert error.args == ("数据错误",)
    assert type(error.__context__) is Exception and error.__context__.args == (f"not support kovantid {written}",)
    assert data_api.requests == []
    with pytest.raises(Exception, match="^not support kovantid ") as info:
        ParamKovantid(kovant_id=SexpMock(grammar_text).get_used_id_lst()[1])    # as untrusted.md reads the list
    assert info.value.args == error.__context__.args


@pytest.mark.parametrize("written, read", [
    ("rb2405:close", "rb2405:close"), (" RB2405：close ", "RB2405:close"), ("RB 2405:close", "RB2405:close"),
    ("cu_index:close", "cu_index:close"), ("RB2405.SHF:close", "RB2405.SHF:close"), ("2405:open", "2405:open"),
])
def test_contract_of_plain_text_read_as_before(written, read):
    assert ParamKovantid(kovant_id=written).kovant_id == read


# Other spellings of the contract rb2405: of its case, in full-width letters or digits, with a zero-width or a
# combining character.
SPELLINGS = {
    "case": ["RB2405", "Rb2405", "rB2405"],
    "full-width": ["ｒｂ2405", "ＲＢ2405", "rb２４０５", "ＲＢ２４０５"],
    "zero-width": ["rb\u200b2405", "rb\u200c2405", "rb\u200d2405", "rb\u20602405", "rb2405\ufeff"],
    "combining": ["r\u0301b2405", "rb\u03002405", "rb2\u0308405", "rb2405\u0327"],
}


def test_mariadb_finds_a_contract_under_other_spellings_the_model_refuses_all_but_case(mariadb):
    """What untrusted.md says: with the collation of the test server's quotation table (utf8mb4_unicode_ci)
    each of 16 other spellings finds the contract's rows; the request model lets only those of case pass."""
    conn = pymysql.connect(host=mariadb.host, port=mariadb.port, user=mariadb.user, password=mariadb.password,
                           charset="utf8mb4")
    try:
        with conn.cursor() as cur:
            def found(contract):
                cur.execute("SELECT COUNT(*) FROM quarry_china_day_quotation.china_future_day_quotation "
                            "WHERE contract = %s", (contract,))
                return cur.fetchone()[0]
            held = found("rb2405")
            assert held > 0
            assert {kind: [found(s) == held for s in spellings] for kind, spellings in SPELLINGS.items()} == {
                kind: [True] * len(spellings) for kind, spellings in SPELLINGS.items()}
    finally:
        conn.close()
    assert sum(map(len, SPELLINGS.values())) == 16
    passed = []
    for spellings in SPELLINGS.values():
        for s in spellings:
            try:
                passed.append(ParamKovantid(kovant_id=f"{s}:close").kovant_id)
            except Exception as exc:
                assert exc.args == (f"not support kovantid {s}:close",)
    assert passed == [f"{s}:close" for s in SPELLINGS["case"]]


# --------------------------------------------------------------------------- rows with a time of day

DAY_TABLES = {  # table -> its date column and the text written for a day
    "days_date": ("DATE", "{}"),
    "days_datetime": ("DATETIME", "{} 15:00:00"),
    "days_timestamp": ("TIMESTAMP NULL", "{} 15:00:00"),
    "days_text": ("VARCHAR(32)", "{}"),
}
ROW_DAYS = [D(2024, 12, d) for d in range(20, 28)]


@pytest.fixture(scope="module")
def days_db(mariadb):
    """A database of its own: one series in each of the tables above, one row a day at the same time."""
    with mariadb.catalogue("vorm_days") as (cur, db):
        for n, (table, (column, form)) in enumerate(DAY_TABLES.items()):
            cur.execute(f"CREATE TABLE vorm_days.{table} (kovant_id VARCHAR(16), date {column}, value DOUBLE, "
                        "serial INT NOT NULL DEFAULT 0)")
            cur.execute("INSERT INTO vorm_days.depot_info VALUES (%s, %s, '', '日', '', 'vorm_days', %s)",
                        (f"ID40000{n}", table, table))
            cur.executemany(f"INSERT INTO vorm_days.{table} (kovant_id, date, value) VALUES (%s, %s, %s)",
                            [(f"ID40000{n}", form.format(d), float(i)) for i, d in enumerate(ROW_DAYS)])
        vorm_data_api.set_service_depot("mysql", database=db)
        try:
            yield
        finally:
            vorm_data_api.set_service_depot("http")


def days(serie):
    return [d.date() if isinstance(d, dt.datetime) else d for d in serie.df["date"]]


@pytest.mark.parametrize("options, kept", [
    ("(start_date 2024-12-23) (end_date 2024-12-24)", ROW_DAYS[3:5]),
    ("(end_date 2024-12-21)", ROW_DAYS[:2]),
    ("(start_date 2024-12-27) (end_date 9999-12-31)", ROW_DAYS[7:]),
    ("(start_date 2024-12-21) (end_date 2024-12-25) (remove_date 2024-12-23,2024-12-24)",
     [ROW_DAYS[1], ROW_DAYS[2], ROW_DAYS[5]]),
    ('(remove_date "2024-12-20, Dec 27 2024")', ROW_DAYS[1:7]),
])
@pytest.mark.parametrize("table", DAY_TABLES)
def test_date_options_take_whole_days_of_every_date_column(days_db, table, options, kept):
    """end_date takes in the whole day and remove_date removes every row of its days, whatever the column
    holds: the days of the DATE table, without a pandas warning."""
    kovant_id = f"ID40000{list(DAY_TABLES).index(table)}"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        (serie,) = Sexp(f"(CURVE_SOLO (SERIE {kovant_id} {options}))").get_result()["serie_lst"]
    assert days(serie) == kept
    assert list(serie.df["value"]) == [float(ROW_DAYS.index(d)) for d in kept]


@pytest.mark.parametrize("column", [
    pd.Series(pd.to_datetime([f"{d} 15:00" for d in ROW_DAYS[:4]])),
    pd.Series(pd.to_datetime([f"{d} 15:00" for d in ROW_DAYS[:4]])).dt.tz_localize("Asia/Shanghai"),
    pd.Series([dt.datetime(d.year, d.month, d.day, 15) for d in ROW_DAYS[:4]], dtype=object),
    pd.Series([pd.Timestamp(ROW_DAYS[0]), dt.datetime(2024, 12, 21, 9, 30), ROW_DAYS[2], ROW_DAYS[3]], dtype=object),
    pd.Series(ROW_DAYS[:4], dtype=object),
], ids=["datetime64", "zoned", "datetime objects", "mixed objects", "dates"])
def test_remove_date_removes_every_row_of_its_days_in_a_callers_frame(column):
    s = Serie(pd.DataFrame({"date": column, "value": [1.0, 2.0, 3.0, 4.0]}), kovant_id="k", name="s")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        Calculate.adjust_with_option(s, {"remove_date": "2024-12-21,2024-12-23"})
    assert list(s.df["value"]) == [1.0, 3.0]
