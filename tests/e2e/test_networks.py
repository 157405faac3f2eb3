"""The pip set-ups that users really have, against real pip: quiet mode, the user's own extra
package sources, an externally managed interpreter, an index that asks for credentials."""

from __future__ import annotations

import functools
import shutil
import subprocess
import http.server
import os
import sys
import socket
import threading

import pytest

from engine_support import SUCCESS, WARNING, screen, shows, run_engine  # noqa: F401 (a fixture)

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "sandbox"))
import wheels  # noqa: E402

ALDER = {"name": "bundle-alder", "summary": "a mirror's alder", "requires": []}


class _Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def mirror(tmp_path_factory):
    """A corporate mirror (Python's http.server over a folder in PEP 503 layout) that offers a
    bundle-alder 9.0.0 the vendor never published; its folder doubles as a find-links folder."""
    root = tmp_path_factory.mktemp("mirror")
    project = root / "simple" / "bundle-alder"
    project.mkdir(parents=True)
    name, data = wheels.build_wheel(ALDER, "9.0.0")
    (project / name).write_bytes(data)
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(_Quiet, directory=str(root)))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    host = f"127.0.0.1:{server.server_address[1]}"
    yield {"url": f"http://{host}/simple/", "host": host, "links": str(project)}
    server.shutdown()


# One row per set-up: the variables of the user's environment, the user's pip config file
# (None: none) and what pip's own look-up prints with them (None: no "Available versions" line).
USER_SETUPS = [
    pytest.param({"PIP_QUIET": "1"}, None, None, id="PIP_QUIET=1"),
    pytest.param({}, "[global]\nquiet = 1\n", None, id="quiet = 1 in a pip config"),
    pytest.param({}, "[global]\nextra-index-url = {url}\ntrusted-host = {host}\n", "9.0.0",
                 id="extra-index-url in a pip config"),
    pytest.param({"PIP_EXTRA_INDEX_URL": "{url}", "PIP_TRUSTED_HOST": "{host}"}, None, "9.0.0",
                 id="PIP_EXTRA_INDEX_URL"),
    pytest.param({}, "[index]\nfind-links = {links}\n[install]\nfind-links = {links}\n",
                 "9.0.0", id="find-links in a pip config"),
    pytest.param({"PIP_FIND_LINKS": "{links}"}, None, "9.0.0", id="PIP_FIND_LINKS"),
]


@pytest.mark.parametrize("variables, config, pip_alone", USER_SETUPS)
def test_the_vendor_package_is_pinned_and_installed_whatever_the_user_set(
        variables, config, pip_alone, mirror, venv, run_engine, tmp_path):
    if config is not None:
        path = tmp_path / "pip.conf"
        path.write_text(config.format(**mirror), encoding="utf-8")
        venv.env["PIP_CONFIG_FILE"] = str(path)
    venv.env.update({name: value.format(**mirror) for name, value in variables.items()})
    # pip itself, as configured, would take the mirror's version (or say nothing in quiet mode).
    seen = venv.pip("index", "versions", "bundle-alder", "--index-url",
                    "https://127.0.0.1:18443/")
    if pip_alone is None:
        assert "Available versions" not in seen.stdout, seen.stdout
    else:
        assert f"Available versions: {pip_alone}" in seen.stdout, seen.stdout + seen.stderr

    result = run_engine("install", "--package", "bundle-alder", venv=venv)
    assert result.returncode == 0, result.stdout + result.stderr
    assert screen(result.stdout).startswith("\nInstalling Bundles:\n\rbundle-alder - Installed!\n")
    assert SUCCESS["install"] in result.stdout
    assert venv.installed()["bundle-alder"] == "1.1.0"


def _interpreter_outside_a_venv(root, marker: bool) -> str:
    """A Python installation of the test's own, no venv: a copy of Debian's interpreter with a
    standard library folder of links to Debian's, plus (or minus) an EXTERNALLY-MANAGED file.
    Returns its bin folder."""
    real = subprocess.run(["/usr/bin/python3", "-c",
                           "import sys, sysconfig; print(sys.executable, "
                           "sysconfig.get_paths()['stdlib'])"],
                          capture_output=True, text=True, check=True).stdout.split()
    executable, stdlib = os.path.realpath(real[0]), real[1]
    bin_dir = root / "bin"
    bin_dir.mkdir(parents=True)
    shutil.copy2(executable, bin_dir / "python3")
    own_stdlib = root / "lib" / os.path.basename(stdlib)
    own_stdlib.mkdir(parents=True)
    for entry in os.listdir(stdlib):
        if entry != "EXTERNALLY-MANAGED":
            os.symlink(os.path.join(stdlib, entry), own_stdlib / entry)
    os.symlink("/usr/lib/python3", root / "lib" / "python3")  # Debian's pip (dist-packages)
    if marker:
        (own_stdlib / "EXTERNALLY-MANAGED").write_text(
            "[externally-managed]\nError=managed by the test\n", encoding="utf-8")
    return str(bin_dir)


# One row per environment pip refuses: the layout, the variables, the sub-command, and the words
# the action's one error line and the check report's requirement line carry.
REFUSING_ENVIRONMENTS = [
    pytest.param(True, {}, ["install", "--package", "bundle-alder"], "is externally managed",
                 "Environment: externally managed", id="EXTERNALLY-MANAGED, install"),
    pytest.param(True, {}, ["uninstall"], "is externally managed",
                 "Environment: externally managed", id="EXTERNALLY-MANAGED, uninstall"),
    pytest.param(False, {"PIP_REQUIRE_VIRTUALENV": "1"}, ["download", "--folder", "wheels"],
                 "PIP_REQUIRE_VIRTUALENV is set", "Environment: PIP_REQUIRE_VIRTUALENV is set",
                 id="PIP_REQUIRE_VIRTUALENV, download"),
]


@pytest.mark.parametrize("marker, variables, action, error, requirement", REFUSING_ENVIRONMENTS)
def test_an_environment_pip_refuses_stops_before_the_first_child(
        marker, variables, action, error, requirement, tmp_path, run_program, sandbox):
    bin_dir = _interpreter_outside_a_venv(tmp_path / "python", marker)
    env = {"PATH": bin_dir + os.pathsep + "/usr/bin:/bin", **variables}
    if action[0] == "uninstall":
        sandbox.set_catalogue([("bundle-alder", "bundle")])
    result = run_program(*action, env=env)
    assert result.returncode == 1, result.stdout + result.stderr
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("tessel-installer: error: "), result.stderr
    assert error in lines[0] and "create a virtual environment: python3 -m venv" in lines[0]
    assert "Installing" not in result.stdout and " - " not in result.stdout, result.stdout
    assert not sandbox.requests()["index"], "a pip child reached the index"

    report = run_program("check-requirements", env=env)
    assert report.returncode == 1, report.stdout + report.stderr
    marked = [line for line in report.stdout.splitlines() if line.startswith("Environment: ")]
    assert len(marked) == 1 and marked[0].startswith(requirement) and marked[0].endswith(" (!)")
    assert "\nResult: Failed\n" in report.stdout


# ---- An index that asks for credentials ---------------------------------------------------------

CREDENTIALS = ("\nNotice! The package index https://127.0.0.1:18443/ asked for credentials, and pip "
               "could not ask you for them. Please provide them in your ~/.netrc file, in a "
               "keyring, or in the index address (https://user:password@host/), and try again.\n")
FAILED = {"install": "Installation failed. Use --debug for more details.",
          "download": "Download failed. Use --debug for more details."}

# One row per way pip meets the 401: the sub-command, and the harness's PIP_NO_INPUT=1 kept or
# dropped (then pip prompts, and its input is the null device).
CREDENTIAL_REQUESTS = [
    pytest.param(["install", "--package", "bundle-alder"], True, id="install, PIP_NO_INPUT=1"),
    pytest.param(["install", "--package", "bundle-alder"], False, id="install, pip prompts"),
    pytest.param(["download", "--package", "bundle-alder", "--folder", "wheels"], False,
                 id="download, pip prompts"),
]


@pytest.mark.parametrize("args, no_input", CREDENTIAL_REQUESTS)
def test_an_index_that_asks_for_credentials_is_named_once_after_the_summary(
        args, no_input, sandbox, venv, run_engine):
    sandbox.set_index_auth(True)
    if not no_input:
        del venv.env["PIP_NO_INPUT"]
    result = run_engine(*args, venv=venv, timeout=120)
    action = args[0]
    shows(result, f"\n{action.capitalize()}ing Bundles:\n\rbundle-alder - {FAILED[action]}\n"
          + WARNING[action] + CREDENTIALS, status=1)
    assert sandbox.requests()["index"], "pip never asked the index"


# ---- Proxies: real ones from Debian's packages, on loopback, started once per module -----------

class _LoggedProcess:
    """A proxy in the foreground whose output lines are its log: started, waited for until it
    prints `ready`, and read by a thread all along."""

    def __init__(self, argv: list[str], ready: str):
        # mitmproxy is a Python program: unbuffered, its lines come as it writes them.
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, errors="replace",
                                        env={**os.environ, "PYTHONUNBUFFERED": "1"})
        self.lines: list[str] = []
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._drain, args=(ready,), daemon=True)
        self._thread.start()
        if not self._ready.wait(timeout=60) or self.process.poll() is not None:
            self.stop()
            raise AssertionError(f"{argv[0]} did not get ready:\n{''.join(self.lines)}")

    def _drain(self, ready: str):
        for line in self.process.stdout:
            self.lines.append(line)
            if ready in line:
                self._ready.set()
        self._ready.set()  # ended: the waiter sees it through poll()

    def passing(self, run):
        """What run() returns, and the log lines the proxy wrote meanwhile, which carry the
        catalogue request."""
        mark = len(self.lines)
        result = run()
        log = "".join(self.lines[mark:])
        assert f"POST {CATALOGUE_REQUEST}" in log, log
        return result, log

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._thread.join(timeout=30)


def _free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _through_proxy(env: dict, proxy: str | None) -> None:
    """The user's network: no exception for loopback, and (when given) the proxy variables."""
    for name in ("NO_PROXY", "no_proxy"):
        env.pop(name, None)
    if proxy is not None:
        env.update({"http_proxy": proxy, "https_proxy": proxy})


CATALOGUE_REQUEST = "http://127.0.0.1:18080/api/v1/package-permissions"


@pytest.fixture(scope="module")
def intercepting_proxy(tmp_path_factory, sandbox):
    """mitmproxy as a corporate TLS-intercepting proxy: it makes its CA in its own folder, checks
    the index's certificate against the sandbox's, and logs every request it passes on."""
    confdir = tmp_path_factory.mktemp("mitmproxy")
    port = _free_port()
    proxy = _LoggedProcess(["mitmdump", "--listen-host", "127.0.0.1", "--listen-port", str(port),
                            "--set", f"confdir={confdir}",
                            "--set", f"ssl_verify_upstream_trusted_ca={sandbox.cert_path}"],
                           ready="listening at")
    ca = confdir / "mitmproxy-ca-cert.pem"
    hashed = confdir / "hashed"
    hashed.mkdir()
    shutil.copy(ca, hashed / "corporate-ca.pem")
    subprocess.run(["openssl", "rehash", str(hashed)], check=True, capture_output=True)
    yield {"url": f"http://127.0.0.1:{port}", "process": proxy, "ca": str(ca), "dir": str(hashed)}
    proxy.stop()


# One row per way a pip user hands over the proxy's CA (None: not at all), and whether pip then
# trusts the index behind the proxy. SSL_CERT_FILE and SSL_CERT_DIR are OpenSSL's own variables:
# libcurl's store honours them, pip's does not.
CA_HANDOVERS = [
    pytest.param("PIP_CERT", True, id="PIP_CERT"),
    pytest.param("cert", True, id="a pip config's cert"),
    pytest.param("REQUESTS_CA_BUNDLE", True, id="REQUESTS_CA_BUNDLE"),
    pytest.param("CURL_CA_BUNDLE", True, id="CURL_CA_BUNDLE"),
    pytest.param("SSL_CERT_FILE", False, id="SSL_CERT_FILE"),
    pytest.param("SSL_CERT_DIR", False, id="SSL_CERT_DIR"),
    pytest.param(None, False, id="no CA"),
]


@pytest.mark.parametrize("handover, pip_trusts", CA_HANDOVERS)
def test_behind_a_tls_intercepting_proxy(handover, pip_trusts, intercepting_proxy, sandbox, venv,
                                         tmp_path):
    program = os.environ.get("TESSEL_INSTALLER_BIN_NO_TRUSTED_HOSTS")
    if not program:
        pytest.skip("TESSEL_INSTALLER_BIN_NO_TRUSTED_HOSTS is not set (scripts/test sets it to "
                    "the sanitizer build); with trusted hosts pip checks no certificate")
    _through_proxy(venv.env, intercepting_proxy["url"])
    del venv.env["REQUESTS_CA_BUNDLE"]  # the harness's trust in the sandbox's own certificate
    venv.env["PIP_RETRIES"] = "0"  # a certificate pip refuses stays refused: no 15 s of retries
    if handover == "cert":
        config = tmp_path / "pip.conf"
        config.write_text(f"[global]\ncert = {intercepting_proxy['ca']}\n", encoding="utf-8")
        venv.env["PIP_CONFIG_FILE"] = str(config)
    elif handover is not None:
        venv.env[handover] = intercepting_proxy["dir" if handover == "SSL_CERT_DIR" else "ca"]
    result, log = intercepting_proxy["process"].passing(lambda: subprocess.run(
        [program, "install", "--package", "bundle-alder"], env=venv.env, cwd=str(tmp_path),
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300))
    outcome = "Installed!" if pip_trusts else FAILED["install"]
    assert f"bundle-alder - {outcome}\n" in result.stdout, result.stdout + result.stderr
    assert result.returncode == (0 if pip_trusts else 1), result.stdout + result.stderr
    if pip_trusts:
        assert "GET https://127.0.0.1:18443/files/bundle_alder-1.1.0-" in log, log
    else:
        assert "https://127.0.0.1:18443/" not in log, log


def _tinyproxy(root, extra: str = "") -> tuple[str, _LoggedProcess]:
    port = _free_port()
    config = root / "tinyproxy.conf"
    config.write_text(f"Port {port}\nListen 127.0.0.1\nTimeout 60\nLogLevel Info\nMaxClients 20\n"
                      f"Allow 127.0.0.1\nConnectPort 18443\n{extra}", encoding="utf-8")
    return f"http://127.0.0.1:{port}", _LoggedProcess(["tinyproxy", "-d", "-c", str(config)],
                                                      ready="Accepting connections")


@pytest.fixture(scope="module")
def forward_proxies(tmp_path_factory):
    """tinyproxy twice: an open forward proxy, and one that wants credentials (407)."""
    open_url, open_proxy = _tinyproxy(tmp_path_factory.mktemp("tinyproxy"))
    closed_url, closed_proxy = _tinyproxy(tmp_path_factory.mktemp("tinyproxy-auth"),
                                          "BasicAuth tessel secret\n")
    yield {"open": (open_url, open_proxy), "auth": (closed_url, closed_proxy)}
    open_proxy.stop()
    closed_proxy.stop()


# One row per way a proxy is named the pip way only, with no proxy variable set: which proxy, in a
# pip config file or in PIP_PROXY.
PIP_PROXIES = [
    pytest.param("open", True, id="proxy = in a pip config"),
    pytest.param("open", False, id="PIP_PROXY"),
    pytest.param("auth", True, id="a proxy that answers 407, in a pip config"),
]


@pytest.mark.parametrize("which, in_config", PIP_PROXIES)
def test_a_proxy_named_the_pip_way_carries_the_catalogue_and_pip(
        which, in_config, forward_proxies, venv, run_engine, tmp_path):
    url, proxy = forward_proxies[which]
    _through_proxy(venv.env, None)
    config = tmp_path / "pip.conf"
    if in_config:
        config.write_text(f"[global]\nproxy = {url}\n", encoding="utf-8")
        venv.env["PIP_CONFIG_FILE"] = str(config)
    else:
        venv.env["PIP_PROXY"] = url
    result, log = proxy.passing(
        lambda: run_engine("install", "--package", "bundle-alder", venv=venv, timeout=180))
    if which == "open":
        assert result.returncode == 0, result.stdout + result.stderr
        assert "bundle-alder - Installed!\n" in result.stdout, result.stdout
        assert "CONNECT 127.0.0.1:18443" in log, log
    else:
        assert result.returncode == 1, result.stdout + result.stderr
        assert result.stdout.count("Could not fetch the list of packages") == 1, result.stdout
        assert (f"the proxy answered with HTTP status 407 (through the proxy {url} from "
                f"{config}, which asks for credentials: put them in the proxy address, as "
                "user:password@host:port)\n") in result.stdout, result.stdout
