"""vorm_data_api.base: the series object and the Chart re-export."""

import datetime as dt
import inspect

import pandas as pd
import pytest

from vorm_data_api import base
from vorm_data_api.base import Serie


def D(text):
    return dt.date.fromisoformat(text)


def frame(pairs):
    return pd.DataFrame({"date": [D(d) for d, _ in pairs], "value": [float(v) for _, v in pairs]})


@pytest.fixture
def copper():
    # deliberately not in date order: results must come out ascending
    return Serie(frame([("2024-01-03", 3), ("2024-01-01", 1), ("2024-01-02", 2)]),
                 "ID000001", "copper", "exchange", "t", "D")


@pytest.fixture
def zinc():
    return Serie(frame([("2024-01-02", 10), ("2024-01-03", 20), ("2024-01-04", 40)]),
                 kovant_id="ID000002", name="zinc", unit="t", freq="D", data_source="exchange")


def test_construction_by_position_and_by_keyword():
    df = frame([("2024-01-01", 1)])
    by_position = Serie(df, "ID000001", "n", "src", "u", "M")
    by_keyword = Serie(df, **{"kovant_id": "ID000001", "name": "n", "unit": "u", "freq": "M",
                              "data_source": "src"})
    assert by_position.get_info() == by_keyword.get_info() == {
        "kovant_id": "ID000001", "name": "n", "unit": "u", "freq": "M", "data_source": "src"}
    assert list(by_keyword.get_info()) == ["kovant_id", "name", "unit", "freq", "data_source"]


def test_optional_metadata_defaults_to_empty_text():
    s = Serie(frame([]), kovant_id="mock", name="mock")
    assert (s.unit, s.freq, s.data_source) == ("", "", "")


@pytest.mark.parametrize("args, kwargs", [
    ((), {}),
    ((frame([]),), {"name": "n"}),
    ((frame([]), "k", "n"), {"colour": "red"}),
    ((frame([]), "k", "n", "s", "u", "f", "extra"), {}),
])
def test_construction_refuses_missing_or_unknown_arguments(args, kwargs):
    with pytest.raises(TypeError):
        Serie(*args, **kwargs)


def test_df_is_the_same_object_until_replaced(copper):
    df = copper.df
    assert copper.df is df
    copper.df.columns = ["date", "copper (t)"]          # a chart kind relabels in place
    assert list(copper.df.columns) == ["date", "copper (t)"]
    new = frame([("2024-02-01", 5)])
    copper.df = new
    assert copper.df is new and copper.df is not df


def test_get_info_shows_assignments_and_is_a_new_mapping(copper):
    first = copper.get_info()
    copper.name, copper.unit = "铜价", "元/吨"
    info = copper.get_info()
    assert (info["name"], info["unit"]) == ("铜价", "元/吨")
    assert first["name"] == "copper" and info is not first
    described = copper.info_2_dict()
    assert described == info and described is not copper.info_2_dict()


@pytest.mark.parametrize("op, symbol, values", [
    (lambda a, b: a + b, "+", [12.0, 23.0]),
    (lambda a, b: a - b, "-", [-8.0, -17.0]),
    (lambda a, b: a * b, "*", [20.0, 60.0]),
    (lambda a, b: a / b, "/", [0.2, 0.15]),
])
def test_arithmetic_on_common_dates_ascending(copper, zinc, op, symbol, values):
    result = op(copper, zinc)
    assert isinstance(result, Serie) and result is not copper
    assert result.df["date"].tolist() == [D("2024-01-02"), D("2024-01-03")]
    assert result.df["value"].tolist() == pytest.approx(values)
    assert list(result.df.index) == [0, 1]
    assert result.get_info() == {"kovant_id": "", "name": f"copper {symbol} zinc", "unit": "t",
                                 "freq": "D", "data_source": "exchange"}
    # operands untouched
    assert len(copper.df) == 3 and len(zinc.df) == 3


def test_arithmetic_aligns_timestamps_with_calendar_dates(copper):
    stamped = Serie(pd.DataFrame({"date": pd.to_datetime(["2024-01-02", "2024-01-01"]),
                                  "value": [1.0, 1.0]}), "ID000003", "stamped", unit="kg")
    result = copper + stamped
    assert result.df["date"].tolist() == [D("2024-01-01"), D("2024-01-02")]
    assert result.df["value"].tolist() == [2.0, 3.0]
    assert result.unit == ""                 # metadata the operands do not share is dropped


@pytest.mark.parametrize("pairs_b", [
    [("2024-01-01", 10), ("2024-01-02", 20), ("2024-01-03", 30)],          # the same unique dates
    [("2024-01-01", 10), ("2024-01-02", 20), ("2024-01-02", 25), ("2024-01-03", 30)],  # a repeated date
    [("2024-01-03", 30), ("2024-01-01", 10), ("2024-01-02", 20)],          # same dates, other order
])
def test_arithmetic_matches_the_inner_join(pairs_b):
    a = Serie(frame([("2024-01-01", 1), ("2024-01-02", 2), ("2024-01-03", 3)]).set_index(pd.Index([5, 6, 7])),
              "k", "a")
    b = Serie(frame(pairs_b), "k", "b")
    joined = a.df.merge(b.df, on="date", suffixes=("_a", "_b")).sort_values("date", kind="mergesort")
    result = a + b
    assert result.df["date"].tolist() == joined["date"].tolist()
    assert result.df["value"].tolist() == (joined["value_a"] + joined["value_b"]).tolist()
    assert list(result.df.index) == list(range(len(joined)))


def by_join(a, b, op):
    """Two series' arithmetic as the inner join on their calendar dates and float values spells it."""
    def dated(df):
        return pd.DataFrame({"date": pd.to_datetime(df["date"]).dt.date, "value": df["value"].astype("float64")})
    m = dated(a.df).merge(dated(b.df), on="date", how="inner", suffixes=("_a", "_b"))
    out = pd.DataFrame({"date": m["date"], "value": op(m["value_a"], m["value_b"])})
    return out.sort_values("date", kind="mergesort").reset_index(drop=True)


def table(dates, values, index=None):
    return pd.DataFrame({"date": dates, "value": values}, index=index)


DAYS = [D("2024-01-01"), D("2024-01-02"), D("2024-01-03")]
ARITHMETIC_TABLES = {
    "plain dates": table(DAYS, [1.0, 2.0, 4.0]),
    "equal dates, other objects": table([D(str(d)) for d in DAYS], [10.0, 20.0, 40.0]),
    "other order": table(DAYS[::-1], [10.0, 20.0, 40.0]),
    "a repeated date": table([DAYS[0], DAYS[1], DAYS[1], DAYS[2]], [1.0, 2.0, 3.0, 4.0]),
    "row labels 5 to 7": table(DAYS, [1.0, 2.0, 4.0], index=[5, 6, 7]),
    "a named range": table(DAYS, [1.0, 2.0, 4.0], index=pd.RangeIndex(3, name="row")),
    "a range from 1": table(DAYS, [1.0, 2.0, 4.0], index=pd.RangeIndex(1, 4)),
    "whole numbers": table(DAYS, [1, 2, 4]),
    "a gap": table(DAYS, [1.0, float("nan"), 4.0]),
    "time stamps": table(pd.to_datetime(["2024-01-01", "2024-01-02", "2024-01-03"]), [5.0, 6.0, 7.0]),
    "date-times": table([dt.datetime(2024, 1, 1), dt.datetime(2024, 1, 2, 12), dt.datetime(2024, 1, 3)],
                        [5.0, 6.0, 7.0]),
    "text dates": table(["2024-01-01", "2024-01-02", "2024-01-03"], [5.0, 6.0, 7.0]),
    "plain dates' range, both ends": table([D("1678-01-01"), D("2024-01-02"), D("2261-12-31")], [1.0, 2.0, 3.0]),
    "just before it": table([D("1677-12-31"), D("2024-01-02")], [1.0, 2.0]),
}
OPS = [lambda a, b: a + b, lambda a, b: a - b, lambda a, b: a * b, lambda a, b: a / b]


@pytest.mark.parametrize("left, right", [(x, y) for x in ARITHMETIC_TABLES for y in ARITHMETIC_TABLES])
def test_arithmetic_is_the_inner_join_whatever_the_dates_hold(left, right):
    """Row for row, dtype and row labels, as the inner join on calendar dates gives it."""
    a = Serie(ARITHMETIC_TABLES[left].copy(), "k", "a")
    b = Serie(ARITHMETIC_TABLES[right].copy(), "k", "b")
    for op in OPS:
        pd.testing.assert_frame_equal(op(a, b).df, by_join(a, b, op))


def test_dates_outside_the_timestamp_range_raise_pandas_error():
    early = Serie(table([D("1600-01-01"), D("2024-01-02")], [1.0, 2.0]), "k", "a")
    with pytest.raises(pd.errors.OutOfBoundsDatetime):
        early + early


@pytest.mark.filterwarnings("ignore:Could not infer format:UserWarning")   # pandas, on text past its range
@pytest.mark.parametrize("day", ["2262-06-01", "1677-06-01", "9999-12-31"])
@pytest.mark.parametrize("form", [lambda d: d, str], ids=["dates", "text"])
@pytest.mark.parametrize("other", ["itself", "plain dates"])
def test_dates_just_past_the_plain_range_give_what_pandas_gives(day, form, other):
    """Past the whole years pandas' Timestamp holds, and past the Timestamp itself: pandas' own answer."""
    a = Serie(table([form(D(day)), form(D("2024-01-02"))], [1.0, 2.0]), "k", "a")
    b = a if other == "itself" else Serie(ARITHMETIC_TABLES["plain dates"].copy(), "k", "b")
    for op in OPS:
        with pytest.raises(Exception) as expected:
            by_join(a, b, op)
        with pytest.raises(type(expected.value)) as got:
            op(a, b)
        assert got.value.args == expected.value.args


def test_arithmetic_without_common_dates_is_empty(copper):
    other = Serie(frame([("2020-01-01", 1)]), "k", "n")
    assert (copper * other).df.empty


def test_arithmetic_with_a_plain_number_is_refused(copper):
    with pytest.raises(TypeError):
        copper + 1


@pytest.mark.parametrize("number, op, expected", [
    (-1, lambda s, c: s * c, [-1.0, -2.0, -3.0]),
    (0.5, lambda s, c: c * s, [0.5, 1.0, 1.5]),
    (1050.0, lambda s, c: s + c, [1051.0, 1052.0, 1053.0]),
    (2.0, lambda s, c: c / s, [2.0, 1.0, 2.0 / 3]),
])
def test_create_from_num_acts_as_the_number(copper, number, op, expected):
    const = Serie.create_from_num(number, copper)
    assert sorted(const.df["date"].tolist()) == sorted(copper.df["date"].tolist())
    assert set(const.df["value"].tolist()) == {float(number)}
    assert const.name == str(number)
    assert op(copper, const).df["value"].tolist() == pytest.approx(expected)


def stamped(values=(1, 2, 4)):
    # two time stamps on 1 January reach the same calendar date
    return Serie(pd.DataFrame({"date": pd.to_datetime(["2024-01-01 09:00", "2024-01-01 15:00", "2024-01-02 09:00"]),
                               "value": [float(v) for v in values]}), "k", "s")


@pytest.mark.parametrize("number, op, expected", [
    (2.0, lambda s, c: s + c, [3.0, 4.0, 6.0]),
    (2.0, lambda s, c: c - s, [1.0, 0.0, -2.0]),
    (-1, lambda s, c: s * c, [-1.0, -2.0, -4.0]),
    (8.0, lambda s, c: c / s, [8.0, 4.0, 2.0]),
])
def test_a_number_applies_to_every_row_of_a_repeated_date(number, op, expected):
    s = stamped()
    result = op(s, Serie.create_from_num(number, s))
    assert result.df["date"].tolist() == [D("2024-01-01"), D("2024-01-01"), D("2024-01-02")]
    assert result.df["value"].tolist() == expected
    assert list(result.df.index) == [0, 1, 2]


def test_two_series_on_a_repeated_date_keep_the_join():
    result = stamped() + stamped((10, 20, 40))
    assert result.df["date"].tolist() == [D("2024-01-01")] * 4 + [D("2024-01-02")]
    assert result.df["value"].tolist() == [11.0, 21.0, 12.0, 22.0, 44.0]


@pytest.mark.parametrize("dates", [
    [D("2024-01-02"), D("2024-01-01"), D("2024-01-02")],
    pd.to_datetime(["2024-01-02 09:00", "2024-01-01 00:00", "2024-01-02 00:00"]),
    pd.to_datetime(["2024-01-02", "2024-01-01"]).tz_localize("Asia/Shanghai"),
    ["2024-01-02", "2024-01-01"],
    [dt.datetime(2024, 1, 2, 9), None],
], ids=["plain dates", "time stamps", "zoned time stamps", "text", "date-times and null"])
@pytest.mark.parametrize("number", [1.5, -1, 2**60])
def test_create_from_num_table(dates, number):
    """The other series' date entries as its `tolist()` gives them, in an object column of
    the number's own; the number as a float on every row."""
    s = Serie(pd.DataFrame({"date": dates, "value": 0.0}, index=range(10, 10 + len(dates))), "k", "n")
    const = Serie.create_from_num(number, s)
    expected = pd.DataFrame({"date": pd.Series(s.df["date"].tolist(), dtype="object"),
                             "value": pd.Series([float(number)] * len(dates), dtype="float64")})
    pd.testing.assert_frame_equal(const.df, expected)
    assert [type(d) for d in const.df["date"]] == [type(d) for d in s.df["date"].tolist()]
    const.df.loc[0, "date"] = "changed"
    assert "changed" not in s.df["date"].tolist()


def test_create_from_num_on_an_empty_series_keeps_float_values():
    const = Serie.create_from_num(3.0, Serie(frame([]), "k", "n"))
    assert const.df.empty and str(const.df["value"].dtype) == "float64"


def test_subclass_in_python_binds_and_propagates(copper):
    class Tagged(Serie):
        def get_info(self):
            return dict(super().get_info(), tagged=True)

    t = Tagged(copper.df, "ID000009", "tagged")
    assert isinstance(t, Serie) and Tagged.__mro__[1] is Serie
    assert t.get_info()["tagged"] is True
    assert isinstance(t + copper, Tagged)
    assert isinstance(Tagged.create_from_num(1.0, copper), Tagged)
    bound = t.info_2_dict
    assert bound.__self__ is t and bound()["name"] == "tagged"


def test_signatures_and_names():
    assert str(inspect.signature(Serie)) == "(df, kovant_id, name, data_source='', unit='', freq='')"
    assert str(inspect.signature(Serie.create_from_num)) == "(number, serie)"
    assert Serie.get_info.__qualname__ == "Serie.get_info"
    assert Serie.__module__ == "vorm_data_api.base"


def test_chart_is_the_chart_base_class():
    from vorm_data_api._mychart import base as chart_base
    assert base.Chart is chart_base.Chart
