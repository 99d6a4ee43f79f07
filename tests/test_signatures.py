"""Functions and methods made in C++ show the signature a hand-written def
shows: defaults, parameter annotations and the return annotation, evaluated
in the module's globals."""

import importlib
import inspect

import pytest

import vorm_data_api.chart  # noqa: F401  (loads every kind module)


def target(module, path):
    obj = importlib.import_module(module)
    for name in path.split("."):
        obj = inspect.getattr_static(obj, name) if inspect.isclass(obj) else getattr(obj, name)
    return obj.__func__ if isinstance(obj, (staticmethod, classmethod)) else obj


def hand_written(module, source):
    """The def statement run as the module's own code would run it."""
    scope = dict(vars(importlib.import_module(module)))
    exec(source, scope)
    return scope["f"]


@pytest.mark.parametrize("module, path, source", [
    ("vorm_data_api.auto", "graph_query", "def f(path: str, name: str = None) -> list: pass"),
    ("vorm_data_api.auto", "dashboard_create", "def f(path: str, name: str, element_lst: List) -> str: pass"),
    ("vorm_data_api.chart", "chart_get_type_lst", "def f() -> list: pass"),
    ("vorm_data_api.chart", "chart_with_data",
     "def f(type_name: str, serie_lst: Union[Serie, List[Serie]], param: dict = None) -> Chart: pass"),
    ("vorm_data_api._service.depot", "RepoDepotMysql.get_data",
     "def f(self, param: ParamDepotdata) -> pd.DataFrame: pass"),
    ("vorm_data_api._service.depot", "ServiceDepotMysql.__init__",
     "def f(self, database, repo_depot: RepoDepot = None, repo_depot_quo: RepoDepot = None): pass"),
    ("vorm_data_api._mychart.chart.curve_solo", "ZmplCurveSolo._set_legend_position",
     "def f(self, ax: mpl.axes.Axes = None): pass"),
    ("vorm_data_api._mychart.grammar", "Calculate.serie", "def f(kovant_id: str, option: dict): pass"),
    ("vorm_data_api._mychart.grammar", "Calculate.parse", "def f(self) -> List: pass"),
    ("vorm_data_api._mychart.dryrun", "SexpMock.get_used_id_lst", "def f(self) -> list: pass"),
    ("vorm_data_api.db", "Database.safe_read_sql", "def f(self, sql, params, conn): pass"),
])
def test_signature_as_a_hand_written_def_shows_it(module, path, source):
    made, written = target(module, path), hand_written(module, source)
    assert made.__annotations__ == written.__annotations__
    assert list(made.__annotations__) == list(written.__annotations__)  # parameters in order, return last
    assert str(inspect.signature(made)) == str(inspect.signature(written))
    assert inspect.signature(made) == inspect.signature(written)
    holder = object()
    if "self" in inspect.signature(written).parameters:  # bound: without self
        assert inspect.signature(made.__get__(holder)) == inspect.signature(written.__get__(holder))


def test_signature_follows_the_annotations_mapping():
    from vorm_data_api.auto import graph_query
    saved = dict(graph_query.__annotations__)
    try:
        graph_query.__annotations__["return"] = dict
        assert str(inspect.signature(graph_query)) == "(path: str, name: str = None) -> dict"
    finally:
        graph_query.__annotations__.clear()
        graph_query.__annotations__.update(saved)
