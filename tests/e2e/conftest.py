"""End-to-end harness: the real tessel-installer, real pip, real virtual environments and the
sandbox package service of sandbox/ on its fixed loopback addresses.

Run by CTest (label e2e) as `/usr/bin/python3 -m pytest tests/e2e`, with TESSEL_INSTALLER_BIN
naming the built program and TESSEL_INSTALLER_VERSION its version. Any other build of the program
can be run the same way; `-m smoke` picks the few tests that show whether a packaged program
works at all (scripts/test runs them against the one in the Debian package). TESSEL_E2E_PYTHON names the base interpreter of the venvs (default
/usr/bin/python3, Debian's, with its pip).

Fixtures
--------
sandbox (session)
    The sandbox service, started once per session and stopped at its end. A lock file
    ($TMPDIR/tessel-installer-sandbox.lock) keeps two sessions on one machine from fighting over
    the fixed ports: the second waits for the first. Attributes: index_url
    ("https://127.0.0.1:18443/"), index_host ("127.0.0.1:18443"), catalogue_url, control_url,
    cert_path, state_dir, headers (the header lines the catalogue endpoint demands, as a dict),
    catalogue_file_entries (the committed catalogue as (name, kind) pairs). Methods:
      set_fault(mode, **params)    select a fault of the catalogue endpoint (sandbox/faults.py);
                                   e.g. set_fault("status", status=503), set_fault("delay"),
                                   set_fault("huge", chunked=True), set_fault("drop", times=1)
      set_catalogue(entries)       the catalogue from now on: a list of (name, kind) pairs
      set_catalogue_raw(value)     the catalogue reply from now on: any JSON value
      set_index_auth(required)     True: the index answers 401 (WWW-Authenticate: Basic) to
                                   every request, as one that wants credentials
      reset()                      back to the committed catalogue, no fault, the index serving,
                                   empty request log
      requests(wait_for=None, timeout=30)
                                   {"catalogue": [...], "index": [...]}: requests since the
                                   reset; with wait_for=N it first waits (without polling) until
                                   N catalogue requests have arrived and taken their fault
      post_catalogue(...)          one catalogue request as the program sends it -> (status,
                                   headers, body bytes)
    An autouse fixture resets it before every test.

venv (function)
    A fresh virtual environment with pip, made from one template per session by hard links
    (the few files that name the venv's path are rewritten as new files). Attributes:
    path, python, bin_dir, home, env. `env` is the environment for running the program or pip
    in it: VIRTUAL_ENV set, its bin first on PATH, HOME and XDG_DATA_HOME / XDG_CONFIG_HOME in
    the test's own temporary folder, REQUESTS_CA_BUNDLE = the sandbox certificate (so pip
    trusts the index also without --trusted-host), PIP_DISABLE_PIP_VERSION_CHECK=1,
    PIP_NO_INPUT=1, PIP_CONFIG_FILE=/dev/null, PIP_CACHE_DIR shared by the session, and no
    other PIP_*, proxy or Python variable from outside. Methods: pip(*args, timeout=...) -> CompletedProcess (python -m pip, text
    output); installed() -> {name: version} of every distribution in the venv; data_dir ->
    the per-user data folder of the program in this venv's environment.

venv_with_blank (function)
    The same, at a path that contains a blank.

make_venv (function)
    Factory make_venv(name) -> a further fresh venv of the same kind, for tests needing two.

program (session)
    Path of the program under test (TESSEL_INSTALLER_BIN); tests that use it are skipped when
    the variable is unset (CTest always sets it).

run_program (function)
    run_program(*args, venv=None, timeout=120, env=None, cwd=None) -> CompletedProcess with
    text stdout/stderr and returncode. With a venv it runs in venv.env; without, in the same
    kind of clean environment with no venv (Debian's /usr/bin first on PATH). `env` entries
    are added on top; cwd defaults to the test's temporary folder.
"""

from __future__ import annotations

import fcntl
import http.client
import json
import os
import shutil
import subprocess
import tempfile
import time

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVICE = os.path.join(REPO, "sandbox", "service.py")
BASE_PYTHON = os.environ.get("TESSEL_E2E_PYTHON", "/usr/bin/python3")

INDEX_HOST = "127.0.0.1:18443"
CATALOGUE_HOST, CATALOGUE_PORT = "127.0.0.1", 18080
CATALOGUE_PATH = "/api/v1/package-permissions"
EXPECTED_HEADERS = {"Authorization": "Bearer tessel-sandbox-token",
                    "X-Tessel-Client": "tessel-installer"}

# Variables from outside that would change what pip or the program does in a test.
_DROPPED_PREFIXES = ("PIP_", "PYTHON", "CONDA", "VIRTUAL_ENV", "PYENV_VERSION")
_DROPPED = {"REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR",
            "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
            "no_proxy", "NO_PROXY", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}


def pytest_configure(config):
    # CI runs this subset against the program as packaged, so a packaging fault shows.
    config.addinivalue_line("markers", "smoke: help, version, check-requirements, one install "
                                       "and uninstall")


class Sandbox:
    index_url = f"https://{INDEX_HOST}/"
    index_host = INDEX_HOST
    catalogue_url = f"http://{CATALOGUE_HOST}:{CATALOGUE_PORT}{CATALOGUE_PATH}"
    control_url = f"http://{CATALOGUE_HOST}:{CATALOGUE_PORT}/_control/"
    headers = dict(EXPECTED_HEADERS)

    def __init__(self, state_dir: str):
        self.state_dir = state_dir
        self.cert_path = os.path.join(state_dir, "cert.pem")
        with open(os.path.join(REPO, "sandbox", "catalogue.json"), encoding="utf-8") as handle:
            self.catalogue_file_entries = [(p["package_name"], p["product_type"])
                                           for p in json.load(handle)["packages"]]

    def _control(self, method: str, action: str, value=None, timeout: float = 30) -> object:
        connection = http.client.HTTPConnection(CATALOGUE_HOST, CATALOGUE_PORT,
                                                timeout=timeout + 10)
        try:
            body = None if value is None else json.dumps(value).encode()
            connection.request(method, f"/_control/{action}", body=body,
                               headers={"Content-Type": "application/json"})
            response = connection.getresponse()
            data = json.loads(response.read() or b"null")
        finally:
            connection.close()
        if response.status != 200:
            raise AssertionError(f"sandbox control {action} refused ({response.status}): {data}")
        return data

    def set_fault(self, mode: str, **params) -> dict:
        return self._control("POST", "fault", {"mode": mode, **params})["fault"]

    def set_catalogue(self, entries) -> None:
        self.set_catalogue_raw({"packages": [{"package_name": name, "product_type": kind}
                                             for name, kind in entries]})

    def set_catalogue_raw(self, value) -> None:
        self._control("POST", "catalogue", value)

    def set_index_auth(self, required: bool) -> None:
        self._control("POST", "index", {"auth": required})

    def reset(self) -> None:
        self._control("POST", "reset", {})

    def requests(self, wait_for: int | None = None, timeout: float = 30) -> dict:
        if wait_for is None:
            return self._control("GET", "requests")
        return self._control("GET", f"requests?wait_for={wait_for}&timeout={timeout}",
                             timeout=timeout)

    def post_catalogue(self, body: bytes = b"{}", headers: dict | None = None,
                       method: str = "POST", timeout: float = 30):
        """One catalogue request; returns (status, headers as a dict, body bytes)."""
        connection = http.client.HTTPConnection(CATALOGUE_HOST, CATALOGUE_PORT, timeout=timeout)
        try:
            all_headers = {"Content-Type": "application/json", **self.headers, **(headers or {})}
            all_headers = {k: v for k, v in all_headers.items() if v is not None}
            connection.request(method, CATALOGUE_PATH, body=body, headers=all_headers)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()


def _service(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([BASE_PYTHON, SERVICE, *args], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=120)


@pytest.fixture(scope="session")
def sandbox(tmp_path_factory, pytestconfig):
    lock_path = os.path.join(tempfile.gettempdir(), "tessel-installer-sandbox.lock")
    with open(lock_path, "w") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            # Another session on this machine (tests or scripts/demo) holds the fixed ports.
            capture = pytestconfig.pluginmanager.getplugin("capturemanager")
            started = time.monotonic()
            with capture.global_and_fixture_disabled():
                print(f"\nwaiting for {lock_path}: the sandbox ports are in use", flush=True)
            fcntl.flock(lock, fcntl.LOCK_EX)
            with capture.global_and_fixture_disabled():
                print(f"waited {time.monotonic() - started:.1f} s for the sandbox", flush=True)
        state_dir = str(tmp_path_factory.mktemp("sandbox"))
        started = _service("start", "--state-dir", state_dir)
        if started.returncode != 0:
            pytest.exit(f"the sandbox did not start:\n{started.stdout}{started.stderr}", 3)
        try:
            yield Sandbox(state_dir)
        finally:
            _service("stop", "--state-dir", state_dir)


@pytest.fixture(autouse=True)
def _fresh_sandbox(sandbox):
    sandbox.reset()


def clean_environment(home: str, sandbox: Sandbox | None) -> dict[str, str]:
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(_DROPPED_PREFIXES) and k not in _DROPPED}
    env.update({
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "xdg-data"),
        "XDG_CONFIG_HOME": os.path.join(home, "xdg-config"),
        "XDG_CACHE_HOME": os.path.join(home, "xdg-cache"),
        "PIP_DISABLE_PIP_VERSION_CHECK": "1",
        "PIP_NO_INPUT": "1",
        "PIP_CONFIG_FILE": os.devnull,
        "NO_PROXY": "127.0.0.1,localhost",
        "PATH": "/usr/bin:/bin:" + os.environ.get("PATH", ""),
    })
    if sandbox is not None:
        env["REQUESTS_CA_BUNDLE"] = sandbox.cert_path
    return env


def program_environment(venv, sandbox: Sandbox, tmp_path) -> dict[str, str]:
    """The venv's environment, or without one the same kind of clean environment, no venv."""
    if venv is not None:
        return dict(venv.env)
    os.makedirs(tmp_path / "program-home", exist_ok=True)
    return clean_environment(str(tmp_path / "program-home"), sandbox)


class Venv:
    def __init__(self, path: str, home: str, sandbox: Sandbox, pip_cache: str):
        self.path = path
        self.home = home
        self.bin_dir = os.path.join(path, "bin")
        self.python = os.path.join(self.bin_dir, "python")
        self.env = clean_environment(home, sandbox)
        self.env["VIRTUAL_ENV"] = path
        self.env["PATH"] = self.bin_dir + os.pathsep + self.env["PATH"]
        self.env["PIP_CACHE_DIR"] = pip_cache

    @property
    def data_dir(self) -> str:
        """Where the program keeps its per-user record in this environment."""
        return os.path.join(self.env["XDG_DATA_HOME"], "Tessel-Installer")

    def pip(self, *args: str, timeout: float = 180) -> subprocess.CompletedProcess:
        return subprocess.run([self.python, "-m", "pip", *args], env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              encoding="utf-8", errors="replace", timeout=timeout,
                              cwd=self.home)

    def installed(self) -> dict[str, str]:
        script = ("import importlib.metadata as m, json; "
                  "print(json.dumps({d.metadata['Name']: d.version for d in m.distributions()}))")
        result = subprocess.run([self.python, "-c", script], env=self.env, capture_output=True,
                                text=True, check=True, timeout=60)
        return json.loads(result.stdout)


@pytest.fixture(scope="session")
def _venv_template(tmp_path_factory) -> str:
    path = str(tmp_path_factory.mktemp("template") / "venv")
    subprocess.run([BASE_PYTHON, "-m", "venv", path], check=True, stdin=subprocess.DEVNULL,
                   capture_output=True, timeout=300)
    return path


@pytest.fixture(scope="session")
def _pip_cache(tmp_path_factory) -> str:
    return str(tmp_path_factory.mktemp("pip-cache"))


def _link_or_copy(source: str, dest: str) -> None:
    # Hard links make a venv in a tenth of the time of a copy. They are safe here because
    # nothing writes into an installed file in place: pip and the import system replace files,
    # and the few files rewritten below are unlinked first.
    try:
        os.link(source, dest)
    except OSError:
        shutil.copy2(source, dest)


def _copy_venv(template: str, dest: str) -> None:
    """A copy of the template that is a venv of its own: symbolic links kept as links (bin/python
    stays a link to the base interpreter) and the template's path rewritten where the venv's
    scripts and configuration spell it out."""
    shutil.copytree(template, dest, symlinks=True, copy_function=_link_or_copy)
    old, new = template.encode(), dest.encode()
    candidates = [os.path.join(dest, "pyvenv.cfg")]
    candidates += [os.path.join(dest, "bin", name) for name in os.listdir(os.path.join(dest, "bin"))]
    for file in candidates:
        if os.path.islink(file) or not os.path.isfile(file):
            continue
        with open(file, "rb") as handle:
            data = handle.read()
        if old in data:
            if data.startswith(b"#!") and b" " in new:
                # A shebang cannot hold a blank: the usual exec trick keeps the script runnable.
                first, _, rest = data.partition(b"\n")
                data = (b"#!/bin/sh\n'''exec' \"" + first[2:].replace(old, new) +
                        b"\" \"$0\" \"$@\"\n' '''\n" + rest)
            mode = os.stat(file).st_mode
            os.unlink(file)  # a hard link to the template: never write through it
            with open(file, "wb") as handle:
                handle.write(data.replace(old, new))
            os.chmod(file, mode)


def new_venv(template: str, pip_cache: str, sandbox: Sandbox, folder, name: str = "venv") -> Venv:
    """A fresh venv copied from the template to folder/name, its home folder beside it."""
    _copy_venv(template, str(folder / name))
    os.makedirs(folder / f"{name}-home", exist_ok=True)
    return Venv(str(folder / name), str(folder / f"{name}-home"), sandbox, pip_cache)


@pytest.fixture
def make_venv(_venv_template, _pip_cache, sandbox, tmp_path):
    return lambda name="venv": new_venv(_venv_template, _pip_cache, sandbox, tmp_path, name)


@pytest.fixture
def venv(make_venv) -> Venv:
    return make_venv("venv")


@pytest.fixture
def venv_with_blank(make_venv) -> Venv:
    return make_venv("with blank/venv")


@pytest.fixture(scope="session")
def program() -> str:
    path = os.environ.get("TESSEL_INSTALLER_BIN")
    if not path:
        pytest.skip("TESSEL_INSTALLER_BIN is not set (CTest sets it to the built program)")
    if not os.access(path, os.X_OK):
        pytest.fail(f"TESSEL_INSTALLER_BIN={path} is not an executable file")
    return path


@pytest.fixture
def run_program(program, sandbox, tmp_path):
    def run(*args: str, venv: Venv | None = None, timeout: float = 120,
            env: dict | None = None, cwd: str | None = None) -> subprocess.CompletedProcess:
        environment = program_environment(venv, sandbox, tmp_path)
        environment.update(env or {})
        return subprocess.run([program, *args], env=environment, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, encoding="utf-8",
                              errors="replace", timeout=timeout, cwd=cwd or str(tmp_path))
    return run
