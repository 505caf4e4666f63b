"""Driving the app's real window through WebKitWebDriver on a virtual display: shared by the
end-to-end test and the host's benchmarks."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

HOME = "app://main/"
ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
SHARED = os.environ.get("TESSALY_SHARED") or os.path.join(os.path.dirname(ROOT), "shared")


failures = []


def check(name, condition, detail=""):
    """One named check of a test script, said as "ok" or "FAIL" with what was seen."""
    print(("ok   " if condition else "FAIL ") + name + ("" if condition else f": {detail}"))
    if not condition:
        failures.append(name)


def verdict():
    """The script's exit status: 1 when any check failed."""
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ffprobe(path, entries, *options):
    """What ffprobe reads of the file's video stream: `entries` as its -show_entries, parsed; an
    unreadable file reads as an empty answer."""
    command = ["ffprobe", "-v", "error", *options, "-select_streams", "v:0"]
    command += ["-show_entries", entries, "-of", "json", path]
    out = subprocess.run(command, capture_output=True, text=True, check=False).stdout
    info = json.loads(out or "{}")
    return (info.get("streams") or [{}])[0], info


def corpus_bundle(slug):
    """The shared corpus's bundle of that sample, or None where the corpus is not at hand."""
    path = os.path.join(SHARED, "corpus", f"{slug}.bundle")
    return path if os.path.isfile(path) else None


class Driver:
    def __init__(self, url, app):
        self.url = url
        self.app = app
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(
            self.url + path, data=data, method=method, headers={"Content-Type": "application/json"}
        )
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path}: {error.read().decode()}") from None

    def start(self):
        capabilities = {
            "capabilities": {
                "alwaysMatch": {
                    "webkitgtk:browserOptions": {"binary": self.app, "args": ["--automation"]}
                }
            }
        }
        self.session = self.request("POST", "/session", capabilities, timeout=120)["sessionId"]

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=20)
            except Exception:  # the processes are ended by the harness either way
                pass
            self.session = None

    def run(self, script, *args):
        return self.request(
            "POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)}
        )

    # The script's last argument is the callback; it gets {ok, value}.
    def run_async(self, script, *args, timeout=60):
        wrapped = (
            "const done = arguments[arguments.length - 1];"
            "(async () => {" + script + "})(...arguments)"
            ".then((value) => done({ok: true, value}),"
            " (error) => done({ok: false, value: String(error && error.message || error)}));"
        )
        return self.request(
            "POST",
            f"/session/{self.session}/execute/async",
            {"script": wrapped, "args": list(args)},
            timeout=timeout,
        )

    # The command's answer as {ok, value}; a rejection's value is the message exactly as sent.
    def invoke(self, command, args=None):
        return self.request(
            "POST",
            f"/session/{self.session}/execute/async",
            {
                "script": "const done = arguments[arguments.length - 1];"
                "window.__TESSALY__.invoke(arguments[0], arguments[1] ?? undefined)"
                ".then((value) => done({ok: true, value}),"
                " (error) => done({ok: false, value: error}));",
                "args": [command, args],
            },
        )

    def go(self, url):
        self.request("POST", f"/session/{self.session}/url", {"url": url})

    def url_now(self):
        return self.request("GET", f"/session/{self.session}/url")

    def wait_loaded(self):
        deadline = time.time() + 30
        while time.time() < deadline:
            if (
                self.url_now().startswith(HOME)
                and self.run("return document.readyState") == "complete"
            ):
                return
            time.sleep(0.1)
        raise AssertionError("the home page did not finish loading")

    def wait_for(self, script, timeout=30, interval=0.05):
        """Polls the script until it returns something truthy; that value, or None."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                value = self.run(script)
            except AssertionError:  # the page is between two loads
                value = None
            if value:
                return value
            time.sleep(interval)
        return None

    def wait_for_url(self, url, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if self.url_now() == url and self.run("return document.readyState") == "complete":
                    return True
            except AssertionError:
                pass
            time.sleep(0.05)
        return False

    # The form of the Corpus tab, filled (unless the target is None) and submitted as the user
    # would. The page is marked, so that the one the measurement opens can be told from it.
    def press_measure(self, target=None):
        return self.run(
            """
            window.tsyBeforeMeasuring = true;
            if (arguments[0] !== null) document.getElementById('measure-target').value = arguments[0];
            const pressed = Date.now();
            document.getElementById('measure').requestSubmit();
            return pressed;
        """,
            target,
        )

    def first_frame_on_open(self, timeout=120):
        """Waits for a new "/open/" page with its scene, then for its next animation frame: the
        wall time of that frame, or None."""
        opened = self.wait_for(
            f"""
            return location.href === '{HOME}open/' && !window.tsyBeforeMeasuring &&
                   document.readyState === 'complete' && window.tessaly ? true : null;
        """,
            timeout=timeout,
            interval=0.02,
        )
        if not opened:
            return None
        answer = self.run_async(
            "return await new Promise((r) => requestAnimationFrame(() => r(Date.now())));"
        )
        return answer.get("value") if answer.get("ok") else None


class Harness:
    """A private home, data and display, and WebKitWebDriver on a free port; ended on exit."""

    def __init__(self, app, prefix="tessaly-e2e-"):
        self.app = app
        self.temp = tempfile.mkdtemp(prefix=prefix)
        self.processes = []
        env = dict(os.environ)
        for name in ("data", "cache", "runtime", "home"):
            os.makedirs(os.path.join(self.temp, name), mode=0o700)
        env["XDG_DATA_HOME"] = os.path.join(self.temp, "data")
        env["XDG_CACHE_HOME"] = os.path.join(self.temp, "cache")
        env["XDG_RUNTIME_DIR"] = os.path.join(self.temp, "runtime")
        env["HOME"] = os.path.join(self.temp, "home")
        self.env = env

    def __enter__(self):
        return self

    def start(self):
        env = self.env
        if not env.get("DISPLAY") and not env.get("WAYLAND_DISPLAY"):
            read_end, write_end = os.pipe()
            xvfb = subprocess.Popen(
                [
                    "Xvfb",
                    "-displayfd",
                    str(write_end),
                    "-nolisten",
                    "tcp",
                    "-screen",
                    "0",
                    "1600x1000x24",
                ],
                pass_fds=(write_end,),
                start_new_session=True,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            self.processes.append(xvfb)
            os.close(write_end)
            with os.fdopen(read_end) as f:
                display = f.readline().strip()
            if not display:
                raise AssertionError("Xvfb did not start")
            env["DISPLAY"] = ":" + display
            env.pop("WAYLAND_DISPLAY", None)

        port = free_port()
        self.driver_process = self.spawn(["WebKitWebDriver", f"--port={port}"])
        driver = Driver(f"http://127.0.0.1:{port}", self.app)
        deadline = time.time() + 20
        while True:
            try:
                driver.request("GET", "/status", timeout=2)
                return driver
            except Exception:
                if time.time() > deadline:
                    raise AssertionError("WebKitWebDriver did not answer")
                time.sleep(0.1)

    def spawn(self, command, **options):
        """A helper process in a session of its own, ended with everything it started."""
        process = subprocess.Popen(
            command,
            env=self.env,
            start_new_session=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            **options,
        )
        self.processes.append(process)
        return process

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            try:
                os.killpg(process.pid, signal.SIGTERM)
                process.wait(timeout=10)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        shutil.rmtree(self.temp, ignore_errors=True)
        return False
