"""Grammar end to end: a grammar of 15 SERIE items with operators, evaluated by
`Sexp` through `ServiceDepotHttp` against a local data API, against
hand-written requests + pandas code making the same 30 calls and the same
arithmetic.

    .venv/bin/python benchmarks/bench_grammar.py

The data API runs in a child process on 127.0.0.1 (so that serving does not
share this interpreter's lock); every series has 1,000 daily rows.
"""

import datetime as dt
import json
import os
import subprocess
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _util import compare, header, report  # noqa: E402

TARGET = 1.05
RUNS = 25
ROWS = 1_000
HEADERS = {"token": "bench"}

GRAMMAR = """(CURVE_MANY (
    (SERIE ID000001)
    (+ (SERIE ID000002) (SERIE ID000003) (name 和))
    (- (SERIE ID000004) (SERIE ID000005))
    (* (SERIE ID000006) 1.5)
    (/ (SERIE ID000007) (SERIE ID000008) (unit 比))
    (MA (SERIE ID000009) (window 5))
    (SHIFT (SERIE ID000010) (period 3))
    (RESAMPLE (SERIE ID000011) (freq M))
    (+ (* (SERIE ID000012) 0.5) (SERIE ID000013))
    (SERIE ID000014 (start_date 2024-01-01))
    (- (SERIE ID000015)))
  (title 基准))"""


# --------------------------------------------------------------------------- data API (child process)

def serve():
    first = dt.date(2022, 1, 1)
    dates = [(first + dt.timedelta(days=i)).isoformat() for i in range(ROWS)]

    def rows(kovant_id, start, end):
        seed = int(kovant_id[2:])
        return [{"date": d, "value": f"{100 + seed + (i * 7919 % 113) / 10:.4f}"}
                for i, d in enumerate(dates) if (not start or d >= start) and (not end or d <= end)]

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_POST(self):
            body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
            kovant_id = body["kovant_id"]
            if self.path == "/dataapi/depot":
                data = rows(kovant_id, body.get("start_date"), body.get("end_date"))
            else:
                data = {"kovant_id": kovant_id, "name": f"序列{kovant_id[-2:]}", "unit": "吨", "freq": "日",
                        "data_source": "Velmora"}
            payload = json.dumps({"code": 0, "data": data}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


# --------------------------------------------------------------------------- hand-written code

def written_by_hand(url):
    import requests

    def post(path, body):
        reply = requests.post(url + path, json=body, headers=HEADERS, timeout=(10, 60)).json()
        if reply.get("code") != 0:
            raise RuntimeError(reply)
        return reply["data"]

    def serie(kovant_id, start_date=None):
        body = {"kovant_id": kovant_id}
        if start_date:
            body["start_date"] = start_date
        df = pd.DataFrame(post("/dataapi/depot", body))
        df["value"] = df["value"].astype(float)
        df["date"] = pd.to_datetime(df["date"]).dt.date
        info = post("/dataapi/depotinfo", {"kovant_id": kovant_id})
        return df, info

    def combine(a, b, op):
        merged = a.merge(b, on="date", suffixes=("_a", "_b")).sort_values("date", kind="mergesort")
        return pd.DataFrame({"date": merged["date"].to_numpy(), "value": op(merged["value_a"], merged["value_b"])
                             .to_numpy()})

    def scaled(df, factor):
        return pd.DataFrame({"date": df["date"], "value": df["value"] * factor})

    def by_observation(df, step):
        return step(df.set_index("date")).dropna().reset_index()

    def month_ends(df):
        frame = df.assign(date=pd.to_datetime(df["date"])).set_index("date")
        last = frame["value"].resample("ME").last().reset_index()
        last["date"] = last["date"].dt.date
        last["value"] = last["value"].ffill().where(last["value"].bfill().notna())
        return last

    s = {i: serie(f"ID{i:06d}") for i in range(1, 14)}
    s[14] = serie("ID000014", "2024-01-01")
    s[15] = serie("ID000015")
    add, sub, div = (lambda a, b: a + b), (lambda a, b: a - b), (lambda a, b: a / b)
    return [
        s[1][0],
        combine(s[2][0], s[3][0], add),
        combine(s[4][0], s[5][0], sub),
        scaled(s[6][0], 1.5),
        combine(s[7][0], s[8][0], div),
        by_observation(s[9][0], lambda f: f.rolling(window=5).mean()),
        by_observation(s[10][0], lambda f: f.shift(3)),
        month_ends(s[11][0]),
        combine(scaled(s[12][0], 0.5), s[13][0], add),
        s[14][0],
        scaled(s[15][0], -1),
    ]


def with_package(url):
    from vorm_data_api._mychart.grammar import Sexp
    return Sexp(GRAMMAR).get_result()["serie_lst"]


def same_results(url):
    """The two sides agree on every evaluated series (dates and values)."""
    ours = [s.df for s in with_package(url)]
    theirs = written_by_hand(url)
    assert len(ours) == len(theirs) == 11
    for a, b in zip(ours, theirs):
        assert a["date"].tolist() == b["date"].tolist()
        pd.testing.assert_series_equal(a["value"].reset_index(drop=True), b["value"].reset_index(drop=True),
                                       check_names=False, check_dtype=False)


def main():
    if sys.argv[1:2] == ["--serve"]:
        serve()
        return
    import vorm_data_api

    server = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve"], stdout=subprocess.PIPE,
                              text=True)
    try:
        url = f"http://127.0.0.1:{server.stdout.readline().strip()}"
        vorm_data_api.set_global_var(url=url, headers=HEADERS)
        vorm_data_api.set_service_depot("http")
        same_results(url)
        header("Benchmark 2: grammar end to end (15 SERIE, 30 data-API calls, operators)", RUNS)
        ours, theirs = compare(lambda: with_package(url), lambda: written_by_hand(url), repeat=RUNS)
        report("Sexp(grammar) over ServiceDepotHttp", ours, theirs, TARGET)
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
