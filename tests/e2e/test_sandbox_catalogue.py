"""The sandbox's catalogue endpoint: its rules, its control endpoints, and every fault mode,
observed with plain sockets and http.client the way a client would meet them."""

from __future__ import annotations

import http.client
import json
import os
import select
import socket
import subprocess

import pytest

from conftest import BASE_PYTHON, CATALOGUE_PATH, SERVICE

CONFIGURED_TIMEOUT = 5.0  # the catalogue request's limit in the default build


def catalogue_problem(value: object) -> str | None:
    """Why a decoded reply is not a usable catalogue, or None when it is one."""
    if not isinstance(value, dict):
        return "not a JSON object"
    packages = value.get("packages", [])
    if not isinstance(packages, list):
        return "'packages' is not an array"
    for element in packages:
        if not isinstance(element, dict):
            return "an element is not an object"
        name, kind = element.get("package_name"), element.get("product_type")
        if not isinstance(name, str) or not isinstance(kind, str):
            return "an element lacks a text package_name or product_type"
        if not name[:1].isalnum():
            return f"package name {name!r} does not begin with a letter or digit"
    return None


def raw_request(body: bytes = b"{}") -> bytes:
    headers = "".join(f"{k}: {v}\r\n" for k, v in {
        "Host": "127.0.0.1:18080", "Content-Type": "application/json",
        "Authorization": "Bearer tessel-sandbox-token", "X-Tessel-Client": "tessel-installer",
        "Content-Length": str(len(body))}.items())
    return f"POST {CATALOGUE_PATH} HTTP/1.1\r\n{headers}\r\n".encode() + body


def test_catalogue_reply_and_request_log(sandbox):
    status, headers, body = sandbox.post_catalogue(b'{"client": "e2e"}')
    assert status == 200
    assert headers["Content-Type"] == "application/json"
    reply = json.loads(body)
    assert catalogue_problem(reply) is None
    assert [(p["package_name"], p["product_type"]) for p in reply["packages"]] == \
        sandbox.catalogue_file_entries
    logged = sandbox.requests()["catalogue"]
    assert len(logged) == 1
    assert logged[0]["method"] == "POST" and logged[0]["body"] == '{"client": "e2e"}'
    assert ["X-Tessel-Client", "tessel-installer"] in logged[0]["headers"]
    assert (logged[0]["status"], logged[0]["fault"]) == (200, None)


def test_waiting_for_requests(sandbox):
    sandbox.set_fault("status", status=503, times=1)
    sandbox.post_catalogue(method="GET")
    sandbox.post_catalogue()
    logged = sandbox.requests(wait_for=2, timeout=10)["catalogue"]
    assert [(e["status"], (e["fault"] or {}).get("status")) for e in logged] == \
        [(405, None), (200, 503)]
    with pytest.raises(AssertionError, match="refused \\(408\\)"):
        sandbox.requests(wait_for=3, timeout=0.2)


@pytest.mark.parametrize("method, headers, body, status", [
    ("GET", {}, b"", 405),
    ("PUT", {}, b"{}", 405),
    ("DELETE", {}, b"", 405),
    ("POST", {"Authorization": None}, b"{}", 403),
    ("POST", {"Authorization": "Bearer wrong-token"}, b"{}", 403),
    ("POST", {"X-Tessel-Client": None}, b"{}", 403),
    ("POST", {"X-Tessel-Client": "tessel-installer "}, b"{}", 403),
    ("POST", {}, b"not json", 400),
    ("POST", {}, b"[1, 2]", 400),
    ("POST", {}, b"", 400),
])
def test_catalogue_request_rules(sandbox, method, headers, body, status):
    got, reply_headers, reply = sandbox.post_catalogue(body, headers=headers, method=method)
    assert got == status
    assert "detail" in json.loads(reply)
    if status == 405:
        assert reply_headers["Allow"] == "POST"


def test_replaced_catalogue_lasts_until_reset(sandbox):
    sandbox.set_catalogue([("bundle-alder", "bundle"), ("bundle-cedar", "bundle")])
    assert json.loads(sandbox.post_catalogue()[2]) == {"packages": [
        {"package_name": "bundle-alder", "product_type": "bundle"},
        {"package_name": "bundle-cedar", "product_type": "bundle"}]}
    sandbox.set_catalogue([])
    assert json.loads(sandbox.post_catalogue()[2]) == {"packages": []}
    sandbox.set_catalogue_raw({"other": 1})
    assert json.loads(sandbox.post_catalogue()[2]) == {"other": 1}
    sandbox.reset()
    reply = json.loads(sandbox.post_catalogue()[2])
    assert len(reply["packages"]) == len(sandbox.catalogue_file_entries)


@pytest.mark.parametrize("status", [201, 204, 400, 403, 404, 418, 422, 500, 503, 600])
def test_status_fault(sandbox, status):
    sandbox.set_fault("status", status=status, body={"detail": "bad field"})
    got, headers, body = sandbox.post_catalogue()
    assert got == status
    assert body == (b"" if status == 204 else b'{"detail": "bad field"}')


def test_status_fault_with_a_raw_body_and_a_limited_count(sandbox):
    sandbox.set_fault("status", status=502, raw_body="upstream down", times=2)
    assert sandbox.post_catalogue()[::2] == (502, b"upstream down")
    assert sandbox.post_catalogue()[::2] == (502, b"upstream down")
    assert sandbox.post_catalogue()[0] == 200  # the fault was for the next two requests only


@pytest.mark.parametrize("params", [
    {"mode": "bogus"},
    {"mode": "status", "status": 99},
    {"mode": "status", "status": "500"},
    {"mode": "delay", "seconds": -1},
    {"mode": "delay", "stage": "never"},
    {"mode": "wrong_shape", "shape": "no-such-shape"},
    {"mode": "huge", "size": 1},
    {"mode": "drop", "times": 0},
])
def test_control_refuses_a_fault_it_cannot_produce(sandbox, params):
    mode = params.pop("mode")
    with pytest.raises(AssertionError, match="refused \\(400\\)"):
        sandbox.set_fault(mode, **params)
    assert sandbox.post_catalogue()[0] == 200


def test_delay_fault_holds_the_reply_past_the_configured_timeout(sandbox):
    # Both stages at once, to wait the configured time only once: before_headers sends nothing
    # at all, after_headers sends the status line and headers but no body byte.
    sandbox.set_fault("delay", stage="before_headers", times=1)
    silent = socket.create_connection(("127.0.0.1", 18080))
    silent.sendall(raw_request())
    sandbox.requests(wait_for=1)  # its fault is taken: the next one cannot reach it
    sandbox.set_fault("delay", stage="after_headers", times=1)
    stalled = socket.create_connection(("127.0.0.1", 18080))
    stalled.sendall(raw_request())
    try:
        received = {silent: b"", stalled: b""}
        deadline_reached = False
        while not deadline_reached:
            readable, _, _ = select.select(list(received), [], [], CONFIGURED_TIMEOUT + 0.5)
            deadline_reached = not readable
            for sock in readable:
                chunk = sock.recv(65536)
                assert chunk, "the delayed connection was closed early"
                received[sock] += chunk
                if sock is stalled and received[sock].endswith(b"\r\n\r\n"):
                    pass  # headers complete; the body must not follow
                elif sock is stalled and b"\r\n\r\n" in received[sock]:
                    pytest.fail("the body came before the configured timeout")
        assert received[silent] == b""
        head = received[stalled].decode()
        assert head.startswith("HTTP/1.1 200 ") and head.endswith("\r\n\r\n")
    finally:
        silent.close()
        stalled.close()


def test_reset_releases_a_delayed_reply(sandbox):
    sandbox.set_fault("delay", seconds=600)
    connection = socket.create_connection(("127.0.0.1", 18080), timeout=60)
    try:
        connection.sendall(raw_request())
        sandbox.set_catalogue([])  # the server is busy with the held reply, not blocked by it
        sandbox.reset()
        assert connection.recv(65536) == b""  # closed without a reply, long before 600 s
    finally:
        connection.close()


@pytest.mark.parametrize("params", [{}, {"body": '{"packages": ['}, {"body": ""}])
def test_not_json_fault(sandbox, params):
    sandbox.set_fault("not_json", **params)
    status, headers, body = sandbox.post_catalogue()
    assert status == 200
    assert headers["Content-Type"] == "application/json"
    with pytest.raises(ValueError):
        json.loads(body)


SHAPES = ["packages_object", "packages_string", "packages_null", "top_level_array",
          "top_level_string", "element_not_object", "missing_product_type",
          "missing_package_name", "name_not_string", "type_not_string", "name_is_option"]


@pytest.mark.parametrize("shape", SHAPES)
def test_wrong_shape_fault(sandbox, shape):
    sandbox.set_fault("wrong_shape", shape=shape)
    status, _, body = sandbox.post_catalogue()
    assert status == 200
    assert catalogue_problem(json.loads(body)) is not None


def test_wrong_shape_fault_sends_any_given_json(sandbox):
    sandbox.set_fault("wrong_shape", body={"packages": [{"package_name": "x"}], "extra": [1]})
    assert json.loads(sandbox.post_catalogue()[2]) == {"packages": [{"package_name": "x"}],
                                                        "extra": [1]}


@pytest.mark.parametrize("params, error", [
    ({}, http.client.IncompleteRead),
    ({"after_bytes": 0}, http.client.IncompleteRead),
    ({"reset": True}, ConnectionResetError),
    ({"stage": "no_reply"}, http.client.RemoteDisconnected),
])
def test_drop_fault(sandbox, params, error):
    sandbox.set_fault("drop", **params)
    with pytest.raises(error):
        sandbox.post_catalogue()


@pytest.mark.parametrize("chunked", [False, True], ids=["content-length", "chunked"])
def test_huge_fault_streams_a_valid_oversized_catalogue(sandbox, chunked):
    size = 20 * 1024 * 1024
    sandbox.set_fault("huge", chunked=chunked)
    status, headers, body = sandbox.post_catalogue()
    assert status == 200
    if chunked:
        assert headers.get("Transfer-Encoding") == "chunked" and "Content-Length" not in headers
    else:
        assert headers["Content-Length"] == str(size)
    assert len(body) == size
    reply = json.loads(body)  # only its size is wrong
    assert catalogue_problem(reply) is None
    assert len(reply["packages"]) == len(sandbox.catalogue_file_entries)


def test_service_start_stop_and_a_fault_from_the_start(sandbox, tmp_path):
    # A second instance on other ports, with a fault chosen on the command line; a start on
    # ports already taken fails with a message; stop waits for the end.
    state = str(tmp_path / "second")

    def service(*args):
        return subprocess.run([BASE_PYTHON, SERVICE, *args, "--state-dir", state],
                              capture_output=True, text=True, timeout=120)

    busy = service("start")  # the session's sandbox holds the default ports
    assert busy.returncode == 1 and "failed to start" in busy.stderr
    ports = ["--catalogue-port", "18081", "--index-port", "18444"]
    started = service("start", *ports, "--fault", "status", "--fault-params", '{"status": 503}')
    assert started.returncode == 0, started.stderr
    try:
        assert service("status").returncode == 0
        assert service("start", *ports).returncode == 1  # already running
        connection = http.client.HTTPConnection("127.0.0.1", 18081, timeout=30)
        for _ in range(2):
            connection.request("POST", CATALOGUE_PATH, body=b"{}", headers=sandbox.headers)
            response = connection.getresponse()
            assert response.status == 503
            response.read()
            connection.request("POST", "/_control/reset", body=b"{}")
            connection.getresponse().read()  # a reset keeps the fault chosen at start
        connection.close()
    finally:
        stopped = service("stop")
    assert stopped.returncode == 0
    assert service("status").returncode == 3
    assert not os.path.exists(os.path.join(state, "service.pid"))
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", 18081), timeout=10)
    refused = subprocess.run([BASE_PYTHON, SERVICE, "run", "--host", "0.0.0.0",
                              "--state-dir", state], capture_output=True, text=True, timeout=60)
    assert refused.returncode == 2 and "not a loopback address" in refused.stderr
