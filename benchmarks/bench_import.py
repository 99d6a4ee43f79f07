"""Import: a fresh interpreter importing `vorm_data_api.chart` (every chart kind
registered) against a fresh interpreter importing the same third-party
libraries: every module outside the standard library and the package that
the package's import leaves loaded, in the order it loaded them (pandas,
matplotlib.pyplot, pydantic, requests, dateutil, PyMySQL, lunardate, ... and
their own dependencies; public modules under their own names).

    .venv/bin/python benchmarks/bench_import.py

Each side is timed inside the child from just before its import statement to
just after it (interpreter start-up is the same for both and left out).
"""

import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _util import REPEAT, header, report  # noqa: E402

TARGET = 1.10
RUNS = max(REPEAT, 11)

LIST_THIRD_PARTY = """
import json, sys
import vorm_data_api.chart
names = [n for n, m in sys.modules.items()
         if n.split(".")[0] not in sys.stdlib_module_names and n.split(".")[0] != "vorm_data_api"
         and getattr(m, "__name__", None) == n and not any(p.startswith("_") for p in n.split("."))]
print(json.dumps(names))
"""

TIMED = """
import time
start = time.perf_counter()
{imports}
print(time.perf_counter() - start)
"""


def third_party_modules():
    before = json.loads(subprocess.run([sys.executable, "-c", "import json, sys; print(json.dumps(list(sys.modules)))"],
                                       capture_output=True, text=True, check=True).stdout)
    after = json.loads(subprocess.run([sys.executable, "-c", LIST_THIRD_PARTY],
                                      capture_output=True, text=True, check=True).stdout)
    return [n for n in after if n not in before]


def timed_import(imports):
    code = TIMED.format(imports=imports)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return float(proc.stdout.split()[-1])


def main():
    modules = third_party_modules()
    baseline = f"import importlib\nfor name in {modules!r}:\n    importlib.import_module(name)"
    package = "import vorm_data_api.chart"
    tops = sorted({m.split(".")[0] for m in modules})
    header("Benchmark 3: import of vorm_data_api.chart in a fresh interpreter", RUNS)
    print(f"baseline imports {len(modules)} modules of: {', '.join(tops)}", flush=True)

    timed_import(package)  # font and byte-code caches warm for both sides
    timed_import(baseline)
    ours, theirs = [], []
    for _ in range(RUNS):
        ours.append(timed_import(package))
        theirs.append(timed_import(baseline))
    report("import vorm_data_api.chart", statistics.median(ours), statistics.median(theirs), TARGET)


if __name__ == "__main__":
    main()
