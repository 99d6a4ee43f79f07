"""Draw one chart per registered chart kind from bundled sample data.

Starts a sample data API on 127.0.0.1 (series generated with a fixed seed),
points the package at it, draws every kind that has a grammar in
scripts/demo_grammars.json with `chart_with_grammar`, and writes the PNG
pictures and an index.html into demo-out/.

    .venv/bin/python scripts/demo.py [--out DIR]

To show a new kind, add {"kind": KEY, "grammar": TEXT} to demo_grammars.json.
"""

import argparse
import base64
import datetime
import html
import json
import math
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import numpy as np
import pandas as pd

HERE = Path(__file__).resolve().parent
GRAMMARS = HERE / "demo_grammars.json"
SEED = 20240501
SOURCE = "示例数据"


# ------------------------------------------------------------------ sample series

def seasonal(dates, peak_day, amplitude):
    day = np.asarray([d.dayofyear for d in dates], dtype=float)
    return amplitude * np.cos(2 * math.pi * (day - peak_day) / 365.25)


def sample_series():
    """kovant_id -> (metadata, table of date and value), fixed seed."""
    rng = np.random.default_rng(SEED)
    series = {}

    def add(kovant_id, name, unit, freq, dates, values, field="value"):
        info = {"kovant_id": kovant_id, "name": name, "unit": unit, "freq": freq, "data_source": SOURCE}
        df = pd.DataFrame({"date": [d.strftime("%Y-%m-%d") for d in dates], field: np.round(values, 2)})
        series[kovant_id] = (info, df)

    days = pd.bdate_range("2019-01-02", "2024-12-31")
    trend = 3900 + np.cumsum(rng.normal(0, 18, len(days)))
    rebar = trend + seasonal(days, 75, 220) + rng.normal(0, 25, len(days))
    add("ID000001", "螺纹钢现货价格", "元/吨", "日", days, rebar)
    coil = trend * 1.04 + seasonal(days, 95, 160) + rng.normal(0, 30, len(days))
    add("ID000004", "热轧卷板现货价格", "元/吨", "日", days, coil)

    weeks = pd.date_range("2019-01-04", "2024-12-27", freq="W-FRI")
    stock = 900 + seasonal(weeks, 60, 380) + np.cumsum(rng.normal(0, 8, len(weeks))) + rng.normal(0, 15, len(weeks))
    add("ID000002", "螺纹钢社会库存", "万吨", "周", weeks, stock)

    months = pd.date_range("2019-01-31", "2024-12-31", freq="ME")
    add("ID000003", "制造业PMI", "", "月", months, 50 + seasonal(months, 90, 1.2) + rng.normal(0, 0.6, len(months)))
    add("ID000005", "CPI当月同比", "%", "月", months, 1.8 + np.cumsum(rng.normal(0, 0.25, len(months))) * 0.4)

    # One futures contract's daily quotes.
    quote_days = pd.bdate_range("2023-05-16", "2024-05-15")
    n = len(quote_days)
    close = 3700 + np.cumsum(rng.normal(0, 22, n))
    open_ = close + rng.normal(0, 12, n)
    spread = np.abs(rng.normal(0, 20, n))
    quotes = {
        "close": (close, "收盘价", "元/吨"),
        "open": (open_, "开盘价", "元/吨"),
        "high": (np.maximum(close, open_) + spread, "最高价", "元/吨"),
        "low": (np.minimum(close, open_) - spread, "最低价", "元/吨"),
        "settle": (close + rng.normal(0, 6, n), "结算价", "元/吨"),
        "vol": (np.round(np.abs(rng.normal(9e5, 2.5e5, n))), "成交量", "手"),
        "oi": (np.round(1.6e6 + np.cumsum(rng.normal(0, 3e4, n))), "持仓量", "手"),
    }
    for field, (values, label, unit) in quotes.items():
        add(f"RB2405:{field}", f"RB2405{label}", unit, "日", quote_days, values, field=field)

    # A series that stopped: its rows from 2023 on carry no value (null in the reply).
    add("ID000006", "线材现货价格（停更）", "元/吨", "日", days, np.where(days.year < 2023, rebar + 120, np.nan))
    wire = series["ID000006"][1]
    wire["value"] = wire["value"].astype(object).where(wire["value"].notna(), None)
    return series


# ------------------------------------------------------------------ sample data API

class DataApi:
    """The data API's endpoints over the sample series, on 127.0.0.1."""

    def __init__(self, series):
        self.series = series
        api = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                try:
                    body = json.loads(self.rfile.read(length) or b"{}")
                except ValueError:
                    return self.answer(400, {"code": 1, "msg": "body is not JSON"})
                self.answer(200, api.post(self.path, body))

            def do_GET(self):
                self.answer(200, api.get(self.path))

            def answer(self, status, payload):
                data = json.dumps(payload, ensure_ascii=False).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def post(self, path, body):
        kovant_id = body.get("kovant_id")
        if kovant_id not in self.series:
            return {"code": 1, "msg": "unknown kovant_id %r" % (kovant_id,)}
        info, df = self.series[kovant_id]
        if path == "/dataapi/depotinfo":
            return {"code": 0, "data": info}
        if path == "/dataapi/depot":
            rows = df
            if body.get("start_date"):
                rows = rows[rows["date"] >= body["start_date"]]
            if body.get("end_date"):
                rows = rows[rows["date"] <= body["end_date"]]
            return {"code": 0, "data": rows.to_dict("records")}
        return {"code": 1, "msg": "no endpoint " + path}

    def get(self, path):
        if path == "/dataapi/depotmenu":
            return {"code": 0, "data": [info for info, _ in self.series.values()]}
        return {"code": 1, "msg": "no endpoint " + path}

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# ------------------------------------------------------------------ gallery

PAGE = """<!doctype html>
<html lang="zh"><head><meta charset="utf-8"><title>vorm_data_api chart kinds</title>
<style>
body {{ font-family: sans-serif; margin: 2em; }}
figure {{ display: inline-block; vertical-align: top; width: 640px; margin: 0 1.5em 2em 0; }}
img {{ width: 640px; border: 1px solid #ddd; }}
pre {{ white-space: pre-wrap; background: #f6f6f6; padding: .5em; font-size: 12px; }}
</style></head><body>
<h1>vorm_data_api: one chart per kind</h1>
<p>Drawn {when} from sample series (seed {seed}) served by a local data API.</p>
{figures}
</body></html>
"""

FIGURE = """<figure id="{key}"><h2>{key} <small>{desc}</small></h2>
<pre>{grammar}</pre><img src="{png}" alt="{key}"><figcaption>{ms:.0f} ms</figcaption></figure>"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=str(HERE.parent / "demo-out"), help="output directory (default: demo-out)")
    out = Path(parser.parse_args().out).resolve()
    out.mkdir(parents=True, exist_ok=True)

    import vorm_data_api
    from vorm_data_api import chart

    plt = chart.plt
    grammars = json.loads(GRAMMARS.read_text(encoding="utf-8"))
    registered = dict(chart.chart_get_type_lst())

    api = DataApi(sample_series())
    vorm_data_api.set_global_var(url=api.url, headers={"Authorization": "demo"})
    print(f"sample data API on {api.url}; pictures go to {out}")

    figures, failed, drawn = [], [], set()
    try:
        for entry in grammars:
            key, grammar = entry["kind"], entry["grammar"]
            if key not in registered:
                print(f"  {key:<24} skipped: kind module not built yet")
                continue
            started = time.perf_counter()
            try:
                made = chart.chart_with_grammar(grammar)
                # the picture the chart kept; a kind that closes its figures leaves no current one
                kept = getattr(getattr(made, "zmpl", None), "base64_str", None)
                png = base64.b64decode(kept or chart.chart_save_current_plt_to_base64_str())
            except Exception as exc:  # report and go on with the next kind
                failed.append(key)
                print(f"  {key:<24} FAILED: {type(exc).__name__}: {exc}")
                continue
            finally:
                plt.close("all")
            ms = (time.perf_counter() - started) * 1000
            name = key.lower() + ".png"
            (out / name).write_bytes(png)
            drawn.add(key)
            print(f"  {key:<24} {ms:8.0f} ms  {out / name}")
            figures.append(FIGURE.format(key=key, desc=html.escape(registered[key]), grammar=html.escape(grammar),
                                         png=name, ms=ms))
        for key in registered:
            if key not in drawn and key not in failed and not any(e["kind"] == key for e in grammars):
                print(f"  {key:<24} skipped: no grammar in {GRAMMARS.name}")
    finally:
        api.close()

    when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    (out / "index.html").write_text(PAGE.format(when=when, seed=SEED, figures="\n".join(figures)), encoding="utf-8")
    print(f"{len(drawn)} charts drawn; open {out / 'index.html'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
