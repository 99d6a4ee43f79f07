"""The chart front: kind registry, the three chart entry points against a
local data API and graph centre, and the picture export."""

import base64
import io
import json
import os
import shutil
import subprocess
import sys

import pandas as pd
import pytest

import vorm_data_api
from vorm_data_api import chart as front
from vorm_data_api._mychart import base
from vorm_data_api._mychart.chart.curve_solo import ChartCurveSolo
from vorm_data_api.base import Serie

plt = base.plt
PACKAGE = os.path.dirname(vorm_data_api.__file__)


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


# ------------------------------------------------------------------ registry

NO_DESC = object()


def kind_source(stem, name=None, data_class=True, drawing_class=True, desc="测试"):
    camel = "".join(p.capitalize() for p in stem.split("_"))
    lines = ["from vorm_data_api._mychart.base import Chart, ZMPL"]
    if drawing_class:
        lines.append(f"class Zmpl{camel}(ZMPL): pass")
    if data_class:
        lines.append(f"class Chart{camel}(Chart):\n    name = {name or stem!r}")
        if desc is not NO_DESC:
            lines.append(f"    desc = {desc!r}")
    return "\n".join(lines) + "\n"


def registry_of(tmp_path, files=None, optimise=False, kind_dir=True):
    """Import the chart front from a copy of the package whose chart-kind
    directory holds `files` (name -> text, or None for a subdirectory)."""
    root = tmp_path / "site"
    package = root / "vorm_data_api"
    shutil.copytree(PACKAGE, package, ignore=shutil.ignore_patterns("__pycache__"))
    kinds = package / "_mychart" / "chart"
    shutil.rmtree(kinds)
    if kind_dir:
        kinds.mkdir()
        (kinds / "__init__.py").write_text("")
        for name, text in (files or {}).items():
            if text is None:
                (kinds / name).mkdir()
            else:
                (kinds / name).write_text(text)
    code = ("import json, vorm_data_api.chart as c\n"
            "print(json.dumps([c.chart_get_type_lst(), {k: [v['chart'].__name__, v['zmpl'].__name__, v['desc']]"
            " for k, v in c.CHART_DICT.items()}], ensure_ascii=False))\n")
    env = dict(os.environ, PYTHONPATH=str(root))
    args = [sys.executable] + (["-O"] if optimise else []) + ["-c", code]
    return subprocess.run(args, capture_output=True, text=True, timeout=120, env=env, cwd=tmp_path)


def registered(proc):
    assert proc.returncode == 0, proc.stderr
    listing, records = json.loads(proc.stdout)
    return listing, records


def failure(proc):
    assert proc.returncode != 0
    return proc.stderr.strip().splitlines()[-1]


def test_registry_skips_private_compiled_and_directory_entries(tmp_path):
    proc = registry_of(tmp_path, {
        "curve_solo.py": kind_source("curve_solo"),
        "curve_solo.pyc": "not a module",
        "__pycache__": None,
        "_helper.py": "raise RuntimeError('never imported')\n",
        ".hidden.py": "raise RuntimeError('never imported')\n",
        "notes.txt": "",
        "CURVE.PY": "raise RuntimeError('suffix is case-sensitive')\n",
    })
    listing, records = registered(proc)
    assert listing == [["CURVE_SOLO", "测试"]]
    assert records == {"CURVE_SOLO": ["ChartCurveSolo", "ZmplCurveSolo", "测试"]}


def test_registry_one_key_for_two_files_of_one_stem(tmp_path):
    proc = registry_of(tmp_path, {
        "foo_bar.py": kind_source("foo_bar"),
        "foo_bar.cp310-win_amd64.pyd": "never loaded: the module is imported already",
    })
    assert registered(proc)[0] == [["FOO_BAR", "测试"]]


@pytest.mark.parametrize("stem, chart_cls, zmpl_cls, key", [
    ("curve_cycle_7day", "ChartCurveCycle7day", "ZmplCurveCycle7day", "CURVE_CYCLE_7DAY"),
    ("foo_barBaz", "ChartFooBarbaz", "ZmplFooBarbaz", "FOO_BARBAZ"),
    ("foo__bar", "ChartFooBar", "ZmplFooBar", "FOO__BAR"),
])
def test_registry_class_names_from_the_stem(tmp_path, stem, chart_cls, zmpl_cls, key):
    _, records = registered(registry_of(tmp_path, {stem + ".py": kind_source(stem)}))
    assert records == {key: [chart_cls, zmpl_cls, "测试"]}


@pytest.mark.parametrize("source, error", [
    (kind_source("foo_bar", drawing_class=False), "Exception: ZmplFooBar"),
    (kind_source("foo_bar", data_class=False), "Exception: ChartFooBar"),
    (kind_source("foo_bar", name="foo"), "AssertionError"),
    ("raise ImportError('broken kind')\n", "ImportError: broken kind"),
    (kind_source("foo_bar", desc=NO_DESC), "AttributeError: type object 'ChartFooBar' has no attribute 'desc'"),
])
def test_registry_refuses_a_bad_kind_module(tmp_path, source, error):
    assert failure(registry_of(tmp_path, {"foo_bar.py": source})).startswith(error)


DERIVED_KIND = """from vorm_data_api._mychart.base import ZMPL
from vorm_data_api._mychart.chart.foo_bar import ChartFooBar
class Mixin:
    desc = "混入"
class ZmplFooBaz(ZMPL): pass
class ChartFooBaz({bases}):
    name = "foo_baz"
{body}"""


@pytest.mark.parametrize("bases, body, desc", [
    ("ChartFooBar", "", "测试"),                      # the kind it derives from
    ("ChartFooBar", "    desc = None\n", None),      # its own, even None
    ("ChartFooBar, Mixin", "", "测试"),
    ("Mixin, ChartFooBar", "", "混入"),
])
def test_registry_desc_is_the_kinds_own_or_inherited_from_a_kind(tmp_path, bases, body, desc):
    proc = registry_of(tmp_path, {"foo_bar.py": kind_source("foo_bar"),
                                  "foo_baz.py": DERIVED_KIND.format(bases=bases, body=body)})
    assert registered(proc)[1]["FOO_BAZ"] == ["ChartFooBaz", "ZmplFooBaz", desc]


def test_registry_name_check_is_skipped_under_O(tmp_path):
    proc = registry_of(tmp_path, {"foo_bar.py": kind_source("foo_bar", name="foo")}, optimise=True)
    assert registered(proc)[0] == [["FOO_BAR", "测试"]]


@pytest.mark.parametrize("kind_dir", [True, False], ids=["empty", "missing"])
def test_registry_without_kinds(tmp_path, kind_dir):
    assert registered(registry_of(tmp_path, kind_dir=kind_dir)) == ([], {})


ALL_KINDS = [
    ["COLUMN_MANY_CLUSTER", "多组柱状图"], ["COLUMN_MANY_PILE", "柱状堆积图"], ["COLUMN_SOLO", "单柱状图"],
    ["CURVE_CYCLE", "季节性图"], ["CURVE_CYCLE_7DAY", "季节性图（周度）"], ["CURVE_CYCLE_FILL", "季节性图（面积）"],
    ["CURVE_DUAL", "双轴图（最后指标Y轴）"], ["CURVE_MANY", "多折现图"], ["CURVE_MANY_ABSCISSA", "多X轴折线图"],
    ["CURVE_MANY_ORDINATE", "多Y轴折线图"], ["CURVE_MOON_CYCLE", "农历季节性图"], ["CURVE_SOLO", "单折线图"],
    ["DIGEST", "多数据表格"], ["EMPTY", "空白图片"], ["PRESET1_CURVE_GROWTH", "模板1:折线图+右轴同比"],
    ["PRESET2_PAIR_GAPFILL", "模板2:双折线+右轴面积差值"], ["PRESET3_PAIR_GAPCOLUMN", "模板3:折线图+右轴柱状差值"],
    ["PRESET4_COLUMN_GROWTH", "模板4:柱状图+右轴同比"], ["PRESET5_CURVE_COLUMN", "模板5:折线图+右轴柱状"],
    ["TABLE", "数据表格"], ["TALLY", "直方图"],
]


def test_installed_kinds_listed_by_code_point():
    listing = front.chart_get_type_lst()
    assert [list(item) for item in listing] == ALL_KINDS
    assert [k for k, _ in listing] == sorted(front.CHART_DICT)
    record = front.CHART_DICT["CURVE_SOLO"]
    assert list(record) == ["chart", "zmpl", "desc"] and record["chart"] is ChartCurveSolo
    assert front.chart_get_type_lst() is not front.chart_get_type_lst()


def test_front_surface():
    assert front.__doc__ == "Velmora期货自定义绘图接口"
    for name, doc in [("chart_with_grammar", "根据自定义的语法绘图"),
                      ("chart_with_data", "使用数据绘图"),
                      ("chart_with_graphid", "通过图表中心的bussiness_id直接获得图表对象"),
                      ("chart_get_type_lst", "获取绘图类型的介绍"),
                      ("chart_save_current_plt_to_base64_str",
                       "保存当前的plt对象至base64字符串，用户自定义图表的上传，参考auto.graph_upload_user_define")]:
        assert getattr(front, name).__doc__.startswith(doc)
    with pytest.raises(TypeError):
        front.chart_get_type_lst(1)


# ------------------------------------------------------------------ entry points

SERIES = {
    "ID000001": ({"kovant_id": "ID000001", "name": "铜价", "unit": "元/吨", "freq": "日", "data_source": "交易所"},
                 [1.0, 2.0, 3.0]),
    "ID000002": ({"kovant_id": "ID000002", "name": "库存", "unit": "吨", "freq": "日", "data_source": "交易所"},
                 [5.0, 4.0, 6.0]),
}


@pytest.fixture
def config():
    saved = dict(vorm_data_api._get_global_var())
    yield vorm_data_api._get_global_var()
    vorm_data_api._get_global_var().update(saved)


@pytest.fixture
def service(http_peer, config):
    """A data API and graph centre on loopback, configured as the package's web service."""
    srv = http_peer()

    def depot(req):
        info, values = SERIES[req.json["kovant_id"]]
        rows = [{"date": f"2024-01-0{i + 1}", "value": v} for i, v in enumerate(values)]
        return 200, {}, {"code": 0, "data": rows}

    def depotinfo(req):
        return 200, {}, {"code": 0, "data": SERIES[req.json["kovant_id"]][0]}

    srv.route("POST", "/dataapi/depot", handler=depot)
    srv.route("POST", "/dataapi/depotinfo", handler=depotinfo)
    vorm_data_api.set_global_var(url=srv.url, headers={"X-Token": "t0"})
    return srv


def series_requests(srv):
    return [r for r in srv.requests if r.path.startswith("/dataapi/")]


class Recorder:
    """A stand-in kind class that records its keyword arguments."""
    calls = []

    def __init__(self, **kwargs):
        Recorder.calls.append(kwargs)


@pytest.fixture
def recorder(monkeypatch):
    Recorder.calls = []
    monkeypatch.setitem(front.CHART_DICT, "REC", {"chart": Recorder, "zmpl": object, "desc": "rec"})
    return Recorder.calls


def test_chart_with_grammar_end_to_end(service):
    c = front.chart_with_grammar('(CURVE_SOLO (SERIE ID000001) (title "铜") (skip_set_xtick 0))',
                                 {"skip_set_xtick": 1})
    assert type(c) is ChartCurveSolo
    assert c.element.param == {"title": "铜", "skip_set_xtick": 1}
    assert c.element.info[0]["name"] == "铜价"
    assert len(c.zmpl._current_ax1.lines) == 1
    assert [r.path for r in series_requests(service)] == ["/dataapi/depot", "/dataapi/depotinfo"]


def test_full_width_brackets_in_option_values_are_text(service):
    c = front.chart_with_grammar("(CURVE_SOLO (SERIE ID000001 (name 铜价（现货）)) (title 螺纹钢（现货）价格))")
    assert c.zmpl._current_ax1.figure._suptitle.get_text() == "螺纹钢（现货）价格"
    assert c.element.info[0]["name"] == "铜价（现货）"


def test_chart_with_grammar_passes_the_result_in_order(service, recorder):
    front.chart_with_grammar("(REC ((SERIE ID000001) (SERIE ID000002)) (a 1) (SETVAR var_x y))", {"b": 2})
    (kwargs,) = recorder
    assert list(kwargs) == ["grammar", "type_name", "serie_lst", "param", "var"]
    assert kwargs["type_name"] == "REC" and kwargs["param"] == {"a": "1", "b": 2}
    assert kwargs["var"] == {"var_x": "y"}
    assert [s.name for s in kwargs["serie_lst"]] == ["铜价", "库存"]


@pytest.mark.parametrize("param", [None, {}])
def test_chart_with_grammar_no_caller_options(service, recorder, param):
    front.chart_with_grammar("(REC (SERIE ID000001) (a 1))", param)
    assert recorder[0]["param"] == {"a": "1"}


def test_chart_with_grammar_unknown_kind_after_the_fetch(service):
    with pytest.raises(Exception) as info:
        front.chart_with_grammar("(curve_solo (SERIE ID000001))")
    assert type(info.value) is Exception and info.value.args == ("curve_solo chart type error",)
    assert len(series_requests(service)) == 2


class DictChild(dict):
    pass


@pytest.mark.parametrize("call, param_name", [
    (lambda: front.chart_with_grammar(b"(CURVE_SOLO (SERIE ID000001))"), "grammar"),
    (lambda: front.chart_with_grammar(1, DictChild()), "grammar"),
    (lambda: front.chart_with_grammar("(CURVE_SOLO (SERIE ID000001))", DictChild()), "param"),
    (lambda: front.chart_with_grammar("(CURVE_SOLO (SERIE ID000001))", []), "param"),
    (lambda: front.chart_with_data(None, []), "type_name"),
    (lambda: front.chart_with_data("CURVE_SOLO", [], DictChild()), "param"),
    (lambda: front.chart_with_graphid(7), "bussiness_id"),
    (lambda: front.chart_with_graphid("g1", "x"), "param"),
])
def test_argument_types_checked_before_any_work(service, call, param_name):
    with pytest.raises(TypeError, match=f"'{param_name}'"):
        call()
    assert service.requests == []


def test_chart_with_data_constructs_the_registered_class():
    s = Serie(pd.DataFrame({"date": ["2024-01-01", "2024-01-02"], "value": [1.0, 2.0]}), "ID000001", "p")
    with pytest.raises(KeyError) as info:
        front.chart_with_data("curve_solo", s)
    assert info.value.args == ("curve_solo",)
    c = front.chart_with_data("CURVE_SOLO", s)
    assert type(c) is ChartCurveSolo and c.grammar == ""
    (drawn,) = c._data_series
    assert type(drawn) is Serie and drawn is not s and drawn.get_info() == s.get_info()


def test_chart_with_data_keywords(recorder):
    marker = object()
    front.chart_with_data("REC", marker)
    assert recorder == [{"grammar": "", "type_name": "REC", "serie_lst": marker, "param": None}]
    assert list(recorder[0]) == ["grammar", "type_name", "serie_lst", "param"]


def test_chart_with_graphid_end_to_end(service, monkeypatch):
    service.route("POST", "/graphcenter2/query",
                  json={"code": 0, "data": {"content": "(CURVE_MANY ((SERIE ID000001) (SERIE ID000002)) (t x))"}})
    reads = []
    real = front._get_global_var
    monkeypatch.setattr(front, "_get_global_var", lambda: reads.append(1) or real())
    c = front.chart_with_graphid("graph-1", {"t": "y"})
    assert len(reads) == 2
    query = service.requests[0]
    assert (query.path, query.json, query.headers["X-Token"]) == ("/graphcenter2/query", {"bussiness_id": "graph-1"}, "t0")
    assert list(c.element.data.columns) == ["铜价 (元/吨)", "库存 (吨)"]
    assert c.element.param == {"t": "y"}


def test_chart_with_graphid_content_must_be_text(service):
    service.route("POST", "/graphcenter2/query", json={"code": 0, "data": {"content": 12}})
    with pytest.raises(Exception, match=r"^/graphcenter2/query answered a content that is a number, not the graph's"):
        front.chart_with_graphid("graph-1")
    assert len(service.requests) == 1


def test_chart_with_graphid_missing_configuration(monkeypatch):
    monkeypatch.setattr(front, "_get_global_var", lambda: {"headers": {}})
    with pytest.raises(KeyError):
        front.chart_with_graphid("graph-1")


# ------------------------------------------------------------------ picture export

def png_of(text):
    from PIL import Image

    assert "\n" not in text
    raw = base64.b64decode(text, validate=True)
    assert raw.startswith(b"\x89PNG\r\n\x1a\n")
    return Image.open(io.BytesIO(raw))


def test_picture_export_is_a_300_dpi_png_of_the_current_figure():
    front.chart_with_data("EMPTY", [])
    fig = plt.gcf()
    image = png_of(front.chart_save_current_plt_to_base64_str())
    assert [round(d) for d in image.info["dpi"]] == [300, 300]
    w, h = fig.get_size_inches()
    assert image.size == (round(w * 300), round(h * 300))
    front.chart_save_current_plt_to_base64_str()
    assert plt.get_fignums() == [fig.number] and plt.gcf() is fig


def test_picture_export_without_an_open_figure():
    plt.close("all")
    png_of(front.chart_save_current_plt_to_base64_str())
    assert len(plt.get_fignums()) == 1


def test_picture_export_applies_tight_layout():
    fig, ax = plt.subplots()
    fig.subplots_adjust(left=0.4)
    front.chart_save_current_plt_to_base64_str()
    assert fig.subplotpars.left < 0.4
