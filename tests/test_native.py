"""The package's modules are compiled extension modules that behave as Python
code does, bare assertions included: `python -O` skips them."""

import importlib
import importlib.machinery
import pkgutil
import subprocess
import sys
import textwrap

import pytest

import vorm_data_api


def is_extension(module):
    return (isinstance(module.__loader__, importlib.machinery.ExtensionFileLoader)
            and module.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)))


def test_every_module_of_the_package_is_compiled():
    names = [m.name for m in pkgutil.walk_packages(vorm_data_api.__path__, "vorm_data_api.") if not m.ispkg]
    assert "vorm_data_api._mychart.chart.curve_dual" in names  # the walk reaches the kind modules
    assert [n for n in names if not is_extension(importlib.import_module(n))] == []


# (id, interpreter flags, code, the lines it prints)
ASSERTIONS = [
    ("serie-from-number", [], """
        from vorm_data_api.base import Serie
        try:
            Serie.create_from_num(1.0, 5)
        except Exception as e:
            print(type(e).__name__, e.args)
        """, ["AssertionError ()"]),
    # the operand check skipped: the number fails where its table is read
    ("serie-from-number", ["-O"], """
        from vorm_data_api.base import Serie
        try:
            Serie.create_from_num(1.0, 5)
        except Exception as e:
            print(type(e).__name__, e.args)
        """, ["AttributeError (\"'int' object has no attribute 'df'\",)"]),
    # operand counts and the frequency unchecked; pandas refuses the frequency itself
    ("grammar-operators", ["-O"], """
        import datetime as dt, pandas as pd
        from vorm_data_api.base import Serie
        from vorm_data_api._mychart.grammar import Calculate
        from vorm_data_api._mychart.dryrun import CalculateMock
        s = Serie(pd.DataFrame({"date": [dt.date(2024, 1, 1)], "value": [2.0]}), kovant_id="k", name="s")
        assert False, "asserts must be off"
        print(Calculate.op_add([s]) is s, CalculateMock.ma([s, 1.0]) is s)
        print(Calculate.shift([s, 9.0], {"period": "0"}).name)
        try:
            Calculate.op_add([])
        except IndexError:
            print("IndexError")
        try:
            Calculate.resample([s], {"freq": "x"})
        except ValueError:
            print("pandas refused x")
        """, ["True True", "s", "IndexError", "pandas refused x"]),
    # curve_solo given two series draws the first and leaves the second alone
    ("curve-solo-two-series", ["-O"], """
        import pandas as pd, datetime
        from vorm_data_api import chart
        from vorm_data_api.base import Serie
        mk = lambda n: Serie(pd.DataFrame({'date': [datetime.date(2024, 1, 1), datetime.date(2024, 1, 2)],
                                           'value': [1.0, 2.0]}), 'ID000001', n)
        a, b = mk('a'), mk('b')
        c = chart.chart_with_data('CURVE_SOLO', [a, b])
        print([i['name'] for i in c.element.info], list(b.df.columns), len(c.zmpl._current_ax1.lines))
        """, ["['a'] ['date', 'value'] 1"]),
    # curve_cycle given two series uses the first
    ("curve-cycle-two-series", ["-O"], """
        import pandas as pd
        from vorm_data_api.base import Serie
        from vorm_data_api._mychart.chart.curve_cycle import ChartCurveCycle
        def s(name, v):
            return Serie(pd.DataFrame({'date': pd.date_range('2020-01-01', '2020-01-05').date, 'value': v}),
                         'ID', name)
        c = ChartCurveCycle(serie_lst=[s('a', [1.0] * 5), s('b', [2.0] * 5)])
        print([i['name'] for i in c.element.info], c.element.data['2020'].tolist())
        """, ["['a'] [1.0, 1.0, 1.0, 1.0, 1.0]"]),
]


@pytest.mark.parametrize("flags, code, printed", [c[1:] for c in ASSERTIONS],
                         ids=[c[0] + ("-O" if c[1] else "") for c in ASSERTIONS])
def test_bare_assertions_follow_the_interpreter(flags, code, printed):
    proc = subprocess.run([sys.executable, *flags, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == printed
