"""A caller's own frames and series: each chart reads them into a copy of its own and never writes
them; every frame a pandas user makes either draws the picture of the plain frame (calendar dates,
float values) or is refused naming the series and the row, in every kind and in series
arithmetic."""

from __future__ import annotations

import datetime as dt
import io
from decimal import Decimal

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

import vorm_data_api
from vorm_data_api.base import Serie
from vorm_data_api.chart import CHART_DICT, chart_with_data, chart_with_grammar

from test_dates import picture

D = dt.date
KINDS = sorted(k for k in CHART_DICT if k != "EMPTY")
# kinds drawing a bar per date: a shorter span (a bar takes long to draw)
BARS = {"COLUMN_SOLO", "COLUMN_MANY_CLUSTER", "COLUMN_MANY_PILE", "PRESET3_PAIR_GAPCOLUMN", "PRESET5_CURVE_COLUMN"}
DAYS = pd.bdate_range("2022-01-03", periods=330)     # working days over more than a year
# the kinds that label time stamps with their times; the others draw the picture of their days
LABEL_TIMES = {"CURVE_SOLO", "COLUMN_SOLO", "CURVE_DUAL", "PRESET1_CURVE_GROWTH", "PRESET4_COLUMN_GROWTH", "TABLE"}


def span(kind):
    return DAYS[-60:] if kind in BARS else DAYS


def how_many(kind):
    return {"0": 0, "1": 1, "2": 2}.get(CHART_DICT[kind]["chart"].num, 3)


def values(k, n):
    """Whole numbers as floats, so that Int64 and Decimal hold them exactly."""
    return np.round(3000 + np.cumsum(np.random.default_rng(k).normal(0, 10, n)))


def plain_frames(kind, days=None):
    days = span(kind) if days is None else days
    return [pd.DataFrame({"date": [d.date() for d in days], "value": values(k, len(days))})
            for k in range(how_many(kind))]


def series(frames):
    return [Serie(f, f"my-{k}", f"序列{k}", "自有数据", "元/吨", "日") for k, f in enumerate(frames)]


_plain = {}


def drawn_plain(kind):
    if kind not in _plain:
        _plain[kind] = picture(lambda: chart_with_data(kind, series(plain_frames(kind))))
        assert isinstance(_plain[kind], str)
    return _plain[kind]



@pytest.fixture(autouse=True)
def no_figures():
    """No figure of another test open: a refusal opens none."""
    plt.close("all")
    yield
    plt.close("all")

# --------------------------------------------------------------------------- read, never written

def csv_frames(n):
    """Frames as pd.read_csv reads a file: dates as text, whole numbers as int64, a note before them."""
    out = []
    for k in range(n):
        lines = ["note,date,value"] + [f"n{i},{d.date()},{int(v)}" for i, (d, v) in
                                       enumerate(zip(DAYS[-280:], values(k, 280)))]
        out.append(pd.read_csv(io.StringIO("\n".join(lines))))
    return out


MADE = {
    "calendar dates": lambda: [pd.DataFrame({"date": [d.date() for d in DAYS[-280:]], "value": values(k, 280)})
                               for k in range(3)],
    "pd.read_csv": lambda: csv_frames(3),
}


@pytest.mark.parametrize("made", MADE)
def test_a_serie_drawn_in_every_kind_in_turn_draws_each_picture_as_drawn_alone(made):
    frames = MADE[made]()
    kept = [f.copy(deep=True) for f in frames]
    mine = series(frames)
    words = [dict(vars(s)) for s in mine]

    def unchanged():
        for s, f, k, w in zip(mine, frames, kept, words):
            assert s.df is f and vars(s) == w
            pd.testing.assert_frame_equal(f, k)

    for kind in sorted(CHART_DICT):
        in_turn = picture(lambda: chart_with_data(kind, mine[:how_many(kind)]))
        unchanged()
        alone = picture(lambda: chart_with_data(kind, series(MADE[made]())[:how_many(kind)]))
        assert in_turn == alone, kind
        assert isinstance(in_turn, str), in_turn
    for result in (mine[0] - mine[1], mine[0] * Serie.create_from_num(2, mine[1]), mine[2] / mine[0]):
        assert chart_with_data("CURVE_SOLO", result).zmpl.base64_str
        plt.close("all")
    unchanged()


def test_the_chart_holds_copies_of_the_series_and_of_the_tables_drawn():
    frames = plain_frames("CURVE_MANY_ABSCISSA", DAYS[-20:])
    mine = series(frames)
    chart = chart_with_data("CURVE_MANY_ABSCISSA", mine)
    plt.close("all")
    for own, drawn in zip(mine, chart.element.serie_lst):
        assert drawn is not own and drawn.get_info() == own.get_info()
        assert drawn.df is not own.df and list(own.df.columns) == ["date", "value"]
    assert chart._data_series == chart.element.serie_lst


# --------------------------------------------------------------------------- every frame a pandas user makes

LAST = "series {n} (序列{k})"
ODD_ROW = 3   # the row of a single odd entry, counted from 1


def set_row(column, value):
    out = pd.Series(column, dtype="object").copy()
    out.iloc[ODD_ROW - 1] = value
    return out


FORMS = {
    # name: (what makes the frame of the last series from its plain frame, the refusal or None)
    "whole-number dates": (
        lambda f: f.assign(date=[int(d.strftime("%Y%m%d")) for d in f["date"]]),
        "{who} has the date {first:%Y%m%d} in row 1, a number, not a day: "
        'read the dates with pd.to_datetime(df["date"].astype(str)).dt.date'),
    "Period dates": (
        lambda f: f.assign(date=pd.to_datetime(f["date"]).dt.to_period("D")),
        "{who} has the date {first} in row 1, a period, not a day: read the dates as the periods' last days "
        'with df["date"].dt.to_timestamp(how="end").dt.date'),
    "a time of day among dates": (
        lambda f: f.assign(date=set_row(f["date"], pd.Timestamp(f["date"][ODD_ROW - 1]) + pd.Timedelta("9h30min"))),
        f"{{who}} has the time stamp {{third}} 09:30:00 in row {ODD_ROW} among calendar dates: read the dates all "
        'as days, pd.to_datetime(df["date"]).dt.date, or all as time stamps, pd.to_datetime(df["date"])'),
    "further columns": (lambda f: f.assign(note="x", volume=np.arange(len(f)))[["note", "date", "volume", "value"]],
                        None),
    "Decimal values": (lambda f: f.assign(value=[Decimal(int(v)) for v in f["value"]]), None),
    "Int64 values": (lambda f: f.assign(value=f["value"].astype("Int64")), None),
    "Float64 values": (lambda f: f.assign(value=f["value"].astype("Float64")), None),
    "numbers in an object column": (lambda f: f.assign(value=[int(v) for v in f["value"]]).astype({"value": object}),
                                    None),
    "numeric text values": (lambda f: f.assign(value=f["value"].map(str)), None),
    "text values": (lambda f: f.assign(value=set_row(f["value"], "n/a")),
                    f"{{who}} has a value that is no number in row {ODD_ROW}: 'n/a'"),
    "a boolean value": (lambda f: f.assign(value=set_row(f["value"], True)),
                        f"{{who}} has a value that is no number in row {ODD_ROW}: True"),
}


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("kind", KINDS)
def test_every_kind_draws_the_plain_picture_or_refuses_naming_series_and_row(kind, form):
    make, refusal = FORMS[form]
    frames = plain_frames(kind)
    n = len(frames)
    first, third = frames[-1]["date"][0], frames[-1]["date"][ODD_ROW - 1]
    frames[-1] = make(frames[-1])
    got = picture(lambda: chart_with_data(kind, series(frames)))
    if refusal is None:
        assert got == drawn_plain(kind)
    else:
        assert got == (Exception, refusal.format(who=LAST.format(n=n, k=n - 1), first=first, third=third))
        assert plt.get_fignums() == []


@pytest.mark.parametrize("kind", ["CURVE_SOLO", "TABLE", "CURVE_CYCLE", "PRESET2_PAIR_GAPFILL"])
def test_the_fixes_the_refusals_give_draw_the_picture_they_name(kind):
    expected = drawn_plain(kind)

    def fixed(make, fix):
        frames = plain_frames(kind)
        frames[-1] = make(frames[-1])
        frames[-1]["date"] = fix(frames[-1])
        return picture(lambda: chart_with_data(kind, series(frames)))

    assert fixed(FORMS["whole-number dates"][0],
                 lambda df: pd.to_datetime(df["date"].astype(str)).dt.date) == expected
    assert fixed(FORMS["Period dates"][0], lambda df: df["date"].dt.to_timestamp(how="end").dt.date) == expected
    assert fixed(FORMS["a time of day among dates"][0], lambda df: pd.to_datetime(df["date"]).dt.date) == expected
    assert isinstance(fixed(FORMS["a time of day among dates"][0], lambda df: pd.to_datetime(df["date"])), str)


def test_periods_are_read_by_the_hint_as_their_last_days():
    months = pd.DataFrame({"date": pd.period_range("2023-01", periods=14, freq="M"), "value": np.arange(14.0)})
    month_ends = months.assign(date=[p.end_time.date() for p in months["date"]])
    months["date"] = months["date"].dt.to_timestamp(how="end").dt.date
    assert (picture(lambda: chart_with_data("CURVE_SOLO", Serie(months, "m", "月")))
            == picture(lambda: chart_with_data("CURVE_SOLO", Serie(month_ends, "m", "月"))))


@pytest.mark.parametrize("dates", [
    [None, D(2024, 1, 3), D(2024, 1, 4)],
    [np.nan, "2024-01-03", "2024-01-04"],
    pd.to_datetime([None, "2024-01-03", "2024-01-04"]),
], ids=["None before dates", "NaN before text", "NaT before stamps"])
@pytest.mark.parametrize("kind", ["CURVE_SOLO", "CURVE_MANY", "TABLE"])
def test_a_frame_without_a_date_in_row_1_is_refused_naming_row_1(kind, dates):
    with pytest.raises(Exception) as info:
        chart_with_data(kind, Serie(pd.DataFrame({"date": dates, "value": [1.0, 2.0, 3.0]}), "my-1", "甲"))
    assert info.value.args == ('series 1 (甲) has no date in row 1: leave such rows out, df.dropna(subset=["date"])',)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("columns, message", [
    ({"date": DAYS[:3].date, "close": [1.0, 2.0, 3.0]},
     "the frame of series 1 (甲) has no column 'value': it has date, close: name the values 'value', "
     "df.rename(columns={'close': 'value'})"),
    ({"date": DAYS[:3].date, "open": [1.0, 2.0, 3.0], "close": [1.0, 2.0, 3.0]},
     "the frame of series 1 (甲) has no column 'value': it has date, open, close"),
    ({"date": DAYS[:3].date}, "the frame of series 1 (甲) has no column 'value': it has date"),
], ids=["another name", "two other columns", "dates alone"])
def test_a_frame_without_values_is_refused_naming_what_it_has(columns, message):
    with pytest.raises(Exception) as info:
        chart_with_data("CURVE_SOLO", Serie(pd.DataFrame(columns), "my-1", "甲"))
    assert type(info.value) is Exception and info.value.args == (message,)
    renamed = pd.DataFrame(columns).rename(columns={"close": "value"})
    if list(renamed.columns) == ["date", "value"]:
        assert isinstance(picture(lambda: chart_with_data("CURVE_SOLO", Serie(renamed, "my-1", "甲"))), str)


@pytest.fixture
def data_api(http_peer):
    """A data API serving three series of working days, their rows holding a `note` where asked."""
    config = vorm_data_api._get_global_var()
    saved = dict(config)
    srv = http_peer()
    noted = {"on": False}

    def depot(req):
        k = int(req.json["kovant_id"][-1])
        start = req.json.get("start_date", "")
        rows = [{"date": str(d.date()), "value": v} for d, v in zip(DAYS, values(k, len(DAYS)))
                if str(d.date()) >= start]
        if noted["on"]:
            rows = [{"note": "修订", **row, "volume": 1} for row in rows]
        return 200, {}, {"code": 0, "data": rows}

    srv.route("POST", "/dataapi/depot", handler=depot)
    srv.route("POST", "/dataapi/depotinfo", handler=lambda req: (200, {}, {"code": 0, "data": {
        "kovant_id": req.json["kovant_id"], "name": f"序列{req.json['kovant_id'][-1]}", "unit": "元/吨"}}))
    vorm_data_api.set_global_var(url=srv.url, headers={})
    yield noted
    config.clear()
    config.update(saved)


@pytest.mark.parametrize("kind", KINDS)
def test_reply_rows_with_further_keys_draw_the_picture_of_date_and_value(data_api, kind, capsys):
    start = f" (start_date {span(kind)[0].date()})"
    forms = [f"(SERIE ID00000{k}{start})" for k in range(how_many(kind))]
    grammar = f"({kind} {forms[0]})" if len(forms) == 1 else f"({kind} ({' '.join(forms)}))"
    plain = picture(lambda: chart_with_grammar(grammar))
    data_api["on"] = True
    assert isinstance(plain, str) and picture(lambda: chart_with_grammar(grammar)) == plain


# --------------------------------------------------------------------------- a time of day

@pytest.mark.parametrize("stamps", ["all at 15:00", "at midnight but one at 09:30"])
@pytest.mark.parametrize("kind", KINDS)
def test_a_column_of_time_stamps_is_read_as_a_whole_the_same_in_every_kind(kind, stamps):
    """Labelled with their times where the kind labels them, else drawn as their days."""
    frames = plain_frames(kind)
    days = pd.to_datetime(frames[0]["date"])
    if stamps == "all at 15:00":
        days = days + pd.Timedelta("15h")
    else:
        days = days.where(days.index != ODD_ROW - 1, days + pd.Timedelta("9h30min"))
    frames = [f.assign(date=days) for f in frames]
    if kind not in LABEL_TIMES:
        assert picture(lambda: chart_with_data(kind, series(frames))) == drawn_plain(kind)
        return
    chart = chart_with_data(kind, series(frames))
    labels = [t.get_text() for t in chart.zmpl._current_ax1.get_xticklabels()]
    plt.close("all")
    assert set(chart.element.index) <= set(days) and len(chart.element.index) > 1
    assert labels and set(labels) <= {str(d) for d in days}


# --------------------------------------------------------------------------- series arithmetic

OPS = [lambda a, b: a + b, lambda a, b: a - b, lambda a, b: a * b, lambda a, b: a / b]


def operand(form, kovant_id="my-1", name="甲"):
    frame = pd.DataFrame({"date": [d.date() for d in DAYS[:5]], "value": values(1, 5)})
    make, _ = FORMS[form] if form else (lambda f: f, None)
    return Serie(make(frame), kovant_id, name)


@pytest.mark.parametrize("form", ["whole-number dates", "Period dates", "a time of day among dates", "text values",
                                  "a boolean value"])
@pytest.mark.parametrize("side", ["left", "right"])
def test_arithmetic_refuses_what_a_chart_refuses_naming_the_operand_and_row(form, side):
    odd, other = operand(form), operand(None, "my-2", "乙")
    _, refusal = FORMS[form]
    first, third = DAYS[0].date(), DAYS[ODD_ROW - 1].date()
    for op, symbol in zip(OPS, "+-*/"):
        with pytest.raises(Exception) as info:
            op(odd, other) if side == "left" else op(other, odd)
        assert type(info.value) is Exception
        assert info.value.args == (refusal.format(who="my-1 (甲)", first=first, third=third),)
    unnamed = operand(form, "", "")
    with pytest.raises(Exception) as info:
        unnamed - other if side == "left" else other - unnamed
    assert info.value.args[0].startswith(f"the series on the {side} of - has ")


def test_whole_number_dates_are_refused_before_any_join():
    """65 rows of whole-number dates once gave 65 x 65 rows, all dated 1970-01-01."""
    ints = pd.DataFrame({"date": [int(d.strftime("%Y%m%d")) for d in DAYS[:65]], "value": values(1, 65)})
    with pytest.raises(Exception, match=r"^my-1 \(甲\) has the date 20220103 in row 1, a number, not a day"):
        Serie(ints, "my-1", "甲") - Serie(ints.copy(), "my-2", "乙")


@pytest.mark.parametrize("form", ["Decimal values", "Int64 values", "Float64 values", "numbers in an object column",
                                  "numeric text values", "further columns"])
def test_arithmetic_reads_values_of_every_type_as_floats(form):
    plain, other = operand(None), operand(None, "my-2", "乙")
    for op in OPS:
        pd.testing.assert_frame_equal(op(operand(form), other).df, op(plain, other).df)
        pd.testing.assert_frame_equal(op(other, operand(form)).df, op(other, plain).df)
