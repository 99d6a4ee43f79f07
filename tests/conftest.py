"""Test peers: a throw-away MariaDB server and scriptable HTTP servers.

Fixtures
--------
mariadb (session)
    A MariaDB server started by scripts/mariadb.sh and seeded from
    tests/peers/*.sql (name order).  Yields a ``MariaDB`` with ``host``,
    ``port``, ``user``, ``password``, ``unix_socket`` (and ``database`` =
    "vorm_test", ``dir``).  If it cannot start, the test fails when CI=true and
    is skipped otherwise.

empty_mariadb (module)
    The same kind of server with no seed file loaded (its ``database`` names
    nothing that exists): what a user starts from.

http_peer (function, factory)
    ``srv = http_peer()`` starts an HTTP server on 127.0.0.1 at a free port;
    every server is shut down after the test.  ``srv.url`` is
    "http://127.0.0.1:PORT", ``srv.requests`` the recorded ``Request`` list.
    Answers are set with ``srv.route(method, path, ...)``; see ``HttpPeer.route``.
    Unrouted requests get 404.

sample_api (module)
    The sample data API of `make demo` (scripts/demo.py) on 127.0.0.1, the
    package pointed at it for the module's tests; its ``url``.
"""

from __future__ import annotations

import contextlib
import json as jsonlib
import os
import runpy
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Any, Callable, Optional
from urllib.parse import parse_qsl, urlsplit

import pytest

REPO = Path(__file__).resolve().parent.parent
MARIADB_SCRIPT = REPO / "scripts" / "mariadb.sh"


class _QuietServer(ThreadingHTTPServer):
    """A client that hangs up mid-request (a time-out, a refused reply) is no
    fault of the peer's: not printed from the server's thread."""

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


# --------------------------------------------------------------------------- MariaDB

@dataclass(frozen=True)
class MariaDB:
    host: str
    port: int
    user: str
    password: str
    unix_socket: str
    dir: Path
    database: str = "vorm_test"

    @contextlib.contextmanager
    def catalogue(self, name: str):
        """A throw-away database `name` on this server holding an empty catalogue `depot_info`: yields a
        cursor of an autocommit connection using it and the package's `Database` of it; dropped on exit."""
        import pymysql
        from vorm_data_api.db import Database

        conn = pymysql.connect(host=self.host, port=self.port, user=self.user, password=self.password,
                               autocommit=True, charset="utf8mb4")
        try:
            with conn.cursor() as cur:
                cur.execute(f"DROP DATABASE IF EXISTS {name}")
                cur.execute(f"CREATE DATABASE {name} CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci")
                cur.execute(f"USE {name}")
                cur.execute("CREATE TABLE depot_info (kovant_id VARCHAR(16) PRIMARY KEY, name VARCHAR(64), "
                            "unit VARCHAR(16), freq VARCHAR(8), data_source VARCHAR(32), data_dbname VARCHAR(64), "
                            "data_tbname VARCHAR(64))")
                yield cur, Database(host=self.host, port=self.port, user=self.user, password=self.password,
                                    database=name)
        finally:
            with conn.cursor() as cur:
                cur.execute(f"DROP DATABASE IF EXISTS {name}")
            conn.close()


@contextlib.contextmanager
def mariadb_server(workdir: Path, seed_dir: Optional[Path] = None):
    """A MariaDB server started by scripts/mariadb.sh in `workdir`, seeded from
    `seed_dir` (tests/peers when None), shut down on exit.  If it cannot start,
    the test fails when CI=true and is skipped otherwise."""
    env = dict(os.environ)
    if seed_dir is not None:
        env["MARIADB_SEED_DIR"] = str(seed_dir)
    try:
        proc = subprocess.run(
            ["bash", str(MARIADB_SCRIPT), "start", str(workdir)],
            capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL, env=env,
        )
        problem = None if proc.returncode == 0 else (
            f"exit {proc.returncode}: {proc.stderr.strip()[-2000:]}")
    except (OSError, subprocess.TimeoutExpired) as exc:
        problem = repr(exc)
    if problem is not None:
        subprocess.run(["bash", str(MARIADB_SCRIPT), "stop", str(workdir)],
                       capture_output=True, stdin=subprocess.DEVNULL)
        message = f"MariaDB test server could not start ({problem})"
        if os.environ.get("CI") == "true":
            pytest.fail(message)
        pytest.skip(message)

    found = dict(line.split("=", 1) for line in
                 (workdir / "env").read_text().splitlines() if "=" in line)
    try:
        yield MariaDB(
            host=found["MARIADB_HOST"], port=int(found["MARIADB_PORT"]),
            user=found["MARIADB_USER"], password=found["MARIADB_PASSWORD"],
            unix_socket=found["MARIADB_SOCKET"], dir=workdir,
        )
    finally:
        subprocess.run(["bash", str(MARIADB_SCRIPT), "stop", str(workdir)],
                       capture_output=True, timeout=60, stdin=subprocess.DEVNULL)


@pytest.fixture(scope="session")
def mariadb(tmp_path_factory):
    with mariadb_server(tmp_path_factory.mktemp("mariadb")) as server:
        yield server


@pytest.fixture(scope="module")
def empty_mariadb(tmp_path_factory):
    """A MariaDB server holding nothing of the project's: no seed file is loaded."""
    seeds = tmp_path_factory.mktemp("no-seeds")
    with mariadb_server(tmp_path_factory.mktemp("mariadb-empty"), seeds) as server:
        yield server


# --------------------------------------------------------------------------- HTTP peer

class Headers(dict):
    """A dict with lower-cased keys; lookups ignore case."""

    def __getitem__(self, key):
        return super().__getitem__(key.lower())

    def __contains__(self, key):
        return isinstance(key, str) and super().__contains__(key.lower())

    def get(self, key, default=None):
        return super().get(key.lower(), default)


@dataclass
class Request:
    method: str
    path: str                      # without the query string
    query: dict[str, str]          # last value wins; see raw_query for all
    raw_query: str
    headers: Headers               # case-insensitive lookups, keys stored lower-case
    body: bytes
    json: Any                      # decoded JSON body, or None
    time: float = field(default_factory=time.monotonic)


Handler = Callable[[Request], "tuple[int, dict[str, str], bytes | str | dict | list]"]


@dataclass
class Route:
    method: str
    path: str
    status: int = 200
    json: Any = None
    body: Optional[bytes | str] = None
    content_type: Optional[str] = None
    headers: Optional[dict[str, str]] = None
    delay: float = 0.0
    handler: Optional[Handler] = None
    closing: bool = False
    times: Optional[int] = None    # None: unlimited


class HttpPeer:
    """A recording HTTP/1.1 server on 127.0.0.1 (threaded, keep-alive capable)."""

    def __init__(self):
        self.requests: list[Request] = []
        self._routes: list[Route] = []
        self._lock = threading.Lock()
        peer = self

        class _Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):  # keep test output quiet
                pass

            def _handle(self):
                peer._serve(self)

            do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = _handle

        self._server = _QuietServer(("127.0.0.1", 0), _Handler)
        self._server.daemon_threads = True
        self.port: int = self._server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()

    def route(self, method: str, path: str, *, status: int = 200, json: Any = None,
              body: bytes | str | None = None, content_type: str | None = None,
              headers: dict[str, str] | None = None, delay: float = 0,
              handler: Handler | None = None, closing: bool = False,
              times: int | None = None) -> "HttpPeer":
        """Answer METHOD PATH (exact path, query ignored; method "*" = any).

        json: answer this value as application/json; body: raw bytes/str answer;
        content_type / headers: override or add response headers; delay: seconds
        to wait before answering; handler(request) -> (status, headers, body) answers
        instead (body bytes/str, or dict/list sent as JSON); closing: close the
        connection without any answer (after the delay); times: serve this route N
        times, then it is used up.  The first registered route with uses left wins,
        so ``route(.., status=503, times=2); route(.., status=200)`` fails twice.
        """
        with self._lock:
            self._routes.append(Route(method.upper(), path, status, json, body,
                                      content_type, headers, delay, handler, closing, times))
        return self

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=5)

    # ---- internals
    def _match(self, method: str, path: str) -> Optional[Route]:
        with self._lock:
            for r in self._routes:
                if r.path == path and r.method in (method, "*") and r.times != 0:
                    if r.times is not None:
                        r.times -= 1
                    return r
        return None

    @staticmethod
    def _read_body(h: BaseHTTPRequestHandler) -> bytes:
        if "chunked" in h.headers.get("Transfer-Encoding", "").lower():
            chunks = []
            while True:
                size = int(h.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while h.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass  # trailers
                    return b"".join(chunks)
                chunks.append(h.rfile.read(size))
                h.rfile.readline()
        length = int(h.headers.get("Content-Length") or 0)
        return h.rfile.read(length) if length else b""

    def _serve(self, h: BaseHTTPRequestHandler):
        body = self._read_body(h)
        parts = urlsplit(h.path)
        try:
            decoded = jsonlib.loads(body) if body.strip() else None
        except ValueError:
            decoded = None
        req = Request(method=h.command, path=parts.path,
                      query=dict(parse_qsl(parts.query, keep_blank_values=True)),
                      raw_query=parts.query,
                      headers=Headers((k.lower(), v) for k, v in h.headers.items()),
                      body=body, json=decoded)
        self.requests.append(req)

        route = self._match(req.method, req.path)
        if route is None:
            status, headers, payload = 404, {}, f"no route for {req.method} {req.path}\n"
        else:
            if route.delay:
                time.sleep(route.delay)
            if route.closing:
                h.close_connection = True
                return
            if route.handler is not None:
                status, headers, payload = route.handler(req)
                headers = dict(headers or {})
            else:
                status, headers = route.status, dict(route.headers or {})
                if route.body is not None:
                    payload = route.body
                elif route.json is not None:
                    payload = jsonlib.dumps(route.json).encode()
                    headers.setdefault("Content-Type", "application/json")
                else:
                    payload = b""
                if route.content_type:
                    headers["Content-Type"] = route.content_type

        if isinstance(payload, (dict, list)):
            payload = jsonlib.dumps(payload).encode()
            headers.setdefault("Content-Type", "application/json")
        elif isinstance(payload, str):
            payload = payload.encode()
            headers.setdefault("Content-Type", "text/plain; charset=utf-8")
        elif payload:
            headers.setdefault("Content-Type", "application/octet-stream")
        try:
            h.send_response(status)
            for k, v in headers.items():
                h.send_header(k, v)
            h.send_header("Content-Length", str(len(payload)))
            h.end_headers()
            if h.command != "HEAD":
                h.wfile.write(payload)
            h.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            h.close_connection = True  # the client gave up (e.g. its timeout)


@pytest.fixture
def http_peer():
    peers: list[HttpPeer] = []

    def start() -> HttpPeer:
        peer = HttpPeer()
        peers.append(peer)
        return peer

    yield start
    for peer in peers:
        peer.close()


# --------------------------------------------------------------------------- sample data API

@contextlib.contextmanager
def pointed_at(url: str):
    """The package pointed at the data API at `url`; its configuration restored after."""
    import vorm_data_api

    config = vorm_data_api._get_global_var()
    saved = dict(config)
    vorm_data_api.set_global_var(url=url, headers={})
    vorm_data_api.set_service_depot("http")
    try:
        yield
    finally:
        config.clear()
        config.update(saved)


@pytest.fixture
def point_at():
    """point_at(url): the package pointed at the data API at `url` until the test ends."""
    with contextlib.ExitStack() as stack:
        yield lambda url: stack.enter_context(pointed_at(url))


@pytest.fixture(scope="module")
def sample_api():
    """The sample data API of `make demo` (scripts/demo.py), the package pointed at it."""
    import matplotlib.pyplot as plt

    demo = runpy.run_path(str(REPO / "scripts" / "demo.py"))
    api = demo["DataApi"](demo["sample_series"]())
    try:
        with pointed_at(api.url):
            yield api
    finally:
        api.close()
        plt.close("all")
