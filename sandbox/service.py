#!/usr/bin/env python3
"""The sandbox package service: a catalogue endpoint and an HTTPS package index on loopback.

    service.py start  [options]   start in the background; returns once both ports answer
    service.py stop   [options]   stop the background service and wait for its end
    service.py status [options]   say whether it runs (exit 0) or not (exit 3)
    service.py run    [options]   run in the foreground until Ctrl-C or SIGTERM

At start the service makes a fresh self-signed certificate with the openssl command and builds
its wheels, both into the state folder (default: build/sandbox in the repository). pip trusts the
index through that certificate: REQUESTS_CA_BUNDLE=STATE/cert.pem.
"""

from __future__ import annotations

import argparse
import ipaddress
import json
import os
import select
import signal
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import catalogue_server  # noqa: E402
import faults  # noqa: E402
import index_server  # noqa: E402
import wheels  # noqa: E402
from state import SandboxState  # noqa: E402

DEFAULT_STATE_DIR = os.path.join(os.path.dirname(HERE), "build", "sandbox")
DEFAULT_HEADERS = ["Authorization: Bearer tessel-sandbox-token", "X-Tessel-Client: tessel-installer"]
READY_TIMEOUT_SECONDS = 60
STOP_TIMEOUT_SECONDS = 15


def _parse_args(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="service.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("command", choices=("start", "stop", "status", "run"))
    parser.add_argument("--state-dir", default=DEFAULT_STATE_DIR,
                        help="folder for the certificate, the wheels, the pid file and the log")
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    parser.add_argument("--catalogue-port", type=int, default=18080)
    parser.add_argument("--index-port", type=int, default=18443)
    parser.add_argument("--catalogue-path", default="/api/v1/package-permissions")
    parser.add_argument("--header", action="append", dest="headers", metavar="'NAME: VALUE'",
                        help="a header line the catalogue request must carry (repeatable; "
                             "default: the two of the default build)")
    parser.add_argument("--catalogue", default=os.path.join(HERE, "catalogue.json"),
                        help="JSON file of the catalogue reply")
    parser.add_argument("--packages", default=os.path.join(HERE, "packages.json"),
                        help="JSON file of the projects the index publishes")
    parser.add_argument("--fault", metavar="MODE", help="fault mode from the start (see faults.py)")
    parser.add_argument("--fault-params", metavar="JSON", default="{}",
                        help="parameters of --fault as a JSON object, e.g. '{\"status\": 503}'")
    parser.add_argument("--ready-fd", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    args.state_dir = os.path.abspath(args.state_dir)
    if args.headers is None:
        args.headers = list(DEFAULT_HEADERS)
    try:
        if not ipaddress.ip_address(args.host).is_loopback:
            parser.error(f"--host {args.host} is not a loopback address; the sandbox stays local")
    except ValueError:
        parser.error(f"--host {args.host} is not an IP address")
    for line in args.headers:
        if ":" not in line:
            parser.error(f"--header {line!r} is not of the form 'Name: value'")
    args.fault_object = None
    if args.fault:
        try:
            params = json.loads(args.fault_params)
            if not isinstance(params, dict):
                raise ValueError("--fault-params must be a JSON object")
            args.fault_object = faults.validate({**params, "mode": args.fault})
        except ValueError as error:
            parser.error(str(error))
    return args


def _paths(state_dir: str) -> dict[str, str]:
    return {name: os.path.join(state_dir, file) for name, file in (
        ("pid", "service.pid"), ("log", "service.log"), ("cert", "cert.pem"),
        ("key", "key.pem"), ("wheels", "wheels"))}


def _make_certificate(cert_path: str, key_path: str, host: str) -> None:
    """A fresh self-signed certificate for the loopback address, made with the openssl command."""
    command = [
        "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-nodes", "-days", "3650", "-subj", "/CN=tessel-sandbox",
        "-keyout", key_path, "-out", cert_path,
        "-addext", f"subjectAltName=IP:{host},DNS:localhost",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,digitalSignature,keyCertSign",
        "-addext", "extendedKeyUsage=serverAuth",
    ]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"openssl failed ({result.returncode}): {result.stderr.strip()}")


def _read_pid(pid_path: str) -> int | None:
    """The pid of a running sandbox service from the pid file, or None."""
    try:
        with open(pid_path, encoding="ascii") as handle:
            pid = int(handle.read().strip())
    except (OSError, ValueError):
        return None
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as handle:
            cmdline = handle.read().split(b"\0")
    except OSError:
        return None
    # A pid reused by some other program after a crash is not ours to signal.
    if not any(part.endswith(b"service.py") for part in cmdline) or b"run" not in cmdline:
        return None
    return pid


def run(args: argparse.Namespace) -> int:
    paths = _paths(args.state_dir)
    os.makedirs(args.state_dir, exist_ok=True)
    _make_certificate(paths["cert"], paths["key"], args.host)
    releases = wheels.build_all(args.packages, paths["wheels"])
    with open(args.catalogue, encoding="utf-8") as handle:
        catalogue = json.load(handle)
    state = SandboxState(catalogue, args.fault_object)
    expected = [(name.strip(), value.strip())
                for name, value in (line.split(":", 1) for line in args.headers)]

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    catalogue_httpd, _ = catalogue_server.start(args.host, args.catalogue_port, state,
                                                args.catalogue_path, expected)
    index_httpd, _ = index_server.start(args.host, args.index_port, paths["cert"], paths["key"],
                                        releases, state.index_log, state.index_auth)
    with open(paths["pid"] + ".tmp", "w", encoding="ascii") as handle:
        handle.write(f"{os.getpid()}\n")
    os.replace(paths["pid"] + ".tmp", paths["pid"])

    print(f"sandbox: catalogue http://{args.host}:{args.catalogue_port}{args.catalogue_path}",
          flush=True)
    print(f"sandbox: index     https://{args.host}:{args.index_port}/", flush=True)
    print(f"sandbox: certificate {paths['cert']} (export REQUESTS_CA_BUNDLE={paths['cert']})",
          flush=True)
    if args.ready_fd is not None:
        os.write(args.ready_fd, b"ready\n")
        os.close(args.ready_fd)
    try:
        while not stop.wait(3600):
            pass
    finally:
        state.shut_down()
        catalogue_httpd.shutdown()
        index_httpd.shutdown()
        catalogue_httpd.server_close()
        index_httpd.server_close()
        if _read_pid(paths["pid"]) in (os.getpid(), None):
            try:
                os.unlink(paths["pid"])
            except FileNotFoundError:
                pass
        print("sandbox: stopped", flush=True)
    return 0


def start(args: argparse.Namespace, argv: list[str]) -> int:
    paths = _paths(args.state_dir)
    running = _read_pid(paths["pid"])
    if running is not None:
        print(f"sandbox: already running (pid {running}); stop it first", file=sys.stderr)
        return 1
    os.makedirs(args.state_dir, exist_ok=True)
    read_end, write_end = os.pipe()
    child_argv = [sys.executable, os.path.abspath(__file__), "run", *argv[1:],
                  "--state-dir", args.state_dir, "--ready-fd", str(write_end)]
    with open(paths["log"], "ab") as log:
        child = subprocess.Popen(child_argv, stdin=subprocess.DEVNULL, stdout=log,
                                 stderr=subprocess.STDOUT, pass_fds=(write_end,),
                                 start_new_session=True)
    os.close(write_end)
    # The child writes "ready" once both ports listen; if it dies first, the pipe ends empty.
    ready, _, _ = select.select([read_end], [], [], READY_TIMEOUT_SECONDS)
    answer = os.read(read_end, 64) if ready else b""
    os.close(read_end)
    if answer.startswith(b"ready"):
        print(f"sandbox: running (pid {child.pid}); "
              f"catalogue http://{args.host}:{args.catalogue_port}{args.catalogue_path}, "
              f"index https://{args.host}:{args.index_port}/")
        print(f"sandbox: for pip: export REQUESTS_CA_BUNDLE={paths['cert']}")
        return 0
    if child.poll() is None:
        child.terminate()
    child.wait()
    print(f"sandbox: failed to start; the end of {paths['log']}:", file=sys.stderr)
    with open(paths["log"], encoding="utf-8", errors="replace") as handle:
        sys.stderr.write("".join(handle.readlines()[-15:]))
    return 1


def _wait_for_exit(pid: int, seconds: float) -> bool:
    """Waits for a process that is not our child to end; True once it has."""
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return True
    try:
        poller = select.poll()
        poller.register(fd, select.POLLIN)
        return bool(poller.poll(seconds * 1000))
    finally:
        os.close(fd)


def stop(args: argparse.Namespace) -> int:
    paths = _paths(args.state_dir)
    pid = _read_pid(paths["pid"])
    if pid is None:
        print("sandbox: not running")
        return 0
    os.kill(pid, signal.SIGTERM)
    if not _wait_for_exit(pid, STOP_TIMEOUT_SECONDS):
        print(f"sandbox: pid {pid} ignored SIGTERM; killing it", file=sys.stderr)
        os.kill(pid, signal.SIGKILL)
        _wait_for_exit(pid, STOP_TIMEOUT_SECONDS)
    try:
        os.unlink(paths["pid"])
    except FileNotFoundError:
        pass
    print(f"sandbox: stopped (pid {pid})")
    return 0


def status(args: argparse.Namespace) -> int:
    pid = _read_pid(_paths(args.state_dir)["pid"])
    if pid is None:
        print("sandbox: not running")
        return 3
    print(f"sandbox: running (pid {pid})")
    return 0


def main(argv: list[str]) -> int:
    args = _parse_args(argv)
    try:
        if args.command == "run":
            return run(args)
        if args.command == "start":
            return start(args, argv)
        if args.command == "stop":
            return stop(args)
        return status(args)
    except (OSError, RuntimeError) as error:
        print(f"sandbox: error: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
