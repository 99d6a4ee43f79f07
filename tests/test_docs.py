"""The user documentation (README.md and docs/*.md) against the package.

Conventions the pages follow, which these tests read:

- A grammar is shown in a ```grammar block, one grammar per line (or in a
  plain ``` block, as README.md does, on lines starting with "("); every one must read
  with the dry run, and those of docs/*.md draw from the sample data of
  `make demo` (docs/kinds.md holds one for every kind).
- ```python blocks are scripts and ```pycon blocks interactive sessions
  (checked as doctests); the blocks of one page run in order in one fresh
  interpreter, in a scratch directory holding a link to scripts/.
- The table under "The kinds at a glance" in docs/kinds.md gives every kind's
  key, `desc` and `num`; the table under "Common mistakes" in docs/errors.md
  gives a grammar (and the caller's `param`) and what it raises.
- docs/mysql.md draws from a server of its own instead of the sample data: its
  ```sql blocks, run in order on a server that holds nothing, set it up (with
  the password placeholder replaced, as the page tells the reader), and its
  Python reads the server's address and password from the environment.

Run as a script, this file runs the examples of one page: `python test_docs.py PAGE`.
"""

from __future__ import annotations

import ast
import base64
import doctest
import json
import math
import os
import re
import secrets
import shutil
import subprocess
import sys
import textwrap
from dataclasses import dataclass
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np
import pytest

import vorm_data_api
import vorm_data_api.auto
from vorm_data_api._mychart.dryrun import SexpMock
from vorm_data_api.chart import CHART_DICT, chart_with_grammar

REPO = Path(__file__).resolve().parent.parent
README = REPO / "README.md"
DOCS = REPO / "docs"


# --------------------------------------------------------------------------- reading the pages

@dataclass
class Block:
    info: str      # the fence's info string: "python", "pycon", "grammar", "" ...
    text: str
    line: int      # line number of the first line inside the fence


def blocks(path: Path) -> list[Block]:
    """The fenced code blocks of a Markdown page, in order."""
    found, info, start, lines = [], None, 0, []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if info is None:
            if line.startswith("```"):
                info, start, lines = line[3:].strip(), number + 1, []
        elif line.startswith("```"):
            found.append(Block(info, "\n".join(lines) + "\n", start))
            info = None
        else:
            lines.append(line)
    assert info is None, f"{path.name}: a code block opened on line {start - 1} is not closed"
    return found


def grammars(path: Path) -> list[tuple[int, str]]:
    """(line, grammar) of every grammar the page shows."""
    found = []
    for block in blocks(path):
        if block.info not in ("grammar", ""):
            continue
        for offset, line in enumerate(block.text.splitlines()):
            if not line.strip():
                continue
            if block.info == "grammar":
                assert line.startswith("("), f"{path.name}:{block.line + offset}: not a grammar: {line!r}"
            if line.startswith("("):
                found.append((block.line + offset, line))
    return found


def section(path: Path, heading: str) -> list[str]:
    """The lines under a heading, up to the next heading of any level."""
    lines = path.read_text(encoding="utf-8").splitlines()
    start = next(i for i, line in enumerate(lines) if line.lstrip("#").strip() == heading and line.startswith("#"))
    rest = lines[start + 1:]
    end = next((i for i, line in enumerate(rest) if line.startswith("#")), len(rest))
    return rest[:end]


def table_rows(lines: list[str]) -> list[list[str]]:
    """The body rows of the first Markdown table among `lines`, as cell texts."""
    rows = [line for line in lines if line.startswith("|")]
    cells = [[c.strip() for c in row.strip().strip("|").split("|")] for row in rows]
    return cells[2:]  # header and rule


def code_spans(text: str) -> list[str]:
    return re.findall(r"`([^`]+)`", text)


def prose(path: Path) -> str:
    """The page without its fenced code blocks."""
    kept, fenced = [], False
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced:
            kept.append(line)
    return "\n".join(kept)


def pages() -> list[Path]:
    return sorted(DOCS.glob("*.md"))


MYSQL = DOCS / "mysql.md"


def sample_pages() -> list[Path]:
    """The pages whose examples fetch from the sample data API."""
    return [p for p in pages() if p != MYSQL]


# --------------------------------------------------------------------------- the page runner

def run_page(page: Path) -> int:
    """Run the ```python and ```pycon blocks of `page` in order in one namespace."""
    namespace = {"__name__": "__main__"}
    flags = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE
    runner = doctest.DocTestRunner(optionflags=flags)
    for block in blocks(page):
        where = f"{page.name}:{block.line}"
        if block.info == "python":
            print(f"-- {where} (python)", flush=True)
            code = compile("\n" * (block.line - 1) + block.text, str(page), "exec")
            exec(code, namespace)
        elif block.info == "pycon":
            print(f"-- {where} (pycon)", flush=True)
            test = doctest.DocTestParser().get_doctest(block.text, namespace, where, str(page), block.line - 1)
            failed = runner.run(test, clear_globs=False).failed
            namespace.update(test.globs)  # a doctest works on a copy of the namespace
            if failed:
                return 1
    return 0


# --------------------------------------------------------------------------- tests

KINDS = DOCS / "kinds.md"
ERRORS = DOCS / "errors.md"

GRAMMAR_WORDS = ["SERIE", "MA", "SHIFT", "RESAMPLE", "SETVAR", "window", "period", "freq",
                 "start_date", "end_date", "name", "unit", "data_source", "remove_date"]
OPERATORS = ["+", "-", "*", "/"]
OPTION_WORDS = ["title", "skip_set_xtick", "legend_loc", "inverty", "background_str",
                "legend_font_size_adjust", "season_start_date", "season_year", "season_line_num"]
API_WORDS = ["Serie", "chart_with_grammar", "chart_with_data", "SexpMock", "get_used_id_lst",
             "__context__", "数据错误", "pip install ."]


def shown_grammars(paths):
    return [pytest.param(text, id=f"{path.name}:{line}") for path in paths for line, text in grammars(path)]


def test_pages_found_and_linked_from_readme():
    names = [p.name for p in pages()]
    assert {"kinds.md", "grammar.md", "series.md", "mysql.md", "data-api.md", "errors.md",
            "untrusted.md"} <= set(names)
    readme = README.read_text(encoding="utf-8")
    for name in names:
        assert f"](docs/{name})" in readme, f"README.md does not link docs/{name}"


def anchor(heading: str) -> str:
    """The anchor a Markdown renderer gives a heading: lower case, punctuation dropped, blanks as "-"."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def test_links_between_pages_resolve():
    for path in [README, *pages()]:
        for target in re.findall(r"\]\(([^)\s]+)\)", prose(path)):
            if re.match(r"[a-z]+:", target):
                continue
            file, _, fragment = target.partition("#")
            linked = (path.parent / file).resolve() if file else path
            assert linked.is_file(), f"{path.name}: {target}"
            if fragment:
                headings = [line.lstrip("#") for line in prose(linked).splitlines() if line.startswith("#")]
                assert fragment in {anchor(h) for h in headings}, f"{path.name}: {target}"


@pytest.mark.parametrize("grammar", shown_grammars([README, *pages()]))
def test_grammar_reads_with_dry_run(grammar):
    SexpMock(grammar).get_used_id_lst()


def test_every_kind_has_a_grammar_in_kinds_page():
    shown = {text[1:].split()[0] for _, text in grammars(KINDS)}
    assert shown == set(CHART_DICT)


@pytest.mark.parametrize("grammar", shown_grammars(sample_pages()))
def test_docs_grammar_draws_from_sample_data(sample_api, grammar, capsys):
    kind = grammar[1:].split()[0]
    try:
        chart = chart_with_grammar(grammar)
        assert type(chart) is CHART_DICT[kind]["chart"]
        png = base64.b64decode(chart.zmpl.base64_str)
        assert png.startswith(b"\x89PNG\r\n\x1a\n")
    finally:
        plt.close("all")
    assert capsys.readouterr().err == ""


def test_kind_table_matches_registry():
    rows = table_rows(section(KINDS, "The kinds at a glance"))
    documented = {}
    for cells in rows:
        (key,) = code_spans(cells[0])
        documented[key] = (cells[1], cells[2])
    assert set(documented) == set(CHART_DICT)
    for key, (desc, num) in documented.items():
        record = CHART_DICT[key]
        assert (desc, num) == (record["desc"], record["chart"].num), key
        assert record["desc"] == record["chart"].desc


def test_every_word_is_documented():
    code = []
    for path in [README, *pages()]:
        code += code_spans(prose(path))
        code += [b.text for b in blocks(path)]
    tokens = set()
    for piece in code:
        tokens.update(re.findall(r"[A-Za-z_][A-Za-z0-9_]*|数据错误|[-+*/]", piece))
    spans = set(code)
    missing = [w for w in [*CHART_DICT, *GRAMMAR_WORDS, *OPTION_WORDS] if w not in tokens]
    missing += [w for w in OPERATORS if w not in spans]
    missing += [w for w in ["W", "M", "Y"] if f"(freq {w})" not in "\n".join(code)]
    missing += [w for w in API_WORDS if not any(w in piece for piece in code)]
    assert missing == []


def run_page_apart(page: Path, folder: Path, env: dict | None = None):
    """Run the page's examples in a fresh interpreter, in `folder` holding a link to scripts/."""
    (folder / "scripts").symlink_to(REPO / "scripts")
    proc = subprocess.run([sys.executable, __file__, str(page)], cwd=folder, capture_output=True,
                          text=True, timeout=600, stdin=subprocess.DEVNULL, env={**os.environ, **(env or {})})
    assert proc.returncode == 0, proc.stdout[-6000:] + proc.stderr[-6000:]


@pytest.mark.parametrize("page", [pytest.param(p, id=p.name) for p in sample_pages()])
def test_page_examples_run(page, tmp_path):
    run_page_apart(page, tmp_path)


def test_sample_data_api_runs_on_its_own(tmp_path):
    """The command of the data API page, run from a checkout after `make demo`, serves the sample series
    until it reads a line: with the checkout's .venv/bin/python, whatever the shell's `python` is."""
    from vorm_data_api._service.depot import ParamKovantid, ServiceDepotHttp

    (command,) = [b.text for b in blocks(DOCS / "data-api.md") if b.info == "sh"]
    (tmp_path / "scripts").symlink_to(REPO / "scripts")
    (tmp_path / ".venv").symlink_to(Path(sys.prefix), target_is_directory=True)   # the checkout's, this one
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin" / "python").write_text("#!/bin/sh\necho 'No module named pandas' >&2\nexit 1\n")
    (tmp_path / "bin" / "python").chmod(0o755)
    path = f"{tmp_path / 'bin'}{os.pathsep}{os.environ.get('PATH', '')}"   # a `python` without the package
    proc = subprocess.Popen(["bash", "-c", command], cwd=tmp_path, env={**os.environ, "PATH": path},
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        url = proc.stdout.readline().strip()
        assert re.fullmatch(r"http://127\.0\.0\.1:\d+", url), url
        service = ServiceDepotHttp(url_prefix=url, headers={})
        assert service.get_info(ParamKovantid(kovant_id="ID000001"))["name"] == "螺纹钢现货价格"
        proc.communicate("\n", timeout=30)
        assert proc.returncode == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_readme_dry_run_example_runs_alone(tmp_path):
    (example,) = [b.text for b in blocks(README) if b.info == "python" and "SexpMock" in b.text]
    proc = subprocess.run([sys.executable, "-c", example], cwd=tmp_path, capture_output=True, text=True,
                          timeout=120, stdin=subprocess.DEVNULL)
    assert proc.returncode == 0, proc.stderr


def test_readme_configuration_and_use_run_as_shown(tmp_path):
    """The configuration block runs as it stands (the database object connects only when used),
    and the use block after it draws as it stands, from the top of a checkout, in a fresh
    interpreter; so does the use block alone."""
    (configuration,) = [b for b in blocks(README) if b.info == "python" and "set_service_depot" in b.text
                        and "png_base64 =" not in b.text]
    (use,) = [b for b in blocks(README) if b.info == "python" and "png_base64 =" in b.text]
    (tmp_path / "scripts").symlink_to(REPO / "scripts")
    for shown in ([configuration, use], [use]):
        script = textwrap.dedent(f"""
            import base64
            import vorm_data_api

            namespace = {{"__name__": "__main__"}}
            for line, text in {[(b.line, b.text) for b in shown]!r}:
                exec(compile("\\n" * (line - 1) + text, {str(README)!r}, "exec"), namespace)
                if "Database(" in text:
                    assert vorm_data_api._get_global_var()["url"] == "http://data.example:8080"
            # the chart's unchanged figure exports as its kept picture, written to a PNG file
            assert namespace["png_base64"] == namespace["chart"].zmpl.base64_str
            with open("chart.png", "rb") as written:
                assert written.read() == base64.b64decode(namespace["png_base64"])
            assert base64.b64decode(namespace["png_base64"]).startswith(b"\\x89PNG")
            """)
        (tmp_path / "chart.png").unlink(missing_ok=True)
        proc = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True,
                              timeout=300, stdin=subprocess.DEVNULL)
        assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]


# --------------------------------------------------------------------------- the MySQL page

PASSWORD_PLACEHOLDER = "replace-with-a-password"


def run_sql(server, sql: str):
    """Run SQL text in the server's command-line client as its administrator, as the page says."""
    client = shutil.which("mariadb") or shutil.which("mysql")
    assert client, "no mariadb or mysql client"
    proc = subprocess.run([client, "--no-defaults", "--protocol=socket", f"--socket={server.unix_socket}", "-uroot"],
                          input=sql, capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr


@pytest.fixture(scope="module")
def page_server(empty_mariadb):
    """A server that held nothing, set up by the page's SQL; the environment the page's Python reads."""
    sql = "".join(b.text for b in blocks(MYSQL) if b.info == "sql")
    assert sql.count(PASSWORD_PLACEHOLDER) == 1
    password = secrets.token_urlsafe(18)
    run_sql(empty_mariadb, sql.replace(PASSWORD_PLACEHOLDER, password))
    return empty_mariadb, {"RESEARCH_DB_HOST": empty_mariadb.host, "RESEARCH_DB_PORT": str(empty_mariadb.port),
                           "RESEARCH_DB_PASSWORD": password}


@pytest.fixture
def page_depot(page_server):
    """The package reading from the page's server as its reader user."""
    from vorm_data_api.db import Database

    server, env = page_server
    db = Database(host=server.host, port=server.port, user="reader", password=env["RESEARCH_DB_PASSWORD"],
                  database="research")
    vorm_data_api.set_service_depot("mysql", database=db)
    try:
        yield server
    finally:
        vorm_data_api.set_service_depot("http")
        plt.close("all")


def drawn_lines(chart) -> dict[str, list]:
    """The y values of the chart's lines by label, a gap as None."""
    def values(line):
        return [None if math.isnan(v) else v
                for v in np.ma.filled(np.ma.asarray(line.get_ydata(), dtype=float), math.nan).tolist()]
    return {line.get_label(): values(line) for axes in chart.zmpl.figure.axes for line in axes.get_lines()}


def test_mysql_page_runs_on_the_server_it_set_up(page_server, tmp_path):
    run_page_apart(MYSQL, tmp_path, page_server[1])
    assert (tmp_path / "steel.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


def test_mysql_page_grammar_draws_the_published_rows(page_depot):
    (grammar,) = [text for _, text in grammars(MYSQL)]
    chart = chart_with_grammar(grammar)
    assert drawn_lines(chart) == {
        "螺纹钢现货价格 (元/吨)": [3350, 3360, 3345, 3370, 3380],      # not the revision of the 24th
        "热轧卷板现货价格 (元/吨)": [3420, 3410, 3430, 3445, 3440],
        "螺纹钢2505收盘价 (元/吨)": [3310, 3325, 3331, 3352, 3348],
    }


CATALOGUE = "INSERT INTO research.depot_info VALUES "


@pytest.mark.parametrize("sql, grammar, raised, cause", [
    pytest.param("CREATE TABLE research.no_serial (kovant_id VARCHAR(16), date DATE, value DOUBLE);"
                 + CATALOGUE + "('ID000031', '无版本', '', '', '', 'research', 'no_serial');"
                 "INSERT INTO research.no_serial VALUES ('ID000031', '2024-12-23', 1);",
                 "(CURVE_SOLO (SERIE ID000031))", "Exception: 数据错误",
                 "OperationalError: (1054, \"Unknown column 'serial' …", id="no serial column"),
    pytest.param("ALTER TABLE research.depot_info DROP PRIMARY KEY;"
                 + CATALOGUE + "('ID000011', '一', '', '', '', 'research', 'spot_price'),"
                 "('ID000011', '二', '', '', '', 'research', 'spot_price');"
                 "INSERT INTO research.spot_price (kovant_id, date, value) VALUES ('ID000011', '2024-12-23', 1);",
                 "(CURVE_SOLO (SERIE ID000011))", "Exception: 数据错误", "Exception: can not find kovantid=ID000011",
                 id="listed twice"),
    pytest.param("", "(CURVE_SOLO (SERIE ID000012))", "Exception: 数据错误",
                 "Exception: can not find kovantid=ID000012", id="not listed"),
    pytest.param(CATALOGUE + "('ID000013', '横线', '', '', '', 'research', 'spot-price');",
                 "(CURVE_SOLO (SERIE ID000013))", "Exception: 数据错误", "Exception: not support data_tbname spot-price",
                 id="table name refused"),
    pytest.param(CATALOGUE + "('ID000014', '点', '', '', '', 'research.x', 'spot_price');",
                 "(CURVE_SOLO (SERIE ID000014))", "Exception: 数据错误", "Exception: not support data_dbname research.x",
                 id="database name refused"),
    pytest.param("CREATE TABLE research.text_value (kovant_id VARCHAR(16), date DATE, value VARCHAR(16),"
                 " serial INT, create_dt DATETIME);"
                 + CATALOGUE + "('ID000016', '文字', '', '', '', 'research', 'text_value');"
                 "INSERT INTO research.text_value VALUES ('ID000016', '2024-12-23', '1e3', 0, NOW()),"
                 "('ID000016', '2024-12-24', 'n/a', 0, NOW());",
                 "(CURVE_SOLO (SERIE ID000016))", "Exception: 数据错误",
                 "Exception: ID000016 in research.text_value has a value that is no number in row 2: 'n/a'",
                 id="text not a number"),
    pytest.param("CREATE TABLE research.int_date (kovant_id VARCHAR(16), date INT, value DOUBLE, serial INT);"
                 + CATALOGUE + "('ID000038', '整数', '', '', '', 'research', 'int_date');"
                 "INSERT INTO research.int_date VALUES ('ID000038', 20241223, 1, 0), ('ID000038', 20241224, 2, 0);",
                 "(CURVE_SOLO (SERIE ID000038))", "Exception: 数据错误",
                 "Exception: ID000038 in research.int_date has the date 20241223 in row 1, a number, not a day",
                 id="a number in the date column"),
    pytest.param("CREATE TABLE research.spot_text (kovant_id VARCHAR(16), date VARCHAR(16), value DOUBLE, serial INT);"
                 + CATALOGUE + "('ID000034', '文字', '', '', '', 'research', 'spot_text');"
                 "INSERT INTO research.spot_text VALUES ('ID000034', '2024-12-23', 1, 0), ('ID000034', '2024/12/24', 2, 0);",
                 "(CURVE_SOLO (SERIE ID000034))", "Exception: 数据错误",
                 "Exception: ID000034 in research.spot_text has the date '2024/12/24', not a day written YYYY-MM-DD",
                 id="text of another form in the date column"),
    pytest.param("SET SESSION sql_mode = '';"
                 + CATALOGUE + "('ID000035', '零日期', '', '', '', 'research', 'spot_price');"
                 "INSERT INTO research.spot_price (kovant_id, date, value) VALUES ('ID000035', '0000-00-00', 1);",
                 "(CURVE_SOLO (SERIE ID000035))", "Exception: 数据错误",
                 "Exception: ID000035 in research.spot_price has MySQL's zero date '0000-00-00', which names no day",
                 id="the zero date"),
    pytest.param("", "(CURVE_SOLO (SERIE RB9999:close))", "Exception: RB9999:close has no value", None,
                 id="contract not held"),
    pytest.param("", "(CURVE_SOLO (SERIE ID000001 (start_date 2030-01-01)))",
                 "Exception: ID000001 (螺纹钢现货价格) has no value from 2030-01-01 on", None, id="no rows in range"),
    pytest.param(CATALOGUE + "('ID000015', '全空', '', '', '', 'research', 'spot_price');"
                 "INSERT INTO research.spot_price (kovant_id, date, value) VALUES"
                 "('ID000015', '2024-12-23', NULL), ('ID000015', '2024-12-24', NULL);",
                 "(CURVE_SOLO (SERIE ID000015))", "Exception: ID000015 (全空) has no value", None,
                 id="every value NULL"),
])
def test_mysql_page_rules_hold_on_its_server(page_depot, sql, grammar, raised, cause):
    """What the page says of catalogue rows, table names and values, on the server it set up."""
    if sql:
        run_sql(page_depot, sql)
    with pytest.raises(Exception) as info:
        chart_with_grammar(grammar)
    assert described(info.value) == raised
    if cause is not None:
        assert matches(cause, info.value.__context__), described(info.value.__context__)
    # the page names the error, a variable name aside
    named = (cause or raised).split(": ", 1)[1]
    named = re.sub(r"^ID0000(1[1-9]|3\d) \(\w+\) ", "", named)  # a series of the row's own
    assert re.sub(r"(ID0000\d\d|spot-price|research\.x|'n/a')$", "", named) in MYSQL.read_text(encoding="utf-8")


@pytest.mark.parametrize("sql, grammar, drawn", [
    pytest.param("CREATE TABLE research.no_create_dt (kovant_id VARCHAR(16), date DATE, value DOUBLE, serial INT);"
                 + CATALOGUE + "('ID000032', '无时间', '', '', '', 'research', 'no_create_dt');"
                 "INSERT INTO research.no_create_dt VALUES ('ID000032', '2024-12-23', 1, 0), ('ID000032', '2024-12-24', 2, 0);",
                 "(CURVE_SOLO (SERIE ID000032))", [1, 2], id="no create_dt column"),
    pytest.param(CATALOGUE + "('ID000033', '多图有空', '', '', '', 'research', 'spot_price');"
                 "INSERT INTO research.spot_price (kovant_id, date, value) VALUES"
                 "('ID000033', '2024-12-23', 1), ('ID000033', '2024-12-24', NULL), ('ID000033', '2024-12-25', 3);",
                 "(CURVE_MANY (SERIE ID000033))", [1, 1, 3], id="a NULL on a kind of several series"),
    pytest.param(CATALOGUE + "('ID000017', '有空', '', '', '', 'research', 'spot_price');"
                 "INSERT INTO research.spot_price (kovant_id, date, value) VALUES"
                 "('ID000017', '2024-12-23', 1), ('ID000017', '2024-12-24', NULL), ('ID000017', '2024-12-25', 3);",
                 "(CURVE_SOLO (SERIE ID000017))", [1, None, 3], id="a NULL among numbers"),
    pytest.param("CREATE TABLE research.text_gap (kovant_id VARCHAR(16), date DATE, value VARCHAR(16),"
                 " serial INT, create_dt DATETIME);"
                 + CATALOGUE + "('ID000018', '文字有空', '', '', '', 'research', 'text_gap');"
                 "INSERT INTO research.text_gap VALUES ('ID000018', '2024-12-23', '1e3', 0, NOW()),"
                 "('ID000018', '2024-12-24', NULL, 0, NOW()), ('ID000018', '2024-12-25', '3', 0, NOW());",
                 "(CURVE_SOLO (SERIE ID000018))", [1000, None, 3], id="a NULL among numeric text"),
    pytest.param("", "(CURVE_SOLO (SERIE rb2505:close (end_date 2024-12-24)))", [3310, 3325],
                 id="contract in lower case"),
    pytest.param("CREATE TABLE research.spot_stamped (kovant_id VARCHAR(16), date DATETIME, value DOUBLE, serial INT);"
                 + CATALOGUE + "('ID000036', '午夜', '', '', '', 'research', 'spot_stamped');"
                 "INSERT INTO research.spot_stamped VALUES ('ID000036', '2024-12-23 00:00:00', 1, 0),"
                 "('ID000036', '2024-12-24 00:00:00', 2, 0);",
                 "(CURVE_SOLO (SERIE ID000036))", [1, 2], id="a DATETIME column at midnight"),
    pytest.param("CREATE TABLE research.spot_iso (kovant_id VARCHAR(16), date VARCHAR(10), value DOUBLE, serial INT);"
                 + CATALOGUE + "('ID000037', '文字日期', '', '', '', 'research', 'spot_iso');"
                 "INSERT INTO research.spot_iso VALUES ('ID000037', '2024-12-23', 1, 0), ('ID000037', '2024-12-24', 2, 0);",
                 "(TABLE (SERIE ID000037))", None, id="YYYY-MM-DD text in the date column"),
])
def test_mysql_page_series_that_draw(page_depot, sql, grammar, drawn):
    if sql:
        run_sql(page_depot, sql)
    chart = chart_with_grammar(grammar)
    if drawn is not None:
        assert list(drawn_lines(chart).values()) == [drawn]


# --------------------------------------------------------------------------- a reply cut off

def cut_off_server(head: bytes, body: bytes):
    """A server on 127.0.0.1 that answers each request with `head` and the start of `body`, then closes."""
    import socket
    import threading

    sock = socket.create_server(("127.0.0.1", 0))

    def serve():
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            with conn:
                received = b""
                while b"\r\n\r\n" not in received:
                    received += conn.recv(65536)
                conn.sendall(head + body)

    threading.Thread(target=serve, daemon=True).start()
    return sock


@pytest.mark.parametrize("head", [
    b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n",
], ids=["length", "chunked"])
def test_reply_cut_off_mid_stream_is_the_error_errors_page_names(head, monkeypatch, capsys):
    """errors.md: a reply whose body is cut off mid-stream gives requests' ChunkedEncodingError, which is
    neither a ConnectionError nor a Timeout."""
    import requests

    assert "`requests.exceptions.ChunkedEncodingError` for a reply whose body is cut off mid-stream" in \
        " ".join(ERRORS.read_text(encoding="utf-8").split())
    sock = cut_off_server(head, b'{"code": 0, "data": [{"date": ')
    try:
        monkeypatch.setitem(vorm_data_api._get_global_var(), "url", "http://127.0.0.1:%d" % sock.getsockname()[1])
        with pytest.raises(Exception, match="^数据错误$") as info:
            chart_with_grammar("(CURVE_SOLO (SERIE ID000001))")
    finally:
        sock.close()
    capsys.readouterr()
    cause = info.value.__context__
    assert type(cause) is requests.exceptions.ChunkedEncodingError
    assert not isinstance(cause, (requests.exceptions.ConnectionError, requests.exceptions.Timeout))


# --------------------------------------------------------------------------- the mistakes table

def described(exc: BaseException) -> str:
    message = str(exc)
    return f"{type(exc).__name__}: {message}" if message else type(exc).__name__


def matches(documented: str, exc: BaseException) -> bool:
    actual = described(exc)
    if documented.endswith("…"):
        return actual.startswith(documented[:-1])
    return actual == documented


UNSET_ADDRESS = "set_global_var(url=...)"
ADDRESS = "address"


def mistakes():
    """(grammar, param, setting, raised, cause) of each row. After the grammar, the grammar cell may
    hold the caller's `param=...`; "before `set_global_var(url=...)`", for no address set; "after
    `set_global_var(url="...")`", for that address; or an endpoint and the reply the data API or the
    graph centre (at the same address) answers it with. In place of a grammar the cell may hold a
    call of the graph-centre client or the chart front (`graph_query("/a")`), run as written."""
    for cells in table_rows(section(ERRORS, "Common mistakes")):
        grammar, *extra = code_spans(cells[1])
        param, setting = None, None
        if extra and extra[0].startswith("param="):
            param = ast.literal_eval(extra.pop(0)[len("param="):])
        if extra == [UNSET_ADDRESS]:
            setting = UNSET_ADDRESS
        elif extra and extra[0].startswith("set_global_var(url="):
            (call,) = extra
            setting = (ADDRESS, ast.literal_eval(call[len("set_global_var(url="):-1]))
        elif extra:
            endpoint, reply = extra
            assert endpoint.startswith(("/dataapi/", "/graphcenter2/", "/officetemplate/"))
            setting = (endpoint, json.loads(reply))
        raised, *cause = code_spans(cells[2])
        yield pytest.param(grammar, param, setting, raised, cause[0] if cause else None, id=cells[0])


def test_mistakes_table_is_there():
    assert len(list(mistakes())) >= 15


@pytest.mark.parametrize("grammar, param, setting, raised, cause", list(mistakes()))
def test_mistake_raises_what_the_table_says(sample_api, monkeypatch, grammar, param, setting, raised, cause):
    if setting == UNSET_ADDRESS:
        monkeypatch.setitem(vorm_data_api._get_global_var(), "url", None)
    elif setting is not None and setting[0] == ADDRESS:
        monkeypatch.setitem(vorm_data_api._get_global_var(), "url", setting[1])
    elif setting is not None:
        endpoint, reply = setting
        serve = sample_api.post
        monkeypatch.setattr(sample_api, "post", lambda path, body: reply if path == endpoint else serve(path, body))
    try:
        with pytest.raises(Exception) as info:
            if re.match(r"[a-z_]+\(", grammar):
                eval(grammar, {**vars(vorm_data_api.auto), **vars(vorm_data_api.chart)})
            else:
                chart_with_grammar(grammar, param)
    finally:
        plt.close("all")
    assert matches(raised, info.value), described(info.value)
    if cause is not None:
        assert matches(cause, info.value.__context__), described(info.value.__context__)


if __name__ == "__main__":
    sys.exit(run_page(Path(sys.argv[1])))
