"""Limits on what comes in from outside: web replies read as the bytes that
were sent, the whole web call bounded by its time-out, replies over 64 MiB
refused, and grammar text nested too deep or holding odd characters refused
by the reader before anything is fetched.  Against local HTTP servers."""

import codecs
import datetime as dt
import gc
import gzip
import ipaddress
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import types
from pathlib import Path

import pandas as pd
import pytest
import requests

import vorm_data_api
from vorm_data_api import auto
from vorm_data_api import chart as front
from vorm_data_api import util
from vorm_data_api._mychart import base, grammar
from vorm_data_api._mychart.dryrun import SexpMock
from vorm_data_api._service import depot
from vorm_data_api._service.depot import ParamKovantid, ServiceDepotHttp

FUZZ = Path(__file__).resolve().parent.parent / "fuzz"
MIB = 1 << 20
LIMIT = 64 * MIB
LIMIT_MESSAGE = f"reply larger than the limit of 64 MiB ({LIMIT} bytes)"


# --------------------------------------------------------------------------- a raw HTTP peer

class RawPeer:
    """An HTTP server on 127.0.0.1 (HTTPS with a server-side TLS context
    `tls`) whose answers are written by hand: for each request (read whole)
    `answer(client)` runs, where `client.send(data)` writes bytes and
    `client.wait_for_hang_up()` waits until the client closes its end.
    `sent` counts the bytes written; `hung_up` is set when the client closed
    its end before the answer was over; `join()` waits for the answers in
    progress."""

    def __init__(self, answer, tls=None):
        self.answer = answer
        self.tls = tls
        self.sent = 0
        self.hung_up = False
        self.done = threading.Event()
        self.answering = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"{'https' if tls else 'http'}://127.0.0.1:{self.listener.getsockname()[1]}"
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            thread = threading.Thread(target=self._one, args=(conn,), daemon=True)
            self.answering.append(thread)
            thread.start()

    def join(self):
        for thread in self.answering:
            thread.join(30)
            assert not thread.is_alive()

    def _one(self, conn):
        if self.tls:
            try:
                conn = self.tls.wrap_socket(conn, server_side=True)
            except OSError:
                conn.close()
                return
        with conn:
            reader = conn.makefile("rb")
            length = 0
            while (line := reader.readline()) not in (b"\r\n", b""):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            reader.read(length)
            try:
                self.answer(Client(self, conn))
            except (BrokenPipeError, ConnectionResetError, ssl.SSLEOFError):
                self.hung_up = True
            self.done.set()

    def close(self):
        self.listener.close()


class Client:
    def __init__(self, peer, conn):
        self.peer, self.conn = peer, conn

    def send(self, data):
        self.conn.sendall(data)
        self.peer.sent += len(data)

    def wait_for_hang_up(self):
        self.conn.settimeout(30)
        if self.conn.recv(1) == b"":
            raise ConnectionResetError


@pytest.fixture
def raw_peer():
    peers = []

    def start(answer, tls=None):
        peer = RawPeer(answer, tls)
        peers.append(peer)
        return peer

    yield start
    for peer in peers:
        peer.close()


def head(status="200 OK", **headers):
    lines = [f"HTTP/1.1 {status}"] + [f"{k.replace('_', '-')}: {v}" for k, v in headers.items()]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def chunk(data):
    return b"%x\r\n%s\r\n" % (len(data), data)


def reply_of_size(size):
    """A reply object {"code": 0, "data": "xx..."} of exactly `size` bytes."""
    start, end = b'{"code": 0, "data": "', b'"}'
    return start + b"x" * (size - len(start) - len(end)) + end


def drip(client, data, pause):
    for i in range(len(data)):
        client.send(data[i:i + 1])
        time.sleep(pause)


# --------------------------------------------------------------------------- replies read as sent

REPLY = {"code": 0, "data": {"kovant_id": "ID000001", "name": "铜价", "unit": "元/吨", "freq": "日",
                             "data_source": "交易所"}}
UTF8_REPLY = json.dumps(REPLY, ensure_ascii=False).encode("utf-8")


# GBK (and GB18030) bytes of these three are valid UTF-8 too: read as UTF-8 they come back as "ͭпǦ";
# those of 价 are not
METALS = "铜锌铅"

def info_reply(name):
    return {"code": 0, "data": {"kovant_id": "ID000001", "name": name}}


def encoded(name, encoding):
    return json.dumps(info_reply(name), ensure_ascii=False).encode(encoding)


def undecodable(codec):
    return UnicodeDecodeError, codec


def unknown(charset):
    return Exception, f"reply in unknown charset {charset!r}"


@pytest.mark.parametrize("content_type, body, outcome", [
    # the charset named
    ("application/json; charset=gbk", encoded(METALS, "gbk"), METALS),
    ("text/plain; charset=GB18030", encoded(METALS, "gb18030"), METALS),
    ('application/json;charset="gbk"', encoded(METALS, "gbk"), METALS),
    ("text/plain; charset=ISO-8859-1", encoded("Zürich café", "latin-1"), "Zürich café"),
    ("application/json; charset=utf-8", encoded(METALS, "utf-8"), METALS),
    ("application/json; charset=UTF-8", encoded(METALS, "utf-8-sig"), METALS),
    ("application/json; charset=utf-16", encoded(METALS, "utf-16"), METALS),
    ("application/json; charset=utf8", encoded(METALS, "utf-8-sig"), METALS),
    ("application/json; charset=utf-16-le", codecs.BOM_UTF16_LE + encoded(METALS, "utf-16-le"), METALS),
    ("application/json; charset=utf-16", codecs.BOM_UTF16_BE + encoded(METALS, "utf-16-be"), METALS),
    # UTF-16 and UTF-32 without a byte-order mark: in the byte order JSON's detection finds
    ("application/json; charset=utf-16", encoded(METALS, "utf-16-be"), METALS),
    ("application/json; charset=UTF-16", encoded(METALS, "utf-16-le"), METALS),
    ("application/json; charset=utf-32", encoded(METALS, "utf-32-be"), METALS),
    ("application/json; charset=utf_32", encoded(METALS, "utf-32-le"), METALS),
    # none named: JSON's own UTF-8 (UTF-16 and UTF-32 told by the first bytes), a byte-order mark skipped;
    # requests would read text/* as ISO-8859-1
    ("text/plain", encoded(METALS, "utf-8"), METALS),
    ("text/html", encoded(METALS, "utf-8"), METALS),
    ("application/json", encoded(METALS, "utf-8"), METALS),
    ("application/json", encoded(METALS, "utf-8-sig"), METALS),
    ("application/json", encoded(METALS, "utf-16-le"), METALS),
    ("application/octet-stream", encoded(METALS, "utf-32"), METALS),
    # not decodable in the charset named (or in UTF-8 where none is)
    ("application/json; charset=utf-8", encoded(METALS + "价", "gbk"), undecodable("utf-8")),
    ("application/json; charset=gbk", encoded(METALS, "gbk") + b"\xff", undecodable("gbk")),
    ("text/plain", encoded(METALS + "价", "gbk"), undecodable("utf-8")),
    # UTF-16 and UTF-32 without a mark whose first bytes JSON's detection cannot place: big-endian
    ("application/json; charset=utf-16", b"\xdc\x01\xdc\x01", undecodable("utf-16-be")),
    ("application/json; charset=utf-32", b"\xff\xff\xff\xff", undecodable("utf-32-be")),
    # a charset that is no text encoding
    ("application/json; charset=x-klingon", encoded(METALS, "utf-8"), unknown("x-klingon")),
    ("application/json; charset=base64", encoded(METALS, "utf-8"), unknown("base64")),
    ("application/json; charset=", encoded(METALS, "utf-8"), unknown("")),
], ids=["gbk", "gb18030", "gbk-quoted", "iso-8859-1", "utf-8", "utf-8-bom", "utf-16",
        "utf8-bom", "utf-16-le-bom", "utf-16-bom-be",
        "utf-16-no-bom-be", "utf-16-no-bom-le", "utf-32-no-bom-be", "utf-32-no-bom-le",
        "text-plain", "text-html", "json", "json-bom", "json-utf-16", "octet-stream-utf-32",
        "utf-8-not-utf-8", "gbk-not-gbk", "none-not-utf-8", "utf-16-not-placed", "utf-32-not-placed",
        "unknown", "not-text", "empty"])
@pytest.mark.parametrize("call", [
    lambda url: util.http(url + "/dataapi/depotinfo", {}),
    lambda url: ServiceDepotHttp(url, {}).get_info(ParamKovantid(kovant_id="ID000001")),
], ids=["util.http", "data-service"])
def test_json_reply_is_read_in_the_charset_it_names(http_peer, call, content_type, body, outcome):
    srv = http_peer().route("POST", "/dataapi/depotinfo", body=body, content_type=content_type)
    if isinstance(outcome, str):
        assert call(srv.url) == info_reply(outcome)["data"]
        return
    error, detail = outcome
    with pytest.raises(error) as info:
        call(srv.url)
    assert type(info.value) is error
    if error is UnicodeDecodeError:
        assert info.value.encoding == detail
    else:
        assert info.value.args == (detail,) and isinstance(info.value.__context__, LookupError)


@pytest.mark.parametrize("order", ["be", "le"])
@pytest.mark.parametrize("charset", ["utf-16", "UTF-16", "utf_16", "UTF16", "utf-32", "UTF-32", "utf_32", "U32"])
@pytest.mark.parametrize("call", [
    lambda url: util.http(url + "/dataapi/depotinfo", {}),
    lambda url: ServiceDepotHttp(url, {}).get_info(ParamKovantid(kovant_id="ID000001")),
], ids=["util.http", "data-service"])
def test_utf_16_and_32_without_a_mark_in_every_spelling_and_order(http_peer, call, charset, order):
    """Each name Python's codecs know UTF-16 and UTF-32 by reads a body without a byte-order mark
    in the order its first bytes show, big-endian (not this machine's order) as well as
    little-endian."""
    codec = ("utf-32" if "32" in charset else "utf-16") + "-" + order
    srv = http_peer().route("POST", "/dataapi/depotinfo", body=encoded(METALS, codec),
                            content_type=f"application/json; charset={charset}")
    assert call(srv.url) == info_reply(METALS)["data"]


def graph_query_names(srv):
    return [record["name"] for record in auto.graph_query("/研究")]


def graphid_grammar(srv):
    grammar_text = front.chart_with_graphid("b1").grammar
    base.plt.close("all")
    return grammar_text


@pytest.mark.parametrize("path, payload, call, expected", [
    ("/x", REPLY["data"], lambda srv: util.http(srv.url + "/x", {})["name"], "铜价"),
    ("/x", REPLY["data"], lambda srv: depot.http(srv.url + "/x", {})["name"], "铜价"),
    ("/dataapi/depotinfo", REPLY["data"],
     lambda srv: ServiceDepotHttp(srv.url, {}).get_info(ParamKovantid(kovant_id="ID000001"))["name"], "铜价"),
    ("/graphcenter2/query", [{"name": "铜价", "bussiness_id": "b1"}], graph_query_names, ["铜价"]),
    ("/graphcenter2/query", {"content": "(EMPTY () (title 铜价走势))"}, graphid_grammar,
     "(EMPTY () (title 铜价走势))"),
], ids=["util.http", "depot.http", "data-service", "graph-centre", "chart-front-graphid"])
def test_every_json_web_call_reads_utf8_bytes(http_peer, monkeypatch, path, payload, call, expected):
    body = json.dumps({"code": 0, "data": payload}, ensure_ascii=False).encode("utf-8")
    srv = http_peer().route("POST", path, body=body, content_type="text/plain")
    monkeypatch.setitem(vorm_data_api._get_global_var(), "url", srv.url)
    monkeypatch.setitem(vorm_data_api._get_global_var(), "headers", {})
    assert call(srv) == expected


# --------------------------------------------------------------------------- the whole call within its time-out

SMALL_REPLY = reply_of_size(200)
PAUSE = 0.05        # between two dripped bytes: well within any read time-out used here
# Every dripping answer below would take 10 s or more; a call that ends at its
# deadline ends long before.  The slack is for a loaded machine, not a speed target.
SLACK = 5


def drip_with_length(client):
    client.send(head(Content_Length=len(SMALL_REPLY), Content_Type="application/json"))
    drip(client, SMALL_REPLY, PAUSE)


def drip_chunked(client):
    client.send(head(Transfer_Encoding="chunked", Content_Type="application/json"))
    for i in range(len(SMALL_REPLY)):
        client.send(chunk(SMALL_REPLY[i:i + 1]))
        time.sleep(PAUSE)
    client.send(b"0\r\n\r\n")


def drip_until_close(client):
    client.send(head(Connection="close", Content_Type="application/json"))
    drip(client, SMALL_REPLY, PAUSE)


def drip_then_stall(client):
    # at (1, 0.5) the silence begins at 1.2 s, less than one read time-out before the
    # deadline: only a wait cut to the time left ends the call with the Timeout
    client.send(head(Content_Length=len(SMALL_REPLY), Content_Type="application/json"))
    drip(client, SMALL_REPLY[:24], PAUSE)
    client.wait_for_hang_up()


def drip_status_line(client):
    drip(client, b"HTTP/1.1 200 " + b"K" * 200 + b"\r\n", PAUSE)
    client.send(b"Content-Length: %d\r\n\r\n%s" % (len(SMALL_REPLY), SMALL_REPLY))


def drip_headers(client):
    client.send(b"HTTP/1.1 200 OK\r\n")
    drip(client, b"Content-Length: %d\r\nX-Padding: %s\r\n\r\n" % (len(SMALL_REPLY), b"x" * 200), PAUSE)
    client.send(SMALL_REPLY)


def drip_tunnel(client):
    # a proxy's answer to CONNECT
    drip(client, b"HTTP/1.1 200 Connection established\r\nX-Padding: " + b"x" * 200 + b"\r\n\r\n", PAUSE)


def ends_at_its_deadline(call, seconds, message):
    """`call()` raises requests' Timeout with `message` by `seconds` (plus the slack)."""
    began = time.monotonic()
    with pytest.raises(requests.exceptions.Timeout) as info:
        call()
    elapsed = time.monotonic() - began
    assert type(info.value) is requests.exceptions.Timeout
    assert info.value.args == (message,)
    assert elapsed < seconds + SLACK


@pytest.mark.parametrize("module", [util, depot], ids=["util", "depot"])
@pytest.mark.parametrize("answer", [drip_status_line, drip_headers, drip_with_length, drip_chunked,
                                    drip_until_close, drip_then_stall],
                         ids=["status-line", "headers", "content-length", "chunked", "until-close",
                              "stall-near-deadline"])
def test_a_dripping_reply_ends_when_the_time_out_is_spent(raw_peer, monkeypatch, module, answer):
    # every byte comes well within the read time-out
    peer = raw_peer(answer)
    monkeypatch.setattr(module, "HTTP_TIMEOUT", (1, 0.5))
    ends_at_its_deadline(lambda: module.http(peer.url + "/x", {}), 1.5,
                         "reply not complete within 1.5 seconds (connect 1 + read 0.5)")
    assert peer.done.wait(30) and peer.hung_up


@pytest.mark.parametrize("module, call", [
    (util, lambda url: util.http(url + "/x", {})),
    (depot, lambda url: ServiceDepotHttp(url, {}).get_info(ParamKovantid(kovant_id="ID000001"))),
    (util, lambda url: auto.graph_query("/研究")),
], ids=["util.http", "data-service", "graph-centre"])
def test_every_web_call_ends_at_its_deadline_while_headers_drip(raw_peer, monkeypatch, module, call):
    peer = raw_peer(drip_headers)
    monkeypatch.setitem(vorm_data_api._get_global_var(), "url", peer.url)
    monkeypatch.setitem(vorm_data_api._get_global_var(), "headers", {})
    monkeypatch.setattr(module, "HTTP_TIMEOUT", (0.5, 1))
    ends_at_its_deadline(lambda: call(peer.url), 1.5,
                         "reply not complete within 1.5 seconds (connect 0.5 + read 1)")


@pytest.fixture(scope="module")
def tls_server(tmp_path_factory):
    """A server-side TLS context for 127.0.0.1 and the file of its self-signed certificate."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "vorm test peer")])
    now = dt.datetime.now(dt.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - dt.timedelta(days=1)).not_valid_after(now + dt.timedelta(days=1))
            .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           critical=False)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
    folder = tmp_path_factory.mktemp("tls")
    (folder / "cert.pem").write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    (folder / "key.pem").write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                                       serialization.PrivateFormat.PKCS8,
                                                       serialization.NoEncryption()))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(folder / "cert.pem", folder / "key.pem")
    return context, str(folder / "cert.pem")


@pytest.fixture
def proxy_settings(monkeypatch):
    """Sets the proxy of the process's environment, as a user's shell would."""
    for name in ("NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy"):
        monkeypatch.delenv(name, raising=False)

    def use(scheme, url):
        monkeypatch.setenv(f"{scheme}_proxy", url)
        monkeypatch.setenv(f"{scheme.upper()}_PROXY", url)
    return use


def test_https_reply_checked_against_its_certificate_is_taken(raw_peer, tls_server, monkeypatch):
    context, certificate = tls_server
    peer = raw_peer(lambda client: client.send(head(Content_Length=len(UTF8_REPLY)) + UTF8_REPLY), context)
    with pytest.raises(requests.exceptions.SSLError):
        util.http(peer.url + "/x", {})          # the certificate is not one the system trusts
    monkeypatch.setenv("REQUESTS_CA_BUNDLE", certificate)
    assert util.http(peer.url + "/x", {}) == REPLY["data"]


@pytest.mark.parametrize("road", ["https", "http-proxy", "https-proxy-tunnel"])
def test_the_deadline_holds_over_tls_and_through_a_proxy(raw_peer, tls_server, monkeypatch, proxy_settings,
                                                         road):
    monkeypatch.setattr(util, "HTTP_TIMEOUT", (0.5, 1))
    if road == "https":
        context, certificate = tls_server
        monkeypatch.setenv("REQUESTS_CA_BUNDLE", certificate)
        peer = raw_peer(drip_headers, context)
        url = peer.url + "/x"
    elif road == "http-proxy":
        peer = raw_peer(drip_headers)           # the proxy forwards the reply as it gets it
        proxy_settings("http", peer.url)
        url = "http://data.invalid/x"
    else:
        peer = raw_peer(drip_tunnel)
        proxy_settings("https", peer.url)
        url = "https://data.invalid/x"
    ends_at_its_deadline(lambda: util.http(url, {}), 1.5,
                         "reply not complete within 1.5 seconds (connect 0.5 + read 1)")
    assert peer.done.wait(30) and peer.hung_up


def in_slow_pieces(client):
    # 10 pieces 0.2 s apart: complete 1.8 s after the request at the earliest
    client.send(head(Content_Length=len(SMALL_REPLY)))
    for i in range(0, len(SMALL_REPLY), 20):
        client.send(SMALL_REPLY[i:i + 20])
        time.sleep(0.2)


@pytest.mark.parametrize("timeout", [
    (1.2, 1.2),         # complete after either part, well before their sum
    (None, 1.2),        # a part that is None is unbounded, as in requests
    (1.2, None),
    None,
], ids=["connect+read", "connect-None", "read-None", "None"])
def test_a_reply_in_slow_pieces_within_the_time_out_is_taken(raw_peer, monkeypatch, timeout):
    peer = raw_peer(in_slow_pieces)
    monkeypatch.setattr(util, "HTTP_TIMEOUT", timeout)
    began = time.monotonic()
    assert util.http(peer.url + "/x", {}) == "x" * (len(SMALL_REPLY) - len(reply_of_size(0)))
    assert time.monotonic() - began > 1.8


def test_a_read_asked_after_the_deadline_ends_in_the_timeout(raw_peer, monkeypatch):
    # the body is all there, but its reading begins only after the deadline
    body = reply_of_size(MIB)
    peer = raw_peer(lambda client: client.send(head(Content_Length=len(body)) + body))

    class LateReader(requests.Session):
        def __init__(self):
            super().__init__()
            self.hooks["response"].append(lambda response, **_: time.sleep(1))

    monkeypatch.setattr(util, "requests", types.SimpleNamespace(**{**vars(requests), "Session": LateReader}))
    monkeypatch.setattr(util, "HTTP_TIMEOUT", (0.3, 0.4))
    ends_at_its_deadline(lambda: util.http(peer.url + "/x", {}), 1,
                         "reply not complete within 0.7 seconds (connect 0.3 + read 0.4)")


def stalled_body(client):
    client.send(head(Content_Length=len(SMALL_REPLY)))
    client.send(SMALL_REPLY[:20])
    time.sleep(1.5)
    client.send(SMALL_REPLY[20:])


def silent(client):
    client.wait_for_hang_up()


@pytest.mark.parametrize("answer, error", [
    (stalled_body, requests.exceptions.ConnectionError),
    (silent, requests.exceptions.ReadTimeout),
], ids=["stalled-body", "silent"])
def test_a_wait_longer_than_the_read_time_out_fails_as_it_does_in_requests(raw_peer, monkeypatch, answer, error):
    peer = raw_peer(answer)
    with pytest.raises(requests.exceptions.RequestException) as plain:
        requests.post(peer.url + "/x", json={}, timeout=(5, 0.3))
    monkeypatch.setattr(util, "HTTP_TIMEOUT", (5, 0.3))
    with pytest.raises(requests.exceptions.RequestException) as ours:
        util.http(peer.url + "/x", {})
    assert type(ours.value) is type(plain.value) is error


@pytest.mark.parametrize("timeout, message", [
    (0.4, "reply not complete within 0.8 seconds (connect 0.4 + read 0.4)"),    # one number serves both
    ((0.3, 0.4), "reply not complete within 0.7 seconds (connect 0.3 + read 0.4)"),
])
def test_time_out_forms_that_requests_takes(raw_peer, monkeypatch, timeout, message):
    peer = raw_peer(drip_with_length)
    monkeypatch.setattr(util, "HTTP_TIMEOUT", timeout)
    with pytest.raises(requests.exceptions.Timeout) as info:
        util.http(peer.url + "/x", {})
    assert info.value.args == (message,)


def test_the_time_out_is_one_setting_per_module():
    assert util.HTTP_TIMEOUT == depot.HTTP_TIMEOUT == (10, 60)


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def test_many_calls_leave_no_descriptor_or_thread_behind(raw_peer, monkeypatch):
    whole = raw_peer(lambda client: client.send(head(Content_Length=len(UTF8_REPLY)) + UTF8_REPLY))
    dripping = raw_peer(drip_headers)
    monkeypatch.setattr(util, "HTTP_TIMEOUT", (0.2, 0.2))
    util.http(whole.url + "/x", {})
    whole.join()
    gc.collect()
    descriptors, threads = open_descriptors(), threading.active_count()
    for _ in range(200):
        assert util.http(whole.url + "/x", {}) == REPLY["data"]
    for _ in range(5):
        with pytest.raises(requests.exceptions.Timeout):
            util.http(dripping.url + "/x", {})
    whole.join()
    dripping.join()
    gc.collect()
    # (answers of earlier tests may end meanwhile: fewer is no fault)
    assert open_descriptors() <= descriptors and threading.active_count() <= threads


# --------------------------------------------------------------------------- replies over 64 MiB

GZIP_BOMB = None


def gzip_bomb():
    global GZIP_BOMB
    if GZIP_BOMB is None:
        GZIP_BOMB = gzip.compress(reply_of_size(LIMIT + 1), compresslevel=9)
    return GZIP_BOMB


def declared_over(client):
    client.send(head(Content_Length=LIMIT + 1, Content_Type="application/json"))
    client.wait_for_hang_up()       # the body never comes: the client must not wait for it


def streamed(size, chunked):
    def answer(client):
        body = reply_of_size(size)
        if chunked:
            client.send(head(Transfer_Encoding="chunked"))
            for i in range(0, size, MIB):
                client.send(chunk(body[i:i + MIB]))
            client.send(b"0\r\n\r\n")
        else:
            client.send(head(Connection="close"))
            client.send(body)
    return answer


def gzipped(client):
    bomb = gzip_bomb()
    client.send(head(Content_Length=len(bomb), Content_Encoding="gzip"))
    client.send(bomb)


@pytest.mark.parametrize("answer", [
    declared_over,
    streamed(4 * LIMIT, chunked=True),
    streamed(4 * LIMIT, chunked=False),
    gzipped,
], ids=["declared-length", "chunked", "until-close", "gzip-bomb"])
def test_reply_over_the_limit_is_refused_before_it_is_read_whole(raw_peer, answer):
    peer = raw_peer(answer)
    with pytest.raises(Exception) as info:
        util.http(peer.url + "/x", {})
    assert type(info.value) is Exception and info.value.args == (LIMIT_MESSAGE,)
    if answer is not gzipped:              # the compressed bomb is small; it is sent whole
        assert peer.done.wait(60) and peer.hung_up
        assert peer.sent < 2 * LIMIT


@pytest.mark.parametrize("chunked", [True, False], ids=["chunked", "content-length"])
def test_reply_of_exactly_the_limit_is_taken(raw_peer, chunked):
    if chunked:
        answer = streamed(LIMIT, chunked=True)
    else:
        def answer(client):
            client.send(head(Content_Length=LIMIT))
            client.send(reply_of_size(LIMIT))
    data = depot.http(raw_peer(answer).url + "/x", {})
    assert len(data) == LIMIT - len(reply_of_size(0))


# --------------------------------------------------------------------------- grammar limits

class CountingService:
    fetched = []

    def __init__(self, *args):
        pass

    def get_data(self, param):
        CountingService.fetched.append(param.kovant_id)
        return pd.DataFrame({"date": [dt.date(2024, 1, d) for d in (1, 2, 3)], "value": [1.0, 2.0, 4.0]})

    def get_info(self, param):
        return {"kovant_id": param.kovant_id, "name": "n", "unit": "", "freq": "", "data_source": ""}


@pytest.fixture
def counting(monkeypatch):
    CountingService.fetched = []
    monkeypatch.setattr(grammar, "get_service_depot",
                        lambda: {"name": "mysql", "class_obj": CountingService, "option": {"database": None}})
    return CountingService.fetched


def nested(depth):
    """A grammar whose forms nest `depth` deep: the top form, then depth - 2 negations around a SERIE."""
    return "(K " + "(- " * (depth - 2) + "(SERIE ID000001)" + ")" * (depth - 2) + ")"


def opening(text, depth):
    """The position of the first "(" that opens a form `depth` deep."""
    level = 0
    for i, ch in enumerate(text):
        level += {"(": 1, ")": -1}.get(ch, 0)
        if ch == "(" and level == depth:
            return i


EVALUATORS = {"Sexp": lambda text: grammar.Sexp(text).get_result(),
              "SexpMock": lambda text: SexpMock(text).get_used_id_lst()}


@pytest.mark.parametrize("evaluator", EVALUATORS)
def test_grammar_nested_100_deep_evaluates(counting, evaluator):
    EVALUATORS[evaluator](nested(100))
    if evaluator == "Sexp":
        assert counting == ["ID000001"]


@pytest.mark.parametrize("evaluator", EVALUATORS)
@pytest.mark.parametrize("text", [
    nested(101),
    "(K ((SERIE ID000001) " + "(- " * 100_000 + ")" * 100_000 + "))",
    "(K (SERIE ID000001) (SETVAR " + "(" * 100_000 + "))",
], ids=["101-deep", "100000-deep-series", "unclosed-setvar"])
def test_grammar_nested_deeper_fails_in_the_reader_before_any_fetch(counting, evaluator, text):
    with pytest.raises(Exception) as info:
        EVALUATORS[evaluator](text)
    assert type(info.value) is Exception
    assert info.value.args == (f"forms nested deeper than 100 at position {opening(text, 101)}",)
    assert counting == []


@pytest.mark.parametrize("evaluator", EVALUATORS)
@pytest.mark.parametrize("text, message", [
    ("\ufeff(CURVE_SOLO (SERIE ID000001))", None),                  # a leading byte-order mark is skipped
    ("\ufeff", "empty grammar"),
    ("\x00(CURVE_SOLO (SERIE ID000001))", "NUL character at position 0"),
    ("(CURVE_SOLO (SERIE ID000001)\x00)", "NUL character at position 28"),
    ("\ufeff\x00", "NUL character at position 1"),
    ("\uff08CURVE_SOLO \uff08SERIE ID000001\uff09\uff09",                  # typed on a Chinese keyboard
     "expected '(' to open the grammar, found the full-width bracket '\uff08' at position 0"),
    ("CURVE_SOLO (SERIE ID000001)", "expected '(' to open the grammar, found 'C' at position 0"),
    ("\ufeff SERIE", "expected '(' to open the grammar, found 'S' at position 2"),
    ("(CURVE_SOLO (SERIE ID000001)) (CURVE_SOLO (SERIE ID000002))", None),   # forms after the first: ignored
    ("(CURVE_SOLO (SERIE ID000001)) stray words", None),
])
def test_odd_first_characters(counting, evaluator, text, message):
    if message is None:
        EVALUATORS[evaluator](text)
        if evaluator == "Sexp":
            assert counting == ["ID000001"]
        return
    with pytest.raises(Exception) as info:
        EVALUATORS[evaluator](text)
    assert type(info.value) is Exception and info.value.args == (message,)
    assert counting == []


@pytest.mark.parametrize("evaluator", EVALUATORS)
@pytest.mark.parametrize("text, message", [
    ("(CURVE_SOLO (SERIE ID000001 \uff08start_date 2024-01-01\uff09))",      # the option was dropped
     "expected '(', found the full-width bracket '\uff08' at position 28"),
    ("(CURVE_MANY \uff08(SERIE ID000001) (SERIE ID000004)\uff09)",            # IndexError
     "expected '(', found the full-width bracket '\uff08' at position 12"),
    ("(CURVE_SOLO \uff08SERIE ID000001\uff09)",                               # a float conversion
     "expected '(', found the full-width bracket '\uff08' at position 12"),
    ("(CURVE_SOLO (SERIE ID000001) \uff08SERIE ID000004))",                   # unbalanced ')'
     "expected '(', found the full-width bracket '\uff08' at position 29"),
])
def test_full_width_brackets_in_the_grammar_refused_before_any_fetch(counting, evaluator, text, message):
    with pytest.raises(Exception) as info:
        EVALUATORS[evaluator](text)
    assert type(info.value) is Exception and info.value.args == (message,)
    assert counting == []


SMALL_STACK = """
import sys, threading
sys.path.insert(0, sys.argv[1])
from targets import SERVICE, TARGETS
from vorm_data_api._mychart import grammar
grammar.get_service_depot = lambda: SERVICE
deepest = "(K " + "(- " * 98 + "(SERIE ID000001)" + ")" * 98 + ")"
too_deep = "(K " + "(+ " * 100_000 + "(SERIE ID000001)" + ")" * 100_000 + ")"
outcomes = []

def run():
    for target in ("reader", "sexp", "mock"):
        TARGETS[target](deepest)
        try:
            TARGETS[target](too_deep)
        except Exception as exc:
            outcomes.append(str(exc))

threading.stack_size(256 * 1024)
thread = threading.Thread(target=run)
thread.start()
thread.join()
print(outcomes)
"""


def test_deep_grammar_on_a_thread_with_a_small_stack():
    # in a process of its own: a stack overflow would end it
    proc = subprocess.run([sys.executable, "-c", SMALL_STACK, str(FUZZ)], capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.strip() == str(["forms nested deeper than 100 at position 300"] * 3)
