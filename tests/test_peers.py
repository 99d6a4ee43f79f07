"""The test peers themselves work: MariaDB answers, the HTTP peer records and replies."""

import time

import pymysql
import pytest
import requests


def test_mariadb_answers_and_is_seeded(mariadb):
    tcp = pymysql.connect(host=mariadb.host, port=mariadb.port, user=mariadb.user,
                          password=mariadb.password, connect_timeout=5)
    sock = pymysql.connect(unix_socket=mariadb.unix_socket, user=mariadb.user,
                           password=mariadb.password, database=mariadb.database)
    try:
        with tcp.cursor() as cur:
            cur.execute("SELECT 1")
            assert cur.fetchone() == (1,)
            cur.execute("SHOW DATABASES")
            assert "vorm_test" in {row[0] for row in cur.fetchall()}
        with sock.cursor() as cur:
            cur.execute("SELECT DATABASE()")
            assert cur.fetchone() == ("vorm_test",)
    finally:
        tcp.close()
        sock.close()


def test_http_peer_records_json_post_and_routes(http_peer):
    srv = http_peer()
    srv.route("POST", "/dataapi/depot", status=201, json={"ok": True, "id": 7})
    srv.route("GET", "/boom", status=500, body="kaputt")
    srv.route("GET", "/flaky", status=503, times=1)
    srv.route("GET", "/flaky", handler=lambda req: (200, {"X-Echo": req.query["q"]}, "fine"))

    r = requests.post(f"{srv.url}/dataapi/depot?page=2", json={"name": "Ünïcode", "n": [1, 2]},
                      headers={"Authorization": "Bearer abc"}, timeout=5)
    assert r.status_code == 201 and r.json() == {"ok": True, "id": 7}
    assert r.headers["Content-Type"] == "application/json"

    req = srv.requests[0]
    assert (req.method, req.path, req.query) == ("POST", "/dataapi/depot", {"page": "2"})
    assert req.headers["authorization"] == "Bearer abc" == req.headers["Authorization"]
    assert req.json == {"name": "Ünïcode", "n": [1, 2]}
    assert req.body.startswith(b"{")

    r = requests.get(f"{srv.url}/boom", timeout=5)
    assert (r.status_code, r.text) == (500, "kaputt")
    assert [requests.get(f"{srv.url}/flaky?q=x", timeout=5).status_code for _ in range(2)] == [503, 200]
    assert srv.requests[-1].json is None
    assert requests.get(f"{srv.url}/nowhere", timeout=5).status_code == 404
    assert len(srv.requests) == 5


def test_http_peer_delay_and_closing(http_peer):
    srv = http_peer()
    srv.route("GET", "/slow", delay=0.3, body=b"\x00\x01", content_type="application/x-bin")
    srv.route("GET", "/slower", delay=2)
    srv.route("POST", "/hangup", closing=True)

    t0 = time.monotonic()
    r = requests.get(f"{srv.url}/slow", timeout=5)
    assert time.monotonic() - t0 >= 0.3
    assert r.content == b"\x00\x01" and r.headers["Content-Type"] == "application/x-bin"

    with pytest.raises(requests.exceptions.ReadTimeout):
        requests.get(f"{srv.url}/slower", timeout=0.2)
    with pytest.raises(requests.exceptions.ConnectionError):
        requests.post(f"{srv.url}/hangup", data=b"x", timeout=5)
    assert [q.path for q in srv.requests] == ["/slow", "/slower", "/hangup"]
