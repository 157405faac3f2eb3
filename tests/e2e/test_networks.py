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

from engine_support import SUCCESS, WARNING, screen, run_engine  # noqa: F401  (run_engine is a fixture)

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
    assert result.returncode == 1, result.stdout + result.stderr
    assert screen(result.stdout) == (f"\n{action.capitalize()}ing Bundles:\n\rbundle-alder - "
                                     f"{FAILED[action]}\n" + WARNING[action] + CREDENTIALS), \
        result.stdout + result.stderr
    assert sandbox.requests()["index"], "pip never asked the index"


# ---- Proxies: real ones from Debian's packages, on loopback, started once per module -----------

class _LoggedProcess:
    """A proxy in the foreground whose output lines are its log: started, waited for until it
    prints `ready`, and read by a thread from then on."""

    def __init__(self, argv: list[str], ready: str):
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, errors="replace")
        self._lines: list[str] = []
        for line in self.process.stdout:
            self._lines.append(line)
            if ready in line:
                break
        else:
            raise AssertionError(f"{argv[0]} ended before it was ready:\n{''.join(self._lines)}")
        self._thread = threading.Thread(target=self._drain, daemon=True)
        self._thread.start()

    def _drain(self):
        for line in self.process.stdout:
            self._lines.append(line)

    def mark(self) -> int:
        return len(self._lines)

    def log_since(self, mark: int) -> str:
        return "".join(self._lines[mark:])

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
    for name in ("NO_PROXY", "no_proxy", "REQUESTS_CA_BUNDLE"):
        env.pop(name, None)
    if proxy is not None:
        env.update({"http_proxy": proxy, "https_proxy": proxy})


CATALOGUE_REQUEST = "http://127.0.0.1:18080/api/v1/package-permissions"
